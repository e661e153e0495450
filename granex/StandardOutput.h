// Standard output as granex writes it: in large blocks rather than line by line, flushed
// before anything reaches standard error, at the end of each granule, before every exit and
// before std::terminate, and checked as the GNU tools check it, so that a report lost to a
// full device or a closed pipe is an error and never a silent success.
#ifndef GRANEX_STANDARDOUTPUT_H
#define GRANEX_STANDARDOUTPUT_H

#include <cstdio>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

// The bytes on their way to a descriptor: a stream buffer whose room the record reports write
// into in place, so that a record is copied once, by the kernel, and not first into a buffer
// of the C library's (a tenth of the user time of the JSON packet records; make bench, the
// reports against their floors). A failed write is remembered, and what waits, or comes after
// it, is dropped: the stream that writes through it fails.
class OutputBuffer : public std::streambuf {
 public:
  OutputBuffer(int fd, std::size_t bytes);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Room for n bytes (at most capacity()) after what waits, made by writing that out when
  // less is left: written in place and handed over with taken(their end).
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(epptr() - pptr()) < n) drain();
    return pptr();
  }
  void taken(const char* end) { pbump(static_cast<int>(end - pptr())); }
  std::size_t capacity() const { return bytes_.size(); }
  // The errno of the first write that failed; 0 while none has.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes out what waits; false when this write, or one before, failed.
  bool drain();
  bool writeAll(const char* s, std::size_t n);

  std::vector<char> bytes_;
  int fd_;
  int error_ = 0;
};

class StandardOutput {
 public:
  // Gives std::cout a large buffer of its own that writes to standard output (a terminal keeps
  // the C library's line buffering) and has std::terminate flush it first. Once per process,
  // before anything is written.
  StandardOutput();
  // Flushes what waits and gives std::cout back its own buffer.
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Whether a write to standard output has failed; cheap enough to ask after every record.
  bool failed() const;
  // Flushes standard output and closes a duplicate of it (where a file system reports what
  // it kept until then); the system's reason when that, or any write before, failed, else
  // empty.
  std::string close();
  // The system's reason for the failure failed() saw.
  std::string reason();

  // The buffer os writes through when os is std::cout with a StandardOutput's buffer; else
  // null. Records written in its room reach standard output in order with everything else
  // std::cout writes, and std::cerr, tied to std::cout, flushes it before each message.
  static OutputBuffer* buffer(const std::ostream& os) {
    return &os == &std::cout && direct_ != nullptr && std::cout.rdbuf() == direct_ ? direct_
                                                                                   : nullptr;
  }

  // Writes n bytes to os as os.write does, with the same effect on its state: a stream that
  // has failed writes nothing, and a short write fails it; without the stream's sentry and
  // virtual calls, which cost as much as the rest of a packet record (make bench: the reports
  // against their floors), when os is std::cout with a StandardOutput's buffer or, on a
  // terminal, writing through stdout. Any other stream, and std::cout given another buffer
  // (a caller capturing the reports), is written through the stream itself.
  static void write(std::ostream& os, const char* text, std::size_t n) {
    if (OutputBuffer* b = buffer(os)) {
      if (!os) return;
      if (static_cast<std::size_t>(b->sputn(text, static_cast<std::streamsize>(n))) != n)
        os.setstate(std::ios_base::badbit);
      return;
    }
    if (&os != &std::cout || stdio_ == nullptr || std::cout.rdbuf() != stdio_) {
      os.write(text, static_cast<std::streamsize>(n));
      return;
    }
    if (!std::cout) return;
    if (fwrite_unlocked(text, 1, n, stdout) != n) std::cout.setstate(std::ios_base::badbit);
  }

 private:
  // std::cout's buffer when it was made, the one that writes through stdout.
  static std::streambuf* stdio_;
  // The buffer of its own std::cout writes through; null on a terminal.
  static OutputBuffer* direct_;
  std::unique_ptr<OutputBuffer> own_;
  int errno_ = 0;
};

#endif  // GRANEX_STANDARDOUTPUT_H

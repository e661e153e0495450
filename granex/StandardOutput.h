// Standard output as granex writes it: in large blocks rather than line by line, flushed
// before anything reaches standard error, at the end of each granule, before every exit and
// before std::terminate, and checked as the GNU tools check it, so that a report lost to a
// full device or a closed pipe is an error and never a silent success.
#ifndef GRANEX_STANDARDOUTPUT_H
#define GRANEX_STANDARDOUTPUT_H

#include <cstdio>
#include <iostream>
#include <string>

class StandardOutput {
 public:
  // Gives stdout a large buffer (a terminal keeps the C library's line buffering) and has
  // std::terminate flush it first. Once per process, before anything is written.
  StandardOutput();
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

  // Writes n bytes to os as os.write does, with the same effect on its state: a stream that
  // has failed writes nothing, and a short write fails it. std::cout writes through stdout,
  // and so does this when os is std::cout, without the stream's sentry and virtual calls,
  // which cost as much as the rest of a packet record (make bench: the reports against their
  // floors). Any other stream, and std::cout given another buffer (a caller capturing the
  // reports) or without a StandardOutput made, is written through the stream itself.
  static void write(std::ostream& os, const char* text, std::size_t n) {
    if (&os != &std::cout || std::cout.rdbuf() != direct_) {
      os.write(text, static_cast<std::streamsize>(n));
      return;
    }
    if (!std::cout) return;
    if (fwrite_unlocked(text, 1, n, stdout) != n) std::cout.setstate(std::ios_base::badbit);
  }

 private:
  // std::cout's buffer when it was made, the one that writes through stdout.
  static std::streambuf* direct_;
  int errno_ = 0;
};

#endif  // GRANEX_STANDARDOUTPUT_H

// Where the bytes of a packet file, or of any input read by offset, come from: a file or a URL
// read where asked without holding it, or bytes in memory. Every front end that reads packet
// files, and the checks that tell an input's kind from its first bytes, read through these.
#ifndef BYTESOURCE_H
#define BYTESOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rdrpackets {

// Reads n bytes at offset of the file fd into out; the count read, fewer only at the end of the
// file. Throws std::runtime_error "read failed: REASON", without naming the file: its callers do.
std::size_t readAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n);

// Where the bytes of a stream come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to n bytes from offset on into out and returns how many: fewer than n only at
  // the end of the stream. Throws std::runtime_error when the bytes cannot be read, without
  // naming the stream: its callers do.
  virtual std::size_t read(std::size_t offset, std::uint8_t* out, std::size_t n) = 0;
  // The stream's size as known when it was opened, for progress reports.
  virtual std::size_t size() const = 0;
};

// Bytes in memory; they stay the caller's.
class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(std::size_t offset, std::uint8_t* out, std::size_t n) override;
  std::size_t size() const override { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// A file read where asked, without holding it. Throws std::runtime_error naming the file when
// it cannot be opened or is a directory. A URL (remote::isUrl) is read the same way, each read
// one ranged request; it is seekable and has no device or inode.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t read(std::size_t offset, std::uint8_t* out, std::size_t n) override;
  std::size_t size() const override { return size_; }
  // Whether the file can be read a second time: not a pipe or a terminal.
  bool seekable() const { return seekable_; }
  // The device and inode, to tell the file from the output.
  unsigned long long device() const { return device_; }
  unsigned long long inode() const { return inode_; }
  // Reads the rest of the file once, from where it stands, into memory.
  std::vector<std::uint8_t> readAll();

 private:
  std::string path_;
  int fd_;
  bool url_ = false;
  std::size_t size_ = 0;
  bool seekable_ = false;
  unsigned long long device_ = 0, inode_ = 0;
};

// The first bytes of a source, read once and answered from memory, the rest read through: for
// telling an input's kind, over a URL, where every read is a request and the HDF5 signature is
// looked for at up to a dozen places.
class HeadCache : public ByteSource {
 public:
  explicit HeadCache(ByteSource& source) : source_(source), bytes_(HEAD_BYTES) {
    bytes_.resize(source.read(0, bytes_.data(), bytes_.size()));
  }
  std::size_t read(std::size_t offset, std::uint8_t* out, std::size_t n) override;
  std::size_t size() const override { return source_.size(); }

 private:
  static const std::size_t HEAD_BYTES = 64 << 10;
  ByteSource& source_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace rdrpackets

#endif  // BYTESOURCE_H

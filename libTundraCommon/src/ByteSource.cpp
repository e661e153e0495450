#include "ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Remote.h"

namespace rdrpackets {

namespace {

// What readAll() asks of a file at a time.
const std::size_t BLOCK = 1 << 20;

}  // namespace

std::size_t readAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t HeadCache::read(std::size_t offset, std::uint8_t* out, std::size_t n) {
  if (offset + n <= bytes_.size()) {
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
  }
  return source_.read(offset, out, n);
}

std::size_t MemorySource::read(std::size_t offset, std::uint8_t* out, std::size_t n) {
  if (offset >= size_) return 0;
  const std::size_t count = std::min(n, size_ - offset);
  std::memcpy(out, data_ + offset, count);
  return count;
}

FileSource::FileSource(const std::string& path) : path_(path), fd_(-1) {
  if (remote::isUrl(path)) {
    url_ = true;
    seekable_ = true;
    size_ = static_cast<std::size_t>(remote::objectSize(path));  // remote::Failure names it
    return;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    const int error = errno;
    close(fd_);
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd_);
    throw std::runtime_error("cannot read " + path + ": a directory");
  }
  seekable_ = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
  size_ = seekable_ && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  device_ = static_cast<unsigned long long>(info.st_dev);
  inode_ = static_cast<unsigned long long>(info.st_ino);
}

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

std::size_t FileSource::read(std::size_t offset, std::uint8_t* out, std::size_t n) {
  if (url_) {
    if (n == 0 || offset >= size_) return 0;
    // One request per read: the callers read in blocks. remote::Failure names the URL.
    return static_cast<std::size_t>(
        remote::readRangeInto(path_, offset, std::min(n, size_ - offset), out));
  }
  return readAt(fd_, offset, out, n);
}

std::vector<std::uint8_t> FileSource::readAll() {
  if (url_) {
    std::vector<std::uint8_t> whole(size_);
    whole.resize(read(0, whole.data(), whole.size()));
    return whole;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> block(BLOCK);
  for (;;) {
    const ssize_t n = ::read(fd_, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
    if (n == 0) break;
    bytes.insert(bytes.end(), block.begin(), block.begin() + n);
  }
  size_ = bytes.size();
  return bytes;
}

}  // namespace rdrpackets

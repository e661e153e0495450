#include "StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

namespace {

// What standard output takes in one write.
const std::size_t STDOUT_BUFFER_BYTES = std::size_t(1) << 18;

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void flushThenTerminate() {
  std::cout.flush();
  std::fflush(stdout);
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

OutputBuffer::OutputBuffer(int fd, std::size_t bytes) : bytes_(bytes), fd_(fd) {
  setp(bytes_.data(), bytes_.data() + bytes_.size());
}

bool OutputBuffer::writeAll(const char* s, std::size_t n) {
  while (n > 0 && error_ == 0) {
    const ssize_t written = ::write(fd_, s, n);
    if (written < 0) {
      if (errno != EINTR) error_ = errno != 0 ? errno : EIO;
      continue;
    }
    if (written == 0) error_ = EIO;  // no progress: never spin
    s += written;
    n -= static_cast<std::size_t>(written);
  }
  return error_ == 0;
}

bool OutputBuffer::drain() {
  const std::size_t waiting = static_cast<std::size_t>(pptr() - pbase());
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  return writeAll(bytes_.data(), waiting);
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize OutputBuffer::xsputn(const char* s, std::streamsize n) {
  const std::size_t count = static_cast<std::size_t>(n);
  if (count > static_cast<std::size_t>(epptr() - pptr())) {
    if (!drain()) return 0;
    // More than the buffer holds goes out as it is.
    if (count >= bytes_.size()) return writeAll(s, count) ? n : 0;
  }
  std::memcpy(pptr(), s, count);
  pbump(static_cast<int>(count));
  return n;
}

int OutputBuffer::sync() { return drain() ? 0 : -1; }

std::streambuf* StandardOutput::stdio_ = nullptr;
OutputBuffer* StandardOutput::direct_ = nullptr;

StandardOutput::StandardOutput() {
  stdio_ = std::cout.rdbuf();
  // std::cerr is tied to std::cout: standard output is flushed before anything reaches
  // standard error, the readers' own messages included. A terminal keeps stdout's own buffer,
  // which the C library flushes line by line.
  if (!isatty(STDOUT_FILENO)) {
    own_.reset(new OutputBuffer(STDOUT_FILENO, STDOUT_BUFFER_BYTES));
    direct_ = own_.get();
    std::cout.rdbuf(direct_);
  }
  previousTerminate = std::set_terminate(flushThenTerminate);
}

StandardOutput::~StandardOutput() {
  if (own_ == nullptr) return;
  std::cout.flush();
  const bool bad = std::cout.bad();
  std::cout.rdbuf(stdio_);
  if (bad) std::cout.setstate(std::ios_base::badbit);
  direct_ = nullptr;
}

bool StandardOutput::failed() const {
  return !std::cout || std::ferror(stdout) != 0 || (own_ != nullptr && own_->error() != 0);
}

std::string StandardOutput::reason() {
  const int seen = errno;
  std::cout.flush();
  if (own_ != nullptr && own_->error() != 0) {
    errno_ = own_->error();
    return std::strerror(errno_);
  }
  // The failed write set errno; flushing again repeats the failure when bytes are still
  // waiting, and so gives its reason even if errno has changed since.
  const int code = std::fflush(stdout) != 0 ? errno : (errno_ != 0 ? errno_ : seen);
  errno_ = code != 0 ? code : EIO;
  return std::strerror(errno_);
}

std::string StandardOutput::close() {
  std::cout.flush();
  if (failed()) return reason();
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return reason();
  // Closing reports what a file system keeps until the end (quota, NFS). A duplicate is
  // closed, so that standard output itself stays open for whatever the C++ runtime still
  // flushes on the way out.
  const int duplicate = dup(STDOUT_FILENO);
  if (duplicate >= 0 && ::close(duplicate) != 0 && errno != EINTR) {
    errno_ = errno;
    return std::strerror(errno_);
  }
  return "";
}

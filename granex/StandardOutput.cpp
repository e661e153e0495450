#include "StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

namespace {

// The stdio buffer of standard output. Static: the C library may flush through it up to the
// moment the process ends, after every object of main is gone.
const std::size_t STDOUT_BUFFER_BYTES = std::size_t(1) << 18;
char stdoutBuffer[STDOUT_BUFFER_BYTES];

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void flushThenTerminate() {
  std::fflush(stdout);
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

std::streambuf* StandardOutput::direct_ = nullptr;

StandardOutput::StandardOutput() {
  direct_ = std::cout.rdbuf();
  // std::cout writes through stdout (the streams stay synchronised with stdio), and std::cerr
  // is tied to std::cout: standard output is flushed before anything reaches standard error,
  // the readers' own messages included.
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
  previousTerminate = std::set_terminate(flushThenTerminate);
}

bool StandardOutput::failed() const { return !std::cout || std::ferror(stdout) != 0; }

std::string StandardOutput::reason() {
  // The failed write set errno; flushing again repeats the failure when bytes are still
  // waiting, and so gives its reason even if errno has changed since.
  const int seen = errno;
  std::cout.flush();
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

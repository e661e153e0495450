#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// The temporary file a signal handler removes; empty when there is none. Copied in full
// before the handlers can see it.
char pendingRemoval[PATH_MAX];
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]];

extern "C" void removeAndDie(int signal) {
  if (pendingRemoval[0] != '\0') unlink(pendingRemoval);
  // Then as if the signal had not been caught: the status tells the caller what happened.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void watchSignals(const std::string& temporary) {
  std::memset(pendingRemoval, 0, sizeof pendingRemoval);
  if (temporary.size() >= sizeof pendingRemoval) return;
  std::memcpy(pendingRemoval, temporary.data(), temporary.size());
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeAndDie;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]; ++i) {
    sigaction(CLEANUP_SIGNALS[i], &action, &previous[i]);
  }
}

void unwatchSignals() {
  for (std::size_t i = 0; i < sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]; ++i) {
    sigaction(CLEANUP_SIGNALS[i], &previous[i], nullptr);
  }
  pendingRemoval[0] = '\0';
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), fd_(-1) {
  std::string name = path + ".mkrdr-XXXXXX";
  fd_ = mkstemp(&name[0]);
  if (fd_ < 0) fail(errno);
  temporary_ = name;
  watchSignals(temporary_);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(temporary_.c_str());
    unwatchSignals();
  }
}

void OutputFile::fail(int error) const {
  throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
}

void OutputFile::write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    done += static_cast<std::size_t>(n);
  }
}

void OutputFile::commit() {
  if (fchmod(fd_, newFileMode()) != 0) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  // Some file systems report a failed write only here.
  if (close(fd) != 0) fail(errno);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
  committed_ = true;
  unwatchSignals();
}

#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// The temporary file a signal handler removes; empty when there is none. Copied in full
// before the handlers can see it.
char pendingRemoval[PATH_MAX];
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]];
struct sigaction previousXfsz;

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
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, &previousXfsz);
}

void unwatchSignals() {
  for (std::size_t i = 0; i < sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]; ++i) {
    sigaction(CLEANUP_SIGNALS[i], &previous[i], nullptr);
  }
  sigaction(SIGXFSZ, &previousXfsz, nullptr);
  pendingRemoval[0] = '\0';
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Whether the name is something other than a regular file or a directory: a FIFO, a device,
// a symbolic link to anything. That is written through, never replaced (a directory, or a link
// to one, is refused by the rename or the open).
bool writtenThrough(const std::string& path) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0) return false;  // absent: created by the rename
  return !S_ISREG(link.st_mode) && !S_ISDIR(link.st_mode);
}

// The temporary file's name template.
std::string temporaryTemplate(const std::string& path, bool through) {
  const char SUFFIX[] = ".mkrdr-XXXXXX";
  if (through) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/mkrdr-XXXXXX";
  }
  const std::string::size_type slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  // A name near the limit keeps no room for the suffix: a hidden name of the suffix alone.
  if (base.size() + sizeof SUFFIX - 1 > nameMax) {
    return (slash == std::string::npos ? "" : dir) + SUFFIX;
  }
  return path + SUFFIX;
}

}  // namespace

OutputFile::OutputFile(const std::string& path)
    : path_(path), fd_(-1), through_(writtenThrough(path)) {
  std::string name = temporaryTemplate(path, through_);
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

// Copies the temporary's bytes into OUTPUT as a shell's redirection would write them:
// through a symbolic link (creating the target of one that leads nowhere), into a FIFO or a
// device, a regular file truncated first.
void OutputFile::copyThrough() {
  const int out = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, newFileMode());
  if (out < 0) fail(errno);
  struct stat info;
  int error = 0;
  if (fstat(out, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(out, 0) != 0) error = errno;
  std::vector<char> block(1 << 20);
  for (off_t at = 0; error == 0;) {
    const ssize_t n = pread(fd_, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    at += n;
    for (ssize_t done = 0; error == 0 && done < n;) {
      const ssize_t w = ::write(out, block.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = w < 0 ? errno : EIO;
      if (w > 0) done += w;
    }
  }
  if (close(out) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) fail(error);
}

void OutputFile::commit() {
  if (through_) {
    copyThrough();
    return;  // the destructor removes the temporary
  }
  if (fchmod(fd_, newFileMode()) != 0) fail(errno);
  // On disk before its name replaces the old file's: a crash after the rename must not leave
  // OUTPUT empty or cut short where the old file stood whole.
  if (fsync(fd_) != 0) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  // Some file systems report a failed write only here.
  if (close(fd) != 0) fail(errno);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
  committed_ = true;
  unwatchSignals();
}

#include "PacketFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

PacketFile::PacketFile(const std::string& name) : name_(name) { pending_.reserve(MAX_GATHER); }

PacketFile::~PacketFile() {
  if (fd_ < 0) return;
  // A file that existed holds what this run wrote, as after any writer that truncates it, and
  // none of its old bytes behind them; untouched, it keeps them all.
  if (!created_ && written_ > 0) cutToWritten();
  ::close(fd_);
  if (created_) ::unlink(createdPath_.c_str());
}

namespace {

// Where a name that leads to no file would be created by a shell's redirection: the name
// itself, or at the end of its chain of symbolic links, the name the last link holds (taken
// from that link's directory when relative). False for a chain of more than 40 links.
bool whereToCreate(const std::string& name, std::string& path) {
  path = name;
  for (int links = 0; links <= 40; ++links) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(n));
    const std::string::size_type slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target
                                                          : path.substr(0, slash + 1) + target;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

bool PacketFile::open() {
  fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
  // Absent, or a symbolic link to nothing: created as a shell's redirection creates it, the
  // link's target for a link. O_EXCL refuses a file or link that appears there meanwhile.
  if (fd_ < 0 && errno == ENOENT && whereToCreate(name_, createdPath_)) {
    fd_ = ::open(createdPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd_ >= 0;
  }
  if (fd_ < 0) return false;
  struct stat info;
  regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  return true;
}

// Only a file that existed can be longer than what this run wrote.
bool PacketFile::cutToWritten() {
  if (created_ || !regular_) return true;
  struct stat info;
  if (fstat(fd_, &info) != 0) return false;
  if (static_cast<UInt64>(info.st_size) <= written_) return true;
  return ftruncate(fd_, static_cast<off_t>(written_)) == 0;
}

// Writes everything gathered, resuming after short writes and interrupted calls.
bool PacketFile::flush() {
  if (pending_.empty()) return true;
  iovec* iov = pending_.data();
  int count = static_cast<int>(pending_.size());
  bool ok = true;
  while (ok && count > 0) {
    const ssize_t n = ::writev(fd_, iov, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    std::size_t done = static_cast<std::size_t>(n);
    written_ += done;
    for (; count > 0 && done >= iov->iov_len; ++iov, --count) done -= iov->iov_len;
    if (count > 0) {
      iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  pending_.clear();
  return ok;
}

bool PacketFile::keep() {
  if (!flush()) return false;  // the destructor closes, and removes a file this run created
  // A run that dumped nothing leaves the file empty, as a file opened for writing anew is.
  if (!cutToWritten()) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int saved = errno;
    if (created_) ::unlink(createdPath_.c_str());
    errno = saved;
    return false;
  }
  created_ = false;
  return true;
}

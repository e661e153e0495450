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
}

bool PacketFile::open() {
  // Absent, or a symbolic link to nothing: created as a shell's redirection creates it.
  fd_ = files_.openInPlace(name_);
  if (fd_ < 0) return false;
  created_ = files_.createdInPlace();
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
  // A file this run created and could not close goes with the output set.
  if (::close(fd) != 0) return false;
  files_.commit();
  created_ = false;
  return true;
}

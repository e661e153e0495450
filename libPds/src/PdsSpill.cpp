/*
 * Keeps the bytes of URL inputs in one growing file and reads them back from there.
 * SpillSource::read splits a request into what the spill already has and what fetch must still
 * get; fetch passes new bytes to Spill::append, which makes the file at its first call. Each
 * source's bytes must lie together from base_ on, so sources have to fill the spill one after the
 * other.
 */
#include "PdsSpill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Remote.h"

namespace pdsexport {

Spill::~Spill() {
  if (fd_ >= 0) close(fd_);
}

// The error comes in as a value because building the message could change errno.
void Spill::fail(int error) const {
  throw std::runtime_error("cannot write in " + dir_ + ": " + std::strerror(error));
}

void Spill::open() {
  fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return;
  // A file system without unnamed files: a named one, its name gone at once.
  std::string name = dir_ + "/.mkpds-spill-XXXXXX";
  // mkostemp writes the name it chose into the string, which unlink then needs; the file lives on
  // until fd_ is closed.
  fd_ = mkostemp(&name[0], O_CLOEXEC);
  if (fd_ < 0) fail(errno);
  unlink(name.c_str());
}

std::uint64_t Spill::append(const unsigned char* bytes, std::size_t n) {
  if (fd_ < 0) open();
  const std::uint64_t at = end_;
  for (std::size_t done = 0; done < n;) {
    const ssize_t k = pwrite(fd_, bytes + done, n - done, static_cast<off_t>(at + done));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) fail(errno);
    done += static_cast<std::size_t>(k);
  }
  // Moved only once all n bytes are written: after a failure the next append starts at the same
  // place again.
  end_ += n;
  return at;
}

SpillSource::SpillSource(const std::string& name, Spill& spill)
    : name_(name),
      spill_(spill),
      base_(spill.end()),
      size_(static_cast<std::size_t>(remote::objectSize(name))) {}

void SpillSource::fetch(std::size_t n, std::uint8_t* out) {
  // Two sources made before either fetches share one base_; once the first has fetched, the second
  // is stopped here.
  if (base_ + fetched_ != spill_.end()) throw std::logic_error("the spill was appended to");
  std::size_t got = static_cast<std::size_t>(remote::readKept(name_, fetched_, n, out));
  if (got < n) {
    got +=
        static_cast<std::size_t>(remote::readRangeInto(name_, fetched_ + got, n - got, out + got));
  }
  if (got < n) throw remote::Failure(name_, "the object ended early");
  spill_.append(out, n);
  fetched_ += n;
}

std::size_t SpillSource::read(std::size_t offset, std::uint8_t* out, std::size_t n) {
  if (offset >= size_) return 0;
  n = std::min(n, size_ - offset);
  std::size_t kept = n;  // what lies in the spill already, from offset on
  if (offset + n > fetched_) {
    if (offset > fetched_) {
      std::vector<std::uint8_t> between(offset - fetched_);
      fetch(between.size(), between.data());
    }
    // With 100 bytes fetched, a read of 50 at 80 keeps 20 and fetches 30 into out + 20; a read at
    // 150 first fetches the 50 between and keeps 0.
    kept = fetched_ - offset;
    // Straight into out, and from there into the spill.
    fetch(n - kept, out + kept);
  }
  if (kept > 0 && rdrpackets::readAt(spill_.fd(), base_ + offset, out, kept) != kept) {
    throw std::runtime_error("the spill of " + remote::shown(name_) + " ended early");
  }
  return n;
}

}  // namespace pdsexport

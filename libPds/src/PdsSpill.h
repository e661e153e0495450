// The bytes of a run's URL inputs, kept as the index pass reads them, so that the copy pass reads
// them from the disk rather than from the server again: a URL is read once. Part of a run of
// mkpds (PdsRun.h).
//
// The spill is one file without a name in the output directory (the data sets need the room
// anyway), made at the first URL input: nothing of it is left behind, however the run ends.
// What it holds is read back in blocks, as a local input is: memory stays as it is for a local
// input.
#ifndef PDSSPILL_H
#define PDSSPILL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ByteSource.h"

namespace pdsexport {

class Spill {
 public:
  explicit Spill(std::string dir) : dir_(std::move(dir)) {}
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  // Where the next bytes appended will lie.
  std::uint64_t end() const { return end_; }
  // Appends n bytes; returns where they lie. Throws std::runtime_error "cannot write in DIR:
  // REASON" when the file cannot be made or written.
  std::uint64_t append(const unsigned char* bytes, std::size_t n);
  // The file's descriptor, for reading back; -1 before the first bytes.
  int fd() const { return fd_; }

 private:
  void open();
  [[noreturn]] void fail(int error) const;

  std::string dir_;
  int fd_ = -1;
  std::uint64_t end_ = 0;
};

// A URL input read once: each byte fetched from the server the first time it is read, kept in
// the spill at base() + its offset, and read from there afterwards. The first bytes come from
// what the input's first request fetched (remote::readKept). Reads move forward, as a packet
// cursor's do: a read starting past what was fetched fetches what lies between too. Nothing
// else may append to the spill while the source fetches.
class SpillSource : public rdrpackets::ByteSource {
 public:
  // name must be held by a remote::Input. Throws remote::Failure when its size is not known.
  SpillSource(const std::string& name, Spill& spill);
  std::size_t read(std::size_t offset, std::uint8_t* out, std::size_t n) override;
  std::size_t size() const override { return size_; }
  std::uint64_t base() const { return base_; }

 private:
  // The next n bytes from fetched_ on, into out and the spill.
  void fetch(std::size_t n, std::uint8_t* out);

  std::string name_;
  Spill& spill_;
  std::uint64_t base_;
  std::size_t size_;
  std::size_t fetched_ = 0;  // [0, fetched_) of the object lie in the spill
};

}  // namespace pdsexport

#endif  // PDSSPILL_H

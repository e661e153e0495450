/*
 * Hands out pointers to the bytes of pieces while keeping file reads and granule loads few. held
 * answers from what is already in memory and reads nothing; bytes refills the one block from the
 * input's file or the spill, or turns to granuleBytes for a source whose at is negative. bytes
 * does not look into the block before reading, so read-ahead pays off only through held.
 */
#include "PdsSources.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "BinaryRdrPacketReader.h"
#include "H5RdrPacketReader.h"

namespace pdsexport {

namespace {

// The input files kept open at a time.
const std::size_t OPEN_FILES = 16;
// The block's owner when it holds the spill's bytes.
const std::uint32_t SPILL = UINT32_MAX;

std::runtime_error changed(const std::string& path) {
  return std::runtime_error(path + ": changed while it was read");
}

}  // namespace

Sources::Sources(const std::vector<std::string>& paths, const std::vector<Source>& sources,
                 const Spill& spill, GranuleBuffers* buffers)
    : paths_(paths), sources_(sources), spill_(spill), buffers_(buffers) {}

// The spill's descriptor is never in files_; Spill closes that one itself.
Sources::~Sources() {
  for (const auto& f : files_) close(f.second);
}

// files_ runs from least to most recently used: a hit is rotated to the back, so the front is the
// one to give up when the list is full.
int Sources::fileOf(std::uint32_t input) {
  for (auto f = files_.begin(); f != files_.end(); ++f) {
    if (f->first != input) continue;
    std::rotate(f, f + 1, files_.end());
    return files_.back().second;
  }
  const std::string& path = paths_[input];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
  // The new file is already open here, so a failed open leaves the list as it was.
  if (files_.size() == OPEN_FILES) {
    close(files_.front().second);
    files_.erase(files_.begin());
  }
  files_.emplace_back(input, fd);
  return fd;
}

const unsigned char* Sources::held(const pds::Piece& piece) const {
  const Source& s = sources_[piece.source];
  if (s.at < 0) {
    return granule_ != nullptr && granuleSource_ == piece.source &&
                   piece.offset + piece.length <= std::uint64_t(granule_->getRdrDataSize())
               ? granule_->getRdrData() + piece.offset
               : nullptr;
  }
  const std::uint64_t start = static_cast<std::uint64_t>(s.at) + piece.offset;
  // Positions are compared in the file, not in the source, so a block read for one source also
  // serves another source of the same input.
  if ((s.spilled ? SPILL : s.input) != blockOf_ || block_.empty() || start < blockStart_ ||
      start + piece.length > blockStart_ + blockFilled_) {
    return nullptr;
  }
  return block_.data() + (start - blockStart_);
}

// Benchmark: make bench (mkpds export, --by apid): a data set of one APID reads its groups
// alone, the data set of a product its granules' runs of groups a block at a time.
const unsigned char* Sources::bytes(const pds::Piece& piece, std::uint64_t spanEnd) {
  const Source& s = sources_.at(piece.source);
  if (s.at < 0) return granuleBytes(piece, s);
  const std::uint32_t owner = s.spilled ? SPILL : s.input;
  const std::uint64_t start = static_cast<std::uint64_t>(s.at) + piece.offset;
  // With offset 1000, length 200 and spanEnd 5000 this is 4000 bytes; with spanEnd 0 it is the
  // piece's own 200.
  const std::size_t want = static_cast<std::size_t>(
      std::max<std::uint64_t>(spanEnd, piece.offset + piece.length) - piece.offset);
  if (block_.size() < want) block_.resize(want);
  const std::string& path = paths_[s.input];
  try {
    blockFilled_ =
        rdrpackets::readAt(s.spilled ? spill_.fd() : fileOf(s.input), start, block_.data(), want);
  } catch (const std::runtime_error& e) {
    // The read may have overwritten part of the old block while blockOf_ and blockStart_ still
    // describe it; emptied, it is refused by held.
    block_.clear();
    throw std::runtime_error(path + ": " + e.what());
  }
  blockOf_ = owner;
  blockStart_ = start;
  // A short read is no error as long as the piece itself is covered: the read-ahead may run past
  // the end of the file.
  if (blockFilled_ < piece.length) {
    block_.clear();
    throw changed(path);
  }
  return block_.data();
}

const unsigned char* Sources::granuleBytes(const pds::Piece& piece, const Source& s) {
  const std::string& path = paths_[s.input];
  if (granule_ == nullptr || granuleSource_ != piece.source) {
    // Dropped before the next one is loaded, so that two granules are not in memory together; if
    // the load throws, the null pointer makes held return null.
    granule_.reset();
    if (s.kind == Kind::HDF5) {
      granule_.reset(new H5RdrPacketReader(path, s.granulePath, s.backflip,
                                           RdrPacketReader::READ_ONLY, buffers_));
    } else {
      granule_.reset(new BinaryRdrPacketReader(path, s.backflip, buffers_));
    }
    granuleSource_ = piece.source;
    if (granule_->getRdrDataSize() != s.size) throw changed(path);
  }
  if (piece.offset + piece.length > std::uint64_t(granule_->getRdrDataSize())) {
    throw changed(path);
  }
  return granule_->getRdrData() + piece.offset;
}

}  // namespace pdsexport

#include "PdsSources.h"

#include <algorithm>

#include "BinaryRdrPacketReader.h"
#include "H5RdrPacketReader.h"

namespace pdsexport {

namespace {

// What a packet file is read in at a time.
const std::size_t READ_BLOCK = 1 << 20;

std::runtime_error changed(const std::string& path) {
  return std::runtime_error(path + ": changed while it was read");
}

}  // namespace

const unsigned char* Sources::bytes(const pds::Piece& piece) {
  const Source& s = sources_.at(piece.source);
  const std::string& path = paths_[s.input];
  if (s.kind == Kind::PACKETS) return streamBytes(piece, path);
  if (granule_ == nullptr || granuleSource_ != piece.source) {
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

const unsigned char* Sources::streamBytes(const pds::Piece& piece, const std::string& path) {
  if (streamSource_ != piece.source || piece.offset < blockStart_ ||
      piece.offset + piece.length > blockStart_ + blockFilled_) {
    if (streamSource_ != piece.source) {
      stream_.reset(new rdrpackets::FileSource(path));
      streamSource_ = piece.source;
    }
    block_.resize(std::max<std::size_t>(READ_BLOCK, piece.length));
    blockStart_ = piece.offset;
    try {
      blockFilled_ = stream_->read(piece.offset, block_.data(), block_.size());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(path + ": " + e.what());
    }
    if (blockFilled_ < piece.length) throw changed(path);
  }
  return block_.data() + (piece.offset - blockStart_);
}

}  // namespace pdsexport

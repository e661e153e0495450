// Where the bytes of the index's pieces come from when a run of mkpds copies them (PdsRun.h):
// read where they lie, as they are, in blocks: in the input's file (a packet file, a binary RDR,
// an HDF5 granule stored as it is), or in the spill (an input given as a URL, read once). Only an
// HDF5 granule stored otherwise (filtered, in chunks) is loaded again through its reader, one
// at a time (the groups of a data set come in time order, so each such granule is loaded about
// once per data set).
#ifndef PDSSOURCES_H
#define PDSSOURCES_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "GranuleBuffers.h"
#include "PacketGroups.h"
#include "PdsSpill.h"
#include "RdrPacketReader.h"

namespace pdsexport {

// What an input is.
enum class Kind { HDF5, BINARY, PACKETS };

// One source of packets: a granule of an RDR, or a packet file.
struct Source {
  std::uint32_t input = 0;
  Kind kind = Kind::PACKETS;
  std::string granulePath;  // HDF5
  bool backflip = true;
  std::int64_t size = 0;  // a granule's structure, as indexed
  // Where the source's bytes (a granule's structure, a packet file's stream) lie as they are:
  // at this offset of the input's file, or with spilled of the spill; -1: in no one place, an
  // HDF5 granule loaded again through its reader.
  std::int64_t at = -1;
  bool spilled = false;
};

class Sources {
 public:
  // paths: the inputs, by number; sources: by the pieces' source numbers. They and the spill
  // must outlive this object.
  Sources(const std::vector<std::string>& paths, const std::vector<Source>& sources,
          const Spill& spill, GranuleBuffers* buffers);
  ~Sources();
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  const std::string& path(const pds::Piece& piece) const {
    return paths_[sources_.at(piece.source).input];
  }

  // The bytes of piece when the block read last holds them, valid until the next read; null
  // otherwise.
  const unsigned char* held(const pds::Piece& piece) const;
  // The bytes of piece, valid until the next call. Bytes of its source up to spanEnd (an offset
  // in it, at most BLOCK past the piece's start, or the piece's end) are read with them, for
  // the pieces that follow. Throws std::runtime_error when the input no longer holds what the
  // index found.
  const unsigned char* bytes(const pds::Piece& piece, std::uint64_t spanEnd);

  // The most bytes read ahead of a piece at a time.
  static const std::size_t BLOCK = 1 << 20;

 private:
  const unsigned char* granuleBytes(const pds::Piece& piece, const Source& s);
  // The descriptor of input's file, kept open for the pieces to come (a few inputs at a time).
  int fileOf(std::uint32_t input);

  const std::vector<std::string>& paths_;
  const std::vector<Source>& sources_;
  const Spill& spill_;
  GranuleBuffers* buffers_;
  std::unique_ptr<RdrPacketReader> granule_;
  std::uint32_t granuleSource_ = 0;
  std::vector<std::pair<std::uint32_t, int>> files_;  // (input, descriptor), the latest last
  // The block read last: of the spill (UINT32_MAX) or an input's file, its bytes from start.
  std::uint32_t blockOf_ = 0;
  std::uint64_t blockStart_ = 0;
  std::vector<std::uint8_t> block_;
  std::size_t blockFilled_ = 0;
};

}  // namespace pdsexport

#endif  // PDSSOURCES_H

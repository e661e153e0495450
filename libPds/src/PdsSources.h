// Where the bytes of the index's pieces come from when a run of mkpds copies them (PdsRun.h):
// a packet file read where its groups lie, in blocks, or an RDR granule loaded again, one at a
// time (the groups of a data set come in time order, so each granule is loaded about once per
// data set).
#ifndef PDSSOURCES_H
#define PDSSOURCES_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "GranuleBuffers.h"
#include "PacketGroups.h"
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
};

class Sources {
 public:
  // paths: the inputs, by number; sources: by the pieces' source numbers. Both must outlive
  // this object.
  Sources(const std::vector<std::string>& paths, const std::vector<Source>& sources,
          GranuleBuffers* buffers)
      : paths_(paths), sources_(sources), buffers_(buffers) {}

  const std::string& path(const pds::Piece& piece) const {
    return paths_[sources_.at(piece.source).input];
  }

  // The bytes of piece, valid until the next call. Throws std::runtime_error when the input no
  // longer holds what the index found.
  const unsigned char* bytes(const pds::Piece& piece);

 private:
  const unsigned char* streamBytes(const pds::Piece& piece, const std::string& path);

  const std::vector<std::string>& paths_;
  const std::vector<Source>& sources_;
  GranuleBuffers* buffers_;
  std::unique_ptr<RdrPacketReader> granule_;
  std::uint32_t granuleSource_ = 0;
  std::unique_ptr<rdrpackets::FileSource> stream_;
  std::uint32_t streamSource_ = UINT32_MAX;
  std::vector<std::uint8_t> block_;
  std::uint64_t blockStart_ = 0, blockFilled_ = 0;
};

}  // namespace pdsexport

#endif  // PDSSOURCES_H

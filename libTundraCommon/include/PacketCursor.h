// The packets of a packet file (a level-0 file, a PDS data file, what granex -outfile wrote: a
// plain concatenation of CCSDS packets), one after the other, read from a byte source in blocks.
#ifndef PACKETCURSOR_H
#define PACKETCURSOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteSource.h"
#include "CcsdsPacketHeader.h"

namespace rdrpackets {

// One packet of the stream, whole in memory.
struct RawPacket {
  std::size_t offset;  // byte offset in the stream
  const std::uint8_t* bytes;
  std::size_t size;            // CCSDS length + 7
  ccsds::PacketHeader header;  // the primary header; no time fields
};

// The packets of the bytes [start, end) of a source, one after the other. Throws
// std::runtime_error naming the byte offset of a packet cut short at the end (in its primary
// header or after it) and of a packet of another CCSDS version than 0, after which the stream
// cannot be split.
class PacketCursor {
 public:
  static const std::size_t WHOLE = static_cast<std::size_t>(-1);
  PacketCursor(ByteSource& source, std::size_t start = 0, std::size_t end = WHOLE);
  // The next packet; false at the end. The bytes stay valid until the next call.
  bool next(RawPacket& packet);
  // The offset of the next packet.
  std::size_t position() const { return position_; }

 private:
  // Makes at least n bytes from position_ on (fewer at the end) lie in the buffer.
  void fill(std::size_t n);

  ByteSource& source_;
  std::size_t position_, end_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, filled_ = 0;  // buffer_[begin_, filled_) holds bytes from position_
  bool exhausted_ = false;
};

}  // namespace rdrpackets

#endif  // PACKETCURSOR_H

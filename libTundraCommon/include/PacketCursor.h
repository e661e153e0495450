// The packets of a packet file (a level-0 file, a PDS data file, what granex -outfile wrote: a
// plain concatenation of CCSDS packets), one after the other, read from a byte source in blocks.
#ifndef PACKETCURSOR_H
#define PACKETCURSOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "CcsdsPacketHeader.h"

namespace rdrpackets {

// One packet of the stream, whole in memory.
struct RawPacket {
  std::size_t offset;  // byte offset in the stream of its first byte (after any prefix)
  const std::uint8_t* bytes;
  std::size_t size;            // CCSDS length + 7
  ccsds::PacketHeader header;  // the primary header; no time fields
};

// Where a stream stops being one, and why: after it the stream cannot be split.
struct StreamDamage {
  enum Kind {
    NONE,
    CUT_SHORT,     // the file ends inside a packet (or inside the prefix before it)
    NOT_A_PACKET,  // the bytes there make a CCSDS version other than 0
  };
  Kind kind = NONE;
  std::size_t position = 0;  // where the damaged unit begins, the prefix before it included
  std::size_t offset = 0;    // where its packet begins (position + prefix; position for a
                             // prefix cut short, after which no packet begins)
  bool headerWhole = false;  // the primary header lies whole in the file: header holds it
  ccsds::PacketHeader header{};
  std::string reason;  // "packet at byte offset N is cut short: ..."
};

// The packets of the bytes [start, end) of a source, one after the other, each after `prefix`
// bytes that are not its own (some ground systems put a few bytes of theirs before each
// packet). A packet cut short at the end (in its primary header or after it, or in the prefix
// before it) and a packet of another CCSDS version than 0, after which the stream cannot be
// split, end the stream: next() throws std::runtime_error naming the byte offset, and
// next(packet, damage) says what and where.
class PacketCursor {
 public:
  static const std::size_t WHOLE = static_cast<std::size_t>(-1);
  // A CCSDS length of 65535, primary header included.
  static const std::size_t LARGEST_PACKET = 65535 + 7;
  PacketCursor(ByteSource& source, std::size_t start = 0, std::size_t end = WHOLE,
               std::size_t prefix = 0);
  // The next packet; false at the end. The bytes stay valid until the next call.
  bool next(RawPacket& packet);
  // The same without throwing: false at the end, or at damage, which damage then describes
  // (its kind NONE at a clean end). The cursor does not move past damage.
  // Benchmark: make bench (the XTCE tool and Python figures of granex --packets).
  bool next(RawPacket& packet, StreamDamage& damage);
  // The offset of the next packet (of its prefix, when there is one).
  std::size_t position() const { return position_; }
  // Whether the next call may move the bytes of the packets returned so far, which stay where
  // they are until the cursor reads its next block: a caller that gathers them writes them out
  // first.
  bool mayMove() const { return !exhausted_ && filled_ - begin_ < prefix_ + LARGEST_PACKET; }

 private:
  // Makes at least n bytes from position_ on (fewer at the end) lie in the buffer.
  void fill(std::size_t n);
  bool damaged(StreamDamage& damage, StreamDamage::Kind kind, std::string reason);

  ByteSource& source_;
  std::size_t position_, end_;
  std::size_t prefix_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, filled_ = 0;  // buffer_[begin_, filled_) holds bytes from position_
  bool exhausted_ = false;
};

}  // namespace rdrpackets

#endif  // PACKETCURSOR_H

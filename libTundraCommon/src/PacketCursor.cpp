/*
 * Walks a byte range of a source packet by packet, each packet preceded by a fixed-length prefix
 * that may be zero. Each step buffers the prefix and primary header, takes the packet's length
 * from that header, then buffers the rest. The buffer, its begin and fill marks and the source
 * position move together: position_ is the source offset of the byte at begin_. Packets are handed
 * out as pointers into the buffer, so one must be used or copied before the next is asked for.
 */
#include "PacketCursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rdrpackets {

namespace {

const std::size_t PRIMARY_HEADER = ccsds::PRIMARY_HEADER_BYTES;
// What the cursor asks of its source at a time.
const std::size_t BLOCK = 1 << 20;

std::string at(std::size_t offset) { return "packet at byte offset " + std::to_string(offset); }

}  // namespace

// A range shorter than a block needs no more room than its own: a stream whose granules
// alternate has many short ones.
PacketCursor::PacketCursor(ByteSource& source, std::size_t start, std::size_t end,
                           std::size_t prefix)
    : source_(source),
      position_(start),
      end_(end),
      prefix_(prefix),
      buffer_(end == WHOLE || end - start > BLOCK + LARGEST_PACKET + prefix || end < start
                  ? BLOCK + LARGEST_PACKET + prefix
                  : end - start) {}

void PacketCursor::fill(std::size_t n) {
  if (filled_ - begin_ >= n || exhausted_) return;
  // What is left moves to the front; behind it there is room for a block at least.
  if (filled_ > begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
  filled_ -= begin_;
  begin_ = 0;
  while (filled_ < n && !exhausted_) {
    const std::size_t from = position_ + filled_;
    std::size_t want = buffer_.size() - filled_;
    // The comparison comes first because the sizes are unsigned: end_ - from would wrap to a huge
    // count once from passed end_.
    if (end_ != WHOLE) want = std::min(want, end_ > from ? end_ - from : 0);
    const std::size_t got = want > 0 ? source_.read(from, buffer_.data() + filled_, want) : 0;
    filled_ += got;
    // A short read counts as the end of the source. A want of zero, from a spent range or a full
    // buffer, must also stop here or the loop would never end.
    if (got < want || want == 0) exhausted_ = true;
  }
}

bool PacketCursor::damaged(StreamDamage& damage, StreamDamage::Kind kind, std::string reason) {
  damage.kind = kind;
  damage.position = position_;
  damage.offset = position_ + prefix_;
  damage.reason = std::move(reason);
  return false;
}

// A false return means a clean end only; damage is thrown.
bool PacketCursor::next(RawPacket& packet) {
  StreamDamage damage;
  if (next(packet, damage)) return true;
  if (damage.kind != StreamDamage::NONE) throw std::runtime_error(damage.reason);
  return false;
}

bool PacketCursor::next(RawPacket& packet, StreamDamage& damage) {
  damage.kind = StreamDamage::NONE;
  damage.headerWhole = false;
  fill(prefix_ + PRIMARY_HEADER);
  std::size_t left = filled_ - begin_;
  // Nothing left at a packet boundary is the normal end, so kind stays NONE.
  if (left == 0) return false;
  if (left < prefix_) {
    damaged(damage, StreamDamage::CUT_SHORT,
            "the " + std::to_string(prefix_) + "-byte prefix at byte offset " +
                std::to_string(position_) + " is cut short: " + std::to_string(left) +
                " bytes of it are in the file");
    damage.offset = position_;  // no packet begins after it
    return false;
  }
  left -= prefix_;
  const std::size_t offset = position_ + prefix_;
  if (left < PRIMARY_HEADER) {
    return damaged(damage, StreamDamage::CUT_SHORT,
                   at(offset) + " is cut short: " + std::to_string(left) +
                       " bytes of its 6-byte primary header are in the file");
  }
  const ccsds::PacketHeader h = ccsds::decodePrimary(buffer_.data() + begin_ + prefix_);
  if (h.versionNumber != 0) {
    damage.headerWhole = true;
    damage.header = h;
    return damaged(damage, StreamDamage::NOT_A_PACKET,
                   at(offset) + ": CCSDS version " + std::to_string(h.versionNumber) +
                       ", not 0: not a packet stream, or one that lost its step");
  }
  const std::size_t size = ccsds::packetBytes(h);
  // This may move the bytes to the front of the buffer, so addresses are worked out again from
  // begin_ afterwards.
  fill(prefix_ + size);
  left = filled_ - begin_ - prefix_;
  if (left < size) {
    damage.headerWhole = true;
    damage.header = h;
    return damaged(damage, StreamDamage::CUT_SHORT,
                   at(offset) + " is cut short: " + std::to_string(size) + " bytes long, " +
                       std::to_string(left) + " in the file");
  }
  packet.offset = offset;
  packet.bytes = buffer_.data() + begin_ + prefix_;
  packet.size = size;
  packet.header = h;
  // Only a whole packet advances the cursor. With an 8-byte prefix at position 0 and a 100-byte
  // packet, offset is 8 and the next position 108.
  begin_ += prefix_ + size;
  position_ += prefix_ + size;
  return true;
}

}  // namespace rdrpackets

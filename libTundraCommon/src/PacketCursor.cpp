#include "PacketCursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rdrpackets {

namespace {

const std::size_t PRIMARY_HEADER = ccsds::PRIMARY_HEADER_BYTES;
// A CCSDS length of 65535, primary header included.
const std::size_t LARGEST_PACKET = 65535 + 7;
// What the cursor asks of its source at a time.
const std::size_t BLOCK = 1 << 20;

std::string at(std::size_t offset) { return "packet at byte offset " + std::to_string(offset); }

}  // namespace

// A range shorter than a block needs no more room than its own: a stream whose granules
// alternate has many short ones.
PacketCursor::PacketCursor(ByteSource& source, std::size_t start, std::size_t end)
    : source_(source),
      position_(start),
      end_(end),
      buffer_(end == WHOLE || end - start > BLOCK + LARGEST_PACKET || end < start
                  ? BLOCK + LARGEST_PACKET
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
    if (end_ != WHOLE) want = std::min(want, end_ > from ? end_ - from : 0);
    const std::size_t got = want > 0 ? source_.read(from, buffer_.data() + filled_, want) : 0;
    filled_ += got;
    if (got < want || want == 0) exhausted_ = true;
  }
}

bool PacketCursor::next(RawPacket& packet) {
  fill(PRIMARY_HEADER);
  std::size_t left = filled_ - begin_;
  if (left == 0) return false;
  if (left < PRIMARY_HEADER) {
    throw std::runtime_error(at(position_) + " is cut short: " + std::to_string(left) +
                             " bytes of its 6-byte primary header are in the file");
  }
  const ccsds::PacketHeader h = ccsds::decodePrimary(buffer_.data() + begin_);
  if (h.versionNumber != 0) {
    throw std::runtime_error(at(position_) + ": CCSDS version " + std::to_string(h.versionNumber) +
                             ", not 0: not a packet stream, or one that lost its step");
  }
  const std::size_t size = ccsds::packetBytes(h);
  fill(size);
  left = filled_ - begin_;
  if (left < size) {
    throw std::runtime_error(at(position_) + " is cut short: " + std::to_string(size) +
                             " bytes long, " + std::to_string(left) + " in the file");
  }
  packet.offset = position_;
  packet.bytes = buffer_.data() + begin_;
  packet.size = size;
  packet.header = h;
  begin_ += size;
  position_ += size;
  return true;
}

}  // namespace rdrpackets

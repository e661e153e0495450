// The packet-file cursor: packets one after the other, after a prefix each when asked, and
// where and why a stream stops being one (cut short at its end, in a packet or its prefix, or
// bytes of another CCSDS version), without a read past the bytes it has.
#include "PacketCursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rdrpackets::MemorySource;
using rdrpackets::PacketCursor;
using rdrpackets::RawPacket;
using rdrpackets::StreamDamage;

// A packet of APID apid, sequence count count, size bytes in all (at least 7), its data bytes
// counting up from fill.
std::vector<std::uint8_t> packet(unsigned apid, unsigned count, std::size_t size,
                                 std::uint8_t fill = 0) {
  std::vector<std::uint8_t> p(size);
  p[0] = static_cast<std::uint8_t>(apid >> 8);
  p[1] = static_cast<std::uint8_t>(apid);
  p[2] = static_cast<std::uint8_t>(0xC0 | count >> 8);
  p[3] = static_cast<std::uint8_t>(count);
  p[4] = static_cast<std::uint8_t>((size - 7) >> 8);
  p[5] = static_cast<std::uint8_t>(size - 7);
  for (std::size_t k = 6; k < size; ++k) p[k] = static_cast<std::uint8_t>(fill + k);
  return p;
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// The stream read to its end: the packets' offsets and sizes, and the damage.
struct Walk {
  std::vector<std::size_t> offsets, sizes;
  StreamDamage damage;
};

Walk walk(const std::vector<std::uint8_t>& bytes, std::size_t prefix) {
  MemorySource source(bytes.data(), bytes.size());
  PacketCursor cursor(source, 0, PacketCursor::WHOLE, prefix);
  Walk w;
  RawPacket p;
  while (cursor.next(p, w.damage)) {
    w.offsets.push_back(p.offset);
    w.sizes.push_back(p.size);
  }
  return w;
}

struct DamageCase {
  const char* name;
  std::size_t prefix;
  std::vector<std::uint8_t> tail;  // after two whole packets (and their prefixes)
  StreamDamage::Kind kind;
  bool headerWhole;
  const char* reason;
  bool inPrefix = false;  // the file ends in the prefix, where the damage is then
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class StreamDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(StreamDamageTest, EndsTheStreamWhereItIsNamed) {
  const DamageCase& c = GetParam();
  std::vector<std::uint8_t> bytes;
  for (unsigned k = 0; k < 2; ++k) {
    bytes.insert(bytes.end(), c.prefix, 0xEE);
    append(bytes, packet(11, k, 20));
  }
  const std::size_t position = bytes.size();
  append(bytes, c.tail);
  const Walk w = walk(bytes, c.prefix);
  EXPECT_EQ(w.offsets, (std::vector<std::size_t>{c.prefix, 20 + 2 * c.prefix}));
  EXPECT_EQ(w.sizes, (std::vector<std::size_t>{20, 20}));
  EXPECT_EQ(w.damage.kind, c.kind);
  if (c.kind == StreamDamage::NONE) return;
  EXPECT_EQ(w.damage.position, position);
  EXPECT_EQ(w.damage.offset, c.inPrefix ? position : position + c.prefix);
  EXPECT_EQ(w.damage.headerWhole, c.headerWhole);
  if (c.headerWhole) {
    EXPECT_EQ(w.damage.header.apid, 11u);
  }
  EXPECT_EQ(w.damage.reason, c.reason);
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t n) {
  bytes.resize(n);
  return bytes;
}

std::vector<std::uint8_t> prefixed(std::size_t prefix, std::vector<std::uint8_t> bytes) {
  bytes.insert(bytes.begin(), prefix, 0xEE);
  return bytes;
}

const DamageCase kDamage[] = {
    {"Whole", 0, {}, StreamDamage::NONE, false, ""},
    {"CutInItsPrimaryHeader", 0, cut(packet(11, 2, 20), 4), StreamDamage::CUT_SHORT, false,
     "packet at byte offset 40 is cut short: 4 bytes of its 6-byte primary header are in the "
     "file"},
    {"CutAfterItsPrimaryHeader", 0, cut(packet(11, 2, 20), 9), StreamDamage::CUT_SHORT, true,
     "packet at byte offset 40 is cut short: 20 bytes long, 9 in the file"},
    {"OfAnotherVersion",
     0,
     {0xE0, 0x0B, 0xC0, 0x02, 0x00, 0x0D, 1, 2},
     StreamDamage::NOT_A_PACKET,
     true,
     "packet at byte offset 40: CCSDS version 7, not 0: not a packet stream, or one that "
     "lost its step"},
    {"WholeAfterPrefixes", 4, {}, StreamDamage::NONE, false, ""},
    {"CutInItsPrefix",
     4,
     {0xEE, 0xEE},
     StreamDamage::CUT_SHORT,
     false,
     "the 4-byte prefix at byte offset 48 is cut short: 2 bytes of it are in the file",
     true},
    {"PrefixWithoutItsPacket",
     4,
     {0xEE, 0xEE, 0xEE, 0xEE},
     StreamDamage::CUT_SHORT,
     false,
     "packet at byte offset 52 is cut short: 0 bytes of its 6-byte primary header are in the "
     "file"},
    {"CutAfterItsPrefix", 4, prefixed(4, cut(packet(11, 2, 20), 12)), StreamDamage::CUT_SHORT, true,
     "packet at byte offset 52 is cut short: 20 bytes long, 12 in the file"},
};

INSTANTIATE_TEST_SUITE_P(Streams, StreamDamageTest, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& param) {
                           return std::string(param.param.name);
                         });

// The throwing form says the same, in the same words.
TEST(PacketCursorTest, ThrowsWhatTheDamageSays) {
  std::vector<std::uint8_t> bytes = packet(11, 0, 20);
  append(bytes, cut(packet(11, 1, 20), 9));
  MemorySource source(bytes.data(), bytes.size());
  PacketCursor cursor(source);
  RawPacket p;
  ASSERT_TRUE(cursor.next(p));
  try {
    cursor.next(p);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "packet at byte offset 20 is cut short: 20 bytes long, 9 in the file");
  }
}

// Packets returned while mayMove() is false stay in place: a caller that gathers them (the
// packet file of granex --packets) writes them out only when the next call may move them.
// Streams of several blocks, packets of every size up to the largest.
TEST(PacketCursorTest, PacketsStayInPlaceUntilTheCursorMayMoveThem) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> sizes;
  for (std::size_t k = 0; bytes.size() < (std::size_t(5) << 20); ++k) {
    const std::size_t size = k % 97 == 0 ? PacketCursor::LARGEST_PACKET : 7 + (k * 7919) % 3000;
    sizes.push_back(size);
    append(bytes, packet(static_cast<unsigned>(k % 2048), static_cast<unsigned>(k % 16384), size,
                         static_cast<std::uint8_t>(k)));
  }
  MemorySource source(bytes.data(), bytes.size());
  PacketCursor cursor(source);
  struct Held {
    const std::uint8_t* bytes;
    std::size_t offset, size;
  };
  std::vector<Held> held;
  std::size_t packets = 0, checks = 0;
  const auto check = [&] {
    for (const Held& h : held) {
      ASSERT_EQ(
          std::vector<std::uint8_t>(h.bytes, h.bytes + h.size),
          std::vector<std::uint8_t>(bytes.begin() + h.offset, bytes.begin() + h.offset + h.size));
    }
    checks += held.empty() ? 0 : 1;
    held.clear();
  };
  RawPacket p;
  for (;;) {
    if (cursor.mayMove()) check();
    if (!cursor.next(p)) break;
    ASSERT_EQ(p.size, sizes[packets]);
    ++packets;
    held.push_back(Held{p.bytes, p.offset, p.size});
  }
  check();
  EXPECT_EQ(packets, sizes.size());
  EXPECT_GT(checks, 4u);  // the stream spans several of the cursor's blocks
}

}  // namespace

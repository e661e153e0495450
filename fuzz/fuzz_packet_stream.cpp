// Arbitrary bytes as a packet stream, as granex --packets reads it: the first byte picks the
// prefix before each packet (0 to 7 bytes). Every packet the cursor gives lies inside the
// stream with the stream's own bytes, the packets follow one another, the damage that ends the
// stream is where the walk stopped, and each packet decodes with the geolocation definition or
// gets a reason, never reading beyond it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PacketCursor.h"
#include "XtceFuzz.h"

namespace {

xtce::Decoder& decoder() {
  static xtce::Decoder* d = [] {
    auto* def = new xtce::Definition(
        xtce::Definition::load(XTCE_DATA "/jpss/jpss1_geolocation_xtce_v1.xml"));
    return new xtce::Decoder(*def);
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t prefix = data[0] % 8;
  // The stream in a buffer of exactly its size, so that a read past it is seen.
  const std::vector<std::uint8_t> stream(data + 1, data + size);
  rdrpackets::MemorySource source(stream.data(), stream.size());
  // The range of the whole stream: a buffer of its size rather than a block.
  rdrpackets::PacketCursor cursor(source, 0, stream.size(), prefix);
  rdrpackets::RawPacket p;
  rdrpackets::StreamDamage damage;
  std::size_t next = 0;
  while (cursor.next(p, damage)) {
    FUZZ_CHECK(p.offset == next + prefix, "a packet not where the last one ended");
    FUZZ_CHECK(p.size >= 7 && p.offset + p.size <= stream.size(), "a packet past the stream");
    FUZZ_CHECK(std::memcmp(p.bytes, stream.data() + p.offset, p.size) == 0,
               "a packet of other bytes than the stream's");
    next = p.offset + p.size;
    // The packet in a buffer of its own size.
    const std::vector<std::uint8_t> packet(p.bytes, p.bytes + p.size);
    xtcefuzz::checkDecode(decoder(), packet.data(), packet.size());
  }
  if (damage.kind == rdrpackets::StreamDamage::NONE) {
    FUZZ_CHECK(next == stream.size(), "a clean end before the stream's end");
  } else {
    FUZZ_CHECK(damage.position == next && damage.position < stream.size(),
               "damage not where the walk stopped");
    FUZZ_CHECK(!damage.reason.empty(), "damage without a reason");
  }
  return 0;
}

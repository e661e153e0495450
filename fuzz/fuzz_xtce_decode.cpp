// Arbitrary bytes as a packet for the definitions of the tests (the first byte picks one):
// every packet is decoded or given a reason, never read beyond its bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "XtceFuzz.h"

namespace {

struct Decoders {
  std::vector<std::unique_ptr<xtce::Definition>> definitions;
  std::vector<std::unique_ptr<xtce::Decoder>> decoders;

  void add(const std::string& file, const std::string& root) {
    definitions.push_back(
        std::make_unique<xtce::Definition>(xtce::Definition::load(XTCE_DATA "/" + file)));
    decoders.push_back(std::make_unique<xtce::Decoder>(*definitions.back(), root));
  }
};

Decoders& decoders() {
  static Decoders* d = [] {
    auto* made = new Decoders;
    made->add("jpss/jpss1_geolocation_xtce_v1.xml", "CCSDSPacket");
    made->add("jpss/contrived_inheritance_structure.xml", "CCSDSPacket");
    made->add("suda/suda_combined_science_definition.xml", "CCSDSPacket");
    made->add("ctim/ctim_xtce_v1.xml", "CCSDSTelemetryPacket");
    return made;
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Decoders& d = decoders();
  xtce::Decoder& decoder = *d.decoders[data[0] % d.decoders.size()];
  // The packet in a buffer of exactly its size, so that a read past it is seen.
  std::vector<std::uint8_t> packet(data + 1, data + size);
  xtcefuzz::checkDecode(decoder, packet.data(), packet.size());
  return 0;
}

// Arbitrary bytes as an XTCE definition: the loader refuses them with an xtce::Error or makes a
// definition; then its description, and a decoder from each of its first containers over a
// few packets made of the input's own bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "XtceFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  try {
    const xtce::Definition def = xtce::Definition::parse(xml, "fuzz.xml");
    def.describeText();
    def.describeJson();
    const std::size_t containers = def.containers().size();
    for (std::size_t c = 0; c < containers && c < 4; ++c) {
      xtce::Decoder decoder(def, def.containers()[c].name);
      // Packets of every length up to 64 bytes, from the end of the input.
      for (std::size_t n = 0; n <= 64 && n <= size; n += 7) {
        std::vector<std::uint8_t> packet(data + size - n, data + size);
        xtcefuzz::checkDecode(decoder, packet.data(), packet.size());
      }
    }
  } catch (const xtce::Error&) {
    // Refused, with its reason.
  }
  return 0;
}

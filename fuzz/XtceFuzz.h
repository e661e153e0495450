// What both XTCE fuzz targets check of a decoded packet: it is accounted for, what it read
// lies inside it, and every value's text fits the room maxTextSize gives it.
#ifndef XTCEFUZZ_H
#define XTCEFUZZ_H

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "XtceDecoder.h"
#include "XtceText.h"

namespace xtcefuzz {

inline void checkDecode(xtce::Decoder& decoder, const std::uint8_t* data, std::size_t size) {
  const xtce::Result& r = decoder.decode(data, size);
  FUZZ_CHECK(r.bitsUsed <= 8 * static_cast<std::uint64_t>(size), "read past the packet");
  if (!r.decoded()) {
    FUZZ_CHECK(!decoder.reasonText().empty(), "an undecoded packet without a reason");
    return;
  }
  const std::vector<xtce::Column>& columns = decoder.columns(r.leaf);
  FUZZ_CHECK(columns.size() == r.columns, "a row of another size than its columns");
  std::string room;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const xtce::Value& v = r.row[k];
    if (!v.present) continue;
    const xtce::Parameter& p = decoder.definition().parameters()[columns[k].parameter];
    const std::size_t most = xtce::maxTextSize(p, v);
    room.assign(most, '\0');
    FUZZ_CHECK(static_cast<std::size_t>(xtce::writeRaw(&room[0], p, v) - room.data()) <= most,
               "raw text of " + p.name + " beyond its room");
    FUZZ_CHECK(static_cast<std::size_t>(xtce::writeEng(&room[0], p, v) - room.data()) <= most,
               "engineering text of " + p.name + " beyond its room");
  }
}

}  // namespace xtcefuzz

#endif  // XTCEFUZZ_H

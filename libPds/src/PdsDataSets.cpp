/*
 * Sorts packets into numbered data sets and notes a virtual channel for each APID in them.
 * DataSets::of first settles sensor and type, builds a key from them or from the APID, and finds
 * or adds the set under that key. The number is the set's place in sets_, so sets are only
 * appended and info can index by it.
 */
#include "PdsDataSets.h"

#include <stdexcept>

namespace pdsexport {

namespace {

// The product tables' products that packet files are filed under, science before diagnostic.
const char* const PACKET_PRODUCTS[] = {"VIIRS-SCIENCE-RDR", "CRIS-SCIENCE-RDR", "ATMS-SCIENCE-RDR",
                                       "SPACECRAFT-DIARY-RDR"};

bool isInstrumentProduct(const std::string& sensor, const std::string& type) {
  return sensor != "SPACECRAFT" && (type.find("SCIENCE") != std::string::npos ||
                                    type.find("DIAGNOSTIC") != std::string::npos);
}

}  // namespace

DataSets::DataSets(bool byApid, const std::map<std::uint32_t, std::uint32_t>& vcids)
    : byApid_(byApid), given_(vcids) {
  for (const char* name : PACKET_PRODUCTS) tables_.push_back(rdrprod::productNamed(name));
}

std::uint16_t DataSets::of(std::uint32_t apid, const std::string& sensor, const std::string& type) {
  std::string s = sensor, t = type;
  Int32 vcid = -1;
  for (const rdrprod::Product& p : tables_) {
    // Without a sensor, the first table product that names the APID wins; with one, the sensor
    // alone has to match.
    const bool mine = s.empty() ? !p.apidName(apid).empty() : p.sensor == s;
    if (!mine) continue;
    if (s.empty()) {
      s = p.sensor;
      t = p.type;
    }
    vcid = p.vcid;
    break;
  }
  const bool perApid = byApid_ || !isInstrumentProduct(s, t);
  const std::string key = perApid ? "APID " + std::to_string(apid) : s + "-" + t + "-RDR";
  auto found = ids_.find(key);
  std::uint16_t id;
  if (found != ids_.end()) {
    id = found->second;
  } else {
    // Numbers 0 to 65535 fit the 16-bit id; a 65537th set would wrap to 0.
    if (sets_.size() > 0xFFFF) throw std::runtime_error("more than 65 536 data sets");
    id = static_cast<std::uint16_t>(sets_.size());
    ids_[key] = id;
    sets_.push_back({key, s, t, perApid, {}});
  }
  SetInfo& set = sets_[id];
  // Looked up once per APID and set: the entry made here stays, even with no channel found.
  if (set.vcids.count(apid) == 0) {
    std::vector<std::uint32_t>& channels = set.vcids[apid];
    rdrprod::Product product;
    const auto given = given_.find(apid);
    if (given != given_.end()) {
      vcid = static_cast<Int32>(given->second);
    } else if (vcid < 0 && rdrprod::knownProduct(s, t, product)) {
      vcid = product.vcid;
    }
    if (vcid < 0) vcid = rdrprod::vcidOfApid(apid);
    if (vcid >= 0) channels.push_back(static_cast<std::uint32_t>(vcid));
  }
  return id;
}

}  // namespace pdsexport

// Which data set a packet goes to: from its RDR's product, or for a packet file from the product
// tables (libRdrProducts), one data set per instrument product or one per APID; and the
// virtual channel of each APID: the one given for it (--vcid), else its product's, else the one
// the tables give the APID. Part of a run of mkpds (PdsRun.h).
#ifndef PDSDATASETS_H
#define PDSDATASETS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RdrProducts.h"

namespace pdsexport {

struct SetInfo {
  std::string key;  // the product's name, or "APID n"
  std::string sensor, type;
  bool perApid = false;
  std::map<std::uint32_t, std::vector<std::uint32_t>> vcids;  // per APID; empty when not known
};

class DataSets {
 public:
  // byApid: one data set per APID (--by apid); else one per instrument product, and one per APID
  // of the spacecraft diary and other housekeeping.
  // vcids: the virtual channels given per APID, over the tables'.
  DataSets(bool byApid, const std::map<std::uint32_t, std::uint32_t>& vcids);

  // The data set of a packet of apid: from its RDR's product (sensor, type), or for a packet
  // file (sensor and type empty) from the tables. Throws std::runtime_error past 65 536 sets.
  std::uint16_t of(std::uint32_t apid, const std::string& sensor, const std::string& type);
  const SetInfo& info(std::uint16_t id) const { return sets_[id]; }

 private:
  bool byApid_;
  std::map<std::uint32_t, std::uint32_t> given_;
  std::vector<rdrprod::Product> tables_;
  std::map<std::string, std::uint16_t> ids_;
  std::vector<SetInfo> sets_;
};

}  // namespace pdsexport

#endif  // PDSDATASETS_H

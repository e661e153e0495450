/*
 * Holds the tables of known RDR products and answers lookups by name, by sensor and type, or by
 * APID. Each lookup goes through knownProducts, which builds the whole list anew, so results are
 * copied out and there is no shared state. productNamed asks the tables first and takes a name
 * apart only when they do not have it.
 */
#include "RdrProducts.h"

#include <algorithm>
#include <stdexcept>

#include "GranuleScan.h"
#include "IngSmdCommon_GenericRDRStructs.h"

namespace rdrprod {

namespace {

// The numbers run on through the three nested loops, so the order of views and bands decides which
// APID gets which name: 1315 is NLW1, 1324 NMW1, 1342 SLW1, and the last of the 81 is 1395, CSW9.
std::vector<ApidName> crisApids() {
  std::vector<ApidName> a = {{1289, "EIGHT_S_SCI"}, {1290, "ENG"}};
  UInt32 value = 1315;
  for (const char* view : {"N", "S", "C"}) {
    for (const char* band : {"LW", "MW", "SW"}) {
      for (int fov = 1; fov <= 9; ++fov) {
        a.push_back({value++, std::string(view) + band + std::to_string(fov)});
      }
    }
  }
  return a;
}

std::vector<ApidName> atmsApids() {
  return {{515, "CAL"}, {528, "SCI"}, {530, "ENG_TEMP"}, {531, "ENG_HS"}};
}

// The band names do not follow the numbers.
std::vector<ApidName> viirsApids() {
  // 824 is not in the list, so apidName gives "" for it.
  return {{800, "M04"}, {801, "M05"},     {802, "M03"},     {803, "M02"},     {804, "M01"},
          {805, "M06"}, {806, "M07"},     {807, "M09"},     {808, "M10"},     {809, "M08"},
          {810, "M11"}, {811, "M13"},     {812, "M12"},     {813, "I04"},     {814, "M16"},
          {815, "M15"}, {816, "M14"},     {817, "I05"},     {818, "I01"},     {819, "I02"},
          {820, "I03"}, {821, "DNB"},     {822, "DNB_MGS"}, {823, "DNB_LGS"}, {825, "CAL"},
          {826, "ENG"}, {827, "DNB_HGA"}, {828, "DNB_HGB"}};
}

// Fills only what all table rows have in common; the grid, slot, document and file ID fields keep
// their defaults until knownProducts sets them.
Product product(const std::string& name, const std::string& sensor, const std::string& type,
                Int64 length, const std::vector<ApidName>& apids, Int32 vcid) {
  Product p;
  p.name = name;
  p.sensor = sensor;
  p.type = type;
  p.granuleLength = length;
  p.apids = apids;
  p.vcid = vcid;
  return p;
}

// A diagnostic RDR is taken to share its instrument's science layout and channel. The channels
// are those of the downlink, as direct-broadcast decoders demultiplex it: the spacecraft on 0,
// ATMS 1, CrIS 6, OMPS 11, VIIRS 16. The spacecraft diary and the OMPS products are laid out as
// the real NOAA-20 files lay them out.
std::vector<Product> knownProducts() {
  std::vector<Product> known;
  const struct {
    const char* group;
    const char* sensor;
    Int64 length;
    std::vector<ApidName> apids;
    Int32 vcid;
    const char* fileId;
  } instruments[] = {{"CRIS", "CrIS", 31997000, crisApids(), 6, "RCRIS"},
                     {"ATMS", "ATMS", 31997000, atmsApids(), 1, "RATMS"},
                     {"VIIRS", "VIIRS", 85350000, viirsApids(), 16, "RVIRS"}};
  for (const auto& i : instruments) {
    for (const char* type : {"SCIENCE", "DIAGNOSTIC"}) {
      known.push_back(product(std::string(i.group) + "-" + type + "-RDR", i.sensor, type, i.length,
                              i.apids, i.vcid));
      // The diagnostic products keep an empty fileId.
      if (std::string(type) == "SCIENCE") known.back().fileId = i.fileId;
    }
  }
  const struct {
    const char* name;
    const char* sensor;
    const char* type;
    Int64 length;
    std::vector<ApidName> apids;
    Int32 vcid;
    UInt32 slots;
    const char* documentRef;
    const char* fileId;
  } observed[] = {
      {"SPACECRAFT-DIARY-RDR",
       "SPACECRAFT",
       "DIARY",
       20000000,
       {{0, "CRITICAL"}, {8, "ADCS_HKH"}, {11, "DIARY"}},
       0,
       21,
       "474-00448-02-08_JPSS-DD-Vol-II-Part-8_0200B.pdf",
       "RNSCA"},
      {"OMPS-NPSCIENCE-RDR",
       "OMPS-NP",
       "SCIENCE",
       37405000,
       {{561, "NP"}, {593, "NP_RF"}, {609, "NP_RF_CMP"}, {617, "NP_CMP"}},
       11,
       1280,
       "474-00448-02-05_JPSS-DD-Vol-II-Part-5_0200B.pdf",
       "RONPS"},
      {"OMPS-TELEMETRY-RDR",
       "OMPS",
       "TELEMETRY",
       40000000,
       {{544, "HK"}},
       11,
       0,
       "474-00448-02-04_JPSS-DD-Vol-II-Part-4_0200B.pdf",
       "ROLPT"},
  };
  for (const auto& o : observed) {
    Product p = product(o.name, o.sensor, o.type, o.length, o.apids, o.vcid);
    p.gridFromBaseTime = true;
    p.listsEveryApid = true;
    p.slotsPerApid = o.slots;
    p.documentRef = o.documentRef;
    p.fileId = o.fileId;
    known.push_back(p);
  }
  for (Product& p : known) {
    // Product promises its APIDs in ascending order; this keeps that true for a row written in
    // another order.
    std::sort(p.apids.begin(), p.apids.end(),
              [](const ApidName& a, const ApidName& b) { return a.value < b.value; });
  }
  return known;
}

// An empty name passes here; productNamed turns it away because it lacks the suffix.
bool plainName(const std::string& name) {
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The empty string doubles as "not in the list", which vcidOfApid relies on, so no table entry may
// have an empty name.
std::string Product::apidName(UInt32 apid) const {
  for (const ApidName& a : apids) {
    if (a.value == apid) return a.name;
  }
  return "";
}

std::string Product::datasetPathPrefix() const { return GranuleScan::productLocation(name); }

// The tables come first because their texts need not follow from the name: CRIS-SCIENCE-RDR has
// the sensor "CrIS", and OMPS-NPSCIENCE-RDR splits into "OMPS-NP" and "SCIENCE".
Product productNamed(const std::string& name) {
  Product known;
  if (knownProduct(name, known)) return known;
  const std::string suffix = "-RDR";
  const std::string::size_type end = name.size() >= suffix.size() ? name.size() - suffix.size() : 0;
  // The last dash before the suffix divides sensor from type, so a sensor may contain dashes
  // itself: in ABC-DE-SCIENCE-RDR end is 14 and dash 6, which gives "ABC-DE" and "SCIENCE".
  const std::string::size_type dash = end > 0 ? name.rfind('-', end - 1) : std::string::npos;
  // dash == 0 means an empty sensor, as in -SCIENCE-RDR, and dash + 1 == end an empty type, as in
  // CRIS--RDR. A name shorter than the suffix has end 0 and fails the comparison.
  if (!plainName(name) || name.compare(end, std::string::npos, suffix) != 0 ||
      dash == std::string::npos || dash == 0 || dash + 1 == end) {
    throw std::invalid_argument(
        "a product is named SENSOR-TYPE-RDR (letters, digits, - and _),"
        " not \"" +
        name + "\"");
  }
  Product p;
  p.name = name;
  p.sensor = name.substr(0, dash);
  p.type = name.substr(dash + 1, end - dash - 1);
  // A text that fills its field exactly is accepted. The message below spells the limit out, so it
  // has to change along with these types.
  if (p.sensor.size() > sizeof(SensorType) || p.type.size() > sizeof(RdrType)) {
    throw std::invalid_argument(
        "the static header holds a sensor and a type of at most 16 "
        "characters each: " +
        name);
  }
  return p;
}

// The match is exact, including case. product is written only on success, and as a copy, since the
// list is gone when the loop ends.
bool knownProduct(const std::string& name, Product& product) {
  for (const Product& p : knownProducts()) {
    if (p.name != name) continue;
    product = p;
    return true;
  }
  return false;
}

// Compares the static header texts, not the parts of the name: "CrIS" with "SCIENCE" is found,
// "CRIS" with "SCIENCE" is not.
bool knownProduct(const std::string& sensor, const std::string& type, Product& product) {
  for (const Product& p : knownProducts()) {
    if (p.sensor != sensor || p.type != type) continue;
    product = p;
    return true;
  }
  return false;
}

Int32 vcidOfApid(UInt32 apid) {
  for (const Product& p : knownProducts()) {
    // Channel 0 is a real one, that of the spacecraft diary, hence >= 0. The first product naming
    // the APID decides; science and diagnostic share lists and channels, so their order does not
    // matter: 1320 gives 6 from either.
    if (p.vcid >= 0 && !p.apidName(apid).empty()) return p.vcid;
  }
  // The OMPS products' APIDs whose short names the tables do not know travel with the others.
  for (UInt32 omps : {560u, 616u}) {
    if (apid == omps) return 11;
  }
  return -1;
}

std::string knownProductNames() {
  std::string names;
  // The separator goes before each name but the first, and the names come in table order.
  for (const Product& p : knownProducts()) names += (names.empty() ? "" : ", ") + p.name;
  return names;
}

}  // namespace rdrprod

/*
 * Writes the descriptive attributes and references that accompany the packet data in an RDR HDF5
 * file, and composes a file name from the same values. recordOf reduces a built granule to its
 * number, times and packet counts, and both writeProduct and conventionalName work from those
 * records, without the packets. All dates and times pass through dateAndTime, so attributes and
 * file name agree on the creation time. The records must be in time order, because the first
 * supplies the beginning and the last the end of both the aggregate and the file name.
 */
#include "RdrMetadataWriter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "RdrMetadata.h"
#include "TimeText.h"

namespace rdrmetawrite {

const char MISSION_NAME[] = "S-NPP/JPSS";
const char GRANULE_STATUS[] = "N/A";
const char PRIMARY_LABEL[] = "Primary";

namespace {

using rdrh5::Attribute;

Attribute text(const char* name, const std::string& value) {
  return Attribute::text(name, {value});
}

Attribute number(const char* name, std::uint64_t value) { return Attribute::uint64(name, {value}); }

// The attribute is unsigned, so a negative IET is stored as 0; a plain cast would wrap it to a
// huge value.
std::uint64_t unsignedIet(Int64 iet) { return iet < 0 ? 0 : static_cast<std::uint64_t>(iet); }

// The granule's ID, or for a granule before the base time "N/A".
std::string idOf(const std::string& satellite, Int64 begin) {
  const std::string id = rdrmeta::granuleId(satellite, begin);
  return id.empty() ? "N/A" : id;
}

// The time of day of an IET in tenths of seconds, hhmmsst, for file names.
std::string tenths(Int64 iet) {
  // The time text is hhmmss.uuuuuuZ, so index 6 is the point and index 7 the tenths digit. Further
  // digits are cut, not rounded: 123456.789012Z gives 1234567.
  const std::string t = dateAndTime(iet).second;
  return t.substr(0, 6) + t.substr(7, 1);
}

}  // namespace

GranuleRecord recordOf(const rdrbuild::Granule& g, Int64 number) {
  GranuleRecord r;
  r.number = number;
  r.begin = g.header.startBoundary;
  r.end = g.header.endBoundary;
  for (const IngSmdCommon_ApidDetailType& a : g.apids) {
    // The name field has a fixed width and no NUL when the text fills it, so the length is bounded
    // by the field. One entry is kept per APID, in APID list order.
    r.types.emplace_back(std::string(a.name, strnlen(a.name, sizeof a.name)), a.pktsReceived);
    r.slots += a.pktsReserved;
    r.received += a.pktsReceived;
  }
  return r;
}

// Missing is measured against the reserved slots, so an unfilled spare slot counts as missing too:
// 1,268 packets in 1,272 slots give about 0.31. Without slots the result is 0, which avoids
// dividing by zero.
float percentMissing(std::uint64_t slots, std::uint64_t received) {
  if (slots == 0) return 0.0f;
  return 100.0f - static_cast<float>(received) * 100.0f / static_cast<float>(slots);
}

// Returns the date as YYYYMMDD and the time as hhmmss.uuuuuuZ, with the point and the Z kept.
// Callers cut the time at fixed positions, so a change of this layout also affects tenths and
// conventionalName.
std::pair<std::string, std::string> dateAndTime(Int64 iet) {
  Int8 iso[IET_TEXT_BYTES];
  std::size_t length = 0;
  // YYYY-MM-DDThh:mm:ss.uuuuuuZ
  if (!TimeText::instance().isoText(iet, iso, length) || length != 27) {
    // The substr calls below rely on the exact 27-character layout, so any other length is refused
    // along with a failed conversion.
    throw std::runtime_error("IET " + std::to_string(iet) + " has no UTC text");
  }
  const std::string t(iso, length);
  return {t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2),
          t.substr(11, 2) + t.substr(14, 2) + t.substr(17, 2) + t.substr(19)};
}

void writeRoot(rdrh5::Writer& writer, const Settings& s) {
  const std::pair<std::string, std::string> created = dateAndTime(s.created);
  writer.attributes(
      "/", {text("Distributor", s.distributor), text("Mission_Name", MISSION_NAME),
            text("N_Dataset_Source", s.distributor), text("N_HDF_Creation_Date", created.first),
            text("N_HDF_Creation_Time", created.second), text("Platform_Short_Name", s.satellite)});
}

void writeProduct(rdrh5::Writer& writer, const rdrprod::Product& product, const Settings& s,
                  const std::vector<GranuleRecord>& granules) {
  const std::string& name = product.name;
  writer.attributes(
      rdrmeta::productPath(name),
      {text("Instrument_Short_Name", product.sensor), text("N_Collection_Short_Name", name),
       text("N_Dataset_Type_Tag", "RDR"), text("N_Processing_Domain", s.domain)});
  const std::pair<std::string, std::string> created = dateAndTime(s.created);
  // A reference given in the settings wins over the product's own; N/A is written only when both
  // are empty.
  const std::string documentRef = !s.documentRef.empty()         ? s.documentRef
                                  : !product.documentRef.empty() ? product.documentRef
                                                                 : std::string("N/A");
  const std::string prefix = product.datasetPathPrefix();
  for (const GranuleRecord& g : granules) {
    // The same granule number names the metadata object and, after the prefix, the dataset it
    // refers to, so the two must be numbered alike.
    const std::string object = rdrmeta::granuleObjectPath(name, g.number);
    writer.reference(object, prefix + std::to_string(g.number), true);
    const std::pair<std::string, std::string> begin = dateAndTime(g.begin),
                                              end = dateAndTime(g.end);
    const std::string id = idOf(s.satellite, g.begin);
    // Names and counts go out as two parallel arrays: element i of N_Packet_Type_Count belongs to
    // element i of N_Packet_Type.
    std::vector<std::string> types;
    std::vector<std::uint64_t> counts;
    for (const auto& t : g.types) {
      types.push_back(t.first);
      counts.push_back(t.second);
    }
    writer.attributes(
        object, {text("Beginning_Date", begin.first),
                 text("Beginning_Time", begin.second),
                 text("Ending_Date", end.first),
                 text("Ending_Time", end.second),
                 number("N_Beginning_Orbit_Number", s.orbit),
                 number("N_Beginning_Time_IET", unsignedIet(g.begin)),
                 text("N_Creation_Date", created.first),
                 text("N_Creation_Time", created.second),
                 number("N_Ending_Time_IET", unsignedIet(g.end)),
                 text("N_Granule_ID", id),
                 text("N_Granule_Status", GRANULE_STATUS),
                 text("N_Granule_Version", s.granuleVersion),
                 text("N_IDPS_Mode", s.domain),
                 text("N_JPSS_Document_Ref", documentRef),
                 text("N_LEOA_Flag", s.leoaFlag),
                 Attribute::text("N_Packet_Type", types),
                 Attribute::uint64("N_Packet_Type_Count", counts),
                 Attribute::float32("N_Percent_Missing_Data", percentMissing(g.slots, g.received)),
                 text("N_Primary_Label", PRIMARY_LABEL),
                 text("N_Reference_ID", name + ":" + id + ":" + s.granuleVersion),
                 text("N_Software_Version", s.softwareVersion)});
  }
  const std::string aggregate = rdrmeta::aggregatePath(name);
  writer.reference(aggregate, "/All_Data/" + name + "_All", false);
  // A product without granules still gets its aggregate reference, but no aggregate attributes;
  // front() and back() below need at least one record.
  if (granules.empty()) return;
  const GranuleRecord &first = granules.front(), &last = granules.back();
  const std::pair<std::string, std::string> begin = dateAndTime(first.begin),
                                            end = dateAndTime(last.end);
  writer.attributes(
      aggregate,
      {text("AggregateBeginningDate", begin.first),
       text("AggregateBeginningGranuleID", idOf(s.satellite, first.begin)),
       number("AggregateBeginningOrbitNumber", s.orbit),
       text("AggregateBeginningTime", begin.second), text("AggregateEndingDate", end.first),
       text("AggregateEndingGranuleID", idOf(s.satellite, last.begin)),
       number("AggregateEndingOrbitNumber", s.orbit), text("AggregateEndingTime", end.second),
       number("AggregateNumberGranules", granules.size())});
}

std::string conventionalName(const std::vector<rdrprod::Product>& products,
                             const std::vector<GranuleRecord>& granules, const Settings& s) {
  std::string ids;
  for (const rdrprod::Product& p : products) {
    // All products in the file contribute their ID, joined by hyphens, so a single one without an
    // ID makes the name impossible.
    if (p.fileId.empty()) {
      throw std::invalid_argument("no file-name ID is known for " + p.name +
                                  ": name the output without --conventional-name");
    }
    ids += (ids.empty() ? "" : "-") + p.fileId;
  }
  if (granules.empty()) throw std::invalid_argument("no granule to name the file by");
  std::string satellite = s.satellite;
  // tolower is undefined for negative values other than EOF, which a plain char may hold, hence
  // the cast to unsigned char.
  for (char& c : satellite) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::pair<std::string, std::string> created = dateAndTime(s.created);
  char orbit[32];
  // Five digits are a minimum: orbit 123 becomes 00123, while a six-digit orbit is written whole.
  std::snprintf(orbit, sizeof orbit, "%05llu", static_cast<unsigned long long>(s.orbit));
  // Only the start has a date; the end is a time of day alone. A granule from 2023-01-01T00:00:00Z
  // lasting 31.997 s gives _d20230101_t0000000_e0000319. The creation stamp is 20 digits: date,
  // hhmmss and six digits of microseconds, with the point at index 6 skipped.
  return ids + "_" + satellite + "_d" + dateAndTime(granules.front().begin).first + "_t" +
         tenths(granules.front().begin) + "_e" + tenths(granules.back().end) + "_b" + orbit + "_c" +
         created.first + created.second.substr(0, 6) + created.second.substr(7, 6) + "_" +
         s.distributor + "_" + s.domain + ".h5";
}

}  // namespace rdrmetawrite

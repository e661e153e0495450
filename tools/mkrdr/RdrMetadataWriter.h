// The metadata mkrdr writes beside its granules, in the places, types and shapes of the real
// files (RdrMetadata.h's LAYOUT): the root group's attributes, and per product its group's,
// its aggregate (an object reference to /All_Data/NAME_All) and per granule NAME_Gran_N (a
// region reference to RawApplicationPackets_N) with the granule's attributes.
//
// What the granules determine comes from them: packet types and counts (the APID list's names
// and packets received), begin and end IET (the static header's boundaries) with their UTC
// dates and times, granule IDs and reference IDs, the share of slots not received, the
// aggregate's count, IDs, dates and times; the names from the product and the satellite. The
// rest comes from Settings: the options, or their documented defaults.
#ifndef RDRMETADATAWRITER_H
#define RDRMETADATAWRITER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "RdrProducts.h"
#include "Typedefs.h"

namespace rdrmetawrite {

// The values no granule determines.
struct Settings {
  std::string satellite = "J01";      // Platform_Short_Name
  Int64 created = 0;                  // IET of N_HDF_Creation_* and N_Creation_*
  std::uint64_t orbit = 0;            // every orbit number
  std::string distributor = "mkrdr";  // Distributor, N_Dataset_Source, the file name's origin
  std::string domain = "dev";         // N_Processing_Domain, N_IDPS_Mode, the file name's
  std::string softwareVersion;        // N_Software_Version
  std::string documentRef;            // N_JPSS_Document_Ref; "": the product's, else "N/A"
  std::string granuleVersion = "A1";  // N_Granule_Version
  std::string leoaFlag = "Off";       // N_LEOA_Flag
};

// Written as constants, whatever the options.
extern const char MISSION_NAME[];    // "S-NPP/JPSS"
extern const char LEOA_FLAG[];       // "Off"
extern const char GRANULE_STATUS[];  // "N/A"
extern const char PRIMARY_LABEL[];   // "Primary"

// What the metadata of one granule is made of, taken from it as written.
struct GranuleRecord {
  Int64 number = 0;
  Int64 begin = 0, end = 0;                                  // its boundaries
  std::vector<std::pair<std::string, std::uint64_t>> types;  // APID list order
  std::uint64_t slots = 0, received = 0;
};
GranuleRecord recordOf(const rdrbuild::Granule& g, Int64 number);

// N_Percent_Missing_Data: the share of the slots that hold no packet, in 32-bit floating
// point as 100 - received * 100 / slots (0 without slots).
float percentMissing(std::uint64_t slots, std::uint64_t received);

// "20170706" and "130145.375000Z" of an IET, with the time service's table loaded; throws
// std::runtime_error for an IET that has no UTC text.
std::pair<std::string, std::string> dateAndTime(Int64 iet);

// The root group's attributes.
void writeRoot(rdrh5::Writer& writer, const Settings& settings);
// A product's metadata; its granules' datasets are written before, in granules' order.
void writeProduct(rdrh5::Writer& writer, const rdrprod::Product& product, const Settings& settings,
                  const std::vector<GranuleRecord>& granules);

// The mission's name of a file of these products, whose first product's granules are given:
// IDS_SAT_dYYYYMMDD_tHHMMSSS_eHHMMSSS_bORBIT_cCREATION_ORIGIN_DOMAIN.h5, the IDs of the
// products joined by "-", the times the first granule's start and the last one's end in
// tenths of seconds, the creation time to the microsecond. Throws std::invalid_argument for a
// product without a file-name ID.
std::string conventionalName(const std::vector<rdrprod::Product>& products,
                             const std::vector<GranuleRecord>& granules, const Settings& settings);

}  // namespace rdrmetawrite

#endif  // RDRMETADATAWRITER_H

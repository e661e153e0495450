// The names of a data set's files: P + SCID (3 digits) + first APID (4) + a 13-character
// field + T (a time-based set) + the creation time yyDDDHHMMSS + 0 + the file number (00 the
// construction record, 01 the data) + .PDS, e.g. P1590011AAAAAAAAAAAAAT21099051420001.PDS.
#ifndef PDSNAME_H
#define PDSNAME_H

#include <cstdint>
#include <string>

namespace pds {

// A creation time in UTC, to the second.
struct Created {
  int year = 2000, dayOfYear = 1, hour = 0, minute = 0, second = 0;
};

// The 13 characters after the APID: all A for a set of one APID; otherwise the sensor's and
// the product type's letters and digits, upper case, cut to 13 and padded with A
// ("VIIRS", "SCIENCE": VIIRSSCIENCEA).
std::string nameField(const std::string& sensor, const std::string& type, bool oneApid);

// The file's name. Throws std::invalid_argument for a SCID above 999, an APID above 2047, a
// field of another length than 13, a file number above 99 or a time out of range.
std::string fileName(std::uint32_t scid, std::uint32_t firstApid, const std::string& field,
                     const Created& created, unsigned fileNumber);

}  // namespace pds

#endif  // PDSNAME_H

/*
 * Builds the 40-character file name of a data set: nameField makes the 13-character text in its
 * middle, and fileName, which refuses any other length there, sets it between the spacecraft and
 * APID numbers and the creation time.
 */
#include "PdsName.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace pds {

namespace {
const std::size_t FIELD = 13;
}

// "CrIS" and "SCIENCE" give "CRISSCIENCEAA"; with oneApid the field is thirteen A's.
std::string nameField(const std::string& sensor, const std::string& type, bool oneApid) {
  std::string field;
  if (!oneApid) {
    for (char c : sensor + type) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        field += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
  }
  // Cutting first keeps the subtraction below from wrapping.
  field.resize(FIELD < field.size() ? FIELD : field.size());
  field.append(FIELD - field.size(), 'A');
  return field;
}

std::string fileName(std::uint32_t scid, std::uint32_t firstApid, const std::string& field,
                     const Created& c, unsigned fileNumber) {
  // These limits hold each number to its printed width, so the name's length is fixed; second 60
  // admits a leap second.
  if (scid > 999 || firstApid > 2047 || field.size() != FIELD || fileNumber > 99 || c.year < 0 ||
      c.dayOfYear < 1 || c.dayOfYear > 366 || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
      c.minute > 59 || c.second < 0 || c.second > 60) {
    throw std::invalid_argument("no data set name for SCID " + std::to_string(scid) + ", APID " +
                                std::to_string(firstApid) + ", file " + std::to_string(fileNumber));
  }
  char text[64];
  std::snprintf(text, sizeof text, "P%03u%04u%sT%02d%03d%02d%02d%02d0%02u.PDS", scid, firstApid,
                field.c_str(), c.year % 100, c.dayOfYear, c.hour, c.minute, c.second, fileNumber);
  return text;
}

}  // namespace pds

// The members of the records that mkpds writes, each record described once, as RecordMembers.h
// describes granex's: the names of its members on the wire, in their order. The records' values
// (PdsRecordValues.h) take their names from here, and with them the tool's JSON lines and the
// Python module's dicts (granex.pds); PdsRecordMembers_test holds
// dist/mkpds-records.schema.json to these descriptions.
//
// Every record on the wire also carries "record", its kind's name, first. A member of type IET
// is a CCSDS time code as its IET, with its UTC text beside it under its name with "UTC"
// appended; a code that names no time is null, and has no UTC.
#ifndef PDSRECORDMEMBERS_H
#define PDSRECORDMEMBERS_H

#include <cstddef>

#include "RecordMembers.h"

namespace pdsrecords {

using records::Member;
using records::Type;

// Each description's members, indexed by the names of its enumeration; COUNT checks the length.

// What one input of a run gave and lost.
namespace input {
inline constexpr char KIND[] = "input";
enum : std::size_t {
  PATH,
  INPUT_KIND,
  PACKETS,
  IDLE,
  GRANULES,
  GRANULES_SKIPPED,
  GRANULES_AFTER_GAPS,
  STREAMS_CUT,
  BYTES_CUT_SHORT,
  LOSSES,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"path", Type::TEXT},
    {"kind", Type::TEXT},
    {"packets", Type::UINT},
    {"idle", Type::UINT},
    {"granules", Type::UINT},
    {"granulesSkipped", Type::UINT},
    {"granulesAfterGaps", Type::UINT},
    {"streamsCut", Type::UINT},
    {"bytesCutShort", Type::UINT},
    {"losses", Type::OTHER},  // the losses in words, a list of text
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace input

// One data set written.
namespace dataset {
inline constexpr char KIND[] = "data_set";
enum : std::size_t {
  PRODUCT,
  DATA_FILE,
  RECORD_FILE,
  SCID,
  PACKETS,
  OCTETS,
  FIRST,
  LAST,
  DUPLICATE_PACKETS,
  INCOMPLETE,
  GAPS,
  APIDS,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"product", Type::TEXT},
    {"dataFile", Type::TEXT},
    {"recordFile", Type::TEXT},
    {"scid", Type::UINT},
    {"packets", Type::UINT},
    {"octets", Type::UINT},
    {"first", Type::IET},
    {"last", Type::IET},
    {"duplicatePackets", Type::UINT},
    {"incomplete", Type::UINT},
    {"gaps", Type::UINT},
    {"apids", Type::OTHER},  // a list of dataSetApid
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace dataset

// An APID of a data set, in its apids.
namespace datasetapid {
enum : std::size_t {
  APID,
  PACKETS,
  OCTETS,
  FIRST,
  LAST,
  DUPLICATE_GROUPS,
  DUPLICATE_PACKETS,
  INCOMPLETE,
  LENGTH_DISCREPANCIES,
  GAPS,
  UNEQUAL_COPIES,
  INVALID_TIME_CODES,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"apid", Type::UINT},
    {"packets", Type::UINT},
    {"octets", Type::UINT},
    {"first", Type::IET},
    {"last", Type::IET},
    {"duplicateGroups", Type::UINT},
    {"duplicatePackets", Type::UINT},
    {"incomplete", Type::UINT},
    {"lengthDiscrepancies", Type::UINT},  // how many
    {"gaps", Type::OTHER},                // a list of gap, its packet times only
    // Only when not 0: groups whose copies of one length disagree, one chosen by its bytes; and
    // groups whose time code names no time, written in their input's order.
    {"unequalCopies", Type::UINT},
    {"invalidTimeCodes", Type::UINT},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace datasetapid

// A sequence gap: in a data set's account (up to POST_TIME) and in a construction record.
namespace gap {
enum : std::size_t {
  FIRST_MISSING,
  MISSED,
  OFFSET,
  PRE_TIME,
  POST_TIME,
  PRE_RECEIPT,
  POST_RECEIPT,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"firstMissing", Type::UINT}, {"missed", Type::UINT},  {"offset", Type::UINT},
    {"preTime", Type::IET},       {"postTime", Type::IET}, {"preReceipt", Type::IET},
    {"postReceipt", Type::IET},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace gap

// The totals of a run, after its data sets.
namespace summary {
inline constexpr char KIND[] = "summary";
enum : std::size_t {
  INPUTS,
  DATA_SETS,
  PACKETS,
  OCTETS,
  DUPLICATE_PACKETS,
  INCOMPLETE,
  GAPS,
  LOST,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"inputs", Type::UINT},
    {"dataSets", Type::UINT},
    {"packets", Type::UINT},
    {"octets", Type::UINT},
    {"duplicatePackets", Type::UINT},
    {"incomplete", Type::UINT},
    {"gaps", Type::UINT},
    {"lost", Type::FLAG},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace summary

// A construction record decoded.
namespace constructionrecord {
inline constexpr char KIND[] = "construction_record";
enum : std::size_t {
  PATH,
  SOFTWARE_VERSION,
  TYPE,
  NAME,
  TEST,
  SESSIONS,
  FILL_OCTETS,
  LENGTH_DISCREPANCIES,
  FIRST_PACKET,
  LAST_PACKET,
  FIRST_RECEIPT,
  LAST_RECEIPT,
  RS_CORRECTED,
  PACKETS,
  OCTETS,
  DISCONTINUITIES,
  COMPLETION,
  APIDS,
  FILES,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"path", Type::TEXT},        {"softwareVersion", Type::TEXT},  // MAJOR.MINOR
    {"type", Type::UINT},        {"name", Type::TEXT},
    {"test", Type::FLAG},        {"sessions", Type::OTHER},  // a list of session
    {"fillOctets", Type::UINT},  {"lengthDiscrepancies", Type::UINT},
    {"firstPacket", Type::IET},  {"lastPacket", Type::IET},
    {"firstReceipt", Type::IET}, {"lastReceipt", Type::IET},
    {"rsCorrected", Type::UINT}, {"packets", Type::UINT},
    {"octets", Type::UINT},      {"discontinuities", Type::UINT},
    {"completion", Type::IET},   {"apids", Type::OTHER},  // a list of recordApid
    {"files", Type::OTHER},                               // a list of file
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace constructionrecord

namespace session {
enum : std::size_t { START, STOP, COUNT };
inline constexpr Member MEMBERS[] = {{"start", Type::IET}, {"stop", Type::IET}};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace session

// An APID of a construction record, in its apids.
namespace recordapid {
enum : std::size_t {
  SCID,
  APID,
  FIRST_OFFSET,
  VCIDS,
  GAPS,
  FILLS,
  FILL_OCTETS,
  LENGTH_DISCREPANCIES,
  FIRST_PACKET,
  LAST_PACKET,
  FIRST_RECEIPT,
  LAST_RECEIPT,
  RS_CORRECTED,
  PACKETS,
  OCTETS,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"scid", Type::UINT},        {"apid", Type::UINT},
    {"firstOffset", Type::UINT}, {"vcids", Type::OTHER},                // a list of vcid
    {"gaps", Type::OTHER},                                              // a list of gap
    {"fills", Type::OTHER},                                             // a list of fill
    {"fillOctets", Type::UINT},  {"lengthDiscrepancies", Type::OTHER},  // a list of sequence counts
    {"firstPacket", Type::IET},  {"lastPacket", Type::IET},
    {"firstReceipt", Type::IET}, {"lastReceipt", Type::IET},
    {"rsCorrected", Type::UINT}, {"packets", Type::UINT},
    {"octets", Type::UINT},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace recordapid

namespace vcid {
enum : std::size_t { SCID, VCID, COUNT };
inline constexpr Member MEMBERS[] = {{"scid", Type::UINT}, {"vcid", Type::UINT}};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace vcid

namespace fill {
enum : std::size_t { SEQUENCE_COUNT, OFFSET, FIRST_FILL_INDEX, COUNT };
inline constexpr Member MEMBERS[] = {
    {"sequenceCount", Type::UINT}, {"offset", Type::UINT}, {"firstFillIndex", Type::UINT}};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace fill

// A file of a construction record, in its files.
namespace file {
enum : std::size_t { NAME, APIDS, COUNT };
inline constexpr Member MEMBERS[] = {{"name", Type::TEXT},
                                     {"apids", Type::OTHER}};  // a list of fileApid
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace file

namespace fileapid {
enum : std::size_t { SCID, APID, FIRST, LAST, COUNT };
inline constexpr Member MEMBERS[] = {
    {"scid", Type::UINT}, {"apid", Type::UINT}, {"first", Type::IET}, {"last", Type::IET}};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace fileapid

// Every description, for the checks against the schema.
inline constexpr records::Record RECORDS[] = {
    {input::KIND, input::MEMBERS, input::COUNT},
    {dataset::KIND, dataset::MEMBERS, dataset::COUNT},
    {summary::KIND, summary::MEMBERS, summary::COUNT},
    {constructionrecord::KIND, constructionrecord::MEMBERS, constructionrecord::COUNT},
};
inline constexpr records::Record OBJECTS[] = {
    {"dataSetApid", datasetapid::MEMBERS, datasetapid::COUNT},
    {"gap", gap::MEMBERS, gap::COUNT},
    {"session", session::MEMBERS, session::COUNT},
    {"recordApid", recordapid::MEMBERS, recordapid::COUNT},
    {"vcid", vcid::MEMBERS, vcid::COUNT},
    {"fill", fill::MEMBERS, fill::COUNT},
    {"file", file::MEMBERS, file::COUNT},
    {"fileApid", fileapid::MEMBERS, fileapid::COUNT},
};

}  // namespace pdsrecords

#endif  // PDSRECORDMEMBERS_H

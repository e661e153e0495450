// The members of the records that the front ends write, each record described once: the
// names of its members on the wire, in their order, and for a record read from a struct,
// where each member lies in it. The tool's JSON records take their keys from here (JsonReport),
// the Python module its dict keys and numpy dtypes (python/src/Records.cpp), and
// RecordMembers_test holds dist/granex-records.schema.json to these descriptions.
//
// Every record on the wire also carries "record", its kind's name, first. A member of type IET
// has its UTC text beside it, under its name with "UTC" appended, when a leap-second table is
// loaded.
#ifndef RECORDMEMBERS_H
#define RECORDMEMBERS_H

#include <cstddef>

#include "GranuleScan.h"
#include "IngSmdCommon_GenericRDRStructs.h"
#include "Typedefs.h"

// One packet as the Python module's packet table lays it out (granex.PACKET_DTYPE): the
// members of the JSON packet record that a packet holds, in their order. The time code
// members are 0, and time is the module's NO_TIME, for a packet that carries no time code;
// time is NO_TIME too without a leap-second table.
#pragma pack(push, 1)
struct PacketRecord {
  Int32 trackerIndex;
  Int64 offset;  // from the start of the granule's data
  UInt32 bytes;  // the whole packet, primary header included
  UInt8 versionNumber;
  UInt8 apidType;
  UInt8 shFlag;
  UInt16 apid;
  UInt8 seqFlags;
  UInt16 seqCount;
  UInt16 length;
  UInt16 timeDays;
  UInt32 timeMillisec;
  UInt16 timeMicrosec;
  Int64 time;  // IET of the time code
};
#pragma pack(pop)

namespace records {

// What a member holds.
enum class Type {
  INT,    // a signed integer
  UINT,   // an unsigned integer
  TEXT,   // characters, NUL-padded in the struct; a string on the wire
  IET,    // a signed integer of IET microseconds, with its UTC beside it
  FLAG,   // true or false
  OTHER,  // a string or an object that the record's writer makes
};

// A key as the JSON writer puts it after another member, made at compile time: ,"name": (for
// a UTC member ,"nameUTC":" with the opening quote of its text).
struct Key {
  char text[40];
  std::size_t size;
};

constexpr Key keyOf(const char* name, const char* suffix) {
  Key k{};
  std::size_t n = 0;
  k.text[n++] = ',';
  k.text[n++] = '"';
  for (const char* c = name; *c != '\0'; ++c) k.text[n++] = *c;
  for (const char* c = suffix; *c != '\0'; ++c) k.text[n++] = *c;
  k.size = n;
  return k;
}

constexpr std::size_t lengthOf(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

struct Member {
  // A member not read from a struct.
  constexpr Member(const char* n, Type t) : Member(n, t, 0, 0) {}
  // A member read from a struct: its field's offset and size.
  constexpr Member(const char* n, Type t, std::size_t at, std::size_t bytes)
      : name(n),
        nameSize(lengthOf(n)),
        type(t),
        offset(at),
        size(bytes),
        key(keyOf(n, "\":")),
        utcKey(keyOf(n, "UTC\":\"")) {}

  bool held() const { return size != 0; }

  const char* name;
  std::size_t nameSize;
  Type type;
  std::size_t offset;  // in the struct, when held
  std::size_t size;    // of the field; 0 for a member not read from a struct
  Key key;
  Key utcKey;  // IET only
};

// A record: its kind's name (the "record" member) and its members in their order. An object
// within records (a time code, what a run lost) has a name of its own and no "record".
struct Record {
  const char* name;
  const Member* members;
  std::size_t count;
};

}  // namespace records

// A member read from the field of Struct of the same name.
#define RECORD_FIELD(Struct, field, type) \
  records::Member(#field, records::Type::type, offsetof(Struct, field), sizeof(Struct::field))

namespace records {

// Each description's members, indexed by the names of its enumeration; COUNT checks the length.

namespace staticheader {
inline constexpr char KIND[] = "static_header";
enum : std::size_t {
  GRANULE,
  SATELLITE,
  SENSOR,
  TYPE_ID,
  NUM_APIDS,
  APID_LIST_OFFSET,
  PKT_TRACKER_OFFSET,
  AP_STORAGE_OFFSET,
  NEXT_PKT_POS,
  START_BOUNDARY,
  END_BOUNDARY,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"granule", Type::OTHER},
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, satellite, TEXT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, sensor, TEXT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, typeID, TEXT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, numAPIDs, UINT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, apidListOffset, UINT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, pktTrackerOffset, UINT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, apStorageOffset, UINT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, nextPktPos, UINT),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, startBoundary, IET),
    RECORD_FIELD(IngSmdCommon_RdrStaticHeaderType, endBoundary, IET),
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace staticheader

namespace apid {
inline constexpr char KIND[] = "apid";
enum : std::size_t {
  GRANULE,
  INDEX,
  NAME,
  VALUE,
  PKT_TRACKER_START_INDEX,
  PKTS_RESERVED,
  PKTS_RECEIVED,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"granule", Type::OTHER},
    {"index", Type::INT},
    RECORD_FIELD(IngSmdCommon_ApidDetailType, name, TEXT),
    RECORD_FIELD(IngSmdCommon_ApidDetailType, value, UINT),
    RECORD_FIELD(IngSmdCommon_ApidDetailType, pktTrackerStartIndex, UINT),
    RECORD_FIELD(IngSmdCommon_ApidDetailType, pktsReserved, UINT),
    RECORD_FIELD(IngSmdCommon_ApidDetailType, pktsReceived, UINT),
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace apid

namespace tracker {
inline constexpr char KIND[] = "tracker";
enum : std::size_t { GRANULE, INDEX, OBS_TIME, SEQUENCE_NUMBER, SIZE, OFFSET, FILL_PERCENT, COUNT };
inline constexpr Member MEMBERS[] = {
    {"granule", Type::OTHER},
    {"index", Type::INT},
    RECORD_FIELD(IngSmdCommon_PktTrackerType, obsTime, IET),
    RECORD_FIELD(IngSmdCommon_PktTrackerType, sequenceNumber, INT),
    RECORD_FIELD(IngSmdCommon_PktTrackerType, size, INT),
    RECORD_FIELD(IngSmdCommon_PktTrackerType, offset, INT),
    RECORD_FIELD(IngSmdCommon_PktTrackerType, fillPercent, INT),
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace tracker

namespace packet {
inline constexpr char KIND[] = "packet";
enum : std::size_t {
  GRANULE,
  TRACKER_INDEX,
  OFFSET,
  BYTES,
  VERSION_NUMBER,
  APID_TYPE,
  SH_FLAG,
  APID,
  SEQ_FLAGS,
  SEQ_COUNT,
  LENGTH,
  TIME_DAYS,  // the time code and its IET, for a packet that carries one
  TIME_MILLISEC,
  TIME_MICROSEC,
  TIME,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    {"granule", Type::OTHER},
    RECORD_FIELD(PacketRecord, trackerIndex, INT),
    RECORD_FIELD(PacketRecord, offset, INT),
    RECORD_FIELD(PacketRecord, bytes, UINT),
    RECORD_FIELD(PacketRecord, versionNumber, UINT),
    RECORD_FIELD(PacketRecord, apidType, UINT),
    RECORD_FIELD(PacketRecord, shFlag, UINT),
    RECORD_FIELD(PacketRecord, apid, UINT),
    RECORD_FIELD(PacketRecord, seqFlags, UINT),
    RECORD_FIELD(PacketRecord, seqCount, UINT),
    RECORD_FIELD(PacketRecord, length, UINT),
    RECORD_FIELD(PacketRecord, timeDays, UINT),
    RECORD_FIELD(PacketRecord, timeMillisec, UINT),
    RECORD_FIELD(PacketRecord, timeMicrosec, UINT),
    RECORD_FIELD(PacketRecord, time, IET),
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace packet

// A CCSDS day-segmented time code, as the objects first, last, before and after hold it.
namespace timecode {
enum : std::size_t { TIME_DAYS, TIME_MILLISEC, TIME_MICROSEC, TIME, COUNT };
inline constexpr Member MEMBERS[] = {
    {"timeDays", Type::UINT},
    {"timeMillisec", Type::UINT},
    {"timeMicrosec", Type::UINT},
    {"time", Type::IET},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace timecode

// An APID's account over a run (apid_summary; granex.summary()'s apids).
namespace apidsummary {
inline constexpr char KIND[] = "apid_summary";
enum : std::size_t { PRODUCT, APID, PACKETS, BYTES, FIRST, LAST, GAPS, MISSING, REPEATS, COUNT };
inline constexpr Member MEMBERS[] = {
    {"product", Type::OTHER}, {"apid", Type::UINT},    {"packets", Type::UINT},
    {"bytes", Type::UINT},    {"first", Type::OTHER},  {"last", Type::OTHER},
    {"gaps", Type::UINT},     {"missing", Type::UINT}, {"repeats", Type::UINT},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace apidsummary

// What a run lost: the summary record's member lost, File.lost in Python. The scan's counts
// are ScanLosses' fields; packetsMissing is the sequence gaps' under --strict-gaps.
namespace lost {
enum : std::size_t {
  GRANULES_SKIPPED,
  STREAMS_CUT,
  GRANULES_PAST_LIMIT,
  GRANULES_AFTER_GAPS,
  PACKETS_MISSING,
  BYTES_LOST,
  COUNT
};
inline constexpr Member MEMBERS[] = {
    RECORD_FIELD(ScanLosses, granulesSkipped, INT),
    RECORD_FIELD(ScanLosses, streamsCut, INT),
    RECORD_FIELD(ScanLosses, granulesPastLimit, INT),
    RECORD_FIELD(ScanLosses, granulesAfterGaps, INT),
    {"packetsMissing", Type::UINT},
    // A packet stream's (granex --packets): the bytes from where it ended early to its end.
    {"bytesLost", Type::UINT},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace lost

// The input file, the first record of a run; with the root group's attributes when the file
// has /Data_Products.
namespace file {
inline constexpr char KIND[] = "file";
enum : std::size_t { FILE, FORMAT, ATTRIBUTES, COUNT };
inline constexpr Member MEMBERS[] = {
    {"file", Type::OTHER},
    {"format", Type::OTHER},
    {"attributes", Type::OTHER},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace file

// A granule read; in a file with /Data_Products, its NAME_Gran_N and that object's attributes
// (when its region reference leads to the granule), and the share of its slots that hold no
// packet.
namespace granule {
inline constexpr char KIND[] = "granule";
enum : std::size_t { GRANULE, METADATA_OBJECT, METADATA, SLOTS_NOT_RECEIVED_PERCENT, COUNT };
inline constexpr Member MEMBERS[] = {
    {"granule", Type::OTHER},
    {"metadataObject", Type::OTHER},
    {"metadata", Type::OTHER},
    {"slotsNotReceivedPercent", Type::OTHER},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace granule

// A product's metadata, before its first granule: its group's attributes, its aggregate's and
// the objects the aggregate's references name.
namespace product {
inline constexpr char KIND[] = "product";
enum : std::size_t { PRODUCT, ATTRIBUTES, AGGREGATE, REFERENCES, COUNT };
inline constexpr Member MEMBERS[] = {
    {"product", Type::OTHER},
    {"attributes", Type::OTHER},
    {"aggregate", Type::OTHER},
    {"references", Type::OTHER},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace product

// A claim of the file's metadata that does not hold, or metadata that cannot be read
// (rdrmeta::Check); also File.metadata_checks in Python.
namespace metadatacheck {
inline constexpr char KIND[] = "metadata_check";
enum : std::size_t { CHECK, OBJECT, GRANULE, ATTRIBUTE, MESSAGE, COUNT };
inline constexpr Member MEMBERS[] = {
    {"check", Type::OTHER},     {"object", Type::OTHER},  {"granule", Type::OTHER},
    {"attribute", Type::OTHER}, {"message", Type::OTHER},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace metadatacheck

// A packet decoded with an XTCE definition (granex --xtce; in place of its packet record): its
// leaf container and each parameter's raw and engineering value, by name.
namespace parameters {
inline constexpr char KIND[] = "parameters";
enum : std::size_t { APID, SEQUENCE_COUNT, OFFSET, CONTAINER, VALUES, COUNT };
inline constexpr Member MEMBERS[] = {
    {"apid", Type::UINT},       {"sequenceCount", Type::UINT}, {"offset", Type::INT},
    {"container", Type::OTHER}, {"values", Type::OTHER},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace parameters

// A packet that no container of the definition decodes, and why.
namespace undecoded {
inline constexpr char KIND[] = "undecoded";
enum : std::size_t { APID, SEQUENCE_COUNT, OFFSET, REASON, COUNT };
inline constexpr Member MEMBERS[] = {
    {"apid", Type::UINT},
    {"sequenceCount", Type::UINT},
    {"offset", Type::INT},
    {"reason", Type::OTHER},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace undecoded

// Where a packet stream (granex --packets) ended early: a packet cut short at the end of the
// file, or bytes that do not begin a packet.
namespace streamdamage {
inline constexpr char KIND[] = "stream_damage";
enum : std::size_t { OFFSET, REASON, BYTES_LOST, COUNT };
inline constexpr Member MEMBERS[] = {
    {"offset", Type::INT},
    {"reason", Type::OTHER},
    {"bytesLost", Type::UINT},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace streamdamage

// An XTCE definition's containers and parameters (granex --xtce DEF.xml --describe --json).
namespace definition {
inline constexpr char KIND[] = "definition";
enum : std::size_t { FILE, SPACE_SYSTEM, CONTAINERS, PARAMETERS, COUNT };
inline constexpr Member MEMBERS[] = {
    {"file", Type::OTHER},
    {"spaceSystem", Type::OTHER},
    {"containers", Type::OTHER},
    {"parameters", Type::OTHER},
};
static_assert(sizeof MEMBERS / sizeof *MEMBERS == COUNT, "one member per name");
}  // namespace definition

// Every description, for the checks against the schema.
inline constexpr Record RECORDS[] = {
    {staticheader::KIND, staticheader::MEMBERS, staticheader::COUNT},
    {apid::KIND, apid::MEMBERS, apid::COUNT},
    {tracker::KIND, tracker::MEMBERS, tracker::COUNT},
    {packet::KIND, packet::MEMBERS, packet::COUNT},
    {apidsummary::KIND, apidsummary::MEMBERS, apidsummary::COUNT},
    {file::KIND, file::MEMBERS, file::COUNT},
    {granule::KIND, granule::MEMBERS, granule::COUNT},
    {product::KIND, product::MEMBERS, product::COUNT},
    {metadatacheck::KIND, metadatacheck::MEMBERS, metadatacheck::COUNT},
    {parameters::KIND, parameters::MEMBERS, parameters::COUNT},
    {undecoded::KIND, undecoded::MEMBERS, undecoded::COUNT},
    {streamdamage::KIND, streamdamage::MEMBERS, streamdamage::COUNT},
    {definition::KIND, definition::MEMBERS, definition::COUNT},
};
inline constexpr Record OBJECTS[] = {
    {"timeCode", timecode::MEMBERS, timecode::COUNT},
    {"lost", lost::MEMBERS, lost::COUNT},
};

}  // namespace records

#endif  // RECORDMEMBERS_H

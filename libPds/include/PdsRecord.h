// The construction record of a Level-0 production data set (the file numbered 00), as one
// codec: encode() writes what decode() reads, so that decode(encode(r)) == r and a record
// read from elsewhere is written again byte for byte. Every number is big-endian and every
// time an 8-byte CCSDS day-segmented code (2-byte day since 1958-01-01, 4-byte millisecond
// of the day, 2-byte microsecond), kept here as the 64-bit number of those 8 bytes, which
// orders as the times do.
//
//   const pds::Record r = pds::decodeRecord(bytes.data(), bytes.size());
//   const std::vector<std::uint8_t> again = pds::encodeRecord(r);
#ifndef PDSRECORD_H
#define PDSRECORD_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pds {

// A CDS time code as the 64-bit big-endian number of its 8 bytes.
typedef std::uint64_t CdsTime;

inline CdsTime makeCds(std::uint32_t day, std::uint32_t millis, std::uint32_t micros) {
  return CdsTime(day & 0xFFFF) << 48 | CdsTime(millis) << 16 | (micros & 0xFFFF);
}
inline std::uint32_t cdsDay(CdsTime t) { return static_cast<std::uint32_t>(t >> 48); }
inline std::uint32_t cdsMillis(CdsTime t) { return static_cast<std::uint32_t>(t >> 16); }
inline std::uint32_t cdsMicros(CdsTime t) { return static_cast<std::uint32_t>(t & 0xFFFF); }
// The 8 bytes at p.
CdsTime readCds(const unsigned char* p);

// The length of a data set's name without ".PDS", as the record's header holds it.
const std::size_t NAME_BYTES = 36;
// The width of a file name in the file table, NUL-padded.
const std::size_t FILE_NAME_BYTES = 40;
const std::uint8_t RECORD_TYPE_PDS = 1;

struct Session {
  CdsTime start = 0, stop = 0;
  bool operator==(const Session& o) const { return start == o.start && stop == o.stop; }
};

// The 2 bytes of a virtual channel: 2 version bits, 8 bits SCID, 6 bits VCID.
struct Vcid {
  std::uint32_t scid = 0, vcid = 0;
  bool operator==(const Vcid& o) const { return scid == o.scid && vcid == o.vcid; }
};

struct Gap {
  std::uint32_t firstMissing = 0;  // the sequence count of the first packet missing
  std::uint64_t offset = 0;        // of the packet after the gap, in the data file
  std::uint32_t missed = 0;        // packets missing
  CdsTime preTime = 0, postTime = 0, preReceipt = 0, postReceipt = 0;
  bool operator==(const Gap& o) const {
    return firstMissing == o.firstMissing && offset == o.offset && missed == o.missed &&
           preTime == o.preTime && postTime == o.postTime && preReceipt == o.preReceipt &&
           postReceipt == o.postReceipt;
  }
};

struct Fill {
  std::uint32_t sequenceCount = 0;
  std::uint64_t offset = 0;
  std::uint32_t firstFillIndex = 0;
  bool operator==(const Fill& o) const {
    return sequenceCount == o.sequenceCount && offset == o.offset &&
           firstFillIndex == o.firstFillIndex;
  }
};

// What the record tells of one APID of the data.
struct ApidEntry {
  std::uint32_t scid = 0, apid = 0;
  std::uint64_t firstOffset = 0;  // of its first packet in the data file
  std::vector<Vcid> vcids;
  std::vector<Gap> gaps;
  std::vector<Fill> fills;
  std::uint64_t fillOctets = 0;
  std::vector<std::uint32_t> lengthDiscrepancies;  // sequence counts
  CdsTime firstPacket = 0, lastPacket = 0, firstReceipt = 0, lastReceipt = 0;
  std::uint32_t rsCorrected = 0, packets = 0;
  std::uint64_t octets = 0;
  bool operator==(const ApidEntry& o) const;
};

struct FileApid {
  std::uint32_t scid = 0, apid = 0;
  CdsTime first = 0, last = 0;
  bool operator==(const FileApid& o) const {
    return scid == o.scid && apid == o.apid && first == o.first && last == o.last;
  }
};

// A file of the data set. The record lists itself with no APID, which the layout writes as a
// count of 0 followed by one zeroed APID entry.
struct FileEntry {
  std::string name;  // at most 40 characters
  std::vector<FileApid> apids;
  bool operator==(const FileEntry& o) const { return name == o.name && apids == o.apids; }
};

struct Record {
  std::uint32_t versionMajor = 0, versionMinor = 0;
  std::uint32_t type = RECORD_TYPE_PDS;
  std::string name;  // 36 characters: the record's file name without ".PDS"
  bool test = false;
  std::vector<Session> sessions;
  // Totals over the data set.
  std::uint64_t fillOctets = 0;
  std::uint32_t lengthDiscrepancies = 0;  // packets
  CdsTime firstPacket = 0, lastPacket = 0, firstReceipt = 0, lastReceipt = 0;
  std::uint32_t rsCorrected = 0, packets = 0;
  std::uint64_t octets = 0;
  std::uint32_t discontinuities = 0;
  CdsTime completion = 0;
  std::vector<ApidEntry> apids;
  std::vector<FileEntry> files;
  bool operator==(const Record& o) const;
};

// Throws std::invalid_argument for a field too wide for its place: a name of another length
// than 36 (40 for a file), more than 255 APIDs, VCIDs or files, a session count above 65 535.
std::vector<std::uint8_t> encodeRecord(const Record& r);

// Throws std::runtime_error naming the byte offset and the field when the bytes end before
// the record does, a count needs more bytes than are left, or bytes follow its end; and for a
// byte that no field holds, which encodeRecord could not write again: a spare byte not 0, a
// test flag other than 0 or 1, an APID or a VCID entry with bits above its field, a NUL in
// the record's name, a file name with other bytes after its NUL padding begins. Every record
// it returns encodes to the bytes it was read from.
Record decodeRecord(const unsigned char* data, std::size_t size);

// The most a construction record is read up to: a record of some five million gap entries,
// which no data set comes near. (The counts would allow tebibytes; a file that large, or one
// that never ends, is no record to be held in memory.)
const std::size_t MAX_RECORD_BYTES = std::size_t(256) << 20;

// A record file that cannot be read, the message naming the file and the reason: a call that
// failed (error its errno), a file that is not a regular file, or one larger than
// MAX_RECORD_BYTES (error 0).
class RecordFileError : public std::runtime_error {
 public:
  enum Why { SYSTEM, NOT_A_FILE, TOO_LARGE };
  RecordFileError(const std::string& message, Why reason, int errorNumber = 0)
      : std::runtime_error(message), why(reason), error(errorNumber) {}
  Why why;
  int error;
};

// The bytes of the construction record file at path, read whole. Throws RecordFileError.
std::vector<std::uint8_t> readRecordFile(const std::string& path);

}  // namespace pds

#endif  // PDSRECORD_H

/*
 * Turns a construction record into bytes and back, and loads such a file within a size bound.
 * encodeRecord puts fields through a Writer and decodeRecord takes them through a Reader,
 * big-endian and in the same order, so a change to one layout has to be made in the other. List
 * and name limits are checked before writing; Reader throws at the first field that does not fit,
 * which lets a decoded record encode to the same bytes. readRecordFile only fetches bytes and
 * knows nothing of the layout.
 */
#include "PdsRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pds {

namespace {

// One APID of a file: 4 bytes of SCID and APID, two times of 8 and 4 spare, 4 + 16 + 4 = 24.
const std::size_t APID_FILE_ENTRY_BYTES = 24;

class Writer {
 public:
  void uint(std::uint64_t v, int bytes) {
    // Highest byte first: uint(0x1234, 2) appends 0x12, then 0x34. Bits above the given bytes are
    // not written.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void spare(std::size_t n) { out.insert(out.end(), n, 0); }
  // s must not be longer than width: the padding is an unsigned difference and would wrap to a
  // huge count. encodeRecord checks both kinds of names before calling.
  void text(const std::string& s, std::size_t width) {
    out.insert(out.end(), s.begin(), s.end());
    spare(width - s.size());
  }
  void time(CdsTime t) { uint(t, 8); }
  // 8 bits SCID and the 11-bit APID in 3 bytes, after a spare byte.
  void scidApid(std::uint32_t scid, std::uint32_t apid) {
    spare(1);
    uint(scid & 0xFF, 1);
    uint(apid & 0x7FF, 2);
  }
  std::vector<std::uint8_t> out;
};

// Checks a list's length against what its count field can hold. Without it 256 APIDs would be
// written as a count of 0, and the entries after it could not be found again.
template <class T>
std::uint64_t counted(const std::vector<T>& v, std::uint64_t limit, const char* what) {
  if (v.size() > limit) {
    throw std::invalid_argument(std::string("a construction record holds at most ") +
                                std::to_string(limit) + " " + what);
  }
  return v.size();
}

// Every byte a record holds is one its fields hold, a spare one 0 or a name's NUL padding:
// what decodes encodes again byte for byte. The rest is refused naming its byte.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t uint(int bytes, const char* field) {
    // Checked before the loop, so a field that runs past the end is refused without reading any of
    // it.
    need(std::size_t(bytes), field);
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | data_[at_++];
    return v;
  }
  std::uint32_t u32(int bytes, const char* field) {
    return static_cast<std::uint32_t>(uint(bytes, field));
  }
  // A value of `bytes` bytes of which only the low `bits` are a field's.
  std::uint32_t bits(int bytes, int bits, const char* field) {
    const std::size_t start = at_;
    const std::uint32_t v = u32(bytes, field);
    // For the 11-bit APID, 0x0800 shifted by 11 leaves 1 and is refused, while 0x07FF leaves 0.
    if (v >> bits != 0)
      refuse(field, start,
             "holds " + std::to_string(v) + ", more than its " + std::to_string(bits) + " bits");
    return v;
  }
  void spare(std::size_t n, const char* field) {
    need(n, field);
    for (std::size_t i = 0; i < n; ++i, ++at_) {
      if (data_[at_] != 0) {
        refuse(field, at_, "has a spare byte " + std::to_string(data_[at_]) + ", not 0");
      }
    }
  }
  // Text of width bytes: all of them (full), or up to a NUL and NULs after it.
  std::string text(std::size_t width, const char* field, bool full) {
    const std::size_t start = at_;
    need(width, field);
    const char* bytes = reinterpret_cast<const char*>(data_ + at_);
    const std::size_t length = strnlen(bytes, width);
    if (full && length < width) {
      refuse(field, start,
             "holds a NUL at byte " + std::to_string(start + length) + ": its " +
                 std::to_string(width) + " characters are the name");
    }
    // Text after the first NUL would be dropped by the returned string and come back as 0 when
    // encoded, so it is refused.
    for (std::size_t i = length; i < width; ++i) {
      if (bytes[i] != '\0') {
        refuse(field, start,
               "holds byte " + std::to_string(start + i) + " after the NUL that " +
                   "ends it at byte " + std::to_string(start + length));
      }
    }
    at_ += width;
    return std::string(bytes, length);
  }
  CdsTime time(const char* field) { return uint(8, field); }
  void scidApid(std::uint32_t& scid, std::uint32_t& apid, const char* field) {
    spare(1, field);
    scid = u32(1, field);
    apid = bits(2, 11, field);
  }
  // A count of entries of entryBytes each (at least): refused when they cannot fit.
  std::size_t count(int bytes, std::size_t entryBytes, const char* field) {
    const std::size_t start = at_;
    const std::uint64_t n = uint(bytes, field);
    // Compared before the caller resizes a vector, so a false count cannot ask for more memory
    // than the record's size warrants. The counts here have at most 4 bytes, so the product fits
    // 64 bits. A gap count of 1000 needs 48000 bytes left.
    if (n * entryBytes > size_ - at_) {
      throw std::runtime_error("construction record: " + std::string(field) + " " +
                               std::to_string(n) + " at byte " + std::to_string(start) +
                               " needs more bytes than the record's " + std::to_string(size_));
    }
    return static_cast<std::size_t>(n);
  }
  std::size_t at() const { return at_; }

  [[noreturn]] void refuse(const char* field, std::size_t at, const std::string& what) const {
    throw std::runtime_error("construction record: the " + std::string(field) + " at byte " +
                             std::to_string(at) + " " + what);
  }

 private:
  void need(std::size_t n, const char* field) {
    // at_ never passes size_, as it moves only over bytes checked here; the difference therefore
    // cannot wrap, which at_ + n could.
    if (n > size_ - at_) {
      throw std::runtime_error("construction record ends at byte " + std::to_string(size_) +
                               ", inside the " + field + " at byte " + std::to_string(at_));
    }
  }
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

CdsTime readCds(const unsigned char* p) {
  CdsTime t = 0;
  // The first byte ends up highest. As the day comes first in a CDS time, then milliseconds and
  // microseconds, later times are larger numbers. p must have 8 readable bytes.
  for (int i = 0; i < 8; ++i) t = t << 8 | p[i];
  return t;
}

// Compares field by field: a field added to the struct must be added here too, or entries that
// differ only in it count as equal. The same holds for Record below.
bool ApidEntry::operator==(const ApidEntry& o) const {
  return scid == o.scid && apid == o.apid && firstOffset == o.firstOffset && vcids == o.vcids &&
         gaps == o.gaps && fills == o.fills && fillOctets == o.fillOctets &&
         lengthDiscrepancies == o.lengthDiscrepancies && firstPacket == o.firstPacket &&
         lastPacket == o.lastPacket && firstReceipt == o.firstReceipt &&
         lastReceipt == o.lastReceipt && rsCorrected == o.rsCorrected && packets == o.packets &&
         octets == o.octets;
}

bool Record::operator==(const Record& o) const {
  return versionMajor == o.versionMajor && versionMinor == o.versionMinor && type == o.type &&
         name == o.name && test == o.test && sessions == o.sessions && fillOctets == o.fillOctets &&
         lengthDiscrepancies == o.lengthDiscrepancies && firstPacket == o.firstPacket &&
         lastPacket == o.lastPacket && firstReceipt == o.firstReceipt &&
         lastReceipt == o.lastReceipt && rsCorrected == o.rsCorrected && packets == o.packets &&
         octets == o.octets && discontinuities == o.discontinuities && completion == o.completion &&
         apids == o.apids && files == o.files;
}

std::vector<std::uint8_t> encodeRecord(const Record& r) {
  // The length must be exact, not just within bounds: decodeRecord refuses a name that is padded.
  if (r.name.size() != NAME_BYTES) {
    throw std::invalid_argument("a construction record's name has 36 characters, not \"" + r.name +
                                "\"");
  }
  Writer w;
  w.uint(r.versionMajor, 1);
  w.uint(r.versionMinor, 1);
  w.uint(r.type, 1);
  w.spare(1);
  w.text(r.name, NAME_BYTES);
  w.uint(r.test ? 1 : 0, 1);
  w.spare(9);

  w.uint(counted(r.sessions, 0xFFFF, "sessions"), 2);
  for (const Session& s : r.sessions) {
    w.time(s.start);
    w.time(s.stop);
  }

  w.uint(r.fillOctets, 8);
  w.uint(r.lengthDiscrepancies, 4);
  w.time(r.firstPacket);
  w.time(r.lastPacket);
  w.time(r.firstReceipt);
  w.time(r.lastReceipt);
  w.uint(r.rsCorrected, 4);
  w.uint(r.packets, 4);
  w.uint(r.octets, 8);
  w.uint(r.discontinuities, 4);
  w.time(r.completion);
  w.spare(7);

  w.uint(counted(r.apids, 0xFF, "APIDs"), 1);
  for (const ApidEntry& a : r.apids) {
    w.scidApid(a.scid, a.apid);
    w.uint(a.firstOffset, 8);
    w.spare(3);
    w.uint(counted(a.vcids, 0xFF, "VCIDs per APID"), 1);
    for (const Vcid& v : a.vcids) {
      w.spare(2);
      // The SCID goes above the 6-bit VCID: SCID 157 and VCID 16 give 157 * 64 + 16 = 10064. The
      // top two bits stay 0.
      w.uint((v.scid & 0xFF) << 6 | (v.vcid & 0x3F), 2);
    }
    w.uint(counted(a.gaps, 0xFFFFFFFF, "gaps per APID"), 4);
    for (const Gap& g : a.gaps) {
      w.uint(g.firstMissing, 4);
      w.uint(g.offset, 8);
      w.uint(g.missed, 4);
      w.time(g.preTime);
      w.time(g.postTime);
      w.time(g.preReceipt);
      w.time(g.postReceipt);
    }
    w.uint(counted(a.fills, 0xFFFFFFFF, "fill entries per APID"), 4);
    for (const Fill& f : a.fills) {
      w.uint(f.sequenceCount, 4);
      w.uint(f.offset, 8);
      w.uint(f.firstFillIndex, 4);
    }
    w.uint(a.fillOctets, 8);
    w.uint(counted(a.lengthDiscrepancies, 0xFFFFFFFF, "length discrepancies per APID"), 4);
    for (std::uint32_t s : a.lengthDiscrepancies) w.uint(s, 4);
    w.time(a.firstPacket);
    w.time(a.lastPacket);
    w.time(a.firstReceipt);
    w.time(a.lastReceipt);
    w.uint(a.rsCorrected, 4);
    w.uint(a.packets, 4);
    w.uint(a.octets, 8);
    w.spare(8);
  }

  w.spare(3);
  w.uint(counted(r.files, 0xFF, "files"), 1);
  for (const FileEntry& f : r.files) {
    // A shorter name is padded with NULs, unlike the record's name, so only the upper bound is
    // checked.
    if (f.name.size() > FILE_NAME_BYTES) {
      throw std::invalid_argument(
          "a file name in a construction record has at most 40 "
          "characters, not \"" +
          f.name + "\"");
    }
    w.text(f.name, FILE_NAME_BYTES);
    w.spare(3);
    w.uint(counted(f.apids, 0xFF, "APIDs per file"), 1);
    // A file without APIDs still takes up one entry of zeros, so a file entry is never shorter
    // than 40 + 4 + 24 = 68 bytes.
    if (f.apids.empty()) w.spare(APID_FILE_ENTRY_BYTES);
    for (const FileApid& a : f.apids) {
      w.scidApid(a.scid, a.apid);
      w.time(a.first);
      w.time(a.last);
      w.spare(4);
    }
  }
  return w.out;
}

// Reads data that is to be exactly one record, and throws std::runtime_error naming the byte where
// it is not. Each list is resized only by a count that Reader::count has accepted.
Record decodeRecord(const unsigned char* data, std::size_t size) {
  Reader rd(data, size);
  Record r;
  r.versionMajor = rd.u32(1, "software version");
  r.versionMinor = rd.u32(1, "software version");
  r.type = rd.u32(1, "record type");
  rd.spare(1, "header");
  r.name = rd.text(NAME_BYTES, "record name", true);
  // Only 0 and 1 pass: another value would read as true and be encoded as 1.
  r.test = rd.bits(1, 1, "test flag") != 0;
  rd.spare(9, "header");

  r.sessions.resize(rd.count(2, 16, "session count"));
  for (Session& s : r.sessions) {
    s.start = rd.time("session start");
    s.stop = rd.time("session stop");
  }

  r.fillOctets = rd.uint(8, "fill octets");
  r.lengthDiscrepancies = rd.u32(4, "length discrepancies");
  r.firstPacket = rd.time("first packet time");
  r.lastPacket = rd.time("last packet time");
  r.firstReceipt = rd.time("first receipt time");
  r.lastReceipt = rd.time("last receipt time");
  r.rsCorrected = rd.u32(4, "RS-corrected packets");
  r.packets = rd.u32(4, "packet count");
  r.octets = rd.uint(8, "octet count");
  r.discontinuities = rd.u32(4, "sequence discontinuities");
  r.completion = rd.time("completion time");
  rd.spare(7, "totals");

  // The smallest APID entry: no VCID, gap, fill or length discrepancy.
  const std::size_t APID_ENTRY_BYTES = 4 + 8 + 4 + 4 + 4 + 8 + 4 + 32 + 4 + 4 + 8 + 8;
  // The sum is 92, so a count of 3 needs at least 276 bytes left. It is a lower bound: the lists
  // inside an entry are checked again by their own counts.
  r.apids.resize(rd.count(1, APID_ENTRY_BYTES, "APID count"));
  for (ApidEntry& a : r.apids) {
    rd.scidApid(a.scid, a.apid, "APID entry");
    a.firstOffset = rd.uint(8, "APID's first packet offset");
    rd.spare(3, "APID entry");
    a.vcids.resize(rd.count(1, 4, "VCID count"));
    for (Vcid& v : a.vcids) {
      rd.spare(2, "VCID entry");
      // Its 2 version bits are 0: the record holds no field for them.
      const std::uint32_t both = rd.bits(2, 14, "VCID entry");
      v.scid = both >> 6 & 0xFF;
      v.vcid = both & 0x3F;
    }
    a.gaps.resize(rd.count(4, 48, "gap count"));
    for (Gap& g : a.gaps) {
      g.firstMissing = rd.u32(4, "gap entry");
      g.offset = rd.uint(8, "gap entry");
      g.missed = rd.u32(4, "gap entry");
      g.preTime = rd.time("gap entry");
      g.postTime = rd.time("gap entry");
      g.preReceipt = rd.time("gap entry");
      g.postReceipt = rd.time("gap entry");
    }
    a.fills.resize(rd.count(4, 16, "fill count"));
    for (Fill& f : a.fills) {
      f.sequenceCount = rd.u32(4, "fill entry");
      f.offset = rd.uint(8, "fill entry");
      f.firstFillIndex = rd.u32(4, "fill entry");
    }
    a.fillOctets = rd.uint(8, "APID's fill octets");
    a.lengthDiscrepancies.resize(rd.count(4, 4, "length discrepancy count"));
    for (std::uint32_t& s : a.lengthDiscrepancies) s = rd.u32(4, "length discrepancy");
    a.firstPacket = rd.time("APID's first packet time");
    a.lastPacket = rd.time("APID's last packet time");
    a.firstReceipt = rd.time("APID's first receipt time");
    a.lastReceipt = rd.time("APID's last receipt time");
    a.rsCorrected = rd.u32(4, "APID's RS-corrected packets");
    a.packets = rd.u32(4, "APID's packet count");
    a.octets = rd.uint(8, "APID's octet count");
    rd.spare(8, "APID entry");
  }

  rd.spare(3, "file table");
  r.files.resize(rd.count(1, FILE_NAME_BYTES + 4 + APID_FILE_ENTRY_BYTES, "file count"));
  for (FileEntry& f : r.files) {
    f.name = rd.text(FILE_NAME_BYTES, "file name", false);
    rd.spare(3, "file entry");
    f.apids.resize(rd.count(1, APID_FILE_ENTRY_BYTES, "file's APID count"));
    // The entry of zeros that stands for no APIDs has to be stepped over, or the next file name
    // would be read from it.
    if (f.apids.empty()) rd.spare(APID_FILE_ENTRY_BYTES, "file entry");
    for (FileApid& a : f.apids) {
      rd.scidApid(a.scid, a.apid, "file's APID entry");
      a.first = rd.time("file's first packet time");
      a.last = rd.time("file's last packet time");
      rd.spare(4, "file's APID entry");
    }
  }
  // Bytes after the last file are refused, as the Record has no place for them and encoding would
  // lose them.
  if (rd.at() != size) {
    throw std::runtime_error("construction record ends at byte " + std::to_string(rd.at()) +
                             ", but " + std::to_string(size - rd.at()) + " bytes follow it");
  }
  return r;
}

std::vector<std::uint8_t> readRecordFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe, which is then
  // refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    throw RecordFileError(path + ": cannot open: " + std::strerror(error), RecordFileError::SYSTEM,
                          error);
  }
  // Closes the descriptor on each way out, the throws included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    throw RecordFileError(path + ": cannot read: " + std::strerror(error), RecordFileError::SYSTEM,
                          error);
  }
  if (!S_ISREG(info.st_mode)) {
    throw RecordFileError(path + ": not a regular file: a construction record is a file",
                          RecordFileError::NOT_A_FILE);
  }
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(info.st_size) > MAX_RECORD_BYTES) {
    throw RecordFileError(path + ": " + std::to_string(info.st_size) + " bytes, more than the " +
                              std::to_string(MAX_RECORD_BYTES) +
                              " a construction record is read up to",
                          RecordFileError::TOO_LARGE);
  }
  // Read to its end, one byte past the bound at most: a file that grows is held to it too.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
  // The extra byte lets an unchanged file end without growing the buffer: 500 bytes leave one free
  // of 501, and the next read returns 0.
  std::size_t got = 0;
  for (;;) {
    // A full buffer means the file is longer than fstat said. It doubles up to the bound plus one
    // byte, and filling that last byte proves the file too large.
    if (got == bytes.size()) {
      if (bytes.size() > MAX_RECORD_BYTES) {
        throw RecordFileError(path + ": grew past the " + std::to_string(MAX_RECORD_BYTES) +
                                  " bytes a construction record is read up to",
                              RecordFileError::TOO_LARGE);
      }
      bytes.resize(std::min(bytes.size() * 2, MAX_RECORD_BYTES + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    // A signal before any data is no failure, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      throw RecordFileError(path + ": cannot read: " + std::strerror(error),
                            RecordFileError::SYSTEM, error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace pds

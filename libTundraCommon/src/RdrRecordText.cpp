#include "RdrRecordText.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <string>

#include "Debug.h"
#include "Inf_Exception.h"

namespace {

const char SEPARATOR[] = "\t--------------------------------------------------------";
// A tracker table is written in blocks of this size, not one write per record.
const std::size_t TABLE_BLOCK_BYTES = std::size_t(64) << 10;

// One record block, assembled in place and handed to the stream in one write: the packet and
// tracker blocks are written once per packet, and a stream insertion per label and value
// costs more than the rest of the report. Numbers are written as the stream's default
// formatting writes them (plain decimal), which the tool never changes. A table of records
// can share one larger block.
template <std::size_t Capacity = 1024>
class Block {
 public:
  explicit Block(std::ostream& os) : os_(os) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  template <std::size_t N>
  Block& operator<<(const char (&literal)[N]) {
    return append(literal, N - 1);
  }
  Block& operator<<(const std::string& s) { return append(s.data(), s.size()); }
  Block& chars(const char* first, std::size_t n) { return append(first, n); }
  Block& operator<<(char c) { return append(&c, 1); }
  template <class Int>
  Block& operator<<(Int value) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    return append(digits, static_cast<std::size_t>(r.ptr - digits));
  }
  // Writes what is left; the block is empty afterwards.
  std::ostream& write() {
    os_.write(buffer_, static_cast<std::streamsize>(size_));
    size_ = 0;
    return os_;
  }

 private:
  Block& append(const char* text, std::size_t n) {
    if (n > sizeof buffer_ - size_) {
      write();  // never within a record, whose lines are short
      if (n > sizeof buffer_) {
        os_.write(text, static_cast<std::streamsize>(n));
        return *this;
      }
    }
    std::memcpy(buffer_ + size_, text, n);
    size_ += n;
    return *this;
  }

  std::ostream& os_;
  char buffer_[Capacity];
  std::size_t size_ = 0;
};

// A fixed-width text field: up to its first NUL, never past its width.
std::string text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// Whether times may come out as UTC text; asked before the conversions, since without a
// leap-second table ietToText answers every time with an exception, and a throw per tracker
// costs more than the rest of the tracker report.
bool leapFileUnset() { return !utcTextPossible(); }

// Writes the UTC text of a time into text and its length into length; false when the time
// has none (no usable leap-second table, or a time that cannot be written).
bool utcText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES], std::size_t& length) {
  try {
    length = ietToText(iet, text);
    return true;
  } catch (const std::exception&) {
  } catch (const Inf_Exception&) {
  }
  return false;
}

// UTC text of both times, or both raw when either cannot be converted, so that a pair of
// boundaries is never shown half converted.
void timeTexts(Int64 first, Int64 second, std::string& firstText, std::string& secondText) {
  Int8 firstUtc[IET_TEXT_BYTES], secondUtc[IET_TEXT_BYTES];
  std::size_t firstLength = 0, secondLength = 0;
  if (!leapFileUnset() && utcText(first, firstUtc, firstLength) &&
      utcText(second, secondUtc, secondLength)) {
    firstText.assign(firstUtc, firstLength);
    secondText.assign(secondUtc, secondLength);
    return;
  }
  firstText = std::to_string(first);
  secondText = std::to_string(second);
}

// The UTC text of a time, or its raw number when it has none or utc is false.
template <std::size_t Capacity>
void appendTime(Block<Capacity>& b, Int64 iet, bool utc) {
  Int8 text[IET_TEXT_BYTES];
  std::size_t length = 0;
  if (utc && utcText(iet, text, length)) {
    b.chars(text, length);
  } else {
    b << iet;
  }
}

template <std::size_t Capacity>
void appendTracker(Block<Capacity>& b, const IngSmdCommon_PktTrackerType& t, bool utc) {
  b << SEPARATOR << '\n';
  b << "\tObs Time               = ";
  appendTime(b, t.obsTime, utc);
  b << '\n';
  b << "\tSequence Number        = " << t.sequenceNumber << '\n';
  b << "\tSize                   = " << t.size << '\n';
  b << "\tOffset                 = " << t.offset << '\n';
  b << "\tFill Percent           = " << t.fillPercent << '\n';
  b << SEPARATOR << '\n';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RdrPacketReader::PacketHeader& h) {
  Block<> b(os);
  b << SEPARATOR << '\n';
  b << "\tVersion number         = " << h.versionNumber << '\n';
  b << "\tApid type              = " << h.apidType << '\n';
  b << "\tSH flag                = " << h.shFlag << '\n';
  b << "\tAPID                   = " << h.apid << '\n';
  b << "\tSeq flags              = " << h.seqFlags << '\n';
  b << "\tSeq count              = " << h.seqCount << '\n';
  b << "\tLength                 = " << h.length << '\n';
  b << SEPARATOR << '\n';
  return b.write();
}

std::ostream& operator<<(std::ostream& os, const IngSmdCommon_RdrStaticHeaderType& h) {
  std::string start, end;
  timeTexts(h.startBoundary, h.endBoundary, start, end);
  Block<> b(os);
  b << SEPARATOR << '\n';
  b << "\tSatellite              = " << text(h.satellite, sizeof h.satellite) << '\n';
  b << "\tSensor                 = " << text(h.sensor, sizeof h.sensor) << '\n';
  b << "\tType                   = " << text(h.typeID, sizeof h.typeID) << '\n';
  b << "\tNum APIDs              = " << h.numAPIDs << '\n';
  b << "\tAPID List Offset       = " << h.apidListOffset << '\n';
  b << "\tPacket Tracker Offset  = " << h.pktTrackerOffset << '\n';
  b << "\tAP Storage Pool Offset = " << h.apStorageOffset << '\n';
  b << "\tNext Packet Position   = " << h.nextPktPos << '\n';
  b << "\tStart Boundary         = " << start << '\n';
  b << "\tEnd Boundary           = " << end << '\n';
  b << SEPARATOR << '\n';
  return b.write();
}

std::ostream& operator<<(std::ostream& os, const IngSmdCommon_PktTrackerType& t) {
  Block<> b(os);
  appendTracker(b, t, !leapFileUnset());
  return b.write();
}

std::ostream& writeTrackers(std::ostream& os, const IngSmdCommon_PktTrackerType* trackers,
                            Int32 count) {
  const bool utc = !leapFileUnset();
  Block<TABLE_BLOCK_BYTES> b(os);
  for (Int32 i = 0; i < count; ++i) appendTracker(b, trackers[i], utc);
  return b.write();
}

std::ostream& operator<<(std::ostream& os, const IngSmdCommon_ApidDetailType& a) {
  Block<> b(os);
  b << SEPARATOR << '\n';
  b << "\tName        = " << text(a.name, sizeof a.name) << '\n';
  b << "\tValue                  = " << a.value << '\n';
  b << "\tPacket tracker start Index = " << a.pktTrackerStartIndex << '\n';
  b << "\tPackets reserved       = " << a.pktsReserved << '\n';
  b << "\tPackets received       = " << a.pktsReceived << '\n';
  b << SEPARATOR << '\n';
  return b.write();
}

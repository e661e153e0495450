#include "RdrRecordText.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <string>

#include "Debug.h"
#include "DecimalText.h"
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
    return append(digits, static_cast<std::size_t>(decimal::write(digits, value) - digits));
  }
  // Room for n bytes (at most Capacity) at the end, written in place and taken with
  // taken(their end).
  char* room(std::size_t n) {
    if (n > sizeof buffer_ - size_) write();
    return buffer_ + size_;
  }
  void taken(const char* end) { size_ = static_cast<std::size_t>(end - buffer_); }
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

using decimal::Cursor;

#define RECORD_SEPARATOR "\t--------------------------------------------------------\n"

// A fixed-width text field: up to its first NUL, never past its width.
std::string text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// Whether times may come out as UTC text: the table LEAP_SECOND_FILENAME names, loaded if it
// was not. Asked once per record or table before the conversions, since without a table a
// conversion fails for every time, and a failure per tracker costs more than the rest of the
// tracker report.
bool utcTextPossible() { return TimeText::instance().loadNamed(); }

// UTC text of both times, or both raw when either cannot be converted, so that a pair of
// boundaries is never shown half converted.
void timeTexts(Int64 first, Int64 second, std::string& firstText, std::string& secondText) {
  const TimeText& times = TimeText::instance();
  Int8 firstUtc[IET_TEXT_BYTES], secondUtc[IET_TEXT_BYTES];
  std::size_t firstLength = 0, secondLength = 0;
  if (utcTextPossible() && times.utcText(first, firstUtc, firstLength) &&
      times.utcText(second, secondUtc, secondLength)) {
    firstText.assign(firstUtc, firstLength);
    secondText.assign(secondUtc, secondLength);
    return;
  }
  firstText = std::to_string(first);
  secondText = std::to_string(second);
}

// Room for the text of any tracker record: 7 lines, one of them a time's UTC text.
const std::size_t TRACKER_TEXT_BYTES = 512 + IET_TEXT_BYTES;

// The text of a tracker record at `at`, its time as UTC text when utc (null for raw numbers)
// gives one, else as its number; the end of the text.
char* trackerText(char* at, const IngSmdCommon_PktTrackerType& t, UtcTextCache* utc) {
  Cursor c(at);
  c << RECORD_SEPARATOR "\tObs Time               = ";
  Int8 text[IET_TEXT_BYTES];
  std::size_t length = 0;
  bool converted = false;
  if (utc != nullptr) {
    try {
      length = utc->text(t.obsTime, text);
      converted = true;
    } catch (const std::exception&) {
    } catch (const Inf_Exception&) {
    }
  }
  if (converted) {
    c.chars(text, length);
  } else {
    c << t.obsTime;
  }
  c << "\n\tSequence Number        = " << t.sequenceNumber
    << "\n\tSize                   = " << t.size << "\n\tOffset                 = " << t.offset
    << "\n\tFill Percent           = " << t.fillPercent << "\n" RECORD_SEPARATOR;
  return c.at();
}

}  // namespace

char* packetHeaderText(const RdrPacketReader::PacketHeader& h, char* at) {
  Cursor c(at);
  c << RECORD_SEPARATOR "\tVersion number         = " << h.versionNumber
    << "\n\tApid type              = " << h.apidType << "\n\tSH flag                = " << h.shFlag
    << "\n\tAPID                   = " << h.apid << "\n\tSeq flags              = " << h.seqFlags
    << "\n\tSeq count              = " << h.seqCount << "\n\tLength                 = " << h.length
    << "\n" RECORD_SEPARATOR;
  return c.at();
}

std::ostream& operator<<(std::ostream& os, const RdrPacketReader::PacketHeader& h) {
  char text[PACKET_HEADER_TEXT_BYTES];
  return os.write(text, packetHeaderText(h, text) - text);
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
  char text[TRACKER_TEXT_BYTES];
  UtcTextCache utc;
  const char* end = trackerText(text, t, utcTextPossible() ? &utc : nullptr);
  return os.write(text, end - text);
}

// Trackers are in time order within each APID: most of their times share a second with the
// tracker before, whose text the cache keeps (make bench, -packet_trackers against its floor).
std::ostream& writeTrackers(std::ostream& os, const IngSmdCommon_PktTrackerType* trackers,
                            Int32 count) {
  UtcTextCache cache;
  UtcTextCache* const utc = utcTextPossible() ? &cache : nullptr;
  Block<TABLE_BLOCK_BYTES> b(os);
  for (Int32 i = 0; i < count; ++i)
    b.taken(trackerText(b.room(TRACKER_TEXT_BYTES), trackers[i], utc));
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

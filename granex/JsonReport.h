// The reports as JSON Lines (--json): one object per line on standard output, each with a
// "record" member naming its kind (file, product, granule, static_header, apid, tracker,
// packet, granule_end, metadata_check, skipped, gap, apid_summary, error, summary) and members
// named as the record fields are. Every IET time is an integer, and beside it, when the leap-second
// table can be used, its UTC text in ISO 8601 under the same name with "UTC" appended.
// dist/granex-records.schema.json describes every record.
//
// The text of the records (names, paths, reasons) may hold any bytes: it is escaped by the
// JSON library, with bytes that are not UTF-8 replaced by U+FFFD, so that every line is valid
// JSON whatever the input. The members themselves are written here, straight into one line
// buffer per record: a JSON document built per packet would cost more than the rest of the
// run (bench/RESULTS.md).
#ifndef GRANEX_JSONREPORT_H
#define GRANEX_JSONREPORT_H

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ContentsRecords.h"
#include "Debug.h"
#include "RecordMembers.h"
#include "Report.h"

class JsonReport : public Report {
 public:
  JsonReport(std::ostream& out, std::ostream& err, bool dumping) : Report(out, err, dumping) {}

  using Report::file;
  using Report::granule;
  void file(const std::string& name, bool hdf5, const rdrmeta::Attributes* attributes) override;
  void granule(const std::string& path, bool hdf5, const GranuleMetadataReport* metadata) override;
  void product(const rdrmeta::ProductMetadata& product) override;
  void staticHeader(const IngSmdCommon_RdrStaticHeaderType& h) override;
  void apidList(const IngSmdCommon_ApidDetailType* apids, Int32 count) override;
  void packetTrackers(const IngSmdCommon_PktTrackerType* trackers, Int32 count) override;
  void packetStream(const std::string& name) override;
  void streamDamage(Int64 offset, const std::string& reason, UInt64 bytesLost) override;
  void packetHeadersBegin() override {}
  void packetHeader(const RdrPacketReader::PacketHeader& h, const PacketPlace& place) override;
  void contents(const PacketContents& c) override;
  void definition(const xtce::Definition& d) override;
  void granuleEnd(const GranuleCounts& counts) override;
  void skipped(const ScanProblem& problem) override;
  void gap(const SequenceGap& g) override;
  void totals(const RunTotals& totals, const std::vector<ProductSummary>* summary) override;
  void nothingRead(const RunTotals& totals) override;
  void error(Failure kind, const std::string& message) override;
  void metadataCheck(const rdrmeta::Check& check) override;

  // text as a JSON string, quotes included: escaped, and bytes that are not UTF-8 replaced.
  static std::string quoted(const std::string& text);

 private:
  // A member's name, its length known at compile time: the names are literals, and the
  // packet records are written a million times a second (make bench).
  struct Name {
    template <std::size_t N>
    constexpr Name(const char (&literal)[N]) : text(literal), size(N - 1) {}      // NOLINT
    constexpr Name(const records::Member& m) : text(m.name), size(m.nameSize) {}  // NOLINT
    explicit Name(const char* name) : text(name), size(std::strlen(name)) {}
    const char* text;
    std::size_t size;
  };

  // The record being written, one line, reused from record to record.
  class Line {
   public:
    void clear() { size_ = 0; }
    void append(const char* text, std::size_t n) {
      std::memcpy(room(n), text, n);
      size_ += n;
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void push(char c) {
      *room(1) = c;
      ++size_;
    }
    template <class Int>
    void integer(Int value) {
      char* at = room(24);
      size_ = static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - bytes_.data());
    }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    // Room for n bytes more, written in place and taken with taken(their end).
    char* room(std::size_t n) {
      if (size_ + n > bytes_.size()) bytes_.resize(std::max(2 * bytes_.size(), size_ + n));
      return bytes_.data() + size_;
    }
    void taken(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.data()); }

   private:
    std::vector<char> bytes_ = std::vector<char>(4096);
    std::size_t size_ = 0;
  };

  void begin(Name kind);
  void member(Name name, Name suffix = "");
  void beginObject(Name name);
  void endObject();
  void number(Name name, Int64 value);
  void unsignedNumber(Name name, UInt64 value);
  void raw(Name name, const std::string& json);
  void text(Name name, const char* field, std::size_t width);
  // name: the IET, and nameUTC: its text when the table can be used and the time written.
  void time(Name name, Int64 iet);
  // The time code of a packet: its three segments, and its IET and UTC when the table is there.
  void timeCode(UInt32 days, UInt32 millis, UInt32 micros);
  void granuleMember();
  // An object of the attributes by name, each typed as stored.
  void attributes(Name name, const rdrmeta::Attributes& attributes);
  void end();
  void summaryRecord(const RunTotals& totals);
  bool timesUsable();

  // A record's first bytes, up to the value of the member after its granule: those of every
  // packet or tracker record of the granule, made once per granule.
  static std::string recordStart(const char* kind, const records::Member* members,
                                 std::size_t granule, std::size_t next, const std::string& path);
  static std::string packetStart(const std::string& path) {
    namespace pk = records::packet;
    return recordStart(pk::KIND, pk::MEMBERS, pk::GRANULE, pk::TRACKER_INDEX, path);
  }
  static std::string trackerStart(const std::string& path) {
    namespace tr = records::tracker;
    return recordStart(tr::KIND, tr::MEMBERS, tr::GRANULE, tr::INDEX, path);
  }

  Line line_;
  std::unique_ptr<ContentsRecords> contents_;  // made at the first packet's contents
  bool stream_ = false;                        // the input is a packet stream
  std::string granule_;                        // the current granule's path, quoted
  std::string packetStart_ = packetStart("");
  std::string trackerStart_ = trackerStart("");
  bool firstMember_ = false;  // the next member opens an object
  int timesUsable_ = -1;      // not yet known
  UtcTextCache utc_;          // the UTC text of the times of the tracker and packet records
  TimeCodeCache codes_;       // the IETs of the packets' time codes
};

#endif  // GRANEX_JSONREPORT_H

// The reports as JSON Lines (--json): one object per line on standard output, each with a
// "record" member naming its kind (file, granule, static_header, apid, tracker, packet,
// granule_end, skipped, apid_summary, summary) and members named as the record fields are.
// Every IET time is an integer, and beside it, when the leap-second table can be used, its
// UTC text in ISO 8601 under the same name with "UTC" appended. dist/granex-records.schema.json
// describes every record.
//
// The text of the records (names, paths, reasons) may hold any bytes: it is escaped by the
// JSON library, with bytes that are not UTF-8 replaced by U+FFFD, so that every line is valid
// JSON whatever the input. The members themselves are written here, straight into one line
// buffer per record: a JSON document built per packet would cost more than the rest of the
// run (bench/RESULTS.md).
#ifndef GRANEX_JSONREPORT_H
#define GRANEX_JSONREPORT_H

#include <string>

#include "Report.h"

class JsonReport : public Report {
 public:
  JsonReport(bool dumping, const std::string& filename);

  void file(const std::string& name, bool hdf5) override;
  void granule(const std::string& path, bool hdf5) override;
  void staticHeader(const IngSmdCommon_RdrStaticHeaderType& h) override;
  void apidList(const IngSmdCommon_ApidDetailType* apids, Int32 count) override;
  void packetTrackers(const IngSmdCommon_PktTrackerType* trackers, Int32 count) override;
  void packetHeadersBegin() override {}
  void packetHeader(const RdrPacketReader::PacketHeader& h, const PacketPlace& place) override;
  void granuleEnd(const GranuleCounts& counts) override;
  void skipped(const Skipped& s) override;
  void totals(const RunTotals& totals, const std::vector<PacketSummary::Apid>* summary) override;
  void nothingRead(const RunTotals& totals) override;

  // text as a JSON string, quotes included: escaped, and bytes that are not UTF-8 replaced.
  static std::string quoted(const std::string& text);

 private:
  // The record being written.
  void begin(const char* kind);
  void member(const char* name, const char* suffix = "");
  void beginObject(const char* name);
  void endObject();
  void number(const char* name, Int64 value);
  void unsignedNumber(const char* name, UInt64 value);
  void raw(const char* name, const std::string& json);
  void text(const char* name, const char* field, std::size_t width);
  // name: the IET, and nameUTC: its text when the table can be used and the time written.
  void time(const char* name, Int64 iet);
  // The time code of a packet: its three segments, and its IET and UTC when the table is there.
  void timeCode(UInt32 days, UInt32 millis, UInt32 micros, const char* ietName);
  void granuleMember();
  void end();
  void summaryRecord(const RunTotals& totals);
  bool timesUsable();

  std::string line_;
  std::string granule_;       // the current granule's path, quoted
  bool firstMember_ = false;  // the next member opens an object
  int timesUsable_ = -1;      // not yet known
};

#endif  // GRANEX_JSONREPORT_H

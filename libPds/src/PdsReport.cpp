#include "PdsReport.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PdsRecordValues.h"
#include "TimeText.h"

namespace pdstext {

namespace {

// Text as granex's JSON writes it: escaped by the JSON library, with bytes that are not UTF-8
// replaced by U+FFFD, so that every line is valid JSON whatever a name or path holds.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The records as JSON Lines: one object per record, its kind first in "record", members in the
// order of their descriptions, without blanks.
class JsonLines : public pdsrecords::Sink {
 public:
  explicit JsonLines(std::ostream& out) : out_(out) {}
  void beginRecord(const char* kind) override {
    out_ << "{\"record\":" << quoted(kind);
    first_.assign(1, false);
  }
  void endRecord() override { out_ << "}\n"; }
  void beginObject(const pdsrecords::Key& key) override { open(key, '{'); }
  void endObject() override { close('}'); }
  void beginList(const pdsrecords::Key& key) override { open(key, '['); }
  void endList() override { close(']'); }
  void null(const pdsrecords::Key& key) override {
    name(key);
    out_ << "null";
  }
  void flag(const pdsrecords::Key& key, bool value) override {
    name(key);
    out_ << (value ? "true" : "false");
  }
  void number(const pdsrecords::Key& key, std::uint64_t value) override {
    name(key);
    out_ << std::to_string(value);
  }
  void signedNumber(const pdsrecords::Key& key, std::int64_t value) override {
    name(key);
    out_ << std::to_string(value);
  }
  void text(const pdsrecords::Key& key, const std::string& value, bool) override {
    name(key);
    out_ << quoted(value);
  }

 private:
  // The comma before every value but a container's first, and a member's name.
  void name(const pdsrecords::Key& key) {
    if (!first_.back()) out_ << ',';
    first_.back() = false;
    if (key.member == nullptr) return;
    out_ << '"' << key.member->name << (key.utc ? "UTC" : "") << "\":";
  }
  void open(const pdsrecords::Key& key, char bracket) {
    name(key);
    out_ << bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    out_ << bracket;
    first_.pop_back();
  }

  std::ostream& out_;
  std::vector<bool> first_;  // per container open: no value in it yet
};

// A time as its UTC text, or a code that names no time as its CDS segments.
std::string timeText(pds::CdsTime t) {
  return TimeText::instance().timeCodeText(pds::cdsDay(t), pds::cdsMillis(t), pds::cdsMicros(t),
                                           /*iso=*/true);
}

}  // namespace

void printRun(std::ostream& out, const pdsexport::Result& result, bool json) {
  if (json) {
    JsonLines lines(out);
    pdsrecords::tellRun(lines, result);
    return;
  }
  for (const pdsexport::DataSet& set : result.dataSets) {
    const pds::Record& r = set.record;
    std::uint64_t setDuplicates = 0, setIncomplete = 0, setUnequal = 0, setInvalid = 0;
    for (const pds::ApidEntry& a : r.apids) {
      const auto t = set.tallies.find(static_cast<std::uint16_t>(a.apid));
      if (t == set.tallies.end()) continue;
      setDuplicates += t->second.duplicatePackets;
      setIncomplete += t->second.incomplete;
      setUnequal += t->second.unequalCopies;
      setInvalid += t->second.invalidTimeCodes;
    }
    out << set.dataFile << "  " << set.product << ": " << r.packets << " packets, " << r.octets
        << " octets, " << timeText(r.firstPacket) << " to " << timeText(r.lastPacket) << "; "
        << setDuplicates << " duplicate packets, " << setIncomplete << " incomplete groups, "
        << r.discontinuities << " gaps";
    // Said only when there is something to say: the line of a run without stays as it was.
    if (setUnequal != 0) out << ", " << setUnequal << " groups chosen among unequal copies";
    if (setInvalid != 0) out << ", " << setInvalid << " groups with a time code that names no time";
    out << '\n';
  }
}

void printRecord(std::ostream& out, const std::string& path, const pds::Record& r, bool json) {
  if (json) {
    JsonLines lines(out);
    pdsrecords::tellRecord(lines, path, r);
    return;
  }
  out << "Construction record: " << path << '\n'
      << "  software version " << r.versionMajor << '.' << r.versionMinor << ", type " << r.type
      << (r.test ? ", test" : "") << '\n'
      << "  name " << r.name << '\n'
      << "  sessions " << r.sessions.size() << '\n';
  for (const pds::Session& s : r.sessions) {
    out << "    " << timeText(s.start) << " to " << timeText(s.stop) << '\n';
  }
  out << "  packets " << r.packets << ", octets " << r.octets << ", discontinuities "
      << r.discontinuities << ", length discrepancies " << r.lengthDiscrepancies
      << ", RS-corrected " << r.rsCorrected << ", fill octets " << r.fillOctets << '\n'
      << "  packet times " << timeText(r.firstPacket) << " to " << timeText(r.lastPacket) << '\n'
      << "  receipt times " << timeText(r.firstReceipt) << " to " << timeText(r.lastReceipt) << '\n'
      << "  completion " << timeText(r.completion) << '\n'
      << "  APIDs " << r.apids.size() << '\n';
  for (const pds::ApidEntry& a : r.apids) {
    out << "    SCID " << a.scid << " APID " << a.apid << ": " << a.packets << " packets, "
        << a.octets << " octets, first at offset " << a.firstOffset << ", VCIDs";
    for (const pds::Vcid& v : a.vcids) out << ' ' << v.vcid;
    out << "\n      packet times " << timeText(a.firstPacket) << " to " << timeText(a.lastPacket)
        << "\n      receipt times " << timeText(a.firstReceipt) << " to " << timeText(a.lastReceipt)
        << "\n      gaps " << a.gaps.size() << ", fill " << a.fills.size() << " (" << a.fillOctets
        << " octets), length discrepancies " << a.lengthDiscrepancies.size() << ", RS-corrected "
        << a.rsCorrected << '\n';
    for (const pds::Gap& g : a.gaps) {
      out << "      gap: " << g.missed << " missing from " << g.firstMissing << ", next at offset "
          << g.offset << ", " << timeText(g.preTime) << " to " << timeText(g.postTime) << '\n';
    }
  }
  out << "  files " << r.files.size() << '\n';
  for (const pds::FileEntry& f : r.files) {
    out << "    " << f.name << '\n';
    for (const pds::FileApid& a : f.apids) {
      out << "      SCID " << a.scid << " APID " << a.apid << ": " << timeText(a.first) << " to "
          << timeText(a.last) << '\n';
    }
  }
}

}  // namespace pdstext

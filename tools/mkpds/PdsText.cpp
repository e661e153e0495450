/*
 * Prints the result of an export, or a single construction record, as JSON with one object per
 * line or as plain text. JSON is built from the inside out: gaps, APIDs and files become finished
 * strings, array joins them, and the enclosing Object takes them in through raw. Strings are
 * escaped by quoted, and times are converted by the shared TimeText instance. The output goes to
 * the caller's stream, and the functions here keep nothing between calls.
 */
#include "PdsText.h"

#include <cstdio>

#include "Remote.h"
#include "TimeText.h"

namespace pdstext {

namespace {

std::string quoted(const std::string& s) {
  std::string q = "\"";
  // Unsigned, because where char is signed the bytes from 0x80 up would be negative and fall under
  // the 0x20 test.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      // The escape takes six characters and a terminating zero, which fit in 8 bytes.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// One JSON object, members in the order given.
class Object {
 public:
  // json must already be valid JSON, as it goes in unescaped; the other member methods end here.
  // An empty text_ marks the first member, which opens the brace: num("a", 1) and flag("b", true)
  // leave {"a":1,"b":true and done adds the closing brace. Repeated names are not detected.
  Object& raw(const std::string& name, const std::string& json) {
    text_ += (text_.empty() ? "{" : ",") + quoted(name) + ":" + json;
    return *this;
  }
  Object& str(const std::string& name, const std::string& v) { return raw(name, quoted(v)); }
  // The parameter is unsigned, so a negative argument would wrap and print as a number of up to 20
  // digits.
  Object& num(const std::string& name, std::uint64_t v) { return raw(name, std::to_string(v)); }
  Object& flag(const std::string& name, bool v) { return raw(name, v ? "true" : "false"); }
  // A time as its IET and, when it has one, its UTC text beside it; a code that names no time
  // (all zero in fields the packets cannot tell) as its CDS segments.
  Object& time(const std::string& name, pds::CdsTime t) {
    const TimeText& times = TimeText::instance();
    Int64 iet = 0;
    // The name "first" yields the members first, a number, and firstUTC, a string. If only the
    // text conversion fails, the number stands alone.
    if (times.timeCodeToIet(pds::cdsDay(t), pds::cdsMillis(t), pds::cdsMicros(t), iet)) {
      raw(name, std::to_string(iet));
      Int8 utc[IET_TEXT_BYTES];
      std::size_t length = 0;
      if (times.isoText(iet, utc, length)) str(name + "UTC", std::string(utc, length));
    } else {
      // The member is still written, as null, so a reader finds the name in either case; no UTC
      // member follows it.
      raw(name, "null");
    }
    return *this;
  }
  // Leaves the object unchanged, and gives {} when no member was added.
  std::string done() const { return (text_.empty() ? "{" : text_) + "}"; }

 private:
  std::string text_;
};

// Joins the items without escaping, so they must be JSON already: plain strings have to go through
// quoted first. An empty list gives [].
std::string array(const std::vector<std::string>& items) {
  std::string a = "[";
  for (std::size_t i = 0; i < items.size(); ++i) a += (i ? "," : "") + items[i];
  return a + "]";
}

// A time as its UTC text, or a code that names no time as its CDS segments.
std::string timeText(pds::CdsTime t) {
  // Gives one string without the IET, for the plain text output; Object::time does the same work
  // for JSON.
  return TimeText::instance().timeCodeText(pds::cdsDay(t), pds::cdsMillis(t), pds::cdsMicros(t),
                                           /*iso=*/true);
}

// The gap as printRun shows it. printRecord builds its own gap objects, which carry the receipt
// times as well.
std::string gapJson(const pds::Gap& g) {
  return Object()
      .num("firstMissing", g.firstMissing)
      .num("missed", g.missed)
      .num("offset", g.offset)
      .time("preTime", g.preTime)
      .time("postTime", g.postTime)
      .done();
}

}  // namespace

// JSON output has a line per input, a line per data set and a closing summary, told apart by their
// record member. Plain text has only the data set lines. The totals are added up in both cases,
// but only the JSON summary shows them.
void printRun(std::ostream& out, const pdsexport::Result& result, bool json) {
  std::uint64_t packets = 0, octets = 0, duplicates = 0, incomplete = 0, gaps = 0;
  for (const pdsexport::InputAccount& in : result.inputs) {
    if (!json) continue;
    std::vector<std::string> losses;
    // A URL's password is never printed.
    for (const std::string& l : in.losses) losses.push_back(quoted(remote::shownIn(l, in.path)));
    out << Object()
               .str("record", "input")
               .str("path", remote::shown(in.path))
               .str("kind", in.kind)
               .num("packets", in.packets)
               .num("idle", in.idle)
               .num("granules", in.granules)
               .num("granulesSkipped", in.granulesSkipped)
               .num("streamsCut", in.streamsCut)
               .num("bytesCutShort", in.bytesCutShort)
               .raw("losses", array(losses))
               .done()
        << '\n';
  }
  for (const pdsexport::DataSet& set : result.dataSets) {
    const pds::Record& r = set.record;
    std::uint64_t setDuplicates = 0, setIncomplete = 0;
    std::vector<std::string> apids;
    for (const pds::ApidEntry& a : r.apids) {
      // Duplicates and incomplete groups come from the export's tallies, the other figures from
      // the record. The tallies are looked up by a 16-bit APID, hence the cast; an APID without an
      // entry is shown with a default tally.
      const auto t = set.tallies.find(static_cast<std::uint16_t>(a.apid));
      const pds::ApidTally tally = t != set.tallies.end() ? t->second : pds::ApidTally();
      setDuplicates += tally.duplicatePackets;
      setIncomplete += tally.incomplete;
      std::vector<std::string> gapList;
      for (const pds::Gap& g : a.gaps) gapList.push_back(gapJson(g));
      // Here lengthDiscrepancies is a count, while printRecord gives a list under the same name
      // within an APID.
      apids.push_back(Object()
                          .num("apid", a.apid)
                          .num("packets", a.packets)
                          .num("octets", a.octets)
                          .time("first", a.firstPacket)
                          .time("last", a.lastPacket)
                          .num("duplicateGroups", tally.duplicateGroups)
                          .num("duplicatePackets", tally.duplicatePackets)
                          .num("incomplete", tally.incomplete)
                          .num("lengthDiscrepancies", a.lengthDiscrepancies.size())
                          .raw("gaps", array(gapList))
                          .done());
    }
    packets += r.packets;
    octets += r.octets;
    duplicates += setDuplicates;
    incomplete += setIncomplete;
    // The record's discontinuities are printed as gaps, both per data set and in the summary.
    gaps += r.discontinuities;
    if (json) {
      // The set's scid is that of its first APID, which is enough because run writes a data set
      // for one spacecraft. A record without APIDs gives 0 and does not touch the empty list.
      out << Object()
                 .str("record", "data_set")
                 .str("product", set.product)
                 .str("dataFile", set.dataFile)
                 .str("recordFile", set.recordFile)
                 .num("scid", r.apids.empty() ? 0 : r.apids[0].scid)
                 .num("packets", r.packets)
                 .num("octets", r.octets)
                 .time("first", r.firstPacket)
                 .time("last", r.lastPacket)
                 .num("duplicatePackets", setDuplicates)
                 .num("incomplete", setIncomplete)
                 .num("gaps", r.discontinuities)
                 .raw("apids", array(apids))
                 .done()
          << '\n';
    } else {
      out << set.dataFile << "  " << set.product << ": " << r.packets << " packets, " << r.octets
          << " octets, " << timeText(r.firstPacket) << " to " << timeText(r.lastPacket) << "; "
          << setDuplicates << " duplicate packets, " << setIncomplete << " incomplete groups, "
          << r.discontinuities << " gaps\n";
    }
  }
  if (json) {
    // Comes last, so a reader that finds this line knows that the lines for inputs and data sets
    // are complete.
    out << Object()
               .str("record", "summary")
               .num("inputs", result.inputs.size())
               .num("dataSets", result.dataSets.size())
               .num("packets", packets)
               .num("octets", octets)
               .num("duplicatePackets", duplicates)
               .num("incomplete", incomplete)
               .num("gaps", gaps)
               .flag("lost", result.lost())
               .done()
        << '\n';
  }
}

// The plain text is the shorter form: it gives fills and length discrepancies as counts only, and
// leaves out the receipt times of gaps and the SCIDs of VCIDs, which the JSON includes.
void printRecord(std::ostream& out, const std::string& path, const pds::Record& r, bool json) {
  // Lists are collected innermost first, because an Object takes an array only as finished text.
  // The branch ends in a return, so no plain text follows the JSON line.
  if (json) {
    std::vector<std::string> sessions, apids, files;
    for (const pds::Session& s : r.sessions) {
      sessions.push_back(Object().time("start", s.start).time("stop", s.stop).done());
    }
    for (const pds::ApidEntry& a : r.apids) {
      // Declared inside the loop so that each APID starts with empty lists.
      std::vector<std::string> vcids, gaps, fills, lengths;
      for (const pds::Vcid& v : a.vcids) {
        vcids.push_back(Object().num("scid", v.scid).num("vcid", v.vcid).done());
      }
      for (const pds::Gap& g : a.gaps) {
        gaps.push_back(Object()
                           .num("firstMissing", g.firstMissing)
                           .num("missed", g.missed)
                           .num("offset", g.offset)
                           .time("preTime", g.preTime)
                           .time("postTime", g.postTime)
                           .time("preReceipt", g.preReceipt)
                           .time("postReceipt", g.postReceipt)
                           .done());
      }
      for (const pds::Fill& f : a.fills) {
        fills.push_back(Object()
                            .num("sequenceCount", f.sequenceCount)
                            .num("offset", f.offset)
                            .num("firstFillIndex", f.firstFillIndex)
                            .done());
      }
      // Numbers are valid JSON without quotes, so they can go to array as they are.
      for (std::uint32_t s : a.lengthDiscrepancies) lengths.push_back(std::to_string(s));
      apids.push_back(Object()
                          .num("scid", a.scid)
                          .num("apid", a.apid)
                          .num("firstOffset", a.firstOffset)
                          .raw("vcids", array(vcids))
                          .raw("gaps", array(gaps))
                          .raw("fills", array(fills))
                          .num("fillOctets", a.fillOctets)
                          .raw("lengthDiscrepancies", array(lengths))
                          .time("firstPacket", a.firstPacket)
                          .time("lastPacket", a.lastPacket)
                          .time("firstReceipt", a.firstReceipt)
                          .time("lastReceipt", a.lastReceipt)
                          .num("rsCorrected", a.rsCorrected)
                          .num("packets", a.packets)
                          .num("octets", a.octets)
                          .done());
    }
    for (const pds::FileEntry& f : r.files) {
      // A file entry without APIDs, such as the one run makes for the record file itself, ends up
      // with an empty apids array.
      std::vector<std::string> fa;
      for (const pds::FileApid& a : f.apids) {
        fa.push_back(Object()
                         .num("scid", a.scid)
                         .num("apid", a.apid)
                         .time("first", a.first)
                         .time("last", a.last)
                         .done());
      }
      files.push_back(Object().str("name", f.name).raw("apids", array(fa)).done());
    }
    // The version is a string because as a number 1.10 would equal 1.1, losing the difference
    // between minor versions 10 and 1.
    out << Object()
               .str("record", "construction_record")
               .str("path", path)
               .str("softwareVersion",
                    std::to_string(r.versionMajor) + "." + std::to_string(r.versionMinor))
               .num("type", r.type)
               .str("name", r.name)
               .flag("test", r.test)
               .raw("sessions", array(sessions))
               .num("fillOctets", r.fillOctets)
               .num("lengthDiscrepancies", r.lengthDiscrepancies)
               .time("firstPacket", r.firstPacket)
               .time("lastPacket", r.lastPacket)
               .time("firstReceipt", r.firstReceipt)
               .time("lastReceipt", r.lastReceipt)
               .num("rsCorrected", r.rsCorrected)
               .num("packets", r.packets)
               .num("octets", r.octets)
               .num("discontinuities", r.discontinuities)
               .time("completion", r.completion)
               .raw("apids", array(apids))
               .raw("files", array(files))
               .done()
        << '\n';
    return;
  }
  // Indentation shows what belongs where: two spaces for the record itself, four for a session, an
  // APID or a file, six for the details of that APID or file.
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
    // The VCIDs continue the APID's line, each with a space before it. The line break comes with
    // the next insertion, so an APID without VCIDs still ends its line properly.
    for (const pds::Vcid& v : a.vcids) out << ' ' << v.vcid;
    out << "\n      packet times " << timeText(a.firstPacket) << " to " << timeText(a.lastPacket)
        << "\n      receipt times " << timeText(a.firstReceipt) << " to " << timeText(a.lastReceipt)
        << "\n      gaps " << a.gaps.size() << ", fill " << a.fills.size() << " (" << a.fillOctets
        << " octets), length discrepancies " << a.lengthDiscrepancies.size() << ", RS-corrected "
        << a.rsCorrected << '\n';
    // Gaps follow the count printed just above, one to a line: with missed 3 and firstMissing 120
    // the line begins "gap: 3 missing from 120".
    for (const pds::Gap& g : a.gaps) {
      out << "      gap: " << g.missed << " missing from " << g.firstMissing << ", next at offset "
          << g.offset << ", " << timeText(g.preTime) << " to " << timeText(g.postTime) << '\n';
    }
  }
  out << "  files " << r.files.size() << '\n';
  // The times here are those stored in the file entry for that APID, read separately from the ones
  // in r.apids above, so a record in which the two differ shows both.
  for (const pds::FileEntry& f : r.files) {
    out << "    " << f.name << '\n';
    for (const pds::FileApid& a : f.apids) {
      out << "      SCID " << a.scid << " APID " << a.apid << ": " << timeText(a.first) << " to "
          << timeText(a.last) << '\n';
    }
  }
}

}  // namespace pdstext

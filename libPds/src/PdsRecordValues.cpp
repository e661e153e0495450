/*
 * Tells an export's result, or one construction record, to a Sink as a stream of keyed values
 * nested in records, objects and lists; the sink decides how they look. Keys point into tables of
 * member descriptions, and list elements carry an empty Key because they have no name. A run is
 * told as its inputs, then its data sets, then a summary of totals that the data sets added up on
 * the way, so that order must stay. A construction record is one record with its sessions, APIDs
 * and files nested in it. Begin and end calls must pair, since a sink such as JsonLines keeps a
 * stack of open containers.
 */
#include "PdsRecordValues.h"

#include <vector>

#include "Remote.h"
#include "TimeText.h"

namespace pdsrecords {

namespace {

// The key holds the member's address, not a copy, so m must be an element of a lasting table and
// not a temporary.
Key keyOf(const Member& m) { return {&m, false}; }

// A time as its IET and, when it has one, its UTC text beside it; a code that names no time (out
// of range, inside a skipped second, or any without a table) as null.
void time(Sink& s, const Member& m, pds::CdsTime t) {
  const TimeText& times = TimeText::instance();
  Int64 iet = 0;
  // A code that does not convert still yields its member, once and as null, with no UTC value
  // beside it.
  if (!times.timeCodeToIet(pds::cdsDay(t), pds::cdsMillis(t), pds::cdsMicros(t), iet)) {
    s.null(keyOf(m));
    return;
  }
  s.signedNumber(keyOf(m), iet);
  // The text goes out under the same member with the key's second field set, which lets a sink
  // tell the two apart: JsonLines adds "UTC" to the name. When isoText gives no text, the number
  // stands alone.
  Int8 utc[IET_TEXT_BYTES];
  std::size_t length = 0;
  if (times.isoText(iet, utc, length)) s.text({&m, true}, std::string(utc, length), false);
}

void inputRecord(Sink& s, const pdsexport::InputAccount& in) {
  const Member* const m = input::MEMBERS;
  s.beginRecord(input::KIND);
  // A URL's password is never told.
  s.text(keyOf(m[input::PATH]), remote::shown(in.path), true);
  s.text(keyOf(m[input::INPUT_KIND]), in.kind, false);
  s.number(keyOf(m[input::PACKETS]), in.packets);
  s.number(keyOf(m[input::IDLE]), in.idle);
  s.number(keyOf(m[input::GRANULES]), in.granules);
  s.number(keyOf(m[input::GRANULES_SKIPPED]), in.granulesSkipped);
  s.number(keyOf(m[input::GRANULES_AFTER_GAPS]), in.granulesAfterGaps);
  s.number(keyOf(m[input::STREAMS_CUT]), in.streamsCut);
  s.number(keyOf(m[input::BYTES_CUT_SHORT]), in.bytesCutShort);
  s.beginList(keyOf(m[input::LOSSES]));
  // Losses are free text, so they are passed through shownIn with the input's path, as the path
  // itself goes through shown above.
  for (const std::string& l : in.losses) s.text(Key(), remote::shownIn(l, in.path), false);
  s.endList();
  s.endRecord();
}

// A list of gaps: in a run's account their packet times only, which the packets tell; in a
// construction record their receipt times too.
void gaps(Sink& s, const Key& key, const std::vector<pds::Gap>& gaps, bool receipts) {
  const Member* const m = gap::MEMBERS;
  s.beginList(key);
  for (const pds::Gap& g : gaps) {
    s.beginObject(Key());
    s.number(keyOf(m[gap::FIRST_MISSING]), g.firstMissing);
    s.number(keyOf(m[gap::MISSED]), g.missed);
    s.number(keyOf(m[gap::OFFSET]), g.offset);
    time(s, m[gap::PRE_TIME], g.preTime);
    time(s, m[gap::POST_TIME], g.postTime);
    // Receipt times are left out, not told as null, when the caller does not ask for them:
    // dataSetRecord passes false, recordApid true.
    if (receipts) {
      time(s, m[gap::PRE_RECEIPT], g.preReceipt);
      time(s, m[gap::POST_RECEIPT], g.postReceipt);
    }
    s.endObject();
  }
  s.endList();
}

// What the run's totals add up from a data set.
struct Totals {
  // Starts at zero, grows in dataSetRecord and is read in summaryRecord, so a run without data
  // sets sums up to zeros.
  std::uint64_t packets = 0, octets = 0, duplicates = 0, incomplete = 0, gaps = 0;
};

// Works in two passes over the APIDs. The first gathers the tallies and their sums, because the
// sums are told ahead of the APID list; the second tells each APID with the tally at the same
// index.
void dataSetRecord(Sink& s, const pdsexport::DataSet& set, Totals& totals) {
  const pds::Record& r = set.record;
  std::uint64_t setDuplicates = 0, setIncomplete = 0;
  std::vector<pds::ApidTally> tallies;
  for (const pds::ApidEntry& a : r.apids) {
    const auto t = set.tallies.find(static_cast<std::uint16_t>(a.apid));
    // An APID without a tally gets an empty one, so that tallies[i] goes on matching r.apids[i].
    tallies.push_back(t != set.tallies.end() ? t->second : pds::ApidTally());
    setDuplicates += tallies.back().duplicatePackets;
    setIncomplete += tallies.back().incomplete;
  }
  // Each data set adds to the run's totals once: sets of 100 and 50 packets make the summary say
  // 150.
  totals.packets += r.packets;
  totals.octets += r.octets;
  totals.duplicates += setDuplicates;
  totals.incomplete += setIncomplete;
  totals.gaps += r.discontinuities;

  const Member* const m = dataset::MEMBERS;
  s.beginRecord(dataset::KIND);
  s.text(keyOf(m[dataset::PRODUCT]), set.product, false);
  s.text(keyOf(m[dataset::DATA_FILE]), set.dataFile, true);
  s.text(keyOf(m[dataset::RECORD_FILE]), set.recordFile, true);
  // The spacecraft is read from the first APID entry; a record without entries tells 0, as there
  // is no apids[0] to read.
  s.number(keyOf(m[dataset::SCID]), r.apids.empty() ? 0 : r.apids[0].scid);
  s.number(keyOf(m[dataset::PACKETS]), r.packets);
  s.number(keyOf(m[dataset::OCTETS]), r.octets);
  time(s, m[dataset::FIRST], r.firstPacket);
  time(s, m[dataset::LAST], r.lastPacket);
  s.number(keyOf(m[dataset::DUPLICATE_PACKETS]), setDuplicates);
  s.number(keyOf(m[dataset::INCOMPLETE]), setIncomplete);
  s.number(keyOf(m[dataset::GAPS]), r.discontinuities);
  s.beginList(keyOf(m[dataset::APIDS]));
  const Member* const am = datasetapid::MEMBERS;
  for (std::size_t i = 0; i < r.apids.size(); ++i) {
    const pds::ApidEntry& a = r.apids[i];
    s.beginObject(Key());
    s.number(keyOf(am[datasetapid::APID]), a.apid);
    s.number(keyOf(am[datasetapid::PACKETS]), a.packets);
    s.number(keyOf(am[datasetapid::OCTETS]), a.octets);
    time(s, am[datasetapid::FIRST], a.firstPacket);
    time(s, am[datasetapid::LAST], a.lastPacket);
    s.number(keyOf(am[datasetapid::DUPLICATE_GROUPS]), tallies[i].duplicateGroups);
    s.number(keyOf(am[datasetapid::DUPLICATE_PACKETS]), tallies[i].duplicatePackets);
    s.number(keyOf(am[datasetapid::INCOMPLETE]), tallies[i].incomplete);
    // Just the count here; recordApid lists the values themselves.
    s.number(keyOf(am[datasetapid::LENGTH_DISCREPANCIES]), a.lengthDiscrepancies.size());
    gaps(s, keyOf(am[datasetapid::GAPS]), a.gaps, false);
    // This member and the next appear only when they are not zero, so a reader has to take a
    // missing one as zero.
    if (tallies[i].unequalCopies != 0) {
      s.number(keyOf(am[datasetapid::UNEQUAL_COPIES]), tallies[i].unequalCopies);
    }
    if (tallies[i].invalidTimeCodes != 0) {
      s.number(keyOf(am[datasetapid::INVALID_TIME_CODES]), tallies[i].invalidTimeCodes);
    }
    s.endObject();
  }
  s.endList();
  s.endRecord();
}

// The counts of inputs and data sets come from the result, the sums from totals, which must be
// complete: call this after the last dataSetRecord.
void summaryRecord(Sink& s, const pdsexport::Result& result, const Totals& totals) {
  const Member* const m = summary::MEMBERS;
  s.beginRecord(summary::KIND);
  s.number(keyOf(m[summary::INPUTS]), result.inputs.size());
  s.number(keyOf(m[summary::DATA_SETS]), result.dataSets.size());
  s.number(keyOf(m[summary::PACKETS]), totals.packets);
  s.number(keyOf(m[summary::OCTETS]), totals.octets);
  s.number(keyOf(m[summary::DUPLICATE_PACKETS]), totals.duplicates);
  s.number(keyOf(m[summary::INCOMPLETE]), totals.incomplete);
  s.number(keyOf(m[summary::GAPS]), totals.gaps);
  s.flag(keyOf(m[summary::LOST]), result.lost());
  s.endRecord();
}

// Tells an APID as the construction record holds it. The tallies of duplicates and incomplete
// groups belong to a run's result and have no place here.
void recordApid(Sink& s, const pds::ApidEntry& a) {
  const Member* const m = recordapid::MEMBERS;
  s.beginObject(Key());
  s.number(keyOf(m[recordapid::SCID]), a.scid);
  s.number(keyOf(m[recordapid::APID]), a.apid);
  s.number(keyOf(m[recordapid::FIRST_OFFSET]), a.firstOffset);
  s.beginList(keyOf(m[recordapid::VCIDS]));
  for (const pds::Vcid& v : a.vcids) {
    s.beginObject(Key());
    // Each virtual channel is told with its own SCID, which the record stores apart from the
    // entry's.
    s.number(keyOf(vcid::MEMBERS[vcid::SCID]), v.scid);
    s.number(keyOf(vcid::MEMBERS[vcid::VCID]), v.vcid);
    s.endObject();
  }
  s.endList();
  gaps(s, keyOf(m[recordapid::GAPS]), a.gaps, true);
  s.beginList(keyOf(m[recordapid::FILLS]));
  const Member* const fm = fill::MEMBERS;
  for (const pds::Fill& f : a.fills) {
    s.beginObject(Key());
    s.number(keyOf(fm[fill::SEQUENCE_COUNT]), f.sequenceCount);
    s.number(keyOf(fm[fill::OFFSET]), f.offset);
    s.number(keyOf(fm[fill::FIRST_FILL_INDEX]), f.firstFillIndex);
    s.endObject();
  }
  s.endList();
  s.number(keyOf(m[recordapid::FILL_OCTETS]), a.fillOctets);
  s.beginList(keyOf(m[recordapid::LENGTH_DISCREPANCIES]));
  // Bare numbers with no key, unlike the fills above, which are objects with named members.
  for (std::uint32_t count : a.lengthDiscrepancies) s.number(Key(), count);
  s.endList();
  time(s, m[recordapid::FIRST_PACKET], a.firstPacket);
  time(s, m[recordapid::LAST_PACKET], a.lastPacket);
  time(s, m[recordapid::FIRST_RECEIPT], a.firstReceipt);
  time(s, m[recordapid::LAST_RECEIPT], a.lastReceipt);
  s.number(keyOf(m[recordapid::RS_CORRECTED]), a.rsCorrected);
  s.number(keyOf(m[recordapid::PACKETS]), a.packets);
  s.number(keyOf(m[recordapid::OCTETS]), a.octets);
  s.endObject();
}

void fileEntry(Sink& s, const pds::FileEntry& f) {
  s.beginObject(Key());
  // A name the record holds, not one found on disk: text, as its other names are.
  s.text(keyOf(file::MEMBERS[file::NAME]), f.name, false);
  s.beginList(keyOf(file::MEMBERS[file::APIDS]));
  const Member* const m = fileapid::MEMBERS;
  // An entry may have no APIDs, as the one run() writes for the record file itself, and then gives
  // an empty list.
  for (const pds::FileApid& a : f.apids) {
    s.beginObject(Key());
    s.number(keyOf(m[fileapid::SCID]), a.scid);
    s.number(keyOf(m[fileapid::APID]), a.apid);
    time(s, m[fileapid::FIRST], a.first);
    time(s, m[fileapid::LAST], a.last);
    s.endObject();
  }
  s.endList();
  s.endObject();
}

}  // namespace

void tellRun(Sink& sink, const pdsexport::Result& result) {
  for (const pdsexport::InputAccount& in : result.inputs) inputRecord(sink, in);
  // Fresh totals for each call, passed through all data sets before the summary reads them.
  Totals totals;
  for (const pdsexport::DataSet& set : result.dataSets) dataSetRecord(sink, set, totals);
  summaryRecord(sink, result, totals);
}

// The path comes from the caller, as the record knows its own name but not where it was found.
void tellRecord(Sink& sink, const std::string& path, const pds::Record& r) {
  const Member* const m = constructionrecord::MEMBERS;
  namespace cr = constructionrecord;
  sink.beginRecord(cr::KIND);
  sink.text(keyOf(m[cr::PATH]), path, true);
  // Told as text because a number would lose digits: version 1 and 10 is "1.10", which as a number
  // equals 1.1.
  sink.text(keyOf(m[cr::SOFTWARE_VERSION]),
            std::to_string(r.versionMajor) + "." + std::to_string(r.versionMinor), false);
  sink.number(keyOf(m[cr::TYPE]), r.type);
  sink.text(keyOf(m[cr::NAME]), r.name, false);
  sink.flag(keyOf(m[cr::TEST]), r.test);
  sink.beginList(keyOf(m[cr::SESSIONS]));
  for (const pds::Session& s : r.sessions) {
    sink.beginObject(Key());
    time(sink, session::MEMBERS[session::START], s.start);
    time(sink, session::MEMBERS[session::STOP], s.stop);
    sink.endObject();
  }
  sink.endList();
  sink.number(keyOf(m[cr::FILL_OCTETS]), r.fillOctets);
  // A count for the whole record; the values stand in each APID's list.
  sink.number(keyOf(m[cr::LENGTH_DISCREPANCIES]), r.lengthDiscrepancies);
  time(sink, m[cr::FIRST_PACKET], r.firstPacket);
  time(sink, m[cr::LAST_PACKET], r.lastPacket);
  time(sink, m[cr::FIRST_RECEIPT], r.firstReceipt);
  time(sink, m[cr::LAST_RECEIPT], r.lastReceipt);
  sink.number(keyOf(m[cr::RS_CORRECTED]), r.rsCorrected);
  sink.number(keyOf(m[cr::PACKETS]), r.packets);
  sink.number(keyOf(m[cr::OCTETS]), r.octets);
  sink.number(keyOf(m[cr::DISCONTINUITIES]), r.discontinuities);
  time(sink, m[cr::COMPLETION], r.completion);
  sink.beginList(keyOf(m[cr::APIDS]));
  for (const pds::ApidEntry& a : r.apids) recordApid(sink, a);
  sink.endList();
  sink.beginList(keyOf(m[cr::FILES]));
  for (const pds::FileEntry& f : r.files) fileEntry(sink, f);
  sink.endList();
  sink.endRecord();
}

}  // namespace pdsrecords

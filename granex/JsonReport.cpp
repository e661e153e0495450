#include "JsonReport.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ContentsRecords.h"
#include "Debug.h"
#include "DecimalText.h"
#include "RecordMembers.h"

namespace {

using decimal::Cursor;
using records::Member;

// A member's key from its record's description. The descriptions are constant data, so the
// compiler folds each key in as it would a literal: the packet and tracker records cost what
// they did with literals (make bench, the JSON reports against their floors).
Cursor& operator<<(Cursor& c, const records::Key& key) { return c.chars(key.text, key.size); }

// Room for a tracker or packet record beside its granule's quoted path: its literals, its
// numbers and one time's UTC text.
const std::size_t RECORD_ROOM = 512 + IET_TEXT_BYTES;

// As JsonReport::time writes a time: ,"name":IET and, when utc (null without a usable table)
// gives its text, ,"nameUTC":"that text".
void appendTime(Cursor& c, const Member& m, Int64 iet, UtcTextCache* utc) {
  c << m.key;
  c.number(iet);
  if (utc == nullptr) return;
  const Cursor before = c;
  c << m.utcKey;
  try {
    c = Cursor(utc->writeIso(iet, c.at()));
  } catch (const std::exception&) {
    c = before;
    return;
  } catch (const Inf_Exception&) {
    c = before;
    return;
  }
  c << "\"";
}

}  // namespace

std::string JsonReport::recordStart(const char* kind, const records::Member* members,
                                    std::size_t granule, std::size_t next,
                                    const std::string& path) {
  const records::Key &g = members[granule].key, &n = members[next].key;
  return std::string("{\"record\":\"") + kind + "\"" + std::string(g.text, g.size) + path +
         std::string(n.text, n.size);
}

// The indent of -1 gives compact output, and false leaves valid non-ASCII UTF-8 as it is. The
// library's default error handler would throw on malformed UTF-8. A newline in the text comes out
// escaped, which keeps the record on one line.
std::string JsonReport::quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Negative means not yet tried. The first call stores 0 or 1, so the table is loaded at most once
// per report and a failed load is not retried for later times.
bool JsonReport::timesUsable() {
  if (timesUsable_ < 0) timesUsable_ = TimeText::instance().loadNamed();
  return timesUsable_ != 0;
}

// The "record" member is already in the object, so firstMember_ is false and the next member
// starts with a comma. The kind is copied without escaping.
void JsonReport::begin(Name kind) {
  line_.clear();
  line_.append("{\"record\":\"", 11);
  line_.append(kind.text, kind.size);
  line_.push('"');
  firstMember_ = false;
}

// Leaves the line just after the colon, so the caller must append exactly one value. Names and
// suffixes are not escaped.
void JsonReport::member(Name name, Name suffix) {
  if (!firstMember_) line_.push(',');
  firstMember_ = false;
  line_.push('"');
  line_.append(name.text, name.size);
  line_.append(suffix.text, suffix.size);
  line_.append("\":", 2);
}

void JsonReport::beginObject(Name name) {
  member(name);
  line_.push('{');
  firstMember_ = true;
}

// The closed object was itself a member of the outer one, so a comma is due next. Resetting the
// flag matters when the object stayed empty.
void JsonReport::endObject() {
  line_.push('}');
  firstMember_ = false;
}

void JsonReport::number(Name name, Int64 value) {
  member(name);
  line_.integer(value);
}

// Kept apart from number() so that values above the signed 64-bit maximum are not printed as
// negative.
void JsonReport::unsignedNumber(Name name, UInt64 value) {
  member(name);
  line_.integer(value);
}

// The value is copied unchecked, so it must already be complete JSON, with quotes if it is a
// string.
void JsonReport::raw(Name name, const std::string& json) {
  member(name);
  line_.append(json);
}

// A fixed-width field may fill its whole width without a terminating NUL, so the scan stops at
// width.
void JsonReport::text(Name name, const char* field, std::size_t width) {
  raw(name, quoted(std::string(field, strnlen(field, width))));
}

void JsonReport::time(Name name, Int64 iet) {
  number(name, iet);
  Int8 utc[IET_TEXT_BYTES];
  std::size_t length = 0;
  // Both tests come before the second member is begun, since a key once written could not be left
  // without a value.
  if (!timesUsable() || !TimeText::instance().isoText(iet, utc, length)) return;
  member(name, "UTC");
  line_.push('"');
  line_.append(utc, length);
  line_.push('"');
}

void JsonReport::timeCode(UInt32 days, UInt32 millis, UInt32 micros) {
  namespace tc = records::timecode;
  unsignedNumber(tc::MEMBERS[tc::TIME_DAYS], days);
  unsignedNumber(tc::MEMBERS[tc::TIME_MILLISEC], millis);
  unsignedNumber(tc::MEMBERS[tc::TIME_MICROSEC], micros);
  Int64 iet = 0;
  // The conversion is attempted only once the table is known to be usable. If either step fails,
  // the three segments stand without an IET.
  if (timesUsable() && TimeText::instance().timeCodeToIet(days, millis, micros, iet)) {
    time(tc::MEMBERS[tc::TIME], iet);
  }
}

// granule_ holds quoted JSON, hence raw(). Before the first granule() it is empty and the member
// would have no value.
void JsonReport::granuleMember() { raw("granule", granule_); }

void JsonReport::end() {
  line_.append("}\n", 2);
  write(line_.data(), line_.size());
}

void JsonReport::attributes(Name name, const rdrmeta::Attributes& attributes) {
  beginObject(name);
  for (const rdrmeta::Attribute& a : attributes) {
    // The name escaped as a JSON string is, without its quotes.
    const std::string key = quoted(a.name);
    raw(Name(key.substr(1, key.size() - 2).c_str()), a.value.json());
  }
  endObject();
}

void JsonReport::file(const std::string& name, bool hdf5, const rdrmeta::Attributes* attributes) {
  namespace fi = records::file;
  begin(fi::KIND);
  raw(fi::MEMBERS[fi::FILE], quoted(name));
  raw(fi::MEMBERS[fi::FORMAT], hdf5 ? "\"hdf5\"" : "\"binary\"");
  if (attributes != nullptr) this->attributes(fi::MEMBERS[fi::ATTRIBUTES], *attributes);
  end();
}

void JsonReport::packetStream(const std::string& name) {
  namespace fi = records::file;
  stream_ = true;
  namespace pk = records::packet;
  const records::Key& offset = pk::MEMBERS[pk::OFFSET].key;
  packetStart_ =
      std::string("{\"record\":\"") + pk::KIND + "\"" + std::string(offset.text, offset.size);
  begin(fi::KIND);
  raw(fi::MEMBERS[fi::FILE], quoted(name));
  raw(fi::MEMBERS[fi::FORMAT], "\"packets\"");
  end();
}

void JsonReport::streamDamage(Int64 offset, const std::string& reason, UInt64 bytesLost) {
  namespace sd = records::streamdamage;
  const Member* const m = sd::MEMBERS;
  begin(sd::KIND);
  number(m[sd::OFFSET], offset);
  raw(m[sd::REASON], quoted(reason));
  unsignedNumber(m[sd::BYTES_LOST], bytesLost);
  end();
}

void JsonReport::granule(const std::string& path, bool, const GranuleMetadataReport* metadata) {
  namespace gr = records::granule;
  granule_ = quoted(path);
  packetStart_ = packetStart(granule_);
  trackerStart_ = trackerStart(granule_);
  begin(gr::KIND);
  granuleMember();
  if (metadata != nullptr) {
    const rdrmeta::GranuleMetadata& m = *metadata->metadata;
    if (m.present) {
      raw(gr::MEMBERS[gr::METADATA_OBJECT], quoted(m.object));
      attributes(gr::MEMBERS[gr::METADATA], m.attributes);
    }
    raw(gr::MEMBERS[gr::SLOTS_NOT_RECEIVED_PERCENT],
        rdrmeta::shortestText(metadata->slotsNotReceivedPercent));
  }
  end();
}

void JsonReport::product(const rdrmeta::ProductMetadata& p) {
  namespace pr = records::product;
  const Member* const m = pr::MEMBERS;
  begin(pr::KIND);
  raw(m[pr::PRODUCT], quoted(p.name));
  if (p.present) attributes(m[pr::ATTRIBUTES], p.attributes);
  if (p.aggregatePresent) {
    attributes(m[pr::AGGREGATE], p.aggregate);
    std::string references = "[";
    for (const std::string& r : p.references) {
      references += (references.size() > 1 ? "," : "") + quoted(r);
    }
    raw(m[pr::REFERENCES], references + "]");
  }
  end();
}

void JsonReport::metadataCheck(const rdrmeta::Check& c) {
  namespace mc = records::metadatacheck;
  const Member* const m = mc::MEMBERS;
  begin(mc::KIND);
  raw(m[mc::CHECK], quoted(c.check));
  raw(m[mc::OBJECT], quoted(c.object));
  if (!c.granule.empty()) raw(m[mc::GRANULE], quoted(c.granule));
  if (!c.attribute.empty()) raw(m[mc::ATTRIBUTE], quoted(c.attribute));
  raw(m[mc::MESSAGE], quoted(c.message));
  end();
}

void JsonReport::staticHeader(const IngSmdCommon_RdrStaticHeaderType& h) {
  namespace sh = records::staticheader;
  const Member* const m = sh::MEMBERS;
  begin(sh::KIND);
  granuleMember();
  text(m[sh::SATELLITE], h.satellite, sizeof h.satellite);
  text(m[sh::SENSOR], h.sensor, sizeof h.sensor);
  text(m[sh::TYPE_ID], h.typeID, sizeof h.typeID);
  unsignedNumber(m[sh::NUM_APIDS], h.numAPIDs);
  unsignedNumber(m[sh::APID_LIST_OFFSET], h.apidListOffset);
  unsignedNumber(m[sh::PKT_TRACKER_OFFSET], h.pktTrackerOffset);
  unsignedNumber(m[sh::AP_STORAGE_OFFSET], h.apStorageOffset);
  unsignedNumber(m[sh::NEXT_PKT_POS], h.nextPktPos);
  time(m[sh::START_BOUNDARY], h.startBoundary);
  time(m[sh::END_BOUNDARY], h.endBoundary);
  end();
}

void JsonReport::apidList(const IngSmdCommon_ApidDetailType* apids, Int32 count) {
  namespace ap = records::apid;
  const Member* const m = ap::MEMBERS;
  for (Int32 i = 0; i < count; ++i) {
    const IngSmdCommon_ApidDetailType& a = apids[i];
    begin(ap::KIND);
    granuleMember();
    number(m[ap::INDEX], i);
    text(m[ap::NAME], a.name, sizeof a.name);
    unsignedNumber(m[ap::VALUE], a.value);
    unsignedNumber(m[ap::PKT_TRACKER_START_INDEX], a.pktTrackerStartIndex);
    unsignedNumber(m[ap::PKTS_RESERVED], a.pktsReserved);
    unsignedNumber(m[ap::PKTS_RECEIVED], a.pktsReceived);
    end();
  }
}

void JsonReport::packetTrackers(const IngSmdCommon_PktTrackerType* trackers, Int32 count) {
  namespace tr = records::tracker;
  const Member* const m = tr::MEMBERS;
  for (Int32 i = 0; i < count; ++i) {
    const IngSmdCommon_PktTrackerType& t = trackers[i];
    Cursor c(room(RECORD_ROOM + trackerStart_.size()));
    c.chars(trackerStart_.data(), trackerStart_.size());
    c.number(i);
    appendTime(c, m[tr::OBS_TIME], t.obsTime, timesUsable() ? &utc_ : nullptr);
    c << m[tr::SEQUENCE_NUMBER].key;
    c.number(t.sequenceNumber) << m[tr::SIZE].key;
    c.number(t.size) << m[tr::OFFSET].key;
    c.number(t.offset) << m[tr::FILL_PERCENT].key;
    c.number(t.fillPercent) << "}\n";
    taken(c.at());
  }
}

void JsonReport::packetHeader(const RdrPacketReader::PacketHeader& h, const PacketPlace& place) {
  namespace pk = records::packet;
  const Member* const m = pk::MEMBERS;
  Cursor c(room(RECORD_ROOM + packetStart_.size()));
  c.chars(packetStart_.data(), packetStart_.size());
  // A packet stream's packets lie in no granule and have no tracker: their record starts at
  // their offset in the file, written over the tracker's index. A choice of where to go on
  // rather than a test around the index: the granules' record is written as fast as before
  // (make bench, --json -packet_headers against its floor; callgrind).
  const Cursor offset = c;
  c.number(place.trackerIndex) << m[pk::OFFSET].key;
  if (stream_) c = offset;
  c.number(place.offset) << m[pk::BYTES].key;
  c.number(place.bytes) << m[pk::VERSION_NUMBER].key;
  c.number(h.versionNumber) << m[pk::APID_TYPE].key;
  c.number(h.apidType) << m[pk::SH_FLAG].key;
  c.number(h.shFlag) << m[pk::APID].key;
  c.number(h.apid) << m[pk::SEQ_FLAGS].key;
  c.number(h.seqFlags) << m[pk::SEQ_COUNT].key;
  c.number(h.seqCount) << m[pk::LENGTH].key;
  c.number(h.length);
  if (ccsds::carriesTimeCode(h)) {
    c << m[pk::TIME_DAYS].key;
    c.number(h.timeDays) << m[pk::TIME_MILLISEC].key;
    c.number(h.timeMillisec) << m[pk::TIME_MICROSEC].key;
    c.number(h.timeMicrosec);
    Int64 iet = 0;
    if (timesUsable() && codes_.toIet(h.timeDays, h.timeMillisec, h.timeMicrosec, iet)) {
      appendTime(c, m[pk::TIME], iet, &utc_);
    }
  }
  c << "}\n";
  taken(c.at());
}

void JsonReport::contents(const PacketContents& c) {
  if (!contents_) contents_.reset(new ContentsRecords);
  char* const at = room(contents_->room(c));
  taken(contents_->write(at, c));
}

void JsonReport::definition(const xtce::Definition& d) {
  namespace de = records::definition;
  const Member* const m = de::MEMBERS;
  begin(de::KIND);
  raw(m[de::FILE], quoted(d.fileName()));
  // The description's own members after the file's.
  const std::string description = d.describeJson();
  line_.push(',');
  line_.append(description.data() + 1, description.size() - 2);
  end();
}

void JsonReport::granuleEnd(const GranuleCounts& counts) {
  begin("granule_end");
  granuleMember();
  number("packets", counts.packets);
  if (dumping()) {
    number("dumped", counts.dumped);
    unsignedNumber("bytesDumped", counts.bytesDumped);
  }
  // A whole stream is shown by the absence of both members; any end other than ENDED_EARLY is
  // reported as closed.
  if (counts.stream.end != GranuleStream::WHOLE) {
    raw("stream",
        counts.stream.end == GranuleStream::ENDED_EARLY ? "\"ended_early\"" : "\"closed\"");
    raw("streamReason", quoted(counts.stream.reason));
  }
  end();
}

void JsonReport::skipped(const ScanProblem& problem) {
  begin("skipped");
  raw("kind", quoted(problem.kindName()));
  // This member's name is chosen at run time by the problem, so it takes the Name constructor that
  // measures the string.
  raw(Name(problem.placeName()), quoted(problem.place()));
  number("number", problem.number);
  if (!problem.reason.empty()) raw("reason", quoted(problem.reason));
  number("unread", problem.unread);
  end();
}

void JsonReport::summaryRecord(const RunTotals& totals) {
  begin("summary");
  number("granulesRead", totals.granulesRead);
  number("packets", totals.packets);
  if (dumping()) {
    number("dumped", totals.dumped);
    unsignedNumber("bytesDumped", totals.bytesDumped);
  }
  if (totals.gapsCounted) {
    unsignedNumber("sequenceGaps", totals.sequenceGaps);
    unsignedNumber("packetsMissing", totals.packetsMissing);
  }
  if (totals.metadataRead) unsignedNumber("metadataChecks", totals.metadataChecks);
  if (totals.decoding) {
    unsignedNumber("decoded", totals.decoded);
    unsignedNumber("undecoded", totals.undecoded);
  }
  namespace ls = records::lost;
  const Member* const m = ls::MEMBERS;
  const ScanLosses& l = totals.losses;
  beginObject("lost");
  number(m[ls::GRANULES_SKIPPED], l.granulesSkipped);
  number(m[ls::STREAMS_CUT], l.streamsCut);
  number(m[ls::GRANULES_PAST_LIMIT], l.granulesPastLimit);
  number(m[ls::GRANULES_AFTER_GAPS], l.granulesAfterGaps);
  if (totals.gapsLost) unsignedNumber(m[ls::PACKETS_MISSING], totals.packetsMissing);
  if (totals.stream) unsignedNumber(m[ls::BYTES_LOST], totals.bytesLost);
  endObject();
  end();
}

void JsonReport::gap(const SequenceGap& g) {
  begin("gap");
  if (!g.product->empty()) raw("product", quoted(*g.product));
  if (stream_) {
    number("offset", g.offset);
  } else {
    granuleMember();
    if (g.granuleBefore != g.granule) raw("granuleBefore", quoted(*g.granuleBefore));
  }
  unsignedNumber("apid", g.apid);
  unsignedNumber("seqCountBefore", g.seqCountBefore);
  unsignedNumber("seqCountAfter", g.seqCountAfter);
  unsignedNumber("missing", g.missing);
  if (g.timedBefore) {
    beginObject("before");
    timeCode(g.before.days, g.before.millis, g.before.micros);
    endObject();
  }
  if (g.timedAfter) {
    beginObject("after");
    timeCode(g.after.days, g.after.millis, g.after.micros);
    endObject();
  }
  end();
}

void JsonReport::totals(const RunTotals& totals, const std::vector<ProductSummary>* summary) {
  namespace as = records::apidsummary;
  const Member* const m = as::MEMBERS;
  // Stands in for a null summary, so the loop runs zero times and the summary record is still
  // written. Both arms of the conditional are const vectors, so neither is copied.
  const std::vector<ProductSummary> none;
  for (const ProductSummary& p : summary != nullptr ? *summary : none) {
    for (const PacketSummary::Apid& a : p.apids) {
      begin(as::KIND);
      if (!p.product.empty()) raw(m[as::PRODUCT], quoted(p.product));
      unsignedNumber(m[as::APID], a.apid);
      unsignedNumber(m[as::PACKETS], a.packets);
      unsignedNumber(m[as::BYTES], a.bytes);
      if (a.timed) {
        beginObject(m[as::FIRST]);
        timeCode(a.first.days, a.first.millis, a.first.micros);
        endObject();
        beginObject(m[as::LAST]);
        timeCode(a.last.days, a.last.millis, a.last.micros);
        endObject();
      }
      unsignedNumber(m[as::GAPS], a.gaps);
      unsignedNumber(m[as::MISSING], a.missing);
      unsignedNumber(m[as::REPEATS], a.repeats);
      end();
    }
  }
  summaryRecord(totals);
}

void JsonReport::nothingRead(const RunTotals& totals) { summaryRecord(totals); }

void JsonReport::error(Failure kind, const std::string& message) {
  static const char* const KINDS[] = {"\"usage\"",     "\"missing\"",      "\"unreadable\"",
                                      "\"not_rdr\"",   "\"nothing_read\"", "\"output\"",
                                      "\"data_lost\"", "\"metadata\"",     "\"definition\""};
  static_assert(sizeof KINDS / sizeof *KINDS == static_cast<int>(Failure::DEFINITION) + 1,
                "a name per kind");
  begin("error");
  raw("kind", KINDS[static_cast<int>(kind)]);
  // The lines of standard error, the last newline left out.
  raw("message", quoted(message.substr(0, message.find_last_not_of('\n') + 1)));
  end();
}

#include "JsonReport.h"

#include <charconv>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Debug.h"
#include "DecimalText.h"
#include "StandardOutput.h"

namespace {

using decimal::Cursor;

// Room for a tracker or packet record beside its granule's quoted path: its literals, its
// numbers and one time's UTC text.
const std::size_t RECORD_ROOM = 512 + IET_TEXT_BYTES;

// As JsonReport::time writes a time: ,"name":IET and, when utc (null without a usable table)
// gives its text, ,"nameUTC":"that text".
template <std::size_t N, std::size_t M>
void appendTime(Cursor& c, const char (&name)[N], const char (&utcName)[M], Int64 iet,
                UtcTextCache* utc) {
  c << name;
  c.number(iet);
  if (utc == nullptr) return;
  Int8 text[IET_TEXT_BYTES];
  std::size_t length = 0;
  try {
    length = utc->isoText(iet, text);
  } catch (const std::exception&) {
    return;
  } catch (const Inf_Exception&) {
    return;
  }
  c << utcName;
  c.chars(text, length) << "\"";
}

}  // namespace

std::string JsonReport::quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool JsonReport::timesUsable() {
  if (timesUsable_ < 0) timesUsable_ = TimeText::instance().loadNamed();
  return timesUsable_ != 0;
}

void JsonReport::begin(Name kind) {
  line_.clear();
  line_.append("{\"record\":\"", 11);
  line_.append(kind.text, kind.size);
  line_.push('"');
  firstMember_ = false;
}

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

void JsonReport::endObject() {
  line_.push('}');
  firstMember_ = false;
}

void JsonReport::number(Name name, Int64 value) {
  member(name);
  line_.integer(value);
}

void JsonReport::unsignedNumber(Name name, UInt64 value) {
  member(name);
  line_.integer(value);
}

void JsonReport::raw(Name name, const std::string& json) {
  member(name);
  line_.append(json);
}

void JsonReport::text(Name name, const char* field, std::size_t width) {
  raw(name, quoted(std::string(field, strnlen(field, width))));
}

void JsonReport::time(Name name, Int64 iet) {
  number(name, iet);
  Int8 utc[IET_TEXT_BYTES];
  std::size_t length = 0;
  if (!timesUsable() || !TimeText::instance().isoText(iet, utc, length)) return;
  member(name, "UTC");
  line_.push('"');
  line_.append(utc, length);
  line_.push('"');
}

void JsonReport::timeCode(UInt32 days, UInt32 millis, UInt32 micros, Name ietName) {
  unsignedNumber("timeDays", days);
  unsignedNumber("timeMillisec", millis);
  unsignedNumber("timeMicrosec", micros);
  Int64 iet = 0;
  if (timesUsable() && TimeText::instance().timeCodeToIet(days, millis, micros, iet)) {
    time(ietName, iet);
  }
}

void JsonReport::granuleMember() { raw("granule", granule_); }

void JsonReport::end() {
  line_.append("}\n", 2);
  StandardOutput::write(line_.data(), line_.size());
}

void JsonReport::file(const std::string& name, bool hdf5) {
  begin("file");
  raw("file", quoted(name));
  raw("format", hdf5 ? "\"hdf5\"" : "\"binary\"");
  end();
}

void JsonReport::granule(const std::string& path, bool) {
  granule_ = quoted(path);
  begin("granule");
  granuleMember();
  end();
}

void JsonReport::staticHeader(const IngSmdCommon_RdrStaticHeaderType& h) {
  begin("static_header");
  granuleMember();
  text("satellite", h.satellite, sizeof h.satellite);
  text("sensor", h.sensor, sizeof h.sensor);
  text("typeID", h.typeID, sizeof h.typeID);
  unsignedNumber("numAPIDs", h.numAPIDs);
  unsignedNumber("apidListOffset", h.apidListOffset);
  unsignedNumber("pktTrackerOffset", h.pktTrackerOffset);
  unsignedNumber("apStorageOffset", h.apStorageOffset);
  unsignedNumber("nextPktPos", h.nextPktPos);
  time("startBoundary", h.startBoundary);
  time("endBoundary", h.endBoundary);
  end();
}

void JsonReport::apidList(const IngSmdCommon_ApidDetailType* apids, Int32 count) {
  for (Int32 i = 0; i < count; ++i) {
    const IngSmdCommon_ApidDetailType& a = apids[i];
    begin("apid");
    granuleMember();
    number("index", i);
    text("name", a.name, sizeof a.name);
    unsignedNumber("value", a.value);
    unsignedNumber("pktTrackerStartIndex", a.pktTrackerStartIndex);
    unsignedNumber("pktsReserved", a.pktsReserved);
    unsignedNumber("pktsReceived", a.pktsReceived);
    end();
  }
}

void JsonReport::packetTrackers(const IngSmdCommon_PktTrackerType* trackers, Int32 count) {
  for (Int32 i = 0; i < count; ++i) {
    const IngSmdCommon_PktTrackerType& t = trackers[i];
    line_.clear();
    char* const start = line_.room(RECORD_ROOM + granule_.size());
    Cursor c(start);
    c << "{\"record\":\"tracker\",\"granule\":";
    c.chars(granule_.data(), granule_.size()) << ",\"index\":";
    c.number(i);
    appendTime(c, ",\"obsTime\":", ",\"obsTimeUTC\":\"", t.obsTime,
               timesUsable() ? &utc_ : nullptr);
    c << ",\"sequenceNumber\":";
    c.number(t.sequenceNumber) << ",\"size\":";
    c.number(t.size) << ",\"offset\":";
    c.number(t.offset) << ",\"fillPercent\":";
    c.number(t.fillPercent) << "}\n";
    StandardOutput::write(start, static_cast<std::size_t>(c.at() - start));
  }
}

void JsonReport::packetHeader(const RdrPacketReader::PacketHeader& h, const PacketPlace& place) {
  line_.clear();
  char* const start = line_.room(RECORD_ROOM + granule_.size());
  Cursor c(start);
  c << "{\"record\":\"packet\",\"granule\":";
  c.chars(granule_.data(), granule_.size()) << ",\"trackerIndex\":";
  c.number(place.trackerIndex) << ",\"offset\":";
  c.number(place.offset) << ",\"bytes\":";
  c.number(place.bytes) << ",\"versionNumber\":";
  c.number(h.versionNumber) << ",\"apidType\":";
  c.number(h.apidType) << ",\"shFlag\":";
  c.number(h.shFlag) << ",\"apid\":";
  c.number(h.apid) << ",\"seqFlags\":";
  c.number(h.seqFlags) << ",\"seqCount\":";
  c.number(h.seqCount) << ",\"length\":";
  c.number(h.length);
  if (ccsds::carriesTimeCode(h)) {
    c << ",\"timeDays\":";
    c.number(h.timeDays) << ",\"timeMillisec\":";
    c.number(h.timeMillisec) << ",\"timeMicrosec\":";
    c.number(h.timeMicrosec);
    Int64 iet = 0;
    if (timesUsable() &&
        TimeText::instance().timeCodeToIet(h.timeDays, h.timeMillisec, h.timeMicrosec, iet)) {
      appendTime(c, ",\"time\":", ",\"timeUTC\":\"", iet, &utc_);
    }
  }
  c << "}\n";
  StandardOutput::write(start, static_cast<std::size_t>(c.at() - start));
}

void JsonReport::granuleEnd(const GranuleCounts& counts) {
  begin("granule_end");
  granuleMember();
  number("packets", counts.packets);
  if (dumping()) {
    number("dumped", counts.dumped);
    unsignedNumber("bytesDumped", counts.bytesDumped);
  }
  if (counts.stream.end != GranuleStream::WHOLE) {
    raw("stream",
        counts.stream.end == GranuleStream::ENDED_EARLY ? "\"ended_early\"" : "\"closed\"");
    raw("streamReason", quoted(counts.stream.reason));
  }
  end();
}

void JsonReport::skipped(const Skipped& s) {
  static const char* const KINDS[] = {"\"invalid\"", "\"unreadable\"", "\"missing\"",
                                      "\"past_limit\""};
  begin("skipped");
  raw("kind", KINDS[s.kind]);
  if (s.kind == Skipped::PAST_LIMIT) {
    raw("location", quoted(s.path));
  } else {
    raw("granule", quoted(s.path));
  }
  number("number", s.granule);
  if (!s.reason.empty()) raw("reason", quoted(s.reason));
  number("unread", s.unread);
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
  const ScanLosses& l = totals.losses;
  beginObject("lost");
  number("granulesSkipped", l.granulesSkipped);
  number("streamsCut", l.streamsCut);
  number("granulesPastLimit", l.granulesPastLimit);
  number("granulesAfterGaps", l.granulesAfterGaps);
  if (totals.gapsLost) unsignedNumber("packetsMissing", totals.packetsMissing);
  endObject();
  end();
}

void JsonReport::gap(const SequenceGap& g) {
  begin("gap");
  if (!g.product->empty()) raw("product", quoted(*g.product));
  granuleMember();
  if (g.granuleBefore != g.granule) raw("granuleBefore", quoted(*g.granuleBefore));
  unsignedNumber("apid", g.apid);
  unsignedNumber("seqCountBefore", g.seqCountBefore);
  unsignedNumber("seqCountAfter", g.seqCountAfter);
  unsignedNumber("missing", g.missing);
  if (g.timedBefore) {
    beginObject("before");
    timeCode(g.before.days, g.before.millis, g.before.micros, "time");
    endObject();
  }
  if (g.timedAfter) {
    beginObject("after");
    timeCode(g.after.days, g.after.millis, g.after.micros, "time");
    endObject();
  }
  end();
}

void JsonReport::totals(const RunTotals& totals, const std::vector<ProductSummary>* summary) {
  const std::vector<ProductSummary> none;
  for (const ProductSummary& p : summary != nullptr ? *summary : none) {
    for (const PacketSummary::Apid& a : p.apids) {
      begin("apid_summary");
      if (!p.product.empty()) raw("product", quoted(p.product));
      unsignedNumber("apid", a.apid);
      unsignedNumber("packets", a.packets);
      unsignedNumber("bytes", a.bytes);
      if (a.timed) {
        beginObject("first");
        timeCode(a.first.days, a.first.millis, a.first.micros, "time");
        endObject();
        beginObject("last");
        timeCode(a.last.days, a.last.millis, a.last.micros, "time");
        endObject();
      }
      unsignedNumber("gaps", a.gaps);
      unsignedNumber("missing", a.missing);
      unsignedNumber("repeats", a.repeats);
      end();
    }
  }
  summaryRecord(totals);
}

void JsonReport::nothingRead(const RunTotals& totals) { summaryRecord(totals); }

void JsonReport::error(Failure kind, const std::string& message) {
  static const char* const KINDS[] = {"\"usage\"",    "\"missing\"",      "\"unreadable\"",
                                      "\"not_rdr\"",  "\"nothing_read\"", "\"output\"",
                                      "\"data_lost\""};
  begin("error");
  raw("kind", KINDS[static_cast<int>(kind)]);
  // The lines of standard error, the last newline left out.
  raw("message", quoted(message.substr(0, message.find_last_not_of('\n') + 1)));
  end();
}

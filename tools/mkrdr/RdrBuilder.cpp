/*
 * Lays out granules in memory as a header, an APID list, packet trackers and packet storage, and
 * turns them into one block of bytes. There are two ways to fill one: GranuleBuilder makes packets
 * from field values and stores them APID by APID, while layOutGranule takes finished packets and
 * stores them in the order given, with only their trackers grouped by APID. Both end in fitHeader,
 * which derives the header's counts and offsets from the lists, so it has to run after the last
 * list has grown. Granule::bytes then writes the result in either byte order.
 */
#include "RdrBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

#include "CcsdsPacketHeader.h"
#include "generated/backflip_libOrcaCommon.h"

namespace rdrbuild {

// Fills the rest of the field with zeros. Text of the field's width or longer is cut and leaves no
// terminating zero: "ABCDE" in a field of 4 becomes "ABCD".
void setText(char* field, std::size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

std::vector<std::uint8_t> makePacket(const PacketSpec& s) {
  if (s.size < 7) throw std::invalid_argument("a CCSDS packet has at least 7 bytes");
  std::vector<std::uint8_t> p(s.size);
  writePacket(s, p.data());
  return p;
}

// The caller provides s.size writable bytes at p. Whatever the header does not cover keeps the
// fill value.
void writePacket(const PacketSpec& s, std::uint8_t* p) {
  if (s.size < 7) throw std::invalid_argument("a CCSDS packet has at least 7 bytes");
  std::memset(p, s.fill, s.size);
  ccsds::PacketHeader h;
  h.versionNumber = s.version;
  h.apidType = s.type;
  h.shFlag = s.shFlag;
  // A negative APID means none was given; GranuleBuilder::packet replaces it before it gets here.
  h.apid = s.apid < 0 ? 0 : static_cast<UInt32>(s.apid);
  h.seqFlags = s.seqFlags;
  h.seqCount = s.seqCount;
  // CCSDS counts the bytes after the 6-byte primary header, less one: a packet of 20 bytes has
  // length 13.
  h.length = static_cast<UInt32>(s.size - 7);
  h.timeDays = s.days;
  h.timeMillisec = s.millis;
  h.timeMicrosec = s.micros;
  std::uint8_t header[ccsds::TIMED_HEADER_BYTES];
  ccsds::encode(h, header);
  // Segments after the first carry payload where the time code would be.
  const bool timeCode = s.seqFlags == 1 || s.seqFlags == 3 || s.shFlag == 1;
  // A packet shorter than 14 bytes gets only as much of the header as fits, so nothing is written
  // past its end.
  std::memcpy(p, header, timeCode ? (s.size < 14 ? s.size : 14) : 6);
}

std::vector<std::uint8_t> Granule::bytes(bool bigEndian) const {
  std::vector<std::uint8_t> out(storagePos() + storage.size());
  // Takes the record by value, so that backflip swaps a copy and the granule itself stays in host
  // order.
  auto put = [&](std::size_t pos, auto record) {
    if (bigEndian) backflip(record);
    std::memcpy(out.data() + pos, &record, sizeof record);
  };
  put(0, header);
  for (std::size_t i = 0; i < apids.size(); ++i)
    put(apidListPos() + i * sizeof(apids[0]), apids[i]);
  for (std::size_t i = 0; i < trackers.size(); ++i) {
    put(trackerListPos() + i * sizeof(trackers[0]), trackers[i]);
  }
  // Packet bytes are copied as they are, whatever bigEndian says: the packets already have their
  // own byte order.
  if (!storage.empty()) std::memcpy(out.data() + storagePos(), storage.data(), storage.size());
  return out;
}

void Granule::fitHeader() {
  header.numAPIDs = static_cast<UInt32>(apids.size());
  header.apidListOffset = static_cast<UInt32>(apidListPos());
  header.pktTrackerOffset = static_cast<UInt32>(trackerListPos());
  header.apStorageOffset = static_cast<UInt32>(storagePos());
  header.nextPktPos = static_cast<UInt32>(storage.size());
}

GranuleBuilder::GranuleBuilder(const std::string& satellite, const std::string& sensor,
                               const std::string& typeId)
    : satellite_(satellite), sensor_(sensor), typeId_(typeId) {}

GranuleBuilder& GranuleBuilder::times(Int64 startBoundary, Int64 endBoundary) {
  start_ = startBoundary;
  end_ = endBoundary;
  return *this;
}

// Opens an entry that the following packet() and missing() calls add their slots to, until the
// next apid().
GranuleBuilder& GranuleBuilder::apid(UInt32 value, const std::string& name) {
  entries_.push_back(Entry{value, name, {}});
  return *this;
}

GranuleBuilder& GranuleBuilder::packet(const PacketSpec& fields, Int64 obsTime) {
  if (entries_.empty()) throw std::logic_error("packet() before apid()");
  PacketSpec s = fields;
  // An APID set in the fields is kept, even when it differs from the entry's.
  if (s.apid < 0) s.apid = static_cast<int>(entries_.back().value);
  entries_.back().slots.push_back(Slot{true, makePacket(s), obsTime});
  return *this;
}

GranuleBuilder& GranuleBuilder::missing(int count) {
  if (entries_.empty()) throw std::logic_error("missing() before apid()");
  for (int i = 0; i < count; ++i) entries_.back().slots.push_back(Slot{false, {}, 0});
  return *this;
}

Granule GranuleBuilder::build() const {
  Granule g;
  std::memset(&g.header, 0, sizeof g.header);
  setText(g.header.satellite, sizeof g.header.satellite, satellite_);
  setText(g.header.sensor, sizeof g.header.sensor, sensor_);
  setText(g.header.typeID, sizeof g.header.typeID, typeId_);
  g.header.startBoundary = start_;
  g.header.endBoundary = end_;
  // Numbers the packets through all APIDs of the granule; missing slots use up no number.
  UInt32 sequence = 0;
  for (const Entry& e : entries_) {
    IngSmdCommon_ApidDetailType a;
    std::memset(&a, 0, sizeof a);
    setText(a.name, sizeof a.name, e.name);
    a.value = e.value;
    // Trackers of all APIDs share one list: after an APID with 3 slots, missing ones included, the
    // next one starts at index 3.
    a.pktTrackerStartIndex = static_cast<UInt32>(g.trackers.size());
    a.pktsReserved = static_cast<UInt32>(e.slots.size());
    for (const Slot& s : e.slots) {
      IngSmdCommon_PktTrackerType t;
      std::memset(&t, 0, sizeof t);
      if (s.filled) {
        t.obsTime = s.obsTime;
        t.sequenceNumber = static_cast<Int32>(sequence++);
        t.size = static_cast<Int32>(s.bytes.size());
        // Taken before the bytes are appended, so it is where this packet starts: packets of 20
        // and 30 bytes get offsets 0 and 20.
        t.offset = static_cast<Int32>(g.storage.size());
        t.fillPercent = 0;
        g.storage.insert(g.storage.end(), s.bytes.begin(), s.bytes.end());
        ++a.pktsReceived;
      } else {
        t.offset = PKT_NOT_RECEIVED;
      }
      g.trackers.push_back(t);
    }
    g.apids.push_back(a);
  }
  g.fitHeader();
  return g;
}

Granule layOutGranule(const GranuleContent& content) {
  Granule g;
  std::memset(&g.header, 0, sizeof g.header);
  setText(g.header.satellite, sizeof g.header.satellite, content.satellite);
  setText(g.header.sensor, sizeof g.header.sensor, content.sensor);
  setText(g.header.typeID, sizeof g.header.typeID, content.typeId);
  g.header.startBoundary = content.startBoundary;
  g.header.endBoundary = content.endBoundary;

  std::map<UInt32, std::size_t> entryOf;
  // If an APID is listed twice, the later entry gets its packets and the earlier one only unfilled
  // slots.
  for (std::size_t i = 0; i < content.apids.size(); ++i) entryOf[content.apids[i].value] = i;
  std::vector<std::vector<IngSmdCommon_PktTrackerType>> filled(content.apids.size());
  // Sized once: a storage grown packet by packet would, while it grows, hold up to three times
  // the granule.
  std::size_t packetBytes = 0;
  for (const GranuleContent::Packet& p : content.packets) packetBytes += p.size;
  g.storage.reserve(packetBytes + ccsds::TIMED_HEADER_BYTES);
  std::size_t headersEnd = 0;
  for (const GranuleContent::Packet& p : content.packets) {
    const auto entry = entryOf.find(p.apid);
    if (entry == entryOf.end()) {
      throw std::invalid_argument("packet of APID " + std::to_string(p.apid) +
                                  ", which the APID list does not hold");
    }
    // Offsets and sizes are 32-bit signed in the trackers.
    if (p.size > static_cast<std::size_t>(std::numeric_limits<Int32>::max()) - g.storage.size()) {
      throw std::length_error("more than 2 GiB of packets in one granule");
    }
    IngSmdCommon_PktTrackerType t;
    t.obsTime = p.obsTime;
    // The packet's own sequence count, not a running number as in build().
    t.sequenceNumber = static_cast<Int32>(p.seqCount);
    t.size = static_cast<Int32>(p.size);
    t.offset = static_cast<Int32>(g.storage.size());
    t.fillPercent = 0;
    filled[entry->second].push_back(t);
    // With a last packet of 10 bytes at offset 100, the storage ends at 110 but headersEnd is 114,
    // so 4 zeros are added below.
    headersEnd = std::max(headersEnd, g.storage.size() + ccsds::TIMED_HEADER_BYTES);
    g.storage.insert(g.storage.end(), p.bytes, p.bytes + p.size);
  }
  // The readers take the 14 header bytes of a packet before they look at its length, and
  // refuse a packet whose 14 bytes run past the storage: the packets behind it in tracker
  // order would be lost. Zeros, because they decode as header fields that every check
  // accepts; nextPktPos still marks the end of the packets.
  const std::size_t used = g.storage.size();
  if (headersEnd > used) g.storage.resize(headersEnd, 0);
  // Checked again because the padding can push a storage just under the limit past it.
  if (g.storage.size() > static_cast<std::size_t>(std::numeric_limits<Int32>::max())) {
    throw std::length_error("more than 2 GiB of packets in one granule");
  }
  IngSmdCommon_PktTrackerType unfilled;
  std::memset(&unfilled, 0, sizeof unfilled);
  unfilled.offset = PKT_NOT_RECEIVED;
  for (std::size_t i = 0; i < content.apids.size(); ++i) {
    const GranuleContent::Apid& apid = content.apids[i];
    // Without this check the unsigned count of unfilled slots below would wrap to a huge number.
    if (filled[i].size() > apid.reserved) {
      throw std::invalid_argument("more packets of APID " + std::to_string(apid.value) +
                                  " than slots reserved for it");
    }
    IngSmdCommon_ApidDetailType a;
    std::memset(&a, 0, sizeof a);
    setText(a.name, sizeof a.name, apid.name);
    a.value = apid.value;
    a.pktTrackerStartIndex = static_cast<UInt32>(g.trackers.size());
    a.pktsReceived = static_cast<UInt32>(filled[i].size());
    a.pktsReserved = apid.reserved;
    // Received packets come first, in stream order, then the unfilled slots: 5 reserved and 3
    // received give 3 filled and 2 unfilled trackers.
    g.trackers.insert(g.trackers.end(), filled[i].begin(), filled[i].end());
    g.trackers.insert(g.trackers.end(), apid.reserved - a.pktsReceived, unfilled);
    g.apids.push_back(a);
  }
  g.fitHeader();
  // Has to follow fitHeader, which sets this field to the storage size with the padding included.
  g.header.nextPktPos = static_cast<UInt32>(used);
  return g;
}

}  // namespace rdrbuild

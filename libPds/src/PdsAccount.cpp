/*
 * Keeps running figures per APID and turns them into the totals and APID entries of a construction
 * record. add has to see the packets of an APID in order, since it finds a gap by comparing each
 * sequence count with the one kept from the packet before. fill reads the kept figures and changes
 * none, so it can be called again with the same result.
 */
#include "PdsAccount.h"

#include <algorithm>

#include "CcsdsPacketHeader.h"
#include "PacketGroups.h"
#include "TimeText.h"

namespace pds {

void Account::add(const unsigned char* packet, std::size_t size, std::uint64_t offset,
                  CdsTime groupTime, bool lengthDiscrepancy) {
  const ccsds::PacketHeader h = ccsds::decodePrimary(packet);
  const bool coded = size >= ccsds::TIMED_HEADER_BYTES && ccsds::carriesTimeCode(h);
  const CdsTime code = coded ? readCds(packet + ccsds::PRIMARY_HEADER_BYTES) : 0;
  // A code that names no time is no packet time: the packet has its group's.
  const bool timed =
      coded && TimeText::validTimeCode(cdsDay(code), cdsMillis(code), cdsMicros(code));
  const CdsTime time = timed ? code : groupTime;
  const bool known = apids_.count(apidRank(h.apid)) != 0;
  PerApid& a = apids_[apidRank(h.apid)];
  ApidEntry& e = a.entry;
  if (!known) {
    e.apid = h.apid;
    e.firstOffset = offset;
  } else {
    // A count that stays put (a stuck counter) repeats: no packet is missing there.
    const std::uint32_t step = (h.seqCount - a.lastSeq) & (SEQUENCE_COUNTS - 1);
    // With 16384 counts, a packet counted 1 after one counted 16382 gives a step of 3: the first
    // missing is 16383 and 2 are missed.
    if (step > 1) {
      Gap gap;
      gap.firstMissing = (a.lastSeq + 1) & (SEQUENCE_COUNTS - 1);
      gap.offset = offset;
      gap.missed = (step - 1) & (SEQUENCE_COUNTS - 1);
      gap.preTime = a.lastTime;
      gap.postTime = time;
      e.gaps.push_back(gap);
    }
  }
  a.lastSeq = h.seqCount;
  // Only a packet's own valid time code moves the first and last time; a borrowed group time still
  // serves as the next gap's preTime.
  if (timed) {
    if (!a.timed) e.firstPacket = time;
    e.lastPacket = time;
    a.timed = true;
  }
  a.lastTime = time;
  if (lengthDiscrepancy) e.lengthDiscrepancies.push_back(h.seqCount);
  ++e.packets;
  e.octets += size;
  ++packets_;
  octets_ += size;
}

void Account::fill(Record& r, std::uint32_t scid,
                   const std::map<std::uint32_t, std::vector<std::uint32_t>>& vcids) const {
  r.apids.clear();
  r.packets = 0;
  r.octets = 0;
  r.discontinuities = 0;
  r.lengthDiscrepancies = 0;
  bool first = true;
  for (const auto& kv : apids_) {
    ApidEntry e = kv.second.entry;
    e.scid = scid;
    const auto v = vcids.find(e.apid);
    if (v != vcids.end()) {
      for (std::uint32_t vcid : v->second) e.vcids.push_back({scid, vcid});
    }
    r.packets += e.packets;
    r.octets += e.octets;
    r.discontinuities += static_cast<std::uint32_t>(e.gaps.size());
    r.lengthDiscrepancies += static_cast<std::uint32_t>(e.lengthDiscrepancies.size());
    // An APID without a timed packet has no times to give, so it must not enter the minimum and
    // maximum.
    if (kv.second.timed) {
      r.firstPacket = first ? e.firstPacket : std::min(r.firstPacket, e.firstPacket);
      r.lastPacket = first ? e.lastPacket : std::max(r.lastPacket, e.lastPacket);
      first = false;
    }
    r.apids.push_back(e);
  }
}

}  // namespace pds

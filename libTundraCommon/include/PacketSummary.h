// The per-APID account of a run's packets, in the order they come: how many and how many
// bytes, the time codes of the first and the last packet that carries one, and the continuity
// of the 14-bit sequence count (modulo 16 384). The tool's --summary and the Python module's
// summary() both come from here.
//
// Continuity compares each packet's count with the one before it of the same APID: a step of
// 1 is continuous, a step of 0 a repeat, and any other step k (modulo 16 384) a gap of k - 1
// missing packets. A packet that comes back out of order therefore reads as a gap of nearly
// 16 384; the account says what the counts say, it does not guess.
#ifndef PACKETSUMMARY_H
#define PACKETSUMMARY_H

#include <array>
#include <vector>

#include "CcsdsPacketHeader.h"

class PacketSummary {
 public:
  // A time code as the packet carries it.
  struct TimeCode {
    UInt32 days = 0;
    UInt32 millis = 0;
    UInt32 micros = 0;
  };

  struct Apid {
    UInt32 apid = 0;
    UInt64 packets = 0;
    UInt64 bytes = 0;
    bool timed = false;  // first and last hold time codes
    TimeCode first, last;
    UInt64 gaps = 0;
    UInt64 missing = 0;
    UInt64 repeats = 0;
    UInt32 lastSeqCount = 0;
  };

  // One packet; h is its decoded header. Benchmark: make bench (--summary).
  void add(const ccsds::PacketHeader& h) {
    Apid& a = apids_[h.apid & (APIDS - 1)];
    if (a.packets > 0) {
      const UInt32 step = (h.seqCount - a.lastSeqCount) & (SEQUENCE_COUNTS - 1);
      if (step == 0) {
        ++a.repeats;
      } else if (step != 1) {
        ++a.gaps;
        a.missing += step - 1;
      }
    }
    a.lastSeqCount = h.seqCount;
    ++a.packets;
    a.bytes += ccsds::packetBytes(h);
    if (ccsds::carriesTimeCode(h)) {
      const TimeCode t{h.timeDays, h.timeMillisec, h.timeMicrosec};
      if (!a.timed) a.first = t;
      a.last = t;
      a.timed = true;
    }
  }

  // The account of one APID so far (its apid member is not set): what a packet's header is
  // compared with before add() takes it in.
  const Apid& of(UInt32 apid) const { return apids_[apid & (APIDS - 1)]; }

  // The APIDs seen, in ascending order.
  std::vector<Apid> apids() const {
    std::vector<Apid> seen;
    for (UInt32 i = 0; i < APIDS; ++i) {
      if (apids_[i].packets == 0) continue;
      seen.push_back(apids_[i]);
      seen.back().apid = i;
    }
    return seen;
  }

 private:
  static const UInt32 APIDS = 2048;
  static const UInt32 SEQUENCE_COUNTS = 16384;
  std::array<Apid, APIDS> apids_{};
};

#endif  // PACKETSUMMARY_H

// The index of a run's packet groups and the order a data set writes them in.
//
// Packets travel in groups: a standalone packet, or a first segment with its continuation
// packets up to the last segment. The index keeps one entry per group (where its bytes lie,
// its APID, its first packet's time code and sequence count), never the packets themselves:
// the front end feeds each input's packets in their order, sorts the index, then copies the
// bytes from the inputs.
//
//   pds::GroupIndex index;
//   index.beginInput(0);
//   index.add(packet);   // for every packet of input 0, in its order
//   index.endInput();
//   for (const pds::SetPlan& set : pds::planSets(index, pds::TimeRange()))
//     for (std::uint32_t g : set.order) copy(index.group(g));
//
// Order: by time; at equal times APIDs 826 then 821 (VIIRS engineering, then day-night band)
// then ascending; at equal time and APID in the order of their input, by sequence count. A
// group without a time code of its own (no secondary header, or a code that names no time)
// takes the time of the group of its APID before it in its input; the groups of an APID that
// share a time in one input (those, and a clock that stands) are told apart by the turns of
// their sequence counter since the first of them, so that they keep their input's order and a
// counter come round is no repeat. A group is a duplicate of a copy in another input with the
// same APID, time, turn and first sequence count, or of an equal group of its own input fewer
// than 16 384 packets of its APID earlier (its counter has not come round). Of the copies the
// most complete is kept, then the one without length discrepancies, then the one whose bytes
// hash lowest: a choice by content, counted when copies of one length disagree. Continuation
// packets whose first segment is not in their input are a duplicate when the kept group of
// their APID before them holds their sequence counts, or when another such run has the same
// counts; else they are kept after that group. The same inputs in any order make the same
// plan, up to which of two identical copies is taken.
#ifndef PACKETGROUPS_H
#define PACKETGROUPS_H

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "PdsRecord.h"

namespace pds {

const std::uint32_t SEQUENCE_COUNTS = 16384;

// Where APIDs go among groups of the same time: 826, 821, then ascending.
inline std::uint32_t apidRank(std::uint32_t apid) {
  return apid == 826 ? 0 : apid == 821 ? 1 : apid + 2;
}

// A run of bytes in one source: a packet file, or one granule of an RDR file, as the front end
// numbers them.
struct Piece {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // a group of 65 537 packets of the largest size passes 4 GiB
  std::uint32_t source = 0;
};

// 56 bytes: the index holds one per group, and a run may index hundreds of thousands.
struct Group {
  enum Kind : std::uint8_t {
    COMPLETE,    // standalone, or first segment up to last segment
    INCOMPLETE,  // a first segment whose group did not reach its last segment
    ORPHAN,      // continuation packets whose first segment is not in their input
  };
  // The first packet's time code, or the time it takes (above). An orphan has none: it holds
  // the time of the next group of its APID in its input, which orders it, or 0 when none
  // follows (nextKnown false).
  CdsTime time = 0;
  std::uint64_t content = 0;  // a hash of its bytes, which chooses among unequal copies
  // The group's bytes when they lie in one run, else its first run (first()).
  std::uint64_t firstOffset = 0, firstLength = 0;
  std::uint32_t firstSource = 0;
  std::uint32_t packets = 0;
  // The turns of its APID's sequence counter since the first group of its time in its input
  // (an orphan: the next group's).
  std::uint32_t turn = 0;
  std::uint16_t dataSet = 0;
  std::uint16_t apid = 0;
  std::uint16_t firstSeq = 0;
  std::uint16_t lastSeq = 0;
  // An orphan: the first sequence count of the next group of its APID in its input.
  std::uint16_t nextSeq = 0;
  Kind kind = COMPLETE;
  std::uint8_t flags = 0;  // NEXT_KNOWN, MORE_PIECES, NO_TIME, DISCREPANT
  static const std::uint8_t NEXT_KNOWN = 1;
  static const std::uint8_t MORE_PIECES = 2;  // further runs lie in the index's extra table
  static const std::uint8_t NO_TIME = 4;      // its time code names no time
  static const std::uint8_t DISCREPANT = 8;   // a packet's size disagrees with its tracker

  Piece first() const { return {firstOffset, firstLength, firstSource}; }
  bool nextKnown() const { return (flags & NEXT_KNOWN) != 0; }
  bool morePieces() const { return (flags & MORE_PIECES) != 0; }
  bool noTime() const { return (flags & NO_TIME) != 0; }
  // Whether the group's sequence counts, from its first on, reach s.
  bool holds(std::uint32_t s) const { return ((s - firstSeq) & (SEQUENCE_COUNTS - 1)) < packets; }
};

// One packet as the front end found it.
struct PacketRef {
  static constexpr std::uint32_t WHOLE = 0xFFFFFFFFu;
  const unsigned char* bytes = nullptr;  // at least its 6-byte primary header
  std::uint32_t size = 0;                // the whole packet: CCSDS length + 7
  // How many of the packet's bytes `bytes` holds, which are all the index reads: a table of
  // packet headers holds only its headers, and its groups are then told apart by those alone.
  std::uint32_t held = WHOLE;
  std::uint64_t offset = 0;  // in its source
  std::uint32_t source = 0;
  std::uint16_t dataSet = 0;
  bool lengthDiscrepancy = false;  // its RDR tracker gives another size
};

class GroupIndex {
 public:
  // Groups open in one input never take packets of another; inputs come one after the other,
  // and among equal copies of a group the first given is kept.
  void beginInput();
  // The packet's bytes are read only during the call. Packets of APID 2047 (idle) are the
  // caller's to leave out. Time codes are read from packets of at least 14 bytes that carry
  // one; a standalone or first packet without one, or with one that names no time (a day,
  // millisecond or microsecond out of range), takes the time of the group of its APID before it
  // in the input, 0 when there is none.
  void add(const PacketRef& p);
  void endInput();

  std::uint32_t size() const { return size_; }
  const Group& group(std::uint32_t g) const { return blocks_[g / BLOCK][g % BLOCK]; }
  // Every run of group g's bytes, in order.
  std::vector<Piece> pieces(std::uint32_t g) const;
  // The sequence counts of group g's packets whose size disagrees with their tracker (once
  // their input has ended).
  std::vector<std::uint16_t> lengthDiscrepancies(std::uint32_t g) const;
  // Groups of the data set in the index.
  std::uint16_t dataSets() const { return dataSets_; }

  // The groups of the input given last whose time code names no time, per APID: how many, and
  // where the first lies.
  struct NoTime {
    std::uint64_t groups = 0;
    CdsTime code = 0;
    Piece first;
  };
  const std::map<std::uint16_t, NoTime>& noTime() const { return noTime_; }

 private:
  struct Open {
    std::uint32_t group;
    bool orphan;
  };
  // Where an APID stands in the input. Its run: the groups since the last whose time differs
  // from the one before it, with where each first sequence count was seen last in the run
  // (kept once the run has a second group: most runs have one).
  struct Seen {
    std::uint32_t turn;
    std::uint64_t packet;  // of the APID in the input
  };
  struct ApidState {
    std::uint64_t packets = 0;   // of the APID in the input so far
    bool timeKnown = false;      // a group of the APID has begun in the input
    CdsTime time = 0;            // the run's
    std::uint32_t turn = 0;      // the run's last group's
    std::uint16_t lastSeq = 0;   // the run's last group's first sequence count
    std::uint64_t runStart = 0;  // the packet of the run's first group
    std::uint16_t runStartSeq = 0;
    bool runLong = false;  // the run has more than one group
    std::unordered_map<std::uint16_t, Seen> seen;
  };
  void close(std::uint16_t apid);
  std::uint32_t turnOf(ApidState& a, CdsTime time, std::uint16_t seq, std::uint64_t packet);

  // In blocks, not one array: an array grows by doubling and copying, which would make the
  // index's peak up to three times its size. Benchmark: make bench (mkpds export).
  static const std::size_t BLOCK = 1 << 16;
  Group& at(std::uint32_t g) { return blocks_[g / BLOCK][g % BLOCK]; }
  std::uint32_t append(const Group& group);

  std::vector<std::unique_ptr<Group[]>> blocks_;
  std::uint32_t size_ = 0;
  std::unordered_map<std::uint32_t, std::vector<Piece>> extra_;  // runs after the first
  std::vector<std::pair<std::uint32_t, std::uint16_t>> discrepancies_;
  std::map<std::uint16_t, Open> open_;                           // per APID
  std::map<std::uint16_t, std::vector<std::uint32_t>> waiting_;  // orphans without next group
  std::map<std::uint16_t, ApidState> apids_;                     // per APID in the input
  std::map<std::uint16_t, NoTime> noTime_;                       // per APID in the input
  std::uint16_t dataSets_ = 0;
};

// A range of group times, [from, to) when `to` is given, else from `from` on.
struct TimeRange {
  CdsTime from = 0;
  bool toGiven = false;
  CdsTime to = 0;
  bool holds(CdsTime t) const { return from <= t && (!toGiven || t < to); }
  bool whole() const { return from == 0 && !toGiven; }
};

// What a data set's plan drops and keeps incomplete, per APID.
struct ApidTally {
  std::uint64_t duplicateGroups = 0;
  std::uint64_t duplicatePackets = 0;
  std::uint64_t incomplete = 0;  // groups kept without their first or last segment
  // Groups kept whose copies of the same length disagree in their bytes.
  std::uint64_t unequalCopies = 0;
  std::uint64_t invalidTimeCodes = 0;  // groups kept whose time code names no time
};

struct SetPlan {
  std::uint16_t dataSet = 0;
  std::vector<std::uint32_t> order;            // the groups written, in order
  std::map<std::uint16_t, ApidTally> tallies;  // per APID
};

// The plan of every data set that keeps a group, in data-set order. Groups whose time lies
// outside range are left out; an orphan is judged by the time of the group after it, and one
// without a group after it is kept only when the range is whole.
std::vector<SetPlan> planSets(const GroupIndex& index, const TimeRange& range);

}  // namespace pds

#endif  // PACKETGROUPS_H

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
// then ascending; at equal time and APID by sequence count. A group whose (APID, time, first
// sequence count) equals another's is a duplicate: the most complete one is kept, on a tie
// the first given. Continuation packets whose first segment is not in their input are a
// duplicate when the kept group of their APID before them holds their sequence counts, and
// are kept after it otherwise. The same inputs in any order make the same plan, up to which
// of two identical copies is taken.
#ifndef PACKETGROUPS_H
#define PACKETGROUPS_H

#include <cstdint>
#include <limits>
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

// 48 bytes: the index holds one per group, and a run may index hundreds of thousands.
struct Group {
  enum Kind : std::uint8_t {
    COMPLETE,    // standalone, or first segment up to last segment
    INCOMPLETE,  // a first segment whose group did not reach its last segment
    ORPHAN,      // continuation packets whose first segment is not in their input
  };
  // The first packet's time code. An orphan has none: it holds the time of the next group of
  // its APID in its input, which orders it, or 0 when none follows (nextKnown false).
  CdsTime time = 0;
  Piece first;  // the group's bytes when they lie in one run, else its first run
  std::uint32_t packets = 0;
  std::uint16_t dataSet = 0;
  std::uint16_t apid = 0;
  std::uint16_t firstSeq = 0;
  std::uint16_t lastSeq = 0;
  // An orphan: the first sequence count of the next group of its APID in its input.
  std::uint16_t nextSeq = 0;
  Kind kind = COMPLETE;
  std::uint8_t flags = 0;  // NEXT_KNOWN, MORE_PIECES
  static const std::uint8_t NEXT_KNOWN = 1;
  static const std::uint8_t MORE_PIECES = 2;  // further runs lie in the index's extra table

  bool nextKnown() const { return (flags & NEXT_KNOWN) != 0; }
  bool morePieces() const { return (flags & MORE_PIECES) != 0; }
  // Whether the group's sequence counts, from its first on, reach s.
  bool holds(std::uint32_t s) const { return ((s - firstSeq) & (SEQUENCE_COUNTS - 1)) < packets; }
};

// One packet as the front end found it.
struct PacketRef {
  const unsigned char* bytes = nullptr;  // at least its 6-byte primary header
  std::uint32_t size = 0;                // the whole packet: CCSDS length + 7
  std::uint64_t offset = 0;              // in its source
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
  // one; a standalone or first packet without takes the time of the group of its APID before
  // it in the input.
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

 private:
  struct Open {
    std::uint32_t group;
    bool orphan;
  };
  void close(std::uint16_t apid);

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
  std::map<std::uint16_t, CdsTime> lastTime_;                    // per APID in the input
  std::uint16_t dataSets_ = 0;
};

// A half-open range of group times, [from, to).
struct TimeRange {
  CdsTime from = 0;
  CdsTime to = std::numeric_limits<CdsTime>::max();
  bool holds(CdsTime t) const { return from <= t && t < to; }
};

// What a data set's plan drops and keeps incomplete, per APID.
struct ApidTally {
  std::uint64_t duplicateGroups = 0;
  std::uint64_t duplicatePackets = 0;
  std::uint64_t incomplete = 0;  // groups kept without their first or last segment
};

struct SetPlan {
  std::uint16_t dataSet = 0;
  std::vector<std::uint32_t> order;            // the groups written, in order
  std::map<std::uint16_t, ApidTally> tallies;  // per APID
};

// The plan of every data set that keeps a group, in data-set order. Groups whose time lies
// outside range are left out; an orphan is judged by the time of the group after it.
std::vector<SetPlan> planSets(const GroupIndex& index, const TimeRange& range);

}  // namespace pds

#endif  // PACKETGROUPS_H

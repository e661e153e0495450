// Granules from a stream of real packets: a level-0 file, or what granex -outfile wrote.
//
//   FileSource source(path);
//   const StreamPlan plan = planStream(source, timeService, grid, rules);
//   for (std::size_t k = 0; k < plan.granules.size(); ++k)
//     write(gatherGranule(source, plan, k, timeService, settings, rules));
//
// The stream is a plain concatenation of CCSDS packets of any APIDs, standalone or segmented.
// Each packet is timed by the CDS code of its secondary header; the segments of a group take
// the time of their first segment, so that a group is never split between granules. Granule
// k of the grid covers [base + k * length, base + (k + 1) * length) in IET.
//
// The stream is read twice, never held whole: planning reads it once from start to end and
// keeps, per granule, counts and the byte ranges of the stream that hold its packets; each
// granule is then gathered from its ranges alone. Only the granule being gathered is in
// memory, however long the stream.
#ifndef PACKETSTREAM_H
#define PACKETSTREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ByteSource.h"
#include "CcsdsPacketHeader.h"
#include "InfUtil_TimApi.h"
#include "PacketCursor.h"
#include "RdrBuilder.h"
#include "RdrProducts.h"

namespace rdrpackets {

// What the packets must satisfy beyond being a stream.
struct Rules {
  // Refuse, naming its byte offset and the failed check, a packet whose header the binary
  // reader would refuse: a wrong CCSDS packet type, a time code inside a leap second, no
  // secondary header on a packet that must carry one, a length past the largest packet.
  bool binaryReader = false;
};

struct Grid {
  Int64 base = 0;
  Int64 length = 1;  // microseconds, at least 1

  // The cell holding iet, rounded down before the base too.
  Int64 cellOf(Int64 iet) const;
  Int64 startOf(Int64 cell) const { return base + cell * length; }
};

// The readers accept at most this many APIDs in a granule.
const std::size_t MAX_APIDS = 83;

// A byte range [first, second) of the stream.
typedef std::pair<std::size_t, std::size_t> Range;

// What planning learns of a stream.
struct StreamPlan {
  // The granule of one grid cell that holds packets.
  struct Granule {
    Int64 cell = 0;
    std::size_t packets = 0;
    std::size_t bytes = 0;      // of its packets
    std::vector<UInt32> apids;  // ascending
    std::vector<Range> ranges;  // in stream order; between its packets, only idle ones
  };
  std::vector<Granule> granules;  // in time order
  // Per APID, the time of its first packet that carries one: the time of the packets of the
  // APID before it, which belong to a group whose start is not in the stream.
  std::map<UInt32, Int64> firstTime;
  std::size_t packets = 0;  // filed into granules
  std::size_t idle = 0;     // idle packets (APID 2047), skipped
  std::size_t bytes = 0;    // of the stream
};

// Splits the stream into packets and times them with the time service, which must have its
// leap-second table loaded, and files them on the grid. A packet carries its own time when it
// is standalone or the first segment of a group and has a secondary header. Every other
// packet (a middle or last segment, or one without secondary header) takes the time of the
// latest packet of its APID that carries one; a packet before the first such packet of its
// APID takes that packet's time, as the segments of a group whose start is not in the stream
// then do. Idle packets (APID 2047) are counted and left out.
//
// Throws std::runtime_error naming the byte offset of a packet cut short at the end, a packet
// of another CCSDS version, a time code out of range or inside a skipped second, a packet the
// rules refuse, and an APID none of whose packets carries a time; and for a granule the readers
// could not take: more APIDs than a static header may list (83), or more bytes of packets than
// the trackers' offsets can reach. progress, when given, is called now and then with the
// offset reached.
StreamPlan planStream(ByteSource& source, InfUtil_TimApi& timeService, const Grid& grid,
                      const Rules& rules,
                      const std::function<void(std::size_t)>& progress = nullptr);

struct GranuleSettings {
  std::string satellite;
  rdrprod::Product product;
  Grid grid;
  UInt32 spare = 0;  // unfilled tracker slots per APID beyond the packets received
};

// Granule k of the plan, read from the same source: its grid cell as boundaries, its APIDs in
// ascending order, each APID's packets and the storage in stream order. Throws
// std::runtime_error when the stream no longer holds what planning found there.
rdrbuild::Granule gatherGranule(ByteSource& source, const StreamPlan& plan, std::size_t k,
                                InfUtil_TimApi& timeService, const GranuleSettings& settings,
                                const Rules& rules);

}  // namespace rdrpackets

#endif  // PACKETSTREAM_H

// Granules from a stream of real packets: a level-0 file, or what granex -outfile wrote.
//
//   std::vector<StreamPacket> packets = splitStream(bytes.data(), bytes.size(), timeService);
//   for (const GranulePlan& plan : planGranules(packets, grid))
//     write(layOut(plan, packets, bytes.data(), settings));
//
// The stream is a plain concatenation of CCSDS packets of any APIDs, standalone or segmented.
// Each packet is timed by the CDS code of its secondary header; the segments of a group take
// the time of their first segment, so that a group is never split between granules. Granule
// k of the grid covers [base + k * length, base + (k + 1) * length) in IET.
#ifndef PACKETSTREAM_H
#define PACKETSTREAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "InfUtil_TimApi.h"
#include "RdrBuilder.h"
#include "RdrProducts.h"

namespace rdrpackets {

struct StreamPacket {
  std::size_t offset;  // byte offset in the stream
  std::size_t size;    // CCSDS length + 7
  UInt32 apid;
  UInt32 seqCount;
  Int64 obsTime;  // IET
};

// Splits the stream into its packets and times them with the time service, which must have
// its leap-second table loaded. A packet carries its own time when it is standalone or the
// first segment of a group and has a secondary header. Every other packet (a middle or last
// segment, or one without secondary header) takes the time of the latest packet of its APID
// that carries one; a packet before the first such packet of its APID takes that packet's
// time, as the segments of a group whose start is not in the stream then do. Throws
// std::runtime_error naming the byte offset of a packet cut short at the end, a packet of
// another CCSDS version, a time code out of range or inside a skipped second, and an APID
// none of whose packets carries a time.
std::vector<StreamPacket> splitStream(const std::uint8_t* data, std::size_t size,
                                      InfUtil_TimApi& timeService);

struct Grid {
  Int64 base = 0;
  Int64 length = 1;  // microseconds, at least 1

  Int64 cellOf(Int64 iet) const;
  Int64 startOf(Int64 cell) const { return base + cell * length; }
};

// The packets of one cell of the grid, by their index in the stream, in stream order.
struct GranulePlan {
  Int64 cell;
  std::vector<std::size_t> packets;
};

// The cells that hold packets, in time order. Throws std::runtime_error for a cell whose
// granule the readers could not take: more APIDs than a static header may list (83), or more
// bytes of packets than the trackers' offsets can reach.
std::vector<GranulePlan> planGranules(const std::vector<StreamPacket>& packets, const Grid& grid);

// The readers accept at most this many APIDs in a granule.
const std::size_t MAX_APIDS = 83;

struct GranuleSettings {
  std::string satellite;
  rdrprod::Product product;
  Grid grid;
  UInt32 spare = 0;  // unfilled tracker slots per APID beyond the packets received
};

// The granule of one plan: its grid cell as boundaries, its APIDs in ascending order.
rdrbuild::Granule layOut(const GranulePlan& plan, const std::vector<StreamPacket>& packets,
                         const std::uint8_t* data, const GranuleSettings& settings);

}  // namespace rdrpackets

#endif  // PACKETSTREAM_H

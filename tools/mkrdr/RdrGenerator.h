// Realistic synthetic granules of the CrIS, ATMS and VIIRS science (and diagnostic) RDRs.
//
// A granule is built scan by scan in the order the instrument sends its packets, so the packet
// storage interleaves the APIDs as a real granule does, while the tracker list groups the slots
// by APID in ascending APID order. What each instrument sends per scan:
//
//   CrIS   scan 8 s, 4 per granule (31.997 s). 30 earth-scene, 2 deep-space and 2 internal
//          calibration fields of regard, each one packet per FOV (9) and band (LW, MW, SW):
//          APIDs 1315-1341 (earth scene), 1342-1368 (deep space), 1369-1395 (calibration);
//          1289 once per scan, 1290 once per granule. 83 APIDs; 3,677 packets when full.
//   ATMS   scan 8/3 s, 12 per granule (31.997 s). 104 science packets (528, 62 B) and one
//          temperature packet (530, 48 B) per scan; calibration (515, 444 B) and health
//          (531, 162 B) every third scan. 4 APIDs; 1,268 packets when full.
//   VIIRS  scan 85.35/48 s, 48 per granule (85.35 s). Per scan and band one segmented group:
//          a first packet of 180 B (sequence flags 1, secondary header) followed by middle
//          packets (flags 0) and a last one (flags 2), both without secondary header and of
//          270 to 6,662 B; 17 packets for M bands and day/night band, 33 for I bands, 24 for
//          calibration (825); engineering (826) is one standalone 9,318-B packet per scan.
//          28 APIDs; 26,256 packets when full.
//
// The CrIS packet sizes are assumptions (no measurement is at hand); the other sizes follow
// observed granules. No description of the diagnostic RDRs is at hand either: a diagnostic
// granule reuses its instrument's science layout under the type "DIAGNOSTIC".
//
// Every value drawn at random (payload bytes, VIIRS segment sizes, first sequence counts,
// lost packets) comes from the seed, the instrument, the kind and the granule number, so a
// granule does not change when other granules are added to the same file.
#ifndef RDRGENERATOR_H
#define RDRGENERATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "RdrBuilder.h"
#include "RdrProducts.h"

namespace rdrgen {

enum class Instrument { CRIS, ATMS, VIIRS };

struct GranuleShape {
  Instrument instrument = Instrument::CRIS;
  bool diagnostic = false;
  int scans = 0;  // scans per granule; 0 for a full granule
  // Reserve one spare tracker slot per APID beyond the packets sent, left at offset
  // PKT_NOT_RECEIVED as in operational files; false reserves exactly the packets received,
  // as direct-readout files do.
  bool spareSlots = true;
  int dropPercent = 0;  // share of packets lost on the way; their slots stay reserved
  std::string satellite = "J01";
};

// 2023-01-01T00:00:00Z as IET (37 leap seconds counted since 1958).
const Int64 DEFAULT_START_IET = 2051222437000000LL;
// Packet time codes are derived with 37 leap seconds, which holds from 2017-01-01 on.
const Int64 EARLIEST_START_IET = 1861920037000000LL;

// The first IET that a packet's time code cannot hold: its day count has 16 bits, and day
// 65535 (2137-06-06) ends at 2137-06-07T00:00:00Z.
const Int64 TIME_CODE_END_IET = 5662310437000000LL;

// Throws std::invalid_argument when `count` back-to-back granules of the product from
// firstStartIet would reach TIME_CODE_END_IET: their packets' time codes would wrap to day 0
// while the static headers and trackers kept the real times.
void requireTimeCodes(Instrument instrument, bool diagnostic, int count, Int64 firstStartIet);

// Granule number `index` of a sequence of back-to-back granules starting at firstStartIet.
rdrbuild::Granule makeGranule(const GranuleShape& shape, int index, std::uint64_t seed,
                              Int64 firstStartIet = DEFAULT_START_IET);

// "CRIS-SCIENCE-RDR" and its kin, as known to rdrprod::productNamed.
std::string productName(Instrument instrument, bool diagnostic);
// "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_" and its kin.
std::string granulePathPrefix(Instrument instrument, bool diagnostic);
int fullScans(Instrument instrument);
Int64 granuleLengthMicros(Instrument instrument);
std::string sensorName(Instrument instrument);

// The packets in tracker-list order, concatenated: what a full dump of the granule holds.
std::vector<std::uint8_t> packetsInTrackerOrder(const rdrbuild::Granule& granule);

// Forms of damage a generated file can carry, for trying error paths.
enum class Damage {
  NONE,
  EMPTY,       // the dataset has no elements
  MISSING,     // the dataset is not written: a gap in the numbering
  BAD_HEADER,  // the static header declares 84 APIDs
  BAD_OFFSET,  // the last filled tracker points past the end of the storage
  TRUNCATED,   // the dataset ends in the middle of its last packet
  BAD_PACKET   // the first stored packet has CCSDS version 1
};

// Parses "empty", "missing", "bad-header", "bad-offset", "truncated", "bad-packet"; throws
// std::invalid_argument for anything else.
Damage parseDamage(const std::string& name);

// The stored bytes of the granule with the damage applied (empty for EMPTY and MISSING). The
// granule is taken by value: one moved in is not copied again.
std::vector<std::uint8_t> damagedBytes(rdrbuild::Granule granule, Damage damage,
                                       bool bigEndian = true);

}  // namespace rdrgen

#endif  // RDRGENERATOR_H

#include "RdrPacketReader.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "generated/backflip_libOrcaCommon.h"

namespace {

const Int32 HEADER_BYTES =
    RdrPacketReader::PRIMARY_HEADER_SIZE + RdrPacketReader::SECONDARY_HEADER_SIZE;
const Int32 PREFETCH_DISTANCE = 16;
const Int32 PREFETCH_BATCH = 16;
const Int64 INT32_LIMIT = std::numeric_limits<Int32>::max();
// The static header and the longest APID list it may declare (83 entries): every byte the
// checks of the tables read. The trackers are only located, never read.
const std::size_t CHECKED_TABLE_BYTES =
    sizeof(IngSmdCommon_RdrStaticHeaderType) + 83 * sizeof(IngSmdCommon_ApidDetailType);

// Throws unless the table of count records of recordSize bytes at offset ends inside the data.
void requireInside(const char* table, Int64 offset, Int64 count, Int64 recordSize,
                   Int32 rdrDataSize) {
  const Int64 end = offset + count * recordSize;  // every term is below 2^32: no overflow
  if (end <= rdrDataSize) return;
  std::ostringstream msg;
  msg << table << " of " << count << " entries at offset " << offset << " needs " << end
      << " bytes, granule has " << rdrDataSize;
  throw std::range_error(msg.str());
}

// Throws when a table begins inside the one before it. The tables are reversed in place one
// after the other, so overlapping tables would garble each other: an APID list changed by the
// reversal of the trackers, packets dumped with tracker bytes reversed in them.
void requireAfter(const char* table, Int64 offset, const char* previous, Int64 previousEnd) {
  if (offset >= previousEnd) return;
  std::ostringstream msg;
  msg << table << " at offset " << offset << " begins inside the " << previous << ", which ends at "
      << previousEnd;
  throw std::range_error(msg.str());
}

// Asks the memory system for the packet headers of trackers first to last - 1, those that
// lie inside the data.
void prefetchHeaders(const IngSmdCommon_PktTrackerType* trackers, Int32 first, Int32 last,
                     const unsigned char* data, Int32 dataSize, Int64 storageOffset) {
  for (Int32 i = first; i < last; ++i) {
    const Int64 position = storageOffset + trackers[i].offset;
    if (position >= 0 && position < dataSize) __builtin_prefetch(data + position);
  }
}

}  // namespace

void RdrPacketReader::rangeCheck(UInt32 val, UInt32 lowerBound, UInt32 upperBound,
                                 const std::string& valName) {
  if (lowerBound <= val && val <= upperBound) return;
  std::ostringstream msg;
  msg << valName << " = " << static_cast<Int32>(val) << ", inclusive range = " << lowerBound
      << " to " << upperBound;
  throw std::range_error(msg.str());
}

void RdrPacketReader::validateRdrStaticHeader(const IngSmdCommon_RdrStaticHeaderType& h) {
  rangeCheck(h.numAPIDs, 0, 83, "num APIDs");
  rangeCheck(h.apidListOffset, 72, 72, "APID list offset");
  rangeCheck(h.pktTrackerOffset, h.apidListOffset, 4294967295u, "packet tracker offset");
  rangeCheck(h.apStorageOffset, h.pktTrackerOffset, 4294967295u, "AP storage offset");
}

void RdrPacketReader::validateHeader(const PacketHeader& h) {
  // Middle (0) and last (2) segments of a group have no secondary header: bytes 6 to 13 are
  // payload there, so their flag and time code say nothing.
  const bool hasTimeCode = h.seqFlags == 1 || h.seqFlags == 3;
  rangeCheck(h.versionNumber, 0, 0, "version number");
  rangeCheck(h.apidType, 0, 0, "APID type");
  if (hasTimeCode) rangeCheck(h.shFlag, 1, 1, "SH flag");
  rangeCheck(h.apid, 0, 2047, "APID");
  rangeCheck(h.seqFlags, 0, 3, "sequence flags");
  rangeCheck(h.seqCount, 0, 16383, "sequence count");
  rangeCheck(h.length, 0, 65507, "length");
  if (hasTimeCode) {
    rangeCheck(h.timeDays, 0, 65535, "timestamp (days)");
    rangeCheck(h.timeMillisec, 0, 86399999, "timestamp (milliseconds)");
    rangeCheck(h.timeMicrosec, 0, 999, "timestamp (microseconds)");
  }
}

Int32 RdrPacketReader::checkedDataSize(Int64 size) {
  if (size < 0 || size > INT32_LIMIT) {
    std::ostringstream msg;
    msg << "granule size of " << size << " bytes is outside the readable range 0 to "
        << INT32_LIMIT;
    throw std::range_error(msg.str());
  }
  return static_cast<Int32>(size);
}

RdrPacketReader::GranuleTables RdrPacketReader::prepareTables(unsigned char* rdrData,
                                                              Int32 rdrDataSize, bool doBackflip) {
  // The checked tables as stored, for the other byte order's check should these fail: a copy
  // of a few KB, where reading the granule again would cost its whole size.
  alignas(8) unsigned char stored[CHECKED_TABLE_BYTES];
  const std::size_t kept =
      std::min(CHECKED_TABLE_BYTES, static_cast<std::size_t>(std::max<Int32>(rdrDataSize, 0)));
  std::memcpy(stored, rdrData, kept);
  try {
    return checkTables(rdrData, rdrDataSize, doBackflip, true);
  } catch (const std::range_error& e) {
    bool otherOrderPasses = false;
    try {
      checkTables(stored, rdrDataSize, !doBackflip, false);
      otherOrderPasses = true;
    } catch (const std::range_error&) {
    }
    throw RefusedTables(e.what(), otherOrderPasses);
  }
}

RdrPacketReader::GranuleTables RdrPacketReader::checkTables(unsigned char* rdrData,
                                                            Int32 rdrDataSize, bool doBackflip,
                                                            bool withTrackers) {
  if (rdrDataSize < Int32(sizeof(IngSmdCommon_RdrStaticHeaderType))) {
    std::ostringstream msg;
    msg << "static header needs " << sizeof(IngSmdCommon_RdrStaticHeaderType)
        << " bytes, granule has " << rdrDataSize;
    throw std::range_error(msg.str());
  }
  GranuleTables t;
  t.rdrData = rdrData;
  t.rdrDataSize = rdrDataSize;
  t.rdrStaticHeader = reinterpret_cast<IngSmdCommon_RdrStaticHeaderType*>(rdrData);
  IngSmdCommon_RdrStaticHeaderType& header = *t.rdrStaticHeader;
  if (doBackflip) backflip(header);
  validateRdrStaticHeader(header);

  requireInside("APID list", header.apidListOffset, header.numAPIDs,
                sizeof(IngSmdCommon_ApidDetailType), rdrDataSize);
  const Int64 apidListEnd = Int64(header.apidListOffset) +
                            Int64(header.numAPIDs) * Int64(sizeof(IngSmdCommon_ApidDetailType));
  requireAfter("packet tracker list", header.pktTrackerOffset, "APID list", apidListEnd);
  t.apidDetails = reinterpret_cast<IngSmdCommon_ApidDetailType*>(rdrData + header.apidListOffset);
  t.numApidDetails = static_cast<Int32>(header.numAPIDs);
  Int64 trackers = 0;
  for (Int32 i = 0; i < t.numApidDetails; ++i) {
    if (doBackflip) backflip(t.apidDetails[i]);
    trackers += t.apidDetails[i].pktsReserved;  // at most 83 terms below 2^32: no overflow
  }
  if (trackers > INT32_LIMIT) {
    std::ostringstream msg;
    msg << "packet tracker list: the APID list reserves " << trackers
        << " slots, more than the limit of " << INT32_LIMIT;
    throw std::range_error(msg.str());
  }
  requireInside("packet tracker list", header.pktTrackerOffset, trackers,
                sizeof(IngSmdCommon_PktTrackerType), rdrDataSize);
  requireAfter(
      "AP storage", header.apStorageOffset, "packet tracker list",
      Int64(header.pktTrackerOffset) + trackers * Int64(sizeof(IngSmdCommon_PktTrackerType)));
  t.numPacketTrackers = static_cast<Int32>(trackers);
  if (!withTrackers) return t;
  t.packetTrackers =
      reinterpret_cast<IngSmdCommon_PktTrackerType*>(rdrData + header.pktTrackerOffset);
  if (doBackflip) {
    for (Int32 i = 0; i < t.numPacketTrackers; ++i) backflip(t.packetTrackers[i]);
  }
  return t;
}

void RdrPacketReader::restoreTables(const GranuleTables& t) {
  for (Int32 i = 0; i < t.numPacketTrackers; ++i) backflip(t.packetTrackers[i]);
  for (Int32 i = 0; i < t.numApidDetails; ++i) backflip(t.apidDetails[i]);
  if (t.rdrStaticHeader != nullptr) backflip(*t.rdrStaticHeader);
}

unsigned char* RdrPacketReader::nextPacket(const GranuleTables& t, Int32& curPacketTrackerIdx,
                                           const std::string* checkedInput, PacketHeader& header,
                                           IngSmdCommon_PktTrackerType& packetTracker,
                                           std::string& closingReason) {
  if (curPacketTrackerIdx >= t.numPacketTrackers) return nullptr;
  const Int32 firstExamined = curPacketTrackerIdx;
  while (t.packetTrackers[curPacketTrackerIdx].offset == PKT_NOT_RECEIVED) {
    if (++curPacketTrackerIdx == t.numPacketTrackers) return nullptr;
  }
  packetTracker = t.packetTrackers[curPacketTrackerIdx];

  // 64-bit, so that a huge storage offset plus a tracker offset cannot wrap back into range.
  const Int64 position = Int64(t.rdrStaticHeader->apStorageOffset) + packetTracker.offset;
  if (position < 0 || position >= t.rdrDataSize) {
    throw std::range_error("Encountered packet tracker: specified packet offset is out of range");
  }
  if (position + HEADER_BYTES > t.rdrDataSize) {
    throw std::range_error("Encountered truncated header: not enough bytes left in packets buffer");
  }
  unsigned char* packet = t.rdrData + position;
  // Trackers list packets APID by APID while storage holds them in arrival order, so each
  // header lies far from the one before, on a page of its own. Asked for one at a time, each
  // such fetch holds up the cursor until its page is found; asked for a batch at once, the
  // page lookups and fetches overlap. So each time the cursor enters a new batch of
  // trackers, it asks for the headers of the batch a little way ahead.
  const Int32 batchStart = curPacketTrackerIdx & ~(PREFETCH_BATCH - 1);
  if (batchStart >= firstExamined) {
    const Int32 first = batchStart == 0 ? 0 : batchStart + PREFETCH_DISTANCE;
    const Int32 last =
        std::min(batchStart + PREFETCH_DISTANCE + PREFETCH_BATCH, t.numPacketTrackers);
    prefetchHeaders(t.packetTrackers, first, last, t.rdrData, t.rdrDataSize,
                    t.rdrStaticHeader->apStorageOffset);
  }
  header = bytesToHeader(packet);

  if (checkedInput != nullptr) {
    try {
      validateHeader(header);
    } catch (const std::exception& e) {
      closingReason = std::string("Encountered invalid header: ") + e.what();
      // One write, so that the lines of runs sharing standard error stay together.
      std::cerr << closingReason + "\nClosing packet stream\n   input: " + *checkedInput + "\n"
                << std::flush;
      return nullptr;
    }
  }

  const Int64 packetSize = Int64(header.length) + PRIMARY_HEADER_SIZE + 1;
  if (position + packetSize > t.rdrDataSize) {
    std::ostringstream msg;
    msg << "Encountered truncated packet: packet of " << packetSize << " bytes at position "
        << position << " runs past the end of packets buffer (" << t.rdrDataSize << " bytes)";
    throw std::range_error(msg.str());
  }
  ++curPacketTrackerIdx;
  return packet;
}

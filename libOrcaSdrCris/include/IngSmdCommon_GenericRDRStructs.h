// The three record types of a Common RDR structure, laid out exactly as stored so that they
// can be used in place inside a loaded granule:
//
//   offset 0                 static header (72 bytes)
//   apidListOffset (72)      numAPIDs APID entries (32 bytes each)
//   pktTrackerOffset         one tracker per reserved slot (24 bytes each); the list length is
//                            the sum of pktsReserved over the APID list
//   apStorageOffset          the CCSDS packets, each found at apStorageOffset + tracker offset
//
// Numeric fields are stored big-endian; character fields are NUL-padded and carry no
// guaranteed terminator. The records are packed: a damaged granule may place its tracker list
// at any byte, and a packed record can be read in place wherever it lies.
#ifndef INGSMDCOMMON_GENERICRDRSTRUCTS_H
#define INGSMDCOMMON_GENERICRDRSTRUCTS_H

#include <cstddef>

#include "Ing_TypeDefs.h"

typedef char SatelliteType[4];
typedef char SensorType[16];
typedef char RdrType[16];
typedef char ApidShortnameType[16];

// Tracker offset of a reserved slot that holds no packet.
const Int32 PKT_NOT_RECEIVED = -1;

#pragma pack(push, 1)

struct IngSmdCommon_RdrStaticHeaderType {
  SatelliteType satellite;
  SensorType sensor;
  RdrType typeID;
  UInt32 numAPIDs;
  UInt32 apidListOffset;
  UInt32 pktTrackerOffset;
  UInt32 apStorageOffset;
  UInt32 nextPktPos;    // carried and printed; the readers do not use it
  Int64 startBoundary;  // IET
  Int64 endBoundary;    // IET
};

struct IngSmdCommon_ApidDetailType {
  ApidShortnameType name;
  UInt32 value;
  UInt32 pktTrackerStartIndex;
  UInt32 pktsReserved;
  UInt32 pktsReceived;
};

struct IngSmdCommon_PktTrackerType {
  Int64 obsTime;  // IET
  Int32 sequenceNumber;
  Int32 size;
  Int32 offset;  // relative to apStorageOffset, or PKT_NOT_RECEIVED
  Int32 fillPercent;
};

#pragma pack(pop)

static_assert(sizeof(IngSmdCommon_RdrStaticHeaderType) == 72, "static header is 72 bytes");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, sensor) == 4, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, typeID) == 20, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, numAPIDs) == 36, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, apidListOffset) == 40, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, pktTrackerOffset) == 44, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, apStorageOffset) == 48, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, nextPktPos) == 52, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, startBoundary) == 56, "layout");
static_assert(offsetof(IngSmdCommon_RdrStaticHeaderType, endBoundary) == 64, "layout");

static_assert(sizeof(IngSmdCommon_ApidDetailType) == 32, "APID entry is 32 bytes");
static_assert(offsetof(IngSmdCommon_ApidDetailType, value) == 16, "layout");
static_assert(offsetof(IngSmdCommon_ApidDetailType, pktTrackerStartIndex) == 20, "layout");
static_assert(offsetof(IngSmdCommon_ApidDetailType, pktsReserved) == 24, "layout");
static_assert(offsetof(IngSmdCommon_ApidDetailType, pktsReceived) == 28, "layout");

static_assert(sizeof(IngSmdCommon_PktTrackerType) == 24, "tracker is 24 bytes");
static_assert(offsetof(IngSmdCommon_PktTrackerType, sequenceNumber) == 8, "layout");
static_assert(offsetof(IngSmdCommon_PktTrackerType, size) == 12, "layout");
static_assert(offsetof(IngSmdCommon_PktTrackerType, offset) == 16, "layout");
static_assert(offsetof(IngSmdCommon_PktTrackerType, fillPercent) == 20, "layout");

#endif  // INGSMDCOMMON_GENERICRDRSTRUCTS_H

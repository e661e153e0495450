// In-place byte-order reversal of the scalars and records of a Common RDR structure.
// Every overload is its own inverse. Character fields are visited but never change.
// The records are packed, so their numeric fields are reversed through an aligned copy.
#ifndef BACKFLIP_LIBORCACOMMON_H
#define BACKFLIP_LIBORCACOMMON_H

#include <cstddef>

#include "IngSmdCommon_GenericRDRStructs.h"

template <typename T>
inline void _backflip_simple(T& value) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
    unsigned char tmp = bytes[i];
    bytes[i] = bytes[sizeof(T) - 1 - i];
    bytes[sizeof(T) - 1 - i] = tmp;
  }
}

inline void backflip(Int32& value) { _backflip_simple(value); }
inline void backflip(UInt32& value) { _backflip_simple(value); }
inline void backflip(Int64& value) { _backflip_simple(value); }
inline void backflip(char&) {}

template <typename T, std::size_t N>
inline void _backflip_array(T* first) {
  for (std::size_t i = 0; i < N; ++i) backflip(first[i]);
}

inline void backflip(char (&value)[4]) { _backflip_array<char, 4>(value); }
inline void backflip(char (&value)[16]) { _backflip_array<char, 16>(value); }

// Reverses one field of a packed record (a reference to it cannot be formed).
#define BACKFLIP_FIELD(field) \
  do {                        \
    auto copy_ = (field);     \
    backflip(copy_);          \
    (field) = copy_;          \
  } while (0)

inline void backflip(IngSmdCommon_RdrStaticHeaderType& h) {
  backflip(h.satellite);
  backflip(h.sensor);
  backflip(h.typeID);
  BACKFLIP_FIELD(h.numAPIDs);
  BACKFLIP_FIELD(h.apidListOffset);
  BACKFLIP_FIELD(h.pktTrackerOffset);
  BACKFLIP_FIELD(h.apStorageOffset);
  BACKFLIP_FIELD(h.nextPktPos);
  BACKFLIP_FIELD(h.startBoundary);
  BACKFLIP_FIELD(h.endBoundary);
}

inline void backflip(IngSmdCommon_ApidDetailType& a) {
  backflip(a.name);
  BACKFLIP_FIELD(a.value);
  BACKFLIP_FIELD(a.pktTrackerStartIndex);
  BACKFLIP_FIELD(a.pktsReserved);
  BACKFLIP_FIELD(a.pktsReceived);
}

inline void backflip(IngSmdCommon_PktTrackerType& t) {
  BACKFLIP_FIELD(t.obsTime);
  BACKFLIP_FIELD(t.sequenceNumber);
  BACKFLIP_FIELD(t.size);
  BACKFLIP_FIELD(t.offset);
  BACKFLIP_FIELD(t.fillPercent);
}

#undef BACKFLIP_FIELD

#endif  // BACKFLIP_LIBORCACOMMON_H

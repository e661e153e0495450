// The CCSDS day-segmented time code (CDS) with the epoch 1958-01-01: a 16-bit day segment, a
// 32-bit millisecond-of-day segment and a 16-bit microsecond-of-millisecond segment, without a
// preamble field.
//
// A code travels as the UInt64 ll, whose eight bytes in memory are the code's bytes in order:
//
//   uc[0..1] days since 1958-01-01
//   uc[2..5] milliseconds of the day, up to 86 400 999 inside an inserted leap second
//   uc[6..7] microseconds within the millisecond, 0 to 999
//
// Each segment is stored most significant byte first whatever the host, so the numeric value
// of ll depends on the host's byte order: codes are stored, compared for equality and ordered
// as whole values, never read as numbers.
#ifndef INFUTIL_TIMCDS_H
#define INFUTIL_TIMCDS_H

#include "Typedefs.h"

union InfUtil_TimCDS {
  UInt64 ll;
  unsigned char uc[8];

  // Status of makeCds for a time the segments cannot hold.
  static constexpr Int32 CDS_OUT_OF_RANGE = -1300;

  unsigned short getDays() const;
  unsigned int getMillis() const;
  unsigned short getMicros() const;
  // Each setter writes its own segment and leaves the other bytes as they are.
  void setDays(unsigned short days);
  void setMillis(unsigned int millis);
  void setMicros(unsigned short micros);

  /**
   * Builds a code from a day count and the microseconds of that day.
   * @return 0, or CDS_OUT_OF_RANGE (-1300) when the day count exceeds 65 535 or the
   *   milliseconds of the day exceed 32 bits; *outCds is then unchanged
   */
  static Int32 makeCds(unsigned int inDay, UInt64 inMsec, UInt64* outCds);
  // Splits a code into its day count and the microseconds of the day (milliseconds x 1 000
  // + microseconds). The segments are not validated. Returns 0.
  static Int32 parseCds(UInt64 inCds, unsigned int* outDay, UInt64* outMsec);
  // Prints "days millis micros day=.. milli=.. micro=.." to standard output, and an error
  // line when the microsecond segment is above 999. Returns 0.
  static Int32 displayCds(UInt64 inCds);
};

static_assert(sizeof(InfUtil_TimCDS) == 8, "a CDS code is eight bytes");

#endif  // INFUTIL_TIMCDS_H

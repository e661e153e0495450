// The CDS time code: its segments, built and split, and printed.
#include "InfUtil_TimCds.h"

#include <iostream>
#include <limits>

// Segments are stored high byte first whatever the host's byte order: bytes 1 and 2 read as 258.
unsigned short InfUtil_TimCDS::getDays() const {
  return static_cast<unsigned short>(uc[0] << 8 | uc[1]);
}

unsigned int InfUtil_TimCDS::getMillis() const {
  return static_cast<unsigned int>(uc[2]) << 24 | static_cast<unsigned int>(uc[3]) << 16 |
         static_cast<unsigned int>(uc[4]) << 8 | static_cast<unsigned int>(uc[5]);
}

unsigned short InfUtil_TimCDS::getMicros() const {
  return static_cast<unsigned short>(uc[6] << 8 | uc[7]);
}

void InfUtil_TimCDS::setDays(unsigned short days) {
  uc[0] = static_cast<unsigned char>(days >> 8);
  uc[1] = static_cast<unsigned char>(days);
}

void InfUtil_TimCDS::setMillis(unsigned int millis) {
  uc[2] = static_cast<unsigned char>(millis >> 24);
  uc[3] = static_cast<unsigned char>(millis >> 16);
  uc[4] = static_cast<unsigned char>(millis >> 8);
  uc[5] = static_cast<unsigned char>(millis);
}

// Stores all 16 bits without a range test; makeCds keeps the value within 0 - 999 by passing a
// remainder.
void InfUtil_TimCDS::setMicros(unsigned short micros) {
  uc[6] = static_cast<unsigned char>(micros >> 8);
  uc[7] = static_cast<unsigned char>(micros);
}

// inMsec counts microseconds: 86 400 999 999 splits into 86 400 999 milliseconds and 999
// microseconds. The length of a day is not tested, so a time inside an inserted leap second still
// gets a code. On refusal *outCds is left unwritten.
Int32 InfUtil_TimCDS::makeCds(unsigned int inDay, UInt64 inMsec, UInt64* outCds) {
  // Cut to the segments' widths, a day count or a millisecond count would name another time
  // (day 65 536 would read as 1958-01-01), so such times have no code.
  const UInt64 millis = inMsec / 1000;
  if (inDay > std::numeric_limits<unsigned short>::max() ||
      millis > std::numeric_limits<unsigned int>::max()) {
    return CDS_OUT_OF_RANGE;
  }
  InfUtil_TimCDS code;
  code.ll = 0;
  code.setDays(static_cast<unsigned short>(inDay));
  code.setMillis(static_cast<unsigned int>(millis));
  code.setMicros(static_cast<unsigned short>(inMsec % 1000));
  *outCds = code.ll;
  return 0;
}

// Tests no range and returns 0 for any code. A microsecond segment above 999 carries into the
// total: 5 ms and 1200 us give 6200. The milliseconds are widened before the multiplication, which
// in 32 bits would wrap from 4 294 968 ms on, about 72 minutes into a day.
Int32 InfUtil_TimCDS::parseCds(UInt64 inCds, unsigned int* outDay, UInt64* outMsec) {
  InfUtil_TimCDS code;
  code.ll = inCds;
  *outDay = code.getDays();
  *outMsec = static_cast<UInt64>(code.getMillis()) * 1000 + code.getMicros();
  return 0;
}

Int32 InfUtil_TimCDS::displayCds(UInt64 inCds) {
  InfUtil_TimCDS code;
  code.ll = inCds;
  const unsigned short days = code.getDays();
  const unsigned int millis = code.getMillis();
  const unsigned short micros = code.getMicros();
  std::cout << days << ' ' << millis << ' ' << micros << " day=" << days << " milli=" << millis
            << " micro=" << micros << std::endl;
  // The segment is 16 bits wide and can hold up to 65 535; a larger value than 999 is only
  // reported in print, and the status stays 0.
  if (micros > 999) {
    std::cout << "     Error, Microsecond is out of 0 - 999 range :" << micros << std::endl;
  }
  return 0;
}

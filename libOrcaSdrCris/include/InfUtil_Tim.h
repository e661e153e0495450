// The records and constants of the IET time scale.
//
// An IET is an Int64 count of microseconds since 1958-01-01 00:00:00 that counts every elapsed
// second, inserted leap seconds included. In time names "mill" means milliseconds and "msec"
// (or "Msec") microseconds.
#ifndef INFUTIL_TIM_H
#define INFUTIL_TIM_H

#include "Typedefs.h"

constexpr Int64 MSECPERMILLI = 1000LL;
constexpr Int64 MSECPERSEC = 1000000LL;
constexpr Int64 MSECPERMIN = 60000000LL;
constexpr Int64 MSECPERHOUR = 3600000000LL;
constexpr Int64 MSECPERDAY = 86400000000LL;
constexpr Int64 NANOPERSEC = 1000000000LL;

// Leap-free microseconds from 1958-01-01 to the Unix epoch 1970-01-01 (4 383 days).
constexpr Int64 DIFF_IET = 378691200000000LL;
// The largest IET the calendar conversions accept (65 744 days and 32 999 999 microseconds).
constexpr Int64 MAX_IET_TIME = 5680281632999999LL;

// Broken-down calendar time ("GDT" in the time service's messages).
struct InfUtil_TimGdtStruct {
  Int32 year;    // four digits
  Int32 month;   // 1 to 12
  Int32 day;     // 1 to 31
  Int32 hour;    // 0 to 23
  Int32 min;     // 0 to 59
  Int32 sec;     // 0 to 59; 60 only during an inserted leap second
  Int32 mill;    // milliseconds within the second
  Int32 msec;    // microseconds within the millisecond
  Int32 wkday;   // 1 = Monday to 7 = Sunday; written by iet2Gdt, read by nothing
  Int32 numday;  // leap-free days since 1958-01-01; written by iet2Gdt, read by nothing
};

// One entry of the leap-second table.
struct InfUtil_LeapStruct {
  Int32 year;
  Int32 month;
  Int32 day;
  Int64 iet;   // IET of 00:00:00 of the entry's date, this entry's offset included
  Int32 leap;  // offset in microseconds from that midnight on; 0 for every year up to 1971
};

// One entry of the table of time error texts; a code of 0 ends the table.
struct InfUtil_TimError {
  Int32 errNo;
  char errmsg[256];
};

#endif  // INFUTIL_TIM_H

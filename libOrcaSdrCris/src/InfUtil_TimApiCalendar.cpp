// Leap-free calendar arithmetic and the conversions between IET and calendar time.
#include <limits>

#include "InfUtil_TimApi.h"

namespace {

typedef InfUtil_TimException TE;

// Leap days in 1958 to inYear, counted wide so that any Int32 year is safe. Exact from 1957 on.
Int64 leapDaysThrough(Int64 inYear) {
  Int64 correction = 0;
  if (inYear > 2000) {
    const Int64 centuries = (inYear - 2000) / 100;
    correction = (centuries / 4) * 3 + centuries % 4;  // century years after 2000 not leap
  }
  return inYear / 4 - 489 - correction;  // 489 = 1956 / 4: leap years before 1958
}

}  // namespace

char InfUtil_TimApi::myMonthStr[13][13] = {"xxx", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int InfUtil_TimApi::myDayInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

Int32 InfUtil_TimApi::adjustLeapDay(Int32 inYear) {
  myDayInMonth[2] = 28;
  if ((inYear % 4 == 0 && inYear % 100 != 0) || inYear % 400 == 0) {
    myDayInMonth[2] = 29;
    return 1;
  }
  return 0;
}

Int32 InfUtil_TimApi::calcLeapDays(Int32 inYear) {
  return static_cast<Int32>(leapDaysThrough(inYear));
}

Int32 InfUtil_TimApi::monthLength(Int32 inYear, Int32 inMonth) {
  if (inMonth < 1 || inMonth > 12) return 0;
  if (inMonth != 2) return myDayInMonth[inMonth];
  return (inYear % 4 == 0 && inYear % 100 != 0) || inYear % 400 == 0 ? 29 : 28;
}

void InfUtil_TimApi::calcIet(const InfUtil_TimGdtStruct* inGdt, Int64* outIet) {
  Int64 days = static_cast<Int64>(inGdt->year) * 365 - 714670;  // 714 670 = 1958 * 365
  adjustLeapDay(inGdt->year);
  // Months past December have no length of their own; the loop stops at the table's end.
  for (Int32 m = 1; m < inGdt->month && m <= 12; ++m) days += myDayInMonth[m];
  days += static_cast<Int64>(inGdt->day) - 1;
  days += leapDaysThrough(static_cast<Int64>(inGdt->year) - 1);

  // Every product and sum is held at the ends of the Int64 range: callers pass records with
  // fields far beyond a calendar's, and a held value still compares as too late or too early.
  Int64 t = mulClamped(days, MSECPERDAY);
  t = addClamped(t, static_cast<Int64>(inGdt->hour) * MSECPERHOUR);
  t = addClamped(t, static_cast<Int64>(inGdt->min) * MSECPERMIN);
  t = addClamped(t, static_cast<Int64>(inGdt->sec) * MSECPERSEC);
  t = addClamped(t, static_cast<Int64>(inGdt->mill) * MSECPERMILLI);
  t = addClamped(t, inGdt->msec);
  *outIet = t;
}

Int32 InfUtil_TimApi::iet2Gdt(Int64 inIet, InfUtil_TimGdtStruct* outGdt) {
  InfUtil_TimMutexMtLock guard(mutex_);
  if (!myInit) throw InfUtil_TimException("iet2Gdt method called before ietInit", TE::ERR_NOINIT);
  if (inIet > MAX_IET_TIME) {
    throw InfUtil_TimException(TE::MAX_IET_VALUE_EXCEEDED_MSG, TE::MAX_IET_VALUE_EXCEEDED);
  }

  // A leap second moved back one minute lands in second 0 of the day's last minute, where the
  // previous offset still applies; 60 is added to its second at the end.
  const Int32 isExact = isExactLeapSecond(inIet);
  Int64 t = isExact == 1 ? subClamped(inIet, MSECPERMIN) : inIet;
  t = subClamped(t, getIetLeapSecond(t, 1));

  const Int64 numDays = t / MSECPERDAY;
  Int64 rest = t - numDays * MSECPERDAY;
  outGdt->wkday = static_cast<Int32>((numDays + 2) % 7 + 1);  // 1958-01-01 was a Wednesday
  outGdt->numday = static_cast<Int32>(numDays);

  // Estimate the year from whole 365-day years, then correct for the leap days the estimate
  // counted in a different year.
  const Int64 leapDays = leapDaysThrough(numDays / 365 + 1957);
  Int64 d = numDays - leapDays;
  const Int64 n = d / 365;
  outGdt->year = static_cast<Int32>(n + 1958);
  const Int64 leapDays2 = leapDaysThrough(static_cast<Int64>(outGdt->year) - 1);
  if (leapDays2 != leapDays) d += leapDays - leapDays2;
  d -= n * 365;

  adjustLeapDay(outGdt->year);
  Int32 month = 0;
  for (Int32 m = 1; m <= 12; ++m) {
    if (d + 1 <= myDayInMonth[m]) {
      month = m;
      break;
    }
    d -= myDayInMonth[m];
  }
  if (month == 0) return TE::ERR_MONTHCALC;
  outGdt->month = month;
  outGdt->day = static_cast<Int32>(d + 1);

  outGdt->hour = static_cast<Int32>(rest / MSECPERHOUR);
  rest -= outGdt->hour * MSECPERHOUR;
  outGdt->min = static_cast<Int32>(rest / MSECPERMIN);
  rest -= outGdt->min * MSECPERMIN;
  outGdt->sec = static_cast<Int32>(rest / MSECPERSEC);
  rest -= outGdt->sec * MSECPERSEC;
  if (isExact == 1) outGdt->sec += 60;
  outGdt->mill = static_cast<Int32>(rest / MSECPERMILLI);
  outGdt->msec = static_cast<Int32>(rest - outGdt->mill * MSECPERMILLI);
  return 0;
}

Int32 InfUtil_TimApi::gdt2Iet(const InfUtil_TimGdtStruct* inGdt, Int64* outIet) {
  InfUtil_TimMutexMtLock guard(mutex_);
  if (!myInit) throw InfUtil_TimException("gdt2Iet method called before ietInit", TE::ERR_NOINIT);

  if (inGdt->year <= 1957) {
    throw InfUtil_TimException("Time GDT to IET Error: Year is before 1958.", TE::ERR_BADYEAR);
  }
  if (inGdt->month < 1 || inGdt->month > 12) {
    throw InfUtil_TimException("Time GDT to IET Error: Month is beyond maximum.", TE::ERR_BADMONTH);
  }
  adjustLeapDay(inGdt->year);
  if (inGdt->day < 1 || inGdt->day > myDayInMonth[inGdt->month]) {
    throw InfUtil_TimException("Time GDT to IET Error: Day is beyond maximum.", TE::ERR_BADDAY);
  }
  if (inGdt->hour < 0 || inGdt->hour > 23) {
    throw InfUtil_TimException("Time GDT to IET Error: Hour is beyond maximum.", TE::ERR_BADHOUR);
  }
  if (inGdt->min < 0 || inGdt->min > 59) {
    throw InfUtil_TimException("Time GDT to IET Error: Minute is beyond maximum.", TE::ERR_BADMIN);
  }
  if (inGdt->sec < 0 || inGdt->sec > 60) {
    throw InfUtil_TimException("Time GDT to IET Error: Second is beyond maximum.", TE::ERR_BADSEC);
  }
  if (inGdt->mill < 0 || inGdt->mill > 1000) {
    throw InfUtil_TimException("Time GDT to IET Error: Milliseconds are more than a second.",
                               TE::ERR_BADMSEC);
  }
  if (inGdt->msec < 0 || inGdt->msec > 1000000) {
    throw InfUtil_TimException("Time GDT to IET Error: Microseconds are more than a second.",
                               TE::ERR_BADMSEC);
  }

  calcIet(inGdt, outIet);
  // A skipped 23:59:59 would otherwise read as the valid time one second later.
  if (isNegativeLeapSecond(inGdt)) {
    throw InfUtil_TimException("GDT Value is invalid, negative leap second.", TE::ERR_BADSEC);
  }

  // For second 60 calcIet gave the next midnight; the offset one second earlier is that of
  // the day the leap second ends, which puts the result at the start of the leap second.
  const bool secondSixty = inGdt->sec > 59;
  const Int32 leap = getIetLeapSecond(secondSixty ? *outIet - MSECPERSEC : *outIet, 0);
  *outIet = addClamped(*outIet, leap);
  if (secondSixty && isExactLeapSecond(*outIet) == 0) {
    throw InfUtil_TimException("Time GDT to IET Error: Second is beyond 60.", TE::ERR_BADSEC);
  }
  return 0;
}

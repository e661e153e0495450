// Arbitrary calendar fields, IETs and CDS codes through the calendar and CDS conversions, on the
// project's leap-second table. gdt2Iet refuses exactly the records with a field out of range
// (naming the first) and second 60 outside a leap second; what it accepts converts back to the
// same fields. Every IET from 0 to MAX_IET_TIME has calendar fields in range, and up to the end
// of day 65 535 a CDS code of the same time; both convert back to it, except in the ten-second
// step of 1972. A CDS code converts to an IET whose code is the code itself, or the same
// instant spelt as a leap second.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "InfUtil_TimCds.h"
#include "TimProbe.h"

namespace {

typedef InfUtil_TimException TE;

std::vector<InfUtil_LeapStruct> table;

std::string show(const InfUtil_TimGdtStruct& g) {
  char text[160];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%d.%d", g.year, g.month, g.day, g.hour, g.min,
                g.sec, g.mill, g.msec);
  return text;
}

bool sameFields(const InfUtil_TimGdtStruct& a, const InfUtil_TimGdtStruct& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.min == b.min && a.sec == b.sec && a.mill == b.mill && a.msec == b.msec;
}

// Days in a month of the Gregorian calendar.
Int32 monthLength(Int32 year, Int32 month) {
  static const Int32 days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leapYear ? 29 : days[month];
}

// The code gdt2Iet must throw for the first field out of range, or 0 when all are in range.
int firstBadField(const InfUtil_TimGdtStruct& g) {
  if (g.year <= 1957) return TE::ERR_BADYEAR;
  if (g.month < 1 || g.month > 12) return TE::ERR_BADMONTH;
  if (g.day < 1 || g.day > monthLength(g.year, g.month)) return TE::ERR_BADDAY;
  if (g.hour < 0 || g.hour > 23) return TE::ERR_BADHOUR;
  if (g.min < 0 || g.min > 59) return TE::ERR_BADMIN;
  if (g.sec < 0 || g.sec > 60) return TE::ERR_BADSEC;
  if (g.mill < 0 || g.mill > 1000 || g.msec < 0 || g.msec > 1000000) return TE::ERR_BADMSEC;
  return 0;
}

void checkIet(Int64 t);

std::string showCds(UInt64 code) {
  InfUtil_TimCDS c;
  c.ll = code;
  return "CDS " + std::to_string(c.getDays()) + "/" + std::to_string(c.getMillis()) + "/" +
         std::to_string(c.getMicros());
}

// Leap-free microseconds from 1958 that a code names: a leap second's code (milliseconds from
// 86 400 000) names the same instant as the first second of the next day.
Int64 instantOf(UInt64 code) {
  unsigned int days = 0;
  UInt64 micros = 0;
  InfUtil_TimCDS::parseCds(code, &days, &micros);
  return static_cast<Int64>(days) * MSECPERDAY + static_cast<Int64>(micros);
}

// IET -> CDS -> IET for an IET with calendar fields g.
void checkCds(Int64 t, const InfUtil_TimGdtStruct& g) {
  InfUtil_TimApi& api = TimApiProbe::api();
  const UInt64 untouched = 0x0123456789ABCDEFULL;
  UInt64 code = untouched;
  const Int32 status = api.iet2Cds(t, &code);
  if (g.numday > 65535) {  // 2137-06-07 on: the day segment cannot hold it
    FUZZ_CHECK(status == InfUtil_TimCDS::CDS_OUT_OF_RANGE && code == untouched,
               "iet2Cds(" + std::to_string(t) + ") after day 65535 gave " + showCds(code));
    return;
  }
  FUZZ_CHECK(status == 0, "iet2Cds(" + std::to_string(t) + ") returned " + std::to_string(status));
  InfUtil_TimCDS c;
  c.ll = code;
  const Int64 millis = ((g.hour * 60 + g.min) * 60 + g.sec) * 1000LL + g.mill;
  FUZZ_CHECK(c.getDays() == g.numday && c.getMillis() == millis && c.getMicros() == g.msec,
             std::to_string(t) + " -> " + show(g) + " -> " + showCds(code));
  Int64 back = -1;
  try {
    api.cds2Iet(code, &back);
  } catch (const TE& e) {
    FUZZ_CHECK(false, showCds(code) + " refused: " + e.getErrorString());
  }
  FUZZ_CHECK(back == t + timprobe::stepWindow(table, t, false),
             std::to_string(t) + " -> " + showCds(code) + " -> " + std::to_string(back));
}

// CDS -> IET -> CDS for any code.
void checkCode(UInt64 code) {
  InfUtil_TimApi& api = TimApiProbe::api();
  Int64 t = -1;
  try {
    FUZZ_CHECK(api.cds2Iet(code, &t) == 0, "cds2Iet status");
  } catch (const TE& e) {
    // The project's table skips no second.
    FUZZ_CHECK(false, showCds(code) + " refused: " + e.getErrorString());
  }
  FUZZ_CHECK(t >= 0, showCds(code) + " gives IET " + std::to_string(t));
  if (t > MAX_IET_TIME) return;
  checkIet(t);
  UInt64 again = 0;
  if (api.iet2Cds(t, &again) != 0) return;  // after day 65 535
  InfUtil_TimCDS c;
  c.ll = code;
  if (c.getMicros() > 999) return;  // not a code iet2Cds writes: another spelling
  // The same code, or the same instant as a leap second (where the table inserts one, or the
  // first second of the table); a leap second's code where none is inserted names the next
  // day's first second.
  InfUtil_TimCDS a;
  a.ll = again;
  FUZZ_CHECK(again == code || (instantOf(again) == instantOf(code) &&
                               (a.getMillis() >= 86400000u || c.getMillis() >= 86400000u)),
             showCds(code) + " -> " + std::to_string(t) + " -> " + showCds(again));
}

// IET -> calendar -> IET, and the calendar fields in range.
void checkIet(Int64 t) {
  InfUtil_TimApi& api = TimApiProbe::api();
  InfUtil_TimGdtStruct g = {};
  if (t > MAX_IET_TIME) {
    int code = 0;
    try {
      api.iet2Gdt(t, &g);
    } catch (const TE& e) {
      code = e.getErrorCode();
    }
    FUZZ_CHECK(code == TE::MAX_IET_VALUE_EXCEEDED, "IET past the maximum: " + std::to_string(t));
    return;
  }
  const Int32 status = api.iet2Gdt(t, &g);
  if (t < 0) return;  // not refused, and not meant to give a calendar time
  FUZZ_CHECK(status == 0, "iet2Gdt(" + std::to_string(t) + ") returned " + std::to_string(status));
  FUZZ_CHECK(firstBadField(g) == 0 && g.mill <= 999 && g.msec <= 999,
             "fields out of range for " + std::to_string(t) + ": " + show(g));
  FUZZ_CHECK((g.sec == 60) == (TimApiProbe::isExactLeapSecond(t) == 1),
             "second 60 outside a leap second: " + show(g));
  Int64 back = -1;
  try {
    api.gdt2Iet(&g, &back);
  } catch (const TE& e) {
    FUZZ_CHECK(false, show(g) + " from " + std::to_string(t) + " refused: " + e.getErrorString());
  }
  FUZZ_CHECK(back == t + timprobe::stepWindow(table, t, false),
             std::to_string(t) + " -> " + show(g) + " -> " + std::to_string(back));
  checkCds(t, g);
}

// calendar -> IET -> calendar.
void checkGdt(const InfUtil_TimGdtStruct& in) {
  InfUtil_TimApi& api = TimApiProbe::api();
  const int bad = firstBadField(in);
  Int64 t = -1;
  int code = 0;
  try {
    api.gdt2Iet(&in, &t);
  } catch (const TE& e) {
    code = e.getErrorCode();
  }
  if (bad != 0 || code != 0) {
    // Second 60 passes the field tests and is refused only where no leap second is inserted.
    const bool notALeapSecond = bad == 0 && in.sec == 60 && code == TE::ERR_BADSEC;
    FUZZ_CHECK(code == bad || notALeapSecond, show(in) + " refused with " + std::to_string(code) +
                                                  ", expected " + std::to_string(bad));
    return;
  }
  FUZZ_CHECK(t >= 0, show(in) + " gives IET " + std::to_string(t));
  if (t > MAX_IET_TIME) return;  // no upper bound on the year here; iet2Gdt refuses it
  checkIet(t);
  InfUtil_TimGdtStruct out = {};
  api.iet2Gdt(t, &out);
  if (in.mill > 999 || in.msec > 999) return;  // carried into the next second: another spelling
  // The only other spelling of one instant: a leap second shown as second 60 of the day
  // before, where the first entry of the table opens the scale.
  FUZZ_CHECK(sameFields(in, out) ||
                 (out.sec == 60 && TimApiProbe::calcIet(in) == TimApiProbe::calcIet(out)),
             show(in) + " -> " + std::to_string(t) + " -> " + show(out));
}

Int32 field(FuzzedDataProvider& in, Int32 low, Int32 high) {
  // Mostly near the valid range, sometimes anything.
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<Int32>(low - 2, high + 2)
                          : in.ConsumeIntegral<Int32>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TimApiProbe::api().ietInit(GRANEX_LEAP_FILE);
  table = TimApiProbe::table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: {
        InfUtil_TimGdtStruct g;
        g.year = field(in, 1958, 2138);
        g.month = field(in, 1, 12);
        g.day = field(in, 1, 31);
        g.hour = field(in, 0, 23);
        g.min = field(in, 0, 59);
        g.sec = field(in, 0, 60);
        g.mill = field(in, 0, 1000);
        g.msec = field(in, 0, 1000000);
        g.wkday = in.ConsumeIntegral<Int32>();
        g.numday = in.ConsumeIntegral<Int32>();
        checkGdt(g);
        break;
      }
      case 1:
        checkIet(in.ConsumeIntegralInRange<Int64>(-1, MAX_IET_TIME + 1));
        break;
      case 2:
        checkIet(in.ConsumeIntegral<Int64>());
        break;
      case 3: {
        // Mostly codes with segments in range, a leap second's milliseconds included.
        InfUtil_TimCDS code;
        code.setDays(in.ConsumeIntegral<unsigned short>());
        code.setMillis(in.ConsumeIntegralInRange<unsigned int>(0, 86401000));
        code.setMicros(in.ConsumeIntegralInRange<unsigned short>(0, 1000));
        checkCode(code.ll);
        break;
      }
      default:
        checkCode(in.ConsumeIntegral<UInt64>());
        break;
    }
  }
  return 0;
}

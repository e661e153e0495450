// Helpers shared by the time-service tests: the time error as a value, a way into the
// service's private arithmetic and lookups, and an independent Gregorian calendar.
#ifndef INFUTIL_TIMTESTSUPPORT_H
#define INFUTIL_TIMTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "InfUtil_TimApi.h"

namespace timtest {

typedef InfUtil_TimException TE;

struct Thrown {
  int code;
  std::string text;
};

// The code and text of the InfUtil_TimException that f throws; a test failure and {0, ""}
// when it throws nothing or something else.
template <class F>
Thrown thrownBy(F&& f) {
  try {
    f();
  } catch (const InfUtil_TimException& e) {
    return {e.getErrorCode(), e.getErrorString()};
  } catch (...) {
    ADD_FAILURE() << "threw an exception of another type";
    return {0, ""};
  }
  ADD_FAILURE() << "threw nothing";
  return {0, ""};
}

// IETs of the three-entry table used by most cases.
constexpr Int64 kIet1961 = 94694400000000LL;
constexpr Int64 kIet1972Jan = 441763210000000LL;
constexpr Int64 kIet1972Jul = 457488011000000LL;

// One line in the layout of the published TAI-UTC table.
inline std::string line(int year, const std::string& month, int day, const std::string& leap) {
  return " " + std::to_string(year) + " " + month + "  " + std::to_string(day) +
         " =JD 2441317.5  TAI-UTC=  " + leap + "       S + (MJD - 41317.) X 0.0      S\n";
}

const std::string kThreeEntries =
    line(1961, "JAN", 1, "1.4228180") + line(1972, "JAN", 1, "10.0") + line(1972, "JUL", 1, "11.0");

// A CDS code from its three segments.
inline UInt64 cds(unsigned short days, unsigned int millis, unsigned short micros) {
  InfUtil_TimCDS code;
  code.ll = 0;
  code.setDays(days);
  code.setMillis(millis);
  code.setMicros(micros);
  return code.ll;
}

// What f writes to standard output.
template <class F>
std::string stdoutOf(F&& f) {
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

inline InfUtil_TimGdtStruct gdt(Int32 year, Int32 month, Int32 day, Int32 hour = 0, Int32 min = 0,
                                Int32 sec = 0, Int32 mill = 0, Int32 msec = 0) {
  return InfUtil_TimGdtStruct{year, month, day, hour, min, sec, mill, msec, 0, 0};
}

// Days from 1958-01-01 to a proleptic Gregorian date and back, by 400-year era arithmetic
// that shares nothing with the service's own.
inline Int64 daysSince1958(Int64 y, Int64 m, Int64 d) {
  auto fromCivil = [](Int64 yy, Int64 mm, Int64 dd) {
    yy -= mm <= 2;
    const Int64 era = (yy >= 0 ? yy : yy - 399) / 400;
    const Int64 yoe = yy - era * 400;
    const Int64 doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const Int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
  };
  return fromCivil(y, m, d) - fromCivil(1958, 1, 1);
}

struct Date {
  Int32 year, month, day;
};

inline Date dateOf(Int64 daysAfter1958) {
  const Int64 z = daysAfter1958 - daysSince1958(0, 3, 1);  // days since 0000-03-01
  const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
  const Int64 doe = z - era * 146097;
  const Int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const Int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Int64 mp = (5 * doy + 2) / 153;
  const Int64 d = doy - (153 * mp + 2) / 5 + 1;
  const Int64 m = mp < 10 ? mp + 3 : mp - 9;
  const Int64 y = yoe + era * 400 + (m <= 2);
  return Date{static_cast<Int32>(y), static_cast<Int32>(m), static_cast<Int32>(d)};
}

}  // namespace timtest

// The tests' way into the private members of the time service.
struct TimApiProbe {
  typedef InfUtil_TimApi Api;
  static Api& api() { return *Api::getInstance(); }
  static Int32 adjustLeapDay(Int32 year) { return Api::adjustLeapDay(year); }
  static int februaryLength() { return Api::myDayInMonth[2]; }
  static Int32 calcLeapDays(Int32 year) { return Api::calcLeapDays(year); }
  static Int64 calcIet(InfUtil_TimGdtStruct g) {
    Int64 out = 0;
    Api::calcIet(&g, &out);
    return out;
  }
  static Int32 getIetLeapSecond(Int64 iet, int withLeap) {
    return api().getIetLeapSecond(iet, withLeap);
  }
  static Int32 isExactLeapSecond(Int64 iet) { return api().isExactLeapSecond(iet); }
  static Int32 getLeapSecond(Int32 y, Int32 m, Int32 d) { return api().getLeapSecond(y, m, d); }
  static Int32 nleap() { return api().myNleap; }
  static Int32 entryCount() { return api().myLeapCount; }
  static InfUtil_LeapStruct entry(int i) { return api().myLeapList[i]; }
  static void displayLeap() { api().displayLeap(); }
  static void displayGdt(const char* prompt, const InfUtil_TimGdtStruct& g) {
    api().displayGdt(prompt, &g);
  }
  static bool isNegativeLeapSecond(const InfUtil_TimGdtStruct& g) {
    return api().isNegativeLeapSecond(&g);
  }
  static bool isNegativeLeapSecondCDS(UInt64 code) {
    return api().isNegativeLeapSecondCDS(static_cast<Int64>(code));
  }
  // The skipped seconds recorded so far; null sets count as -1.
  static long negativeLeapRecords() {
    return api().myGDTNegativeLeaps ? static_cast<long>(api().myGDTNegativeLeaps->size()) : -1;
  }
  static long negativeLeapCodes() {
    return api().myCDSNegativeLeaps ? static_cast<long>(api().myCDSNegativeLeaps->size()) : -1;
  }
  static Int8* nextField(Int8* buffer, Int8 delin, Int8* outSub) {
    return api().nextField(buffer, delin, outSub);
  }
  // The tokens of text as (type, text) pairs; numbers are shown by their value.
  static std::vector<std::pair<int, std::string>> tokens(const char* text, const char* seps) {
    std::vector<std::pair<int, std::string>> out;
    for (Api::TokenStruct t = api().getNextToken(text, seps); t.type != Api::EOS;
         t = api().getNextToken(seps)) {
      std::string shown = t.type == Api::INT     ? std::to_string(t.val.i)
                          : t.type == Api::FLOAT ? std::to_string(t.val.f)
                                                 : std::string(t.val.s);
      out.emplace_back(t.type, shown);
    }
    return out;
  }
};

#endif  // INFUTIL_TIMTESTSUPPORT_H

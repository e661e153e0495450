// The diagnostic displays: the leap-second table, one calendar record, and the current time
// beside the local time.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimTestSupport.h"
#include "TestSupport.h"

namespace {

using timtest::stdoutOf;

const char* const BANNER =
    "\n==================================================== PRINT INFO\n"
    "        (Remember Greenwich Mean time is 7 hours ahead of MST\n";

InfUtil_TimApi& api() { return *InfUtil_TimApi::getInstance(); }

TEST(TimDisplay, LeapTable) {
  testsupport::TempDir dir;
  ASSERT_EQ(api().ietInit(dir.write("leap.dat", timtest::kThreeEntries).c_str()), 0);
  // Iet already includes the offset, and both are in microseconds: 1972-07-01 is day 5295, and
  // 5295 * 86400000000 + 11000000 = 457488011000000.
  EXPECT_EQ(stdoutOf([] { TimApiProbe::displayLeap(); }),
            "\n========================LeapSecondTable========================\n"
            "=== Year[00]=1961 Month=01 Day=01 Iet=0094694400000000 Leap=0\n"
            "=== Year[01]=1972 Month=01 Day=01 Iet=0441763210000000 Leap=10000000\n"
            "=== Year[02]=1972 Month=07 Day=01 Iet=0457488011000000 Leap=11000000\n"
            "========================LeapSecondTable========================\n\n");

  // A refused empty reload lists nothing, rather than the previous table's leftovers.
  EXPECT_THROW(api().ietInit(dir.write("empty.dat", "\n").c_str()), InfUtil_TimException);
  EXPECT_EQ(stdoutOf([] { TimApiProbe::displayLeap(); }),
            "\n========================LeapSecondTable========================\n"
            "========================LeapSecondTable========================\n\n");
  // The lock was given back.
  InfUtil_TimGdtStruct g;
  // Time 0 must convert even though the refused reload left no entries to list.
  EXPECT_EQ(api().iet2Gdt(0, &g), 0);
}

TEST(TimDisplay, CalendarRecord) {
  // The values run from year down to microsecond, then weekday and day number. The display puts
  // month and day before the year and leaves out the day number, 5294.
  const InfUtil_TimGdtStruct g = {1972, 6, 30, 23, 59, 60, 500, 250, 5, 5294};
  EXPECT_EQ(stdoutOf([&] { TimApiProbe::displayGdt("leap", g); }),
            "leap GDT: (M:6 D:30 Y:1972 H:23 Min:59 S:60 Mil:500 Ms:250 Wkday:5)\n");
}

// Sets TZ for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // A later setenv may invalidate the pointer that getenv returns, so the text is copied before
    // TZ changes. hadOld_ keeps apart the case in which TZ was not set at all.
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // A TZ that was not set has to be removed again, because an unset variable selects the
    // system's own zone and an empty value does not.
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

struct Fields {
  int month, day, year, hour, min, sec;
};

// The report rebuilt from its own local and GDT lines; every other line follows from them.
std::string expectedReport(const Fields& l, const Fields& g, int mill, int msec) {
  char text[1024];
  // The hour difference counts hours from the start of the month, which carries it across
  // midnight. The fraction joins both parts: 12 ms and 5 us print as .012005.
  std::snprintf(text, sizeof(text),
                "%sLocaltime:  M:%d D:%d Y:%d H:%d M:%d S:%d\n"
                "      GDT:  M:%d D:%d Y:%d H:%d M:%d S:%d Ml:%d Ms:%d\n"
                "             ----   --   --   --   --   --\n"
                "     Diff: Y:  %d  M:%d  D:%d  H:%d  M:%d  S:%d\n\n"
                "HOUR DIFFERENCE=%d should be 7\n"
                "      UTC:  :%04d-%02d-%02d %02d:%02d:%02d.%06dZ\n"
                "=================================================end PRINT INFO\n\n",
                BANNER, l.month, l.day, l.year, l.hour, l.min, l.sec, g.month, g.day, g.year,
                g.hour, g.min, g.sec, mill, msec, g.year - l.year, g.month - l.month, g.day - l.day,
                g.hour - l.hour, g.min - l.min, g.sec - l.sec,
                (g.day * 24 + g.hour) - (l.day * 24 + l.hour), g.year, g.month, g.day, g.hour,
                g.min, g.sec, mill * 1000 + msec);
  return text;
}

TEST(TimDisplay, PrintInfoComparesWithTheLocalTime) {
  ASSERT_EQ(api().ietInit(GRANEX_LEAP_FILE), 0);
  const struct {
    const char* zone;
    // POSIX zone strings count hours west of Greenwich, so JST-9 lies 9 hours ahead and is
    // negative here. The words "should be 7" in the report are fixed text and appear for every
    // zone.
    int hoursBehind;
  } zones[] = {{"MST7", 7}, {"UTC0", 0}, {"JST-9", -9}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.zone);
    ScopedTimeZone tz(z.zone);
    // The report reads the clock twice; a second that turns between the readings is tried
    // again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const Int64 before = api().ietNow();
      const std::string out = stdoutOf([] { api().printInfo(); });
      const Int64 after = api().ietNow();

      Fields l{}, g{};
      int mill = -1, msec = -1;
      const std::string::size_type at = out.find("Localtime:");
      ASSERT_NE(at, std::string::npos) << out;
      ASSERT_EQ(std::sscanf(out.c_str() + at,
                            "Localtime:  M:%d D:%d Y:%d H:%d M:%d S:%d\n"
                            "      GDT:  M:%d D:%d Y:%d H:%d M:%d S:%d Ml:%d Ms:%d",
                            &l.month, &l.day, &l.year, &l.hour, &l.min, &l.sec, &g.month, &g.day,
                            &g.year, &g.hour, &g.min, &g.sec, &mill, &msec),
                14)
          << out;
      // White space in a sscanf format matches any amount of it, so the parse cannot check the
      // layout. Rebuilding the report from the parsed numbers and comparing it whole does.
      ASSERT_EQ(out, expectedReport(l, g, mill, msec));

      // The GDT line is the time of the call.
      char utc[32];
      std::snprintf(utc, sizeof(utc), "%04d-%02d-%02d %02d:%02d:%02d.%06dZ", g.year, g.month, g.day,
                    g.hour, g.min, g.sec, mill * 1000 + msec);
      Int64 shown = 0;
      ASSERT_EQ(api().string2Iet(utc, &shown), 0);
      // The readings before and after the call bracket the time shown; equality is allowed because
      // two of them may fall in the same microsecond.
      EXPECT_LE(before, shown);
      EXPECT_LE(shown, after);

      // The zones differ from UTC by whole hours, so unequal seconds mean that the clock moved on
      // between the two readings.
      if (g.sec != l.sec) continue;
      // The sum restarts with each month: the 1st at 3 h against the 31st at 20 h gives 27 - 764 =
      // -737. Within a month it holds, as 360 - 353 = 7 for the 15th at 0 h against the 14th at 17
      // h.
      if (g.month == l.month) {
        EXPECT_EQ((g.day * 24 + g.hour) - (l.day * 24 + l.hour), z.hoursBehind);
      }
      EXPECT_EQ(g.min, l.min);
      break;
    }
  }
}

}  // namespace

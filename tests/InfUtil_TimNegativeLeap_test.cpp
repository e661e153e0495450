// Skipped (negative) leap seconds. Every test loads the fixture first, so whichever runs first
// in the process builds the skipped seconds from it; the tests hold in any order.
//
// The fixture: 2017-01-01 37 s, 2021-01-01 36 s, 2022-07-01 35 s, 2137-07-01 34 s, so the
// seconds 23:59:59 of 2020-12-31, 2022-06-30 and 2137-06-30 never happen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimTestSupport.h"
#include "TestSupport.h"

namespace {

using timtest::cds;
using timtest::gdt;
using timtest::TE;
using timtest::thrownBy;

// Both the calendar and the code refusals are compared with this exact text as well as with
// ERR_BADSEC, so rewording the message in the service fails both tests.
const std::string SKIPPED_TEXT = "GDT Value is invalid, negative leap second.";
// Day numbers count from 1958-01-01 as day 0: 2021-01-01 is 63 * 365 + 16 leap days = 23011, so
// the day before it is 23010.
constexpr unsigned short DAY_2020_12_31 = 23010;
constexpr unsigned short DAY_2022_06_30 = 23556;

class TimNegativeLeapTest : public testing::Test {
 protected:
  // Reloading before each test puts the fixture's table back after a test that loaded another one,
  // so entry(1) is the 2021 entry again. A failed load ends the test before its body runs.
  void SetUp() override { ASSERT_EQ(api().ietInit(GRANEX_NEGATIVE_LEAP_FILE), 0); }

  static InfUtil_TimApi& api() { return *InfUtil_TimApi::getInstance(); }
  // IET of 2021-01-01 00:00:00, which follows 2020-12-31 23:59:58.999999.
  static Int64 iet2021() { return TimApiProbe::entry(1).iet; }

  // The converted value is dropped, since the error is what matters here. A conversion that
  // succeeds makes thrownBy record a test failure and return code 0, so the callers' comparisons
  // fail too.
  static timtest::Thrown gdtFailure(const InfUtil_TimGdtStruct& g) {
    return thrownBy([&] {
      Int64 iet = 0;
      api().gdt2Iet(&g, &iet);
    });
  }
  static timtest::Thrown cdsFailure(UInt64 code) {
    return thrownBy([&] {
      Int64 iet = 0;
      api().cds2Iet(code, &iet);
    });
  }
  // EXPECT is needed because ASSERT returns without a value, which a function returning a string
  // cannot do. The 32 bytes hold the 27 characters of a full time with its final Z, and the
  // terminator.
  static std::string shown(Int64 iet) {
    char text[32] = "";
    EXPECT_EQ(api().iet2String(iet, text, 1), 0);
    return text;
  }
};

TEST_F(TimNegativeLeapTest, RecordsEverySkippedSecond) {
  // The last one lies after day 65 535: it has a calendar form but no code.
  EXPECT_EQ(TimApiProbe::negativeLeapRecords(), 3);
  EXPECT_EQ(TimApiProbe::negativeLeapCodes(), 2);
  // The three skipped seconds are asked for with fractions of 0, 999 999 and 1 000, which shows
  // that the lookup works on whole seconds.
  EXPECT_TRUE(TimApiProbe::isNegativeLeapSecond(gdt(2020, 12, 31, 23, 59, 59)));
  EXPECT_TRUE(TimApiProbe::isNegativeLeapSecond(gdt(2022, 6, 30, 23, 59, 59, 999, 999)));
  EXPECT_TRUE(TimApiProbe::isNegativeLeapSecond(gdt(2137, 6, 30, 23, 59, 59, 1)));
  EXPECT_FALSE(TimApiProbe::isNegativeLeapSecond(gdt(2020, 12, 31, 23, 59, 58, 999, 999)));
  // The 2017 entry is the first of the table: there is no earlier count for it to fall below, so
  // the second before it is an ordinary one.
  EXPECT_FALSE(TimApiProbe::isNegativeLeapSecond(gdt(2016, 12, 31, 23, 59, 59)));
  // Millisecond 86399123 is 23:59:59.123, inside the skipped second. The next check ends at
  // 86398999 ms and 999 us, one microsecond before that second would begin.
  EXPECT_TRUE(TimApiProbe::isNegativeLeapSecondCDS(cds(DAY_2022_06_30, 86399123, 456)));
  EXPECT_FALSE(TimApiProbe::isNegativeLeapSecondCDS(cds(DAY_2022_06_30, 86398999, 999)));
}

TEST_F(TimNegativeLeapTest, TheScaleStepsOverTheSkippedSecond) {
  // IET runs on without a hole: one microsecond separates 23:59:58.999999 from midnight, and it is
  // the calendar that jumps.
  EXPECT_EQ(shown(iet2021() - 1), "2020-12-31 23:59:58.999999Z");
  EXPECT_EQ(shown(iet2021()), "2021-01-01 00:00:00.000000Z");
  UInt64 code = 0;
  ASSERT_EQ(api().iet2Cds(iet2021() - 1, &code), 0);
  // The codes jump in the same way, from millisecond 86398999 to millisecond 0 of the next day,
  // leaving out the 1000 milliseconds from 86399000 on.
  EXPECT_EQ(code, cds(DAY_2020_12_31, 86398999, 999));
  ASSERT_EQ(api().iet2Cds(iet2021(), &code), 0);
  EXPECT_EQ(code, cds(DAY_2020_12_31 + 1, 0, 0));
}

TEST_F(TimNegativeLeapTest, CalendarInputInASkippedSecondIsRefused) {
  for (const InfUtil_TimGdtStruct& skipped :
       {gdt(2020, 12, 31, 23, 59, 59), gdt(2022, 6, 30, 23, 59, 59),
        gdt(2137, 6, 30, 23, 59, 59)}) {
    // A mill of 1000 and a msec of 1000000 are outside their own ranges, yet the error must still
    // be the skipped second's, so no complaint about the fraction may come first.
    for (Int32 mill = 0; mill <= 1000; ++mill) {
      for (Int32 msec : {0, 1, 999, 1000000}) {
        InfUtil_TimGdtStruct g = skipped;
        g.mill = mill;
        g.msec = msec;
        const timtest::Thrown t = gdtFailure(g);
        ASSERT_EQ(t.code, TE::ERR_BADSEC) << skipped.year << " " << mill << " " << msec;
        ASSERT_EQ(t.text, SKIPPED_TEXT);
      }
    }
  }
  // The last microsecond before the hole converts normally and lands directly below the 2021
  // entry, so the refusal starts neither early nor late.
  const InfUtil_TimGdtStruct lastBefore = gdt(2020, 12, 31, 23, 59, 58, 999, 999);
  Int64 iet = 0;
  EXPECT_EQ(api().gdt2Iet(&lastBefore, &iet), 0);
  EXPECT_EQ(iet, iet2021() - 1);

  // Text reaches the same test.
  for (const char* text : {"2020-12-31 23:59:59Z", "2020-12-31 23:59:59.999999Z",
                           "20201231 235959Z", "20201231 235959.000001Z"}) {
    const timtest::Thrown t = thrownBy([&] { api().string2Iet(text, &iet); });
    EXPECT_EQ(t.code, TE::ERR_BADSEC) << text;
    EXPECT_EQ(t.text, SKIPPED_TEXT) << text;
  }
  EXPECT_EQ(api().string2Iet("2020-12-31 23:59:58.999999Z", &iet), 0);
  EXPECT_EQ(iet, iet2021() - 1);
}

TEST_F(TimNegativeLeapTest, CodesInASkippedSecondAreRefused) {
  for (unsigned short day : {DAY_2020_12_31, DAY_2022_06_30}) {
    // Each millisecond of the skipped second is tried, with microsecond segments that include 1000
    // and 65535. Those are past 999, and the skipped second must be reported all the same.
    for (unsigned int millis = 86399000; millis <= 86399999; ++millis) {
      for (int micros : {0, 1, 999, 1000, 65535}) {
        const timtest::Thrown t = cdsFailure(cds(day, millis, static_cast<unsigned short>(micros)));
        ASSERT_EQ(t.code, TE::ERR_BADSEC) << day << " " << millis << " " << micros;
        ASSERT_EQ(t.text, SKIPPED_TEXT);
      }
    }
  }
  Int64 iet = 0;
  // The codes on either side of the hole are accepted, and their IETs differ by one.
  EXPECT_EQ(api().cds2Iet(cds(DAY_2020_12_31, 86398999, 999), &iet), 0);
  EXPECT_EQ(iet, iet2021() - 1);
  EXPECT_EQ(api().cds2Iet(cds(DAY_2020_12_31 + 1, 0, 0), &iet), 0);
  EXPECT_EQ(iet, iet2021());
  // 2137-06-30 is day 65 559; its low 16 bits name 1958-01-24, whose last second happened.
  EXPECT_EQ(api().cds2Iet(cds(23, 86399500, 0), &iet), 0);
  // The expected value is 23 whole days plus 86399.5 s, with no leap seconds added, because the
  // day lies before the table's first entry.
  EXPECT_EQ(iet, 23 * MSECPERDAY + 86399500000LL);
}

TEST_F(TimNegativeLeapTest, EveryTimeAroundASkippedSecondRoundTrips) {
  // Entry 3, of 2137, is left out because its days do not fit the 16-bit day of a code, which the
  // second half of the loop needs.
  for (int i : {1, 2}) {
    const Int64 entry = TimApiProbe::entry(i).iet;
    // The walk goes from 23:59:56 to 00:00:02. Since 997 shares no factor with 1000, the steps run
    // through all 1000 microsecond values before one repeats.
    for (Int64 t = entry - 3000000; t <= entry + 2000000; t += 997) {
      InfUtil_TimGdtStruct g;
      ASSERT_EQ(api().iet2Gdt(t, &g), 0);
      // The three fields are packed into one number, 23:59:59 giving 235959, so a single
      // comparison rules out the skipped second.
      ASSERT_NE(g.hour * 10000 + g.min * 100 + g.sec, 235959) << t;
      Int64 back = 0;
      ASSERT_EQ(api().gdt2Iet(&g, &back), 0);
      ASSERT_EQ(back, t);
      UInt64 code = 0;
      ASSERT_EQ(api().iet2Cds(t, &code), 0);
      ASSERT_EQ(api().cds2Iet(code, &back), 0);
      ASSERT_EQ(back, t);
    }
  }
}

TEST_F(TimNegativeLeapTest, LaterLoadsKeepTheFirstSkippedSeconds) {
  testsupport::TempDir dir;
  // Another skipped second, at the end of 2018: not recorded, so it reads one second later.
  const std::string other = dir.write(
      "other.dat", timtest::line(2017, "JAN", 1, "37.0") + timtest::line(2019, "JAN", 1, "36.0"));
  // This load replaces the table but not the recorded seconds, so the counts below stay at the
  // fixture's 3 and 2.
  ASSERT_EQ(api().ietInit(other.c_str()), 0);
  EXPECT_EQ(TimApiProbe::negativeLeapRecords(), 3);
  EXPECT_EQ(TimApiProbe::negativeLeapCodes(), 2);
  const InfUtil_TimGdtStruct end2018 = gdt(2018, 12, 31, 23, 59, 59);
  Int64 iet = 0;
  EXPECT_EQ(api().gdt2Iet(&end2018, &iet), 0);
  // entry(1) is now the 2019 entry. 23:59:59 with 37 s and the midnight after it with 36 s give
  // the same IET, so two calendar times share one value.
  EXPECT_EQ(iet, TimApiProbe::entry(1).iet);
  // The first file's seconds stay refused.
  EXPECT_EQ(gdtFailure(gdt(2020, 12, 31, 23, 59, 59)).code, TE::ERR_BADSEC);
  EXPECT_EQ(cdsFailure(cds(DAY_2020_12_31, 86399000, 0)).code, TE::ERR_BADSEC);
}

TEST(TimLtGdt, ComparesYearToSecondOnly) {
  const ltGDT less;
  const InfUtil_TimGdtStruct a = {2020, 12, 31, 23, 59, 59, 0, 0, 1, 100};
  // It differs from a in all four fields after the second. Neither may be less than the other,
  // which makes them equivalent to an ordered container.
  const InfUtil_TimGdtStruct sameSecond = {2020, 12, 31, 23, 59, 59, 999, 999, 7, -5};
  EXPECT_FALSE(less(&a, &sameSecond));
  EXPECT_FALSE(less(&sameSecond, &a));
  // A null pointer sorts before any time, and two nulls are equivalent, which keeps the order
  // strict.
  EXPECT_TRUE(less(nullptr, &a));
  EXPECT_FALSE(less(&a, nullptr));
  EXPECT_FALSE(less(nullptr, nullptr));
  // Each field outranks the ones after it.
  const InfUtil_TimGdtStruct later[] = {
      {2021, 1, 1, 0, 0, 0, 0, 0, 0, 0},     {2020, 13, 0, 0, 0, 0, 0, 0, 0, 0},
      {2020, 12, 32, 0, 0, 0, 0, 0, 0, 0},   {2020, 12, 31, 24, 0, 0, 0, 0, 0, 0},
      {2020, 12, 31, 23, 60, 0, 0, 0, 0, 0}, {2020, 12, 31, 23, 59, 60, 0, 0, 0, 0},
  };
  // Each row raises one field and lowers those after it, so a comparison that looked at a later
  // field first would fail. Month 13 or hour 24 do no harm, as the numbers are compared as they
  // stand.
  for (const InfUtil_TimGdtStruct& b : later) {
    EXPECT_TRUE(less(&a, &b)) << b.year << " " << b.month << " " << b.day << " " << b.hour;
    EXPECT_FALSE(less(&b, &a));
  }
}

}  // namespace

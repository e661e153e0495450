// The CDS time code: its segments, and the conversions between IET and CDS. Every table loaded
// here has offsets that never decrease.
#include "InfUtil_TimCds.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimTestSupport.h"
#include "TestSupport.h"

namespace {

using timtest::cds;
using timtest::kIet1961;
using timtest::kIet1972Jul;
using timtest::stdoutOf;
using timtest::TE;
using timtest::thrownBy;

constexpr Int32 REFUSED = InfUtil_TimCDS::CDS_OUT_OF_RANGE;
// Starting value for output arguments: finding it again after a refusal shows that the call wrote
// nothing, not even a partial code.
constexpr UInt64 UNTOUCHED = 0x0123456789ABCDEFULL;

// Reads the code through the storage that ll and uc share, in memory order, so the tests pin the
// stored layout and not the integer's numeric value.
std::vector<int> bytesOf(UInt64 code) {
  InfUtil_TimCDS c;
  c.ll = code;
  return std::vector<int>(c.uc, c.uc + 8);
}

TEST(TimCds, SegmentsAreStoredMostSignificantByteFirst) {
  InfUtil_TimCDS c;
  // Starting from all ones exposes a setter that clears a neighbouring byte.
  c.ll = ~0ULL;
  c.setMillis(0x01020304u);  // the other segments keep their bytes
  EXPECT_EQ(bytesOf(c.ll), (std::vector<int>{0xFF, 0xFF, 1, 2, 3, 4, 0xFF, 0xFF}));
  c.setDays(0xA1B2);
  c.setMicros(0x03E7);
  EXPECT_EQ(bytesOf(c.ll), (std::vector<int>{0xA1, 0xB2, 1, 2, 3, 4, 0x03, 0xE7}));
  EXPECT_EQ(c.getDays(), 0xA1B2);
  EXPECT_EQ(c.getMillis(), 0x01020304u);
  EXPECT_EQ(c.getMicros(), 0x03E7);
  c.setMillis(0xFFFFFFFFu);
  EXPECT_EQ(c.getMillis(), 0xFFFFFFFFu);
}

TEST(TimCds, MakeAndParse) {
  struct Case {
    unsigned int day;
    UInt64 msec;
    unsigned int millis;
    unsigned int micros;
  };
  const UInt64 maxMillis = std::numeric_limits<unsigned int>::max();
  const Case cases[] = {
      {1, 999, 0, 999},
      {1, 1000, 1, 0},
      {0, 0, 0, 0},
      {5294, 86400500250ULL, 86400500, 250},
      {65535, 86399999999ULL, 86399999, 999},
      {7, maxMillis * 1000 + 999, 0xFFFFFFFFu, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + " " + std::to_string(c.msec));
    UInt64 code = UNTOUCHED;
    ASSERT_EQ(InfUtil_TimCDS::makeCds(c.day, c.msec, &code), 0);
    InfUtil_TimCDS view;
    view.ll = code;
    EXPECT_EQ(view.getDays(), c.day);
    EXPECT_EQ(view.getMillis(), c.millis);
    EXPECT_EQ(view.getMicros(), c.micros);
    unsigned int day = 0;
    UInt64 msec = 0;
    EXPECT_EQ(InfUtil_TimCDS::parseCds(code, &day, &msec), 0);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(msec, c.msec);
  }

  // Times the segments cannot hold are refused rather than cut to another time.
  const struct {
    unsigned int day;
    UInt64 msec;
  } refused[] = {
      {65536, 0},  // would read as day 0
      {std::numeric_limits<unsigned int>::max(), 0},
      {0, (maxMillis + 1) * 1000},  // would read as millisecond 0
      {0, (maxMillis + 1) * 1000 + 5},
      {0, std::numeric_limits<UInt64>::max()},
  };
  // The largest accepted values are day 65535 and msec 4294967295999. Each row breaks just one of
  // the two limits, so neither check can hide behind the other.
  for (const auto& r : refused) {
    UInt64 code = UNTOUCHED;
    EXPECT_EQ(InfUtil_TimCDS::makeCds(r.day, r.msec, &code), REFUSED) << r.day << " " << r.msec;
    EXPECT_EQ(code, UNTOUCHED);
  }
}

// A return of 0 says nothing about validity. The 65535 microseconds, far above the 999 that
// makeCds stores at most, are simply added: 4294967295000 + 65535 = 4294967360535.
TEST(TimCds, ParseDoesNotValidate) {
  unsigned int day = 0;
  UInt64 msec = 0;
  EXPECT_EQ(InfUtil_TimCDS::parseCds(cds(65535, 0xFFFFFFFFu, 65535), &day, &msec), 0);
  EXPECT_EQ(day, 65535u);
  EXPECT_EQ(msec, 0xFFFFFFFFULL * 1000 + 65535);
}

TEST(TimCds, Display) {
  EXPECT_EQ(stdoutOf([] { InfUtil_TimCDS::displayCds(cds(5294, 86400500, 250)); }),
            "5294 86400500 250 day=5294 milli=86400500 micro=250\n");
  EXPECT_EQ(stdoutOf([] { InfUtil_TimCDS::displayCds(cds(1, 2, 1000)); }),
            "1 2 1000 day=1 milli=2 micro=1000\n"
            "     Error, Microsecond is out of 0 - 999 range :1000\n");
  EXPECT_EQ(stdoutOf([] { InfUtil_TimApi::getInstance()->dispCds(cds(0, 0, 999)); }),
            "0 0 999 day=0 milli=0 micro=999\n");
}

// Works on the one shared InfUtil_TimApi instance, so each test first loads the leap-second table
// it needs.
class TimCdsApiTest : public testing::Test {
 protected:
  void load(const std::string& text) {
    ASSERT_EQ(api().ietInit(dir.write("leap.dat", text).c_str()), 0);
  }
  static InfUtil_TimApi& api() { return *InfUtil_TimApi::getInstance(); }
  // EXPECT is used because the ASSERT macros work only in functions that return void; after a
  // failure the test goes on with whatever code holds.
  static UInt64 toCds(Int64 iet) {
    UInt64 code = UNTOUCHED;
    EXPECT_EQ(api().iet2Cds(iet, &code), 0) << iet;
    return code;
  }
  static Int64 toIet(UInt64 code) {
    Int64 iet = -1;
    EXPECT_EQ(api().cds2Iet(code, &iet), 0);
    return iet;
  }

  testsupport::TempDir dir;
};

TEST_F(TimCdsApiTest, CodesOfTheThreeEntryTable) {
  load(timtest::kThreeEntries);
  // Inside the leap second 1972-06-30 23:59:60.
  const UInt64 inLeap = toCds(457488010500250LL);
  // The July entry starts at 457488011000000, so this time still uses the 10 s offset. Taking that
  // off leaves 0.50025 s past the midnight that starts day 5295, but the inserted second belongs
  // to day 5294: 86400500 ms and 250 us, or 0x05265DF4 and 0x00FA.
  EXPECT_EQ(bytesOf(inLeap), (std::vector<int>{0x14, 0xAE, 0x05, 0x26, 0x5D, 0xF4, 0x00, 0xFA}));
  EXPECT_EQ(toIet(inLeap), 457488010500250LL);
  EXPECT_EQ(toCds(0), 0u);
  EXPECT_EQ(toIet(0), 0);

  struct Case {
    Int64 iet;
    unsigned short days;
    unsigned int millis;
    unsigned short micros;
  };
  const Case cases[] = {
      {kIet1972Jul - 1000001, 5294, 86399999, 999},
      {kIet1972Jul - 1000000, 5294, 86400000, 0},
      {kIet1972Jul - 1, 5294, 86400999, 999},
      // The first seconds of the day after an entry take its offset, not the one before.
      {kIet1972Jul, 5295, 0, 0},
      {kIet1972Jul + 999999, 5295, 999, 999},
      {kIet1972Jul + 59000000, 5295, 59000, 0},
      {kIet1972Jul + 59000001, 5295, 59000, 1},
      // The first entry's window is a leap second too.
      {kIet1961, 1095, 86400000, 0},
      {kIet1961 + 1000000, 1096, 1000, 0},
  };
  // Checking both directions means that no two of these times may share a code. For kIet1972Jul +
  // 59000001, 457488070000001 less 11000000 is 457488059000001: day 5295, 59000 ms and 1 us.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iet);
    const UInt64 code = cds(c.days, c.millis, c.micros);
    EXPECT_EQ(toCds(c.iet), code);
    EXPECT_EQ(toIet(code), c.iet);
  }
}

// Two kinds of failure meet here. A time outside the days a code can hold is refused by return
// value, even MAX_IET_TIME itself, but one microsecond more throws. Neither may write to code.
TEST_F(TimCdsApiTest, RefusedTimes) {
  load(timtest::kThreeEntries);
  UInt64 code = UNTOUCHED;
  EXPECT_EQ(api().iet2Cds(-1, &code), REFUSED);  // before 1958
  EXPECT_EQ(api().iet2Cds(-MSECPERDAY - 1, &code), REFUSED);
  EXPECT_EQ(api().iet2Cds(MAX_IET_TIME, &code), REFUSED);  // after day 65 535
  EXPECT_EQ(code, UNTOUCHED);
  const timtest::Thrown t = thrownBy([&] { api().iet2Cds(MAX_IET_TIME + 1, &code); });
  EXPECT_EQ(t.code, TE::MAX_IET_VALUE_EXCEEDED);
  EXPECT_EQ(code, UNTOUCHED);
}

// Seconds 1 to 9 of 1972-01-01 occur twice on the scale; they read back as the later one.
Int64 expectedRoundTrip(Int64 t) {
  // The 1972-01-01 entry raises the offset by 10 s, so 441763205000000 and 441763215000000 both
  // mean 00:00:05 and share a code, which can give back only one of them. Second 0 is left out
  // because its earlier occurrence reads back unchanged.
  return t >= 441763201000000LL && t <= 441763209999999LL ? t + 10000000 : t;
}

TEST_F(TimCdsApiTest, RoundTripUpToTheLastDayACodeHolds) {
  ASSERT_EQ(api().ietInit(GRANEX_LEAP_FILE), 0);
  // nleap() serves as the index of the last entry, hence the <= in the loop below. That entry's
  // offset applies at the end of day 65535 and is added to the whole days to get the last IET that
  // fits.
  const InfUtil_LeapStruct last = TimApiProbe::entry(TimApiProbe::nleap());
  // 2137-06-06 23:59:59.999999, the end of day 65 535.
  const Int64 end = 65536 * MSECPERDAY - 1 + last.leap;
  InfUtil_TimCDS c;
  c.ll = toCds(end);
  EXPECT_EQ(c.getDays(), 65535);
  EXPECT_EQ(c.getMillis(), 86399999u);
  EXPECT_EQ(c.getMicros(), 999);
  UInt64 code = UNTOUCHED;
  EXPECT_EQ(api().iet2Cds(end + 1, &code), REFUSED);
  EXPECT_EQ(code, UNTOUCHED);

  std::vector<Int64> samples = {0, 1, end, end - 1, 441763200999999LL, 441763201000000LL};
  for (int i = 0; i <= TimApiProbe::nleap(); ++i) {
    const Int64 iet = TimApiProbe::entry(i).iet;
    // These distances put samples on and beside the edges of the inserted second before an entry,
    // at the entry itself, and 59 s after it.
    for (Int64 d : {-2000000, -1000001, -1000000, -999999, -1, 0, 1, 59000000, 59000001}) {
      samples.push_back(iet + d);
    }
  }
  std::mt19937_64 random(65535);
  std::uniform_int_distribution<Int64> anyIet(0, end);
  for (int i = 0; i < 200000; ++i) samples.push_back(anyIet(random));
  for (Int64 t : samples) ASSERT_EQ(toIet(toCds(t)), expectedRoundTrip(t)) << t;
}

TEST_F(TimCdsApiTest, NonDecreasingTableRecordsNoSkippedSecond) {
  load(timtest::kThreeEntries);
  EXPECT_EQ(TimApiProbe::negativeLeapRecords(), 0);
  EXPECT_EQ(TimApiProbe::negativeLeapCodes(), 0);
  // Half a second before the inserted second begins, so the distance to the July entry is 500000 +
  // 1000000. The calendar route and the code route must agree on it.
  const InfUtil_TimGdtStruct lastSecond = timtest::gdt(1972, 6, 30, 23, 59, 59, 500);
  Int64 iet = 0;
  EXPECT_EQ(api().gdt2Iet(&lastSecond, &iet), 0);
  EXPECT_EQ(iet, kIet1972Jul - 1500000);
  EXPECT_EQ(toIet(cds(5294, 86399500, 0)), kIet1972Jul - 1500000);
}

}  // namespace

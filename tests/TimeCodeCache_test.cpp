// The caches of the JSON records' times give what the time service gives, code by code: across
// every entry of the shipped table (the fractional offsets before 1972 and the inserted leap
// seconds after) and of a table that skips seconds, and with the codes of several APIDs
// interleaved so that their seconds share and take over each other's slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Debug.h"

namespace {

// Days since 1958-01-01 of the first day of a month.
UInt32 dayOf(int year, int month) {
  // Days from 1970-01-01 (the civil-date count of H. Hinnant), moved to 1958.
  year -= month <= 2;
  const int era = year / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<UInt32>(era * 146097 + doe - 719468 + 4383);
}

struct Code {
  UInt32 days, millis, micros;
};

// Codes from two seconds before the midnight that opens a month to two seconds after it, an
// eighth of a second and a little apart: those past the day's 86 400th second both as a 61st
// second of the day before and as the next day's.
std::vector<Code> aroundMidnight(UInt32 day) {
  std::vector<Code> codes;
  for (Int64 us = 0; us < 4000000; us += 123457) {
    const Int64 at = 86398000000 + us;  // microseconds of the day before
    codes.push_back({day - 1, static_cast<UInt32>(at / 1000), static_cast<UInt32>(at % 1000)});
    const Int64 after = at - 86400000000;
    if (after >= 0) {
      codes.push_back({day, static_cast<UInt32>(after / 1000), static_cast<UInt32>(after % 1000)});
    }
  }
  return codes;
}

// Each code through the cache and through the service: the same answer, and the same IET.
void expectServiceAnswers(TimeCodeCache& cache, const std::vector<Code>& codes) {
  for (const Code& c : codes) {
    Int64 expected = -1, got = -1;
    const bool known = TimeText::instance().timeCodeToIet(c.days, c.millis, c.micros, expected);
    ASSERT_EQ(cache.toIet(c.days, c.millis, c.micros, got), known)
        << c.days << " " << c.millis << " " << c.micros;
    if (known) {
      ASSERT_EQ(got, expected) << c.days << " " << c.millis << " " << c.micros;
    }
  }
}

std::vector<Code> everyHalfYear(int from, int to) {
  std::vector<Code> codes;
  for (int year = from; year <= to; ++year) {
    for (int month : {1, 7}) {
      const std::vector<Code> near = aroundMidnight(dayOf(year, month));
      codes.insert(codes.end(), near.begin(), near.end());
    }
  }
  return codes;
}

// First: the time service works out the seconds a table skips at the first table it loads in
// a process, and keeps them through later loads.
TEST(TimeCodeCache, RefusesTheSecondsATableSkips) {
  TimeText::instance().load(GRANEX_NEGATIVE_LEAP_FILE);
  Int64 iet = 0;
  // The table skips 23:59:59 of 2020-12-31 (day 23 010) and of 2022-06-30.
  ASSERT_FALSE(TimeText::instance().timeCodeToIet(23010, 86399000, 0, iet));
  ASSERT_TRUE(TimeText::instance().timeCodeToIet(23010, 86398999, 999, iet));
  TimeCodeCache cache;
  expectServiceAnswers(cache, everyHalfYear(2016, 2023));
}

TEST(TimeCodeCache, GivesWhatTheTimeServiceGivesAcrossTheShippedTable) {
  TimeText::instance().load(GRANEX_LEAP_FILE);
  ASSERT_EQ(dayOf(2023, 1), 23741u);  // the benchmark file's day
  TimeCodeCache cache;
  expectServiceAnswers(cache, everyHalfYear(1960, 2030));
  // Codes that name no time at all.
  Int64 iet = 0;
  EXPECT_FALSE(cache.toIet(23741, 1000, 1000, iet));
  EXPECT_FALSE(cache.toIet(23741, 86401000, 0, iet));
  EXPECT_FALSE(cache.toIet(0x10000, 0, 0, iet));
}

TEST(TimeCodeCache, InterleavedApidsShareSlotsAndStayExact) {
  TimeText::instance().load(GRANEX_LEAP_FILE);
  TimeCodeCache cache;
  // Three APIDs a granule apart and one 128 seconds (the slots' count) after the first: their
  // seconds fall in the same slots by turns.
  std::vector<Code> codes;
  for (UInt32 step = 0; step < 2000; ++step) {
    for (UInt32 start : {0u, 85000u, 128000u, 170000u}) {
      const UInt32 millis = 3600000 + start + step * 437;
      codes.push_back({23741, millis, step % 1000});
    }
  }
  expectServiceAnswers(cache, codes);
}

}  // namespace

// The tracker table writer against the record writer it batches.
#include "RdrRecordText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Debug.h"
#include "DecimalText.h"

namespace {

std::vector<IngSmdCommon_PktTrackerType> trackerTable() {
  std::vector<IngSmdCommon_PktTrackerType> table;
  for (Int32 i = 0; i < 1000; ++i) {
    IngSmdCommon_PktTrackerType t;
    t.obsTime = 2051222437000000 + Int64(i) * 1234567;  // from 2023-01-01, microseconds vary
    t.sequenceNumber = i * 7 % 16384;
    t.size = 1400 + i;
    t.offset = i % 10 == 9 ? PKT_NOT_RECEIVED : i * 1500;
    t.fillPercent = i % 3;
    table.push_back(t);
  }
  return table;
}

std::string oneByOne(const std::vector<IngSmdCommon_PktTrackerType>& table) {
  std::ostringstream out;
  for (const IngSmdCommon_PktTrackerType& t : table) out << t;
  return out.str();
}

std::string asTable(const std::vector<IngSmdCommon_PktTrackerType>& table) {
  std::ostringstream out;
  writeTrackers(out, table.data(), static_cast<Int32>(table.size()));
  return out.str();
}

// Raw times first, then UTC text: the leap-second table, once loaded, stays loaded.
TEST(TrackerTable, WritesExactlyWhatTheRecordsWriteOneByOne) {
  const std::vector<IngSmdCommon_PktTrackerType> table = trackerTable();

  unsetenv("LEAP_SECOND_FILENAME");
  const std::string raw = oneByOne(table);
  ASSERT_GT(raw.size(), std::size_t(3) << 16) << "the table must span several blocks";
  EXPECT_NE(raw.find("\tObs Time               = 2051222437000000\n"), std::string::npos);
  EXPECT_EQ(asTable(table), raw);

  setenv("LEAP_SECOND_FILENAME", GRANEX_LEAP_FILE, 1);
  const std::string utc = oneByOne(table);
  EXPECT_NE(utc.find("\tObs Time               = 2023-01-01 00:00:00.000000Z\n"),
            std::string::npos);
  EXPECT_EQ(asTable(table), utc);

  EXPECT_EQ(asTable({}), "");
}

// The reports' integers against std::to_chars: every width, both ends of each type.
TEST(DecimalText, WritesWhatToCharsWrites) {
  std::vector<std::int64_t> signedValues = {0, -1, INT64_MIN, INT64_MAX, INT32_MIN, INT32_MAX};
  std::vector<std::uint64_t> unsignedValues = {UINT64_MAX, UINT32_MAX};
  for (std::uint64_t p = 1; p <= 10000000000000000000u; p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1, p * 7 / 3}) {
      unsignedValues.push_back(v);
      signedValues.push_back(static_cast<std::int64_t>(v % (std::uint64_t(1) << 62)));
      signedValues.push_back(-static_cast<std::int64_t>(v % (std::uint64_t(1) << 62)));
    }
    if (p > UINT64_MAX / 10) break;
  }
  auto check = [](auto v) {
    char expected[24], got[24];
    char* expectedEnd = std::to_chars(expected, expected + sizeof expected, v).ptr;
    char* gotEnd = decimal::write(got, v);
    EXPECT_EQ(std::string(+got, gotEnd), std::string(+expected, expectedEnd));
  };
  for (std::uint64_t v : unsignedValues) {
    check(v);
    check(static_cast<UInt32>(v));
  }
  for (std::int64_t v : signedValues) {
    check(v);
    check(static_cast<Int32>(v));
  }
  // Every value of up to five digits, and the eight-digit groups' seams, densely.
  for (std::uint64_t v = 0; v < 100000; ++v) check(v);
  for (std::uint64_t v = 99990000; v < 100010000; ++v) check(v);
}

// The cache of UTC texts writes what the time service writes, for times that come in runs
// within a second and cross the end of June and of December in every year the table covers:
// each leap second, inserted or not, and the years before 1972, when TAI - UTC was no whole
// number of seconds.
TEST(UtcTextCache, WritesWhatTheTimeServiceWrites) {
  setenv("LEAP_SECOND_FILENAME", GRANEX_LEAP_FILE, 1);
  Int8 expected[IET_TEXT_BYTES], got[IET_TEXT_BYTES];
  ASSERT_GT(ietToText(2051222437000000, expected), 0u);
  UtcTextCache cache;
  int leapSeconds = 0;
  for (int year = 1961; year <= 2030; ++year) {
    for (const char* lastDay : {"-06-30", "-12-31"}) {
      Int64 start = 0;
      const std::string text = std::to_string(year) + lastDay + " 23:59:58.000000Z";
      ASSERT_EQ(InfUtil_TimApi::getInstance()->string2Iet(text, &start), 0) << text;
      // Steps of a little over an eighth of a second: runs of 8 within each second.
      for (Int64 iet = start; iet < start + 4000000; iet += 123457) {
        const std::size_t length = ietToText(iet, expected);
        ASSERT_EQ(cache.text(iet, got), length) << iet;
        ASSERT_EQ(std::string(got, length), std::string(expected, length)) << iet;
        if (std::string(expected, length).find(":60.") != std::string::npos) ++leapSeconds;
        ASSERT_EQ(cache.isoText(iet, got), length);
        expected[10] = 'T';
        ASSERT_EQ(std::string(got, length), std::string(expected, length)) << iet;
      }
    }
  }
  EXPECT_GT(leapSeconds, 8 * 20);  // the walk went through the leap seconds themselves
}

// The JSON records' form, written straight into a record, for the times of several APIDs taken
// in turn: their seconds share the cache's slots (one 128 seconds, the slots' count, after
// another) and take them over from each other, and every text stays the service's.
TEST(UtcTextCache, InterleavedTimesWrittenInPlaceStayExact) {
  setenv("LEAP_SECOND_FILENAME", GRANEX_LEAP_FILE, 1);
  UtcTextCache cache;
  Int8 expected[IET_TEXT_BYTES];
  char record[IET_TEXT_BYTES + 8];
  for (Int64 step = 0; step < 3000; ++step) {
    for (Int64 start : {0LL, 85000000LL, 128000000LL, 171000000LL}) {
      const Int64 iet = 2051222437000000 + start + step * 437123;
      const std::size_t length = ietToIsoText(iet, expected);
      std::memset(record, '#', sizeof record);
      const char* const end = cache.writeIso(iet, record);
      ASSERT_EQ(std::string(static_cast<const char*>(record), end), std::string(expected, length))
          << iet;
      ASSERT_EQ(end[1], '#');  // nothing written past the text but, at most, its NUL
    }
  }
}

}  // namespace

// The tracker table writer against the record writer it batches.
#include "RdrRecordText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace

// The process's one time-text object: loaded or not and why, the rule for a valid time code,
// and the fallbacks of a time without text. The object lives as long as the process, and a
// load that fails leaves it without a table: each case starts from the state it names.
#include "TimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Inf_Exception.h"

namespace {

// IET counts microseconds from 1958 with leap seconds included: 23741 days x 86400 s = 2051222400
// s, plus the 37 s by which TAI leads UTC at that date, gives 2051222437 s.
const Int64 NEW_YEAR_2023 = 2051222437000000;  // 2023-01-01 00:00:00 UTC
const UInt32 NEW_YEAR_2023_DAY = 23741;        // of the CDS scale, from 1958-01-01
const std::string MISSING = "/nonexistent/IETTime.dat";

TimeText& times() { return TimeText::instance(); }

// A failed load also drops a table that an earlier test loaded, so the cases do not depend on
// their order. The ASSERT leaves this helper but not the test that called it.
void withoutTable() {
  EXPECT_THROW(times().load(MISSING), Inf_Exception);
  ASSERT_FALSE(times().loaded());
}

// Gives "none" when there is no text, so that a fallback can be compared like any other result.
// The string is built from the returned length and needs no terminator in the buffer.
std::string utc(Int64 iet, bool iso = false) {
  Int8 text[IET_TEXT_BYTES];
  std::size_t length = 0;
  if (!(iso ? times().isoText(iet, text, length) : times().utcText(iet, text, length))) {
    return "none";
  }
  return std::string(text, length);
}

// An ordinary day ends at millisecond 86399999. An inserted leap second adds 1000 more, so
// 86400999 is the last valid one and 86401000 is refused. The rule needs no table.
TEST(TimeText, ValidTimeCodes) {
  const struct {
    UInt32 days, millis, micros;
    bool valid;
    const char* why;
  } codes[] = {
      {0, 0, 0, true, "the epoch"},
      {65535, 86400999, 999, true, "the last day, inside an inserted leap second"},
      {65536, 0, 0, false, "a day past the 16-bit segment"},
      {100, 86401000, 0, false, "a millisecond past the longest day"},
      {100, 0, 1000, false, "a microsecond segment past 999"},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(TimeText::validTimeCode(c.days, c.millis, c.micros), c.valid) << c.why;
  }
}

TEST(TimeText, SaysWhyNoTableIsLoaded) {
  EXPECT_THROW(times().load(MISSING), Inf_Exception);
  EXPECT_FALSE(times().loaded());
  EXPECT_EQ(times().file(), "");
  EXPECT_TRUE(times().problemIsIo()) << "a file that cannot be read";
  EXPECT_NE(times().problem().find(MISSING), std::string::npos) << times().problem();

  const std::string empty = testing::TempDir() + "timetext-empty.dat";
  // Creates the file and closes it at once, so the load can open it and fails on its content. That
  // is the case problemIsIo must tell apart from a missing file.
  std::ofstream(empty).close();
  EXPECT_THROW(times().load(empty), Inf_Exception);
  EXPECT_FALSE(times().loaded());
  EXPECT_FALSE(times().problemIsIo()) << "a file read and refused";
  EXPECT_FALSE(times().problem().empty());
  std::remove(empty.c_str());

  EXPECT_FALSE(times().ensure()) << "a load was tried: the default is not";
}

// What every front end says when it needs a table and there is none: the file last tried and
// the service's reason, and whether the file could not be read or was refused; with a table
// loaded, nothing.
TEST(TimeText, RequireSaysWhichTableFailedAndWhy) {
  withoutTable();
  try {
    times().require();
    ADD_FAILURE() << "no table, and no NoTable";
  } catch (const TimeText::NoTable& e) {
    EXPECT_EQ(e.file, MISSING);
    EXPECT_EQ(e.reason, times().problem());
    EXPECT_TRUE(e.io);
    EXPECT_EQ(std::string(e.what()), "leap-second table " + MISSING + ": " + e.reason);
  }
  const std::string empty = testing::TempDir() + "timetext-refused.dat";
  std::ofstream(empty).close();
  EXPECT_THROW(times().load(empty), Inf_Exception);
  std::remove(empty.c_str());
  try {
    times().require();
    ADD_FAILURE() << "no table, and no NoTable";
  } catch (const TimeText::NoTable& e) {
    EXPECT_EQ(e.file, empty);
    EXPECT_FALSE(e.io) << "a file read and refused";
  }
  times().load(GRANEX_LEAP_FILE);
  EXPECT_NO_THROW(times().require());
}

TEST(TimeText, WithoutTableEveryTimeFallsBack) {
  withoutTable();
  Int64 iet = 0;
  EXPECT_EQ(utc(NEW_YEAR_2023), "none");
  EXPECT_FALSE(times().timeCodeToIet(NEW_YEAR_2023_DAY, 0, 0, iet));
  EXPECT_EQ(times().timeCodeText(NEW_YEAR_2023_DAY, 5, 6, false), "day 23741 ms 5 us 6");
}

TEST(TimeText, LoadsTheNamedTableOnlyWhenTheVariableIsSet) {
  withoutTable();
  unsetenv("LEAP_SECOND_FILENAME");
  EXPECT_EQ(TimeText::defaultTable(), TimeText::shippedTable());
  EXPECT_FALSE(times().loadNamed());
  // The problem still names the file from withoutTable, which shows that loadNamed made no attempt
  // of its own while the variable was unset.
  EXPECT_NE(times().problem().find(MISSING), std::string::npos) << "nothing else was tried";

  setenv("LEAP_SECOND_FILENAME", GRANEX_LEAP_FILE, 1);
  EXPECT_EQ(TimeText::defaultTable(), GRANEX_LEAP_FILE);
  EXPECT_TRUE(times().loadNamed());
  EXPECT_EQ(times().file(), GRANEX_LEAP_FILE);
  EXPECT_EQ(times().problem(), "");
  unsetenv("LEAP_SECOND_FILENAME");
  EXPECT_TRUE(times().loadNamed()) << "a table loaded stays";
}

TEST(TimeText, WritesUtcTextOrFallsBack) {
  times().load(GRANEX_LEAP_FILE);
  EXPECT_EQ(utc(NEW_YEAR_2023 + 123456), "2023-01-01 00:00:00.123456Z");
  EXPECT_EQ(utc(NEW_YEAR_2023 + 123456, true), "2023-01-01T00:00:00.123456Z");
  EXPECT_EQ(utc(-1), "none") << "before the scale";

  Int64 iet = 0;
  ASSERT_TRUE(times().timeCodeToIet(NEW_YEAR_2023_DAY, 0, 0, iet));
  EXPECT_EQ(iet, NEW_YEAR_2023);
  // A loaded table does not make an invalid time code convertible. timeCodeText then falls back to
  // the three plain numbers, as it does without a table.
  EXPECT_FALSE(times().timeCodeToIet(NEW_YEAR_2023_DAY, 86401000, 0, iet));
  // 1 millisecond and 2 microseconds become the fraction .001002; the last argument chooses the T
  // between date and time.
  EXPECT_EQ(times().timeCodeText(NEW_YEAR_2023_DAY, 1, 2, true), "2023-01-01T00:00:00.001002Z");
  EXPECT_EQ(times().timeCodeText(NEW_YEAR_2023_DAY, 1, 2, false), "2023-01-01 00:00:00.001002Z");
  EXPECT_EQ(times().timeCodeText(NEW_YEAR_2023_DAY, 86401000, 0, false),
            "day 23741 ms 86401000 us 0");
}

}  // namespace

namespace {

// UTC text in ISO 8601 back to IET: the fraction of any length up to six digits, the Z
// optional; other text, or no table, refused.
TEST(TimeText, IsoTextGivesItsIet) {
  times().load(GRANEX_LEAP_FILE);
  const struct {
    const char* text;
    bool read;
    Int64 iet;
  } cases[] = {
      {"2023-01-01T00:00:00Z", true, NEW_YEAR_2023},
      {"2023-01-01T00:00:00", true, NEW_YEAR_2023},
      {"2023-01-01T00:00:00.5Z", true, NEW_YEAR_2023 + 500000},
      {"2023-01-01T00:00:00.000001Z", true, NEW_YEAR_2023 + 1},
      {"2017-07-06T13:01:37.000000Z", true, 1878037334000000},  // a real granule's start
      {"2023-01-01 00:00:00Z", false, 0},
      {"2023-01-01", false, 0},
      {"noon", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Int64 iet = -1;
    EXPECT_EQ(times().isoToIet(c.text, iet), c.read);
    if (c.read) {
      EXPECT_EQ(iet, c.iet);
    }
  }
  withoutTable();
  Int64 iet = 0;
  EXPECT_FALSE(times().isoToIet("2023-01-01T00:00:00Z", iet));
}

}  // namespace

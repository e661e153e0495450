/*
 * Checks the conversions between IET, a microsecond count from 1958 that includes leap seconds,
 * and calendar fields or Unix time. Most tests first write a leap-second file and load it with
 * ietInit, because the service is a singleton and its table outlives a test. They then convert
 * through the public calls, or use TimApiProbe to read the table and reach the internal steps.
 * Expected values come from worked examples, an independent calendar and round trips. The order is
 * load, then convert: the thread test, too, loads its table before it starts any thread.
 */
#include "InfUtil_TimApi.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "InfUtil_TimTestSupport.h"
#include "TestSupport.h"

namespace {

using timtest::Date;
using timtest::gdt;
using timtest::TE;
using timtest::thrownBy;

constexpr Int64 kInt64Max = std::numeric_limits<Int64>::max();
constexpr Int64 kInt64Min = std::numeric_limits<Int64>::min();

using timtest::kIet1961;
using timtest::kIet1972Jan;
using timtest::kIet1972Jul;
using timtest::kThreeEntries;
using timtest::line;

InfUtil_TimApi& api() { return *InfUtil_TimApi::getInstance(); }

// Puts all ten fields in one string, so that a single comparison covers them and a failure shows
// them together. mill and msec stand side by side as six digits; a negative msec of -1 therefore
// prints as "000-01". snprintf cuts extreme values to the buffer.
std::string show(const InfUtil_TimGdtStruct& g) {
  char text[96];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d%03d wk%d n%d", g.year, g.month,
           g.day, g.hour, g.min, g.sec, g.mill, g.msec, g.wkday, g.numday);
  return text;
}

// The fixture loads nothing by itself. A test that depends on offsets must call load or
// loadRealTable first, or it sees the table left by whichever test ran before it.
class TimApiTest : public testing::Test {
 protected:
  // Writes text as a leap-second file and loads it.
  void load(const std::string& text) {
    const std::string path = dir.write("leap.dat", text);
    // A failed ASSERT leaves this helper but not the test that called it, so later failures in the
    // same test may stem from a load that went wrong here.
    ASSERT_EQ(api().ietInit(path.c_str()), 0);
  }
  // The failure of loading text as a leap-second file.
  timtest::Thrown loadFailure(const std::string& text) {
    const std::string path = dir.write("bad.dat", text);
    return thrownBy([&] { api().ietInit(path.c_str()); });
  }
  void loadRealTable() { ASSERT_EQ(api().ietInit(GRANEX_LEAP_FILE), 0); }

  InfUtil_TimGdtStruct toGdt(Int64 iet) {
    // Every field starts at -1, so one that iet2Gdt fails to fill shows up in the comparison.
    InfUtil_TimGdtStruct g = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(api().iet2Gdt(iet, &g), 0);
    return g;
  }
  Int64 toIet(InfUtil_TimGdtStruct g) {
    Int64 iet = -1;
    // Catching the exception here lets the failure name the calendar fields that were refused.
    // Sweeps over many samples would otherwise end with only the exception. The -1 returned then
    // matches no valid IET.
    try {
      EXPECT_EQ(api().gdt2Iet(&g, &iet), 0);
    } catch (const InfUtil_TimException& e) {
      ADD_FAILURE() << show(g) << ": " << e.getErrorString();
    }
    return iet;
  }

  testsupport::TempDir dir;
};

// ---------------------------------------------------------------- leap-free arithmetic

TEST(TimCalendar, CalcIetExamples) {
  struct Case {
    InfUtil_TimGdtStruct in;
    Int64 iet;
  };
  // calcIet counts every day as 86400 s and adds no offset. For 1972-01-01 that is 5113 days, or
  // 441763200 s, 10 s less than the IET the loaded table gives for the same date.
  const Case cases[] = {
      {gdt(1958, 1, 1), 0},
      {gdt(1970, 1, 1), DIFF_IET},
      {gdt(1972, 1, 1), 441763200000000LL},
      {gdt(2000, 3, 1), 1330560000000000LL},
      {gdt(2011, 12, 31, 12, 0, 0, 500, 250), 1704024000500250LL},
      // Second 60 carries into the next day.
      {gdt(1960, 12, 31, 23, 59, 60), kIet1961},
      {gdt(1961, 1, 1), kIet1961},
  };
  for (const Case& c : cases) {
    InfUtil_TimGdtStruct in = c.in;
    in.wkday = 99;  // ignored
    in.numday = -5;
    EXPECT_EQ(TimApiProbe::calcIet(in), c.iet) << show(c.in);
  }
}

TEST(TimCalendar, LeapYearsAndLeapDayCounts) {
  // The order of the two calls matters: adjustLeapDay returns the extra day and also sets
  // February's length, which februaryLength then reads without being told a year. 1900 and 2100
  // check the century rule, 2000 and 2400 its exception.
  for (Int32 year : {1960, 2000, 2400}) {
    EXPECT_EQ(TimApiProbe::adjustLeapDay(year), 1) << year;
    EXPECT_EQ(TimApiProbe::februaryLength(), 29) << year;
  }
  for (Int32 year : {1900, 1961, 2100}) {
    EXPECT_EQ(TimApiProbe::adjustLeapDay(year), 0) << year;
    EXPECT_EQ(TimApiProbe::februaryLength(), 28) << year;
  }
  EXPECT_EQ(TimApiProbe::calcLeapDays(1957), 0);
  EXPECT_EQ(TimApiProbe::calcLeapDays(1960), 1);
  EXPECT_EQ(TimApiProbe::calcLeapDays(2100), TimApiProbe::calcLeapDays(2099));
  // Against an independent count, every year up to well past the supported range.
  int count = 0;
  for (Int32 year = 1957; year <= 2800; ++year) {
    // February has a 29th when 1 March lies two days after the 28th. The count takes in the year
    // itself, so 1960 already gives 1, and years before 1958 add nothing.
    if (year >= 1958 &&
        timtest::daysSince1958(year, 3, 1) - timtest::daysSince1958(year, 2, 28) == 2) {
      ++count;
    }
    ASSERT_EQ(TimApiProbe::calcLeapDays(year), count) << year;
  }
}

TEST(TimCalendar, CalcIetHoldsOverflowingFieldsAtTheEnds) {
  // Without care each of these overflows Int64 arithmetic (the tests run under UBSan).
  const Int32 big = std::numeric_limits<Int32>::max();
  const Int32 small = std::numeric_limits<Int32>::min();
  EXPECT_EQ(TimApiProbe::calcIet(gdt(big, 1, 1)), kInt64Max);
  EXPECT_EQ(TimApiProbe::calcIet(gdt(big, big, big, big, big, big, big, big)), kInt64Max);
  EXPECT_EQ(TimApiProbe::calcIet(gdt(small, small, small, small, small, small, small, small)),
            kInt64Min);
  // This one fits and must not be held: 2147483647 hours are about 7.7e18 microseconds, below the
  // Int64 maximum of about 9.2e18. Only results that pass an end are replaced by it.
  EXPECT_EQ(TimApiProbe::calcIet(gdt(1958, 1, 1, big)), big * MSECPERHOUR);
  // A month past December reads no month length beyond the table.
  EXPECT_EQ(TimApiProbe::calcIet(gdt(1958, 1000, 1)), 365 * MSECPERDAY);
}

// ---------------------------------------------------------------- leap-second file

TEST_F(TimApiTest, LoadsEntriesWithTheirIets) {
  load(kThreeEntries);
  // nleap is the index of the last entry, not their number, so three entries give 2. Each stored
  // iet already includes the entry's own offset: July 1972 is 457488000 s plus 11 s.
  EXPECT_EQ(TimApiProbe::nleap(), 2);
  const Int64 iets[] = {kIet1961, kIet1972Jan, kIet1972Jul};
  const Int32 leaps[] = {0, 10000000, 11000000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TimApiProbe::entry(i).iet, iets[i]) << i;
    EXPECT_EQ(TimApiProbe::entry(i).leap, leaps[i]) << i;
  }
  EXPECT_EQ(TimApiProbe::entry(1).year, 1972);
  EXPECT_EQ(TimApiProbe::entry(2).month, 7);
  EXPECT_EQ(TimApiProbe::entry(2).day, 1);
}

TEST_F(TimApiTest, ProjectTableMatchesThePublishedOffsets) {
  loadRealTable();
  ASSERT_EQ(TimApiProbe::nleap(), 40);
  EXPECT_EQ(TimApiProbe::entry(0).year, 1961);
  EXPECT_EQ(TimApiProbe::entry(40).year, 2017);
  // 1961 to 1968 carry no offset; from 1972 on each entry adds exactly one second.
  int first1972 = -1;
  for (int i = 0; i <= 40; ++i) {
    const InfUtil_LeapStruct e = TimApiProbe::entry(i);
    if (e.year <= 1971) {
      EXPECT_EQ(e.leap, 0) << i;
    } else {
      if (first1972 < 0) first1972 = i;
      // Entry 40 must come to 37 s, so the first entry of 1972 has index 13: 10 + 40 - 13 = 37. A
      // missing or doubled line after it would shift every later offset.
      EXPECT_EQ(e.leap, (10 + i - first1972) * 1000000) << i;
    }
  }
  EXPECT_EQ(TimApiProbe::entry(first1972).iet, kIet1972Jan);
  EXPECT_EQ(TimApiProbe::entry(40).leap, 37000000);
}

TEST_F(TimApiTest, BlankLinesCrLfBlanksAndMissingFinalNewlineAreHarmless) {
  // Lines of one or two characters, a bare newline or a CR with a newline, are skipped. A blank
  // before them makes three and the line is parsed, which the bad-line cases show as a year error.
  std::string spaced = "\n\r\n" + line(1961, "JAN", 1, "1.4228180") + "\n\n\r\n" +
                       line(1972, "JAN", 1, "10.0") + "\n" + line(1972, "JUL", 1, "11.0");
  spaced.pop_back();  // no newline after the last entry
  load(spaced);
  EXPECT_EQ(TimApiProbe::nleap(), 2);
  EXPECT_EQ(TimApiProbe::entry(2).iet, kIet1972Jul);
}

TEST_F(TimApiTest, LineTokens) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, std::string>> tokens;  // 1 INT, 2 FLOAT, 3 STRING
  };
  // Digits alone make an INT, digits with periods a FLOAT, and anything else a STRING. A sign
  // therefore makes a number a STRING, and so does a carriage return, which is not among the
  // delimiters. A FLOAT is read up to its second period: 1.2.3 gives 1.2, and periods alone give
  // 0.
  const Case cases[] = {
      {" 1972 JAN  1 =JD 2441317.5  TAI-UTC=  10.0\r\n",
       {{1, "1972"},
        {3, "JAN"},
        {1, "1"},
        {3, "JD"},
        {2, "2441317.500000"},
        {3, "TAI-UTC"},
        {3, "10.0\r"}}},
      {"-1 +5 1.2.3 ... 007", {{3, "-1"}, {3, "+5"}, {2, "1.200000"}, {2, "0.000000"}, {1, "7"}}},
      {"==\t \n", {}},
      // Beyond Int32: held at its maximum, which every range test refuses.
      {"99999999999999999999", {{1, "2147483647"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimApiProbe::tokens(c.text, " \t\n="), c.tokens) << c.text;
  }
}

TEST_F(TimApiTest, MonthIsAbbreviationInAnyLetterCase) {
  for (const char* month : {"JAN", "jan", "Jan", "jAN"}) {
    load(line(1972, month, 1, "10.0"));
    EXPECT_EQ(TimApiProbe::entry(0).month, 1) << month;
  }
  load(line(1972, "dec", 1, "10.0"));
  EXPECT_EQ(TimApiProbe::entry(0).month, 12);
}

TEST_F(TimApiTest, BadLinesAreRefusedWithTheirFieldsCode) {
  struct Case {
    std::string text;
    int code;
  };
  // The offset is the seventh token, hence the fillers a, b and c. Values are refused by type as
  // well as by range: 1.0 is no day, and -1 is a string, not a number. The month made of high
  // bytes is three bytes long, so its length alone doesn't rule it out.
  const Case cases[] = {
      {"# 1972 JAN 1 a b c 10\n", TE::ERR_LEAPBADYEAR},  // no comment syntax
      {"1972.0 JAN 1 a b c 10\n", TE::ERR_LEAPBADYEAR},  // a decimal is not a year
      {"   \t \n", TE::ERR_LEAPBADYEAR},                 // long enough, but no token
      {" \r\n", TE::ERR_LEAPBADYEAR},                    // the carriage return is a token
      {line(1972, "January", 1, "10"), TE::ERR_LEAPBADMONTH},
      {line(1972, "JA", 1, "10"), TE::ERR_LEAPBADMONTH},
      {"1972 1 1 a b c 10\n", TE::ERR_LEAPBADMONTH},
      {line(1972, "\xC4\xB1\xFF", 1, "10"), TE::ERR_LEAPBADMONTH},  // bytes above 127
      {line(1972, "JAN", 0, "10"), TE::ERR_LEAPBADDAY},
      {line(1972, "JAN", 32, "10"), TE::ERR_LEAPBADDAY},
      {line(1972, "APR", 31, "10"), TE::ERR_LEAPBADDAY},
      {line(1971, "FEB", 29, "10"), TE::ERR_LEAPBADDAY},
      {"1972 JAN 99999999999 a b c 10\n", TE::ERR_LEAPBADDAY},
      {"1972 JAN 1.0 a b c 10\n", TE::ERR_LEAPBADDAY},
      {line(1972, "JAN", 1, "501"), TE::ERR_LEAPBADLEAP},
      {line(1972, "JAN", 1, "501.0"), TE::ERR_LEAPBADLEAP},
      {line(1972, "JAN", 1, "-1"), TE::ERR_LEAPBADLEAP},
      {line(1972, "JAN", 1, "99999999999999999999"), TE::ERR_LEAPBADLEAP},
      {line(1972, "JAN", 1, std::string(60, '9') + ".5"), TE::ERR_LEAPBADLEAP},
      {"1972 JAN 1 a b c 10.0\r\n", TE::ERR_LEAPBADLEAP},  // the CR stays in the token
      {"1972 JAN 1 a b c x\n", TE::ERR_LEAPBADLEAP},
      // Short lines are refused for their first missing field.
      {"1972\n", TE::ERR_LEAPBADMONTH},
      {"1972 JAN\n", TE::ERR_LEAPBADDAY},
      {"1972 JAN 1\n", TE::ERR_LEAPBADLEAP},
      {"1972 JAN 1 a b c\n", TE::ERR_LEAPBADLEAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The bad line follows a good one: the load stops there and keeps what came before.
    const timtest::Thrown t =
        loadFailure(line(1961, "JAN", 1, "1.42") + c.text + line(1973, "JAN", 1, "12.0"));
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(t.text, InfUtil_TimApi::errorMessage(c.code));
    EXPECT_EQ(TimApiProbe::entryCount(), 1);
    EXPECT_EQ(TimApiProbe::entry(0).iet, kIet1961);
    // Slots past the last entry hold zero. The valid 1973 line after the bad one must not appear
    // here, so loading really stops at the error.
    EXPECT_EQ(TimApiProbe::entry(1).iet, 0);
  }
}

TEST_F(TimApiTest, LeapValues) {
  struct Case {
    int year;
    const char* leap;
    Int32 stored;
  };
  // Up to 1971 the offset is stored as 0 whatever the file says, even 9999. From 1972 the fraction
  // is dropped before scaling to microseconds, so 10.9 becomes 10000000, and 500.99 still passes
  // the limit of 500.
  const Case cases[] = {
      {1961, "1.4228180", 0},      {1971, "400", 0},         {1971, "9999", 0},
      {1972, "10.0", 10000000},    {1972, "10.9", 10000000}, {1972, "500", 500000000},
      {1972, "500.99", 500000000}, {1972, "0", 0},
  };
  for (const Case& c : cases) {
    load(line(c.year, "JAN", 1, c.leap));
    EXPECT_EQ(TimApiProbe::entry(0).leap, c.stored) << c.year << " " << c.leap;
  }
}

TEST_F(TimApiTest, DayIsTestedAgainstItsOwnYear) {
  // February's length must not come from the line before.
  load(line(2019, "JAN", 1, "37") + line(2020, "FEB", 29, "37"));
  EXPECT_EQ(TimApiProbe::entry(1).iet, TimApiProbe::calcIet(gdt(2020, 2, 29)) + 37000000);
  // The reverse case: 2016 leaves February at 29 days, and 2019 must set it back to 28 before its
  // own day is tested.
  EXPECT_EQ(loadFailure(line(2016, "JAN", 1, "36") + line(2019, "FEB", 29, "37")).code,
            TE::ERR_LEAPBADDAY);
}

TEST_F(TimApiTest, ReadsAtMost56Entries) {
  std::string text;
  // The years run from 1972 to 2031 in rising order, since dates must ascend. The last four lines
  // are left unread without an error.
  for (int i = 0; i < 60; ++i) text += line(1972 + i, "JAN", 1, std::to_string(10 + i));
  load(text);
  EXPECT_EQ(TimApiProbe::nleap(), 55);
  EXPECT_EQ(TimApiProbe::entryCount(), 56);
  EXPECT_EQ(TimApiProbe::entry(55).year, 1972 + 55);
  EXPECT_EQ(TimApiProbe::entry(56).iet, 0);
}

TEST_F(TimApiTest, LongLineIsReadIn255CharacterPieces) {
  // The first 255 characters are a valid entry; the rest is read as a line of its own.
  std::string first = "1972 JAN 1 a b c 10 ";
  // The entry text takes 20 characters and 235 letters fill the piece. They form an eighth token,
  // which the parser ignores. The next piece then starts with "yz", which is no year, so the load
  // fails after keeping the first entry.
  first += std::string(255 - first.size(), 'x');
  const timtest::Thrown t = loadFailure(first + "yz 1973 JAN 1 a b c 11\n");
  EXPECT_EQ(t.code, TE::ERR_LEAPBADYEAR);
  EXPECT_EQ(TimApiProbe::entryCount(), 1);
  EXPECT_EQ(TimApiProbe::entry(0).leap, 10000000);

  // Cut right after the first piece, the leftover newline is a skipped short line.
  load(first + "\n" + line(1973, "JAN", 1, "11"));
  EXPECT_EQ(TimApiProbe::nleap(), 1);
}

TEST_F(TimApiTest, ArbitraryBytesGiveALeapFileErrorOrATable) {
  // A fixed seed gives the same sequence of random numbers on every run, so a failing round can be
  // repeated.
  std::mt19937 random(1958);
  const int leapCodes[] = {TE::ERR_LEAPBADYEAR, TE::ERR_LEAPBADMONTH, TE::ERR_LEAPBADDAY,
                           TE::ERR_LEAPBADLEAP};
  const std::string valid = kThreeEntries;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> bytes;
    if (round % 2 == 0) {  // junk of any length, NULs and high bytes included
      bytes.resize(random() % 2000);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    } else {  // a valid file with a few bytes changed
      bytes.assign(valid.begin(), valid.end());
      for (int k = 0; k < 3; ++k)
        bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    }
    const std::string path = dir.write("junk.dat", bytes);
    try {
      api().ietInit(path.c_str());
    } catch (const InfUtil_TimException& e) {
      EXPECT_NE(std::find(std::begin(leapCodes), std::end(leapCodes), e.getErrorCode()),
                std::end(leapCodes))
          << e.getErrorCode();
      EXPECT_EQ(e.getErrorString(), InfUtil_TimApi::errorMessage(e.getErrorCode()));
    }
    EXPECT_LE(TimApiProbe::entryCount(), 56);
  }
}

TEST_F(TimApiTest, UnreadableFilesAndDirectories) {
  const std::string missing = dir.file("absent.dat");
  timtest::Thrown t = thrownBy([&] { api().ietInit(missing.c_str()); });
  EXPECT_EQ(t.code, TE::ERR_LEAPACCESS);
  EXPECT_EQ(t.text, "Leap second file not found file:" + missing);

  // A directory passes the access test and opens, but cannot be read.
  t = thrownBy([&] { api().ietInit(dir.path().c_str()); });
  EXPECT_EQ(t.code, TE::ERR_LEAPREAD);
  EXPECT_EQ(t.text, "Leap second file read error, file:" + dir.path());
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before the variable changes, because setenv and unsetenv may
  // invalidate the pointer from getenv. hadOld_ keeps an unset variable apart from an empty one, a
  // difference ietInit reacts to. The name is held as a pointer, so it must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restoring in the destructor also covers a failed ASSERT or a skip, which leave the test early.
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(TimApiTest, DefaultFileComesFromDstaticdataOrTheWorkingDirectory) {
  dir.write("IETTime.dat", line(1972, "JAN", 1, "10"));
  {
    ScopedEnv env("DSTATICDATA", dir.path().c_str());
    EXPECT_EQ(api().ietInit(), 0);
    EXPECT_EQ(TimApiProbe::entry(0).leap, 10000000);
  }
  {
    ScopedEnv env("DSTATICDATA", nullptr);
    // The working directory belongs to the whole process, so results are only collected while it
    // is changed and are checked after the change back. The file is removed between the two calls
    // so that the second must fail and show the path it tried. getcwd allocates its result here,
    // hence the free.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dir.write("IETTime.dat", line(1973, "JAN", 1, "12"));
    const Int32 status = api().ietInit();
    unlink("IETTime.dat");
    const timtest::Thrown absent = thrownBy([&] { api().ietInit(); });
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(absent.text, "Leap second file not found file:./IETTime.dat");
  }
  {
    // An empty value is not the same as an unset one: the slash is still added, so the search goes
    // to the root directory, not the working directory.
    ScopedEnv env("DSTATICDATA", "");
    if (access("/IETTime.dat", F_OK) == 0) GTEST_SKIP() << "/IETTime.dat exists";
    EXPECT_EQ(thrownBy([&] { api().ietInit(); }).text,
              "Leap second file not found file:/IETTime.dat");
  }
}

TEST_F(TimApiTest, LongDstaticdataIsNotCut) {
  // The directory name has 502 characters. The message repeats the path that was tried, so a cut
  // anywhere would show in the comparison.
  const std::string longDir = "/" + std::string(300, 'd') + "/" + std::string(200, 'e');
  ScopedEnv env("DSTATICDATA", longDir.c_str());
  const timtest::Thrown t = thrownBy([&] { api().ietInit(); });
  EXPECT_EQ(t.code, TE::ERR_LEAPACCESS);
  EXPECT_EQ(t.text, "Leap second file not found file:" + longDir + "/IETTime.dat");
}

// ---------------------------------------------------------------- lookups and Unix time

TEST_F(TimApiTest, OffsetLookups) {
  load(kThreeEntries);
  // The second argument tells which scale the time is on. With 1 it includes the offset, and the
  // July entry applies from 457488011000000. With 0 it does not, and the same entry applies 11 s
  // earlier, from 457488000000000. Before the first entry the offset is 0. The extreme values must
  // compare without overflow.
  EXPECT_EQ(TimApiProbe::getIetLeapSecond(kIet1972Jul, 1), 11000000);
  EXPECT_EQ(TimApiProbe::getIetLeapSecond(kIet1972Jul - 1, 1), 10000000);
  EXPECT_EQ(TimApiProbe::getIetLeapSecond(kIet1972Jul - 11000000, 0), 11000000);
  EXPECT_EQ(TimApiProbe::getIetLeapSecond(kIet1972Jul - 11000001, 0), 10000000);
  EXPECT_EQ(TimApiProbe::getIetLeapSecond(kIet1961 - 1, 1), 0);
  EXPECT_EQ(TimApiProbe::getIetLeapSecond(kInt64Min, 1), 0);
  EXPECT_EQ(TimApiProbe::getIetLeapSecond(kInt64Max, 0), 11000000);

  EXPECT_EQ(TimApiProbe::getLeapSecond(1960, 12, 31), 0);
  EXPECT_EQ(TimApiProbe::getLeapSecond(1972, 1, 1), 10000000);
  EXPECT_EQ(TimApiProbe::getLeapSecond(1972, 6, 30), 10000000);
  EXPECT_EQ(TimApiProbe::getLeapSecond(1972, 7, 1), 11000000);
  EXPECT_EQ(TimApiProbe::getLeapSecond(2100, 1, 1), 11000000);
  EXPECT_EQ(TimApiProbe::getLeapSecond(std::numeric_limits<Int32>::max(), 12, 31), 11000000);
}

TEST_F(TimApiTest, ExactLeapSecondWindows) {
  load(kThreeEntries);
  struct Case {
    Int64 iet;
    Int32 exact;
  };
  // The window opens at an entry's iet less the size of its step and lasts one second. In July
  // 1972 the step is 1 s, so it runs from 457488010000000 up to, but not including, the entry
  // itself. In January 1972 the step is 10 s, so it opens at 441763200000000 and closes nine
  // seconds before the entry.
  const Case cases[] = {
      {kIet1972Jul - 1000001, 0},
      {kIet1972Jul - 1000000, 1},
      {kIet1972Jul - 1, 1},
      {kIet1972Jul, 0},
      // The first entry's second is a leap second without an offset step.
      {kIet1961 - 1, 0},
      {kIet1961, 1},
      {kIet1961 + 999999, 1},
      {kIet1961 + 1000000, 0},
      // Of the ten-second step only the first second counts.
      {441763200000000LL, 1},
      {441763200999999LL, 1},
      {441763201000000LL, 0},
      {kInt64Min, 0},
      {kInt64Max, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TimApiProbe::isExactLeapSecond(c.iet), c.exact) << c.iet;
}

TEST_F(TimApiTest, UnixTimeAcrossALeapSecond) {
  load(kThreeEntries);
  const time_t july1972 = 78796800;  // 1972-07-01 00:00:00 UTC
  // Unix time has no second 60. Inside it 10 s are taken off and after it 11 s, so 457488010 s and
  // 457488011 s both give the same Unix second. The way back picks the later one.
  for (Int64 iet : {kIet1972Jul - 1000000, kIet1972Jul}) {
    timespec ts = {-1, -1};
    api().iet2Unix(iet, &ts);
    EXPECT_EQ(ts.tv_sec, july1972) << iet;
    EXPECT_EQ(ts.tv_nsec, 0) << iet;
  }
  timespec ts = {july1972, 0};
  EXPECT_EQ(api().unix2Iet(&ts), kIet1972Jul);
  ts = {july1972 - 1, 999999999};
  // The nanoseconds are cut to 999999 microseconds, not rounded up. Rounding would move the time
  // into the next second.
  EXPECT_EQ(api().unix2Iet(&ts), kIet1972Jul - 1000000 - 1);

  // Before 1970 both fields truncate toward zero.
  api().iet2Unix(DIFF_IET - 500000, &ts);
  EXPECT_EQ(ts.tv_sec, 0);
  // The time lies half a second before 1970, and C++ division cuts -0.5 to 0. tv_nsec then carries
  // the sign, and unix2Iet must accept a negative tv_nsec to undo it.
  EXPECT_EQ(ts.tv_nsec, -500000000);
  ts = {0, -500000000};
  EXPECT_EQ(api().unix2Iet(&ts), DIFF_IET - 500000);
}

TEST_F(TimApiTest, UnixTimeAtTheEndsOfTheRange) {
  load(kThreeEntries);
  timespec ts = {0, 0};
  api().iet2Unix(kInt64Min, &ts);
  // Dividing each term first keeps the expected value itself within Int64; subtracting DIFF_IET
  // from the minimum would overflow. No offset appears because the time is before the first entry,
  // while the maximum takes the last one, 11 s.
  EXPECT_EQ(ts.tv_sec, kInt64Min / MSECPERSEC - DIFF_IET / MSECPERSEC);
  EXPECT_EQ(ts.tv_nsec, kInt64Min % MSECPERSEC * 1000);
  api().iet2Unix(kInt64Max, &ts);
  EXPECT_EQ(ts.tv_sec, (kInt64Max - DIFF_IET - 11000000) / MSECPERSEC);

  // These seconds don't fit once scaled to microseconds, so unix2Iet must stop at the ends of
  // Int64. The nanoseconds push further the same way.
  ts = {std::numeric_limits<time_t>::max(), 999999999};
  EXPECT_EQ(api().unix2Iet(&ts), kInt64Max);
  ts = {std::numeric_limits<time_t>::min(), -999999999};
  EXPECT_EQ(api().unix2Iet(&ts), kInt64Min);
}

// A file without one entry (a copy that failed, a file of blank lines) is refused: loaded
// silently, it would put every UTC time off by the whole table. The refusal still forgets the
// previous table, as every reload does.
TEST_F(TimApiTest, FileWithoutEntriesIsRefusedAndLeavesTheTableEmpty) {
  for (const std::string& text : {std::string(), std::string("\n\r\n\n")}) {
    load(kThreeEntries);
    const timtest::Thrown t = loadFailure(text);
    EXPECT_EQ(t.code, TE::ERR_LEAPEMPTY);
    EXPECT_NE(t.text.find("no leap-second entries"), std::string::npos) << t.text;
    EXPECT_EQ(TimApiProbe::entryCount(), 0);
    // 0 and 999999 are in the list because an unused slot holds iet 0 and offset 0. A lookup that
    // read it as a first entry would report a leap second here. The other times were leap seconds
    // in the table just forgotten.
    for (Int64 iet : {Int64(0), Int64(999999), kIet1961, kIet1972Jul - 1000000}) {
      EXPECT_EQ(TimApiProbe::getIetLeapSecond(iet, 1), 0);
      EXPECT_EQ(TimApiProbe::isExactLeapSecond(iet), 0) << iet;
    }
    EXPECT_EQ(TimApiProbe::getLeapSecond(2000, 1, 1), 0);
    timespec ts = {-1, -1};
    api().iet2Unix(DIFF_IET + 1500000, &ts);
    EXPECT_EQ(ts.tv_sec, 1);
    EXPECT_EQ(ts.tv_nsec, 500000000);
    ts = {1000, 0};
    EXPECT_EQ(api().unix2Iet(&ts), DIFF_IET + 1000 * MSECPERSEC);
    EXPECT_EQ(show(toGdt(0)), "1958-01-01 00:00:00.000000 wk3 n0");
  }
}

TEST_F(TimApiTest, NowLiesBetweenTwoClockReadings) {
  loadRealTable();
  // The three readings are taken in a row and converted afterwards. Equality is allowed because
  // the clock may not advance between them, and unix2Iet drops the part below a microsecond.
  timespec before = api().getSystemTime();
  const Int64 now = api().ietNow();
  timespec after = api().getSystemTime();
  EXPECT_LE(api().unix2Iet(&before), now);
  EXPECT_LE(now, api().unix2Iet(&after));
  EXPECT_GT(now, TimApiProbe::entry(40).iet);
}

TEST(TimDelta, AddAndSubtract) {
  InfUtil_TimApi& service = api();
  Int64 a = 5000000;
  Int64 b = 5000000;
  EXPECT_EQ(service.ietAddDelta(&a, -1000000), 0);
  EXPECT_EQ(service.ietSubtractDelta(&b, 1000000), 0);
  EXPECT_EQ(a, 4000000);
  EXPECT_EQ(b, a);
  // Held at the ends instead of wrapping.
  a = kInt64Max - 1;
  service.ietAddDelta(&a, 10);
  EXPECT_EQ(a, kInt64Max);
  a = 0;
  // The minimum has no positive counterpart in Int64, so subtracting cannot be done by negating
  // the delta and adding it.
  service.ietSubtractDelta(&a, kInt64Min);
  EXPECT_EQ(a, kInt64Max);
  a = -10;
  service.ietSubtractDelta(&a, kInt64Max);
  EXPECT_EQ(a, kInt64Min);
}

// ---------------------------------------------------------------- calendar conversion

TEST_F(TimApiTest, IetToCalendar) {
  load(kThreeEntries);
  struct Case {
    Int64 iet;
    const char* shown;
  };
  // At the 1972 step the offset stays 0 until the entry's iet. The clock shows second 60, then
  // runs from 00:00:01 to 00:00:09, and starts again at 00:00:00 when the 10 s apply. In 1961 the
  // offset stays 0 after second 60 too, so the next second is 00:00:01. The last IET falls in 2138
  // because this table takes off 11 s, not the project's 37 s.
  const Case cases[] = {
      {0, "1958-01-01 00:00:00.000000 wk3 n0"},
      {457488009999999LL, "1972-06-30 23:59:59.999999 wk5 n5294"},
      {457488010000000LL, "1972-06-30 23:59:60.000000 wk5 n5294"},
      {457488010999999LL, "1972-06-30 23:59:60.999999 wk5 n5294"},
      {457488011000000LL, "1972-07-01 00:00:00.000000 wk6 n5295"},
      {kIet1961, "1960-12-31 23:59:60.000000 wk6 n1095"},
      {kIet1961 + 1000000, "1961-01-01 00:00:01.000000 wk7 n1096"},
      {441763200000000LL, "1971-12-31 23:59:60.000000 wk5 n5112"},
      {441763201000000LL, "1972-01-01 00:00:01.000000 wk6 n5113"},
      {441763209999999LL, "1972-01-01 00:00:09.999999 wk6 n5113"},
      {441763210000000LL, "1972-01-01 00:00:00.000000 wk6 n5113"},
      {MAX_IET_TIME, "2138-01-01 00:00:21.999999 wk3 n65744"},
      // Negative IETs are not refused; their fields come out negative.
      {-MSECPERDAY - 1, "1958-01-00 00:00:00.000-01 wk2 n-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(toGdt(c.iet)), c.shown) << c.iet;

  const timtest::Thrown t = thrownBy([&] {
    InfUtil_TimGdtStruct g;
    api().iet2Gdt(MAX_IET_TIME + 1, &g);
  });
  EXPECT_EQ(t.code, TE::MAX_IET_VALUE_EXCEEDED);
  EXPECT_EQ(t.text, TE::MAX_IET_VALUE_EXCEEDED_MSG);
  InfUtil_TimGdtStruct g;
  // The upper end is guarded but the lower one is not: even the smallest value returns 0 and fills
  // in fields, here with a negative year.
  EXPECT_EQ(api().iet2Gdt(kInt64Min, &g), 0);
  EXPECT_LT(g.year, 0);
}

TEST_F(TimApiTest, CalendarToIet) {
  load(kThreeEntries);
  // The offset is looked up by date, so 30 June still takes 10 s: its second 60 is 457488000 s
  // plus 10 s. With 500 ms added that gives 457488010500000.
  EXPECT_EQ(toIet(gdt(1972, 6, 30, 23, 59, 60, 500)), 457488010500000LL);
  EXPECT_EQ(toIet(gdt(1960, 12, 31, 23, 59, 60)), kIet1961);
  EXPECT_EQ(toIet(gdt(1972, 7, 1)), kIet1972Jul);
  EXPECT_EQ(toIet(gdt(2000, 2, 29)), TimApiProbe::calcIet(gdt(2000, 2, 29)) + 11000000);
  // A thousand milliseconds or a million microseconds are one more second.
  EXPECT_EQ(toIet(gdt(1972, 7, 1, 0, 0, 0, 1000)), kIet1972Jul + 1000000);
  EXPECT_EQ(toIet(gdt(1972, 7, 1, 0, 0, 0, 0, 1000000)), kIet1972Jul + 1000000);

  InfUtil_TimGdtStruct odd = gdt(1980, 5, 6, 7, 8, 9, 10, 11);
  const Int64 plain = toIet(odd);
  odd.wkday = -77;
  odd.numday = 123456789;
  EXPECT_EQ(toIet(odd), plain);

  // Far beyond the scale is still above MAX_IET_TIME rather than wrapped.
  EXPECT_EQ(toIet(gdt(std::numeric_limits<Int32>::max(), 12, 31, 23, 59, 59, 999, 999)), kInt64Max);
}

TEST_F(TimApiTest, CalendarFieldsAreTestedInOrder) {
  load(kThreeEntries);
  struct Case {
    InfUtil_TimGdtStruct in;
    const char* text;
    int code;
  };
  const Int32 big = std::numeric_limits<Int32>::max();
  const Int32 small = std::numeric_limits<Int32>::min();
  // Several rows have more than one bad field and show which is reported: month 13 comes before
  // day 0, and day 0 before hour 24. Second 60 passes the plain range test, so it gets the later
  // message when the table has no leap second there. In the last row 1000 ms carry second 60 of
  // 1972-06-30 to 457488011000000, already outside the leap second, so it is refused too.
  const Case cases[] = {
      {gdt(1957, 12, 31), "Time GDT to IET Error: Year is before 1958.", TE::ERR_BADYEAR},
      {gdt(small, 0, 0, -1), "Time GDT to IET Error: Year is before 1958.", TE::ERR_BADYEAR},
      {gdt(1970, 0, 1), "Time GDT to IET Error: Month is beyond maximum.", TE::ERR_BADMONTH},
      {gdt(1970, 13, 0), "Time GDT to IET Error: Month is beyond maximum.", TE::ERR_BADMONTH},
      {gdt(1961, 2, 29), "Time GDT to IET Error: Day is beyond maximum.", TE::ERR_BADDAY},
      {gdt(1970, 4, 31), "Time GDT to IET Error: Day is beyond maximum.", TE::ERR_BADDAY},
      {gdt(1970, 4, 0, 24), "Time GDT to IET Error: Day is beyond maximum.", TE::ERR_BADDAY},
      {gdt(1970, 4, 1, 24), "Time GDT to IET Error: Hour is beyond maximum.", TE::ERR_BADHOUR},
      {gdt(1970, 4, 1, -1), "Time GDT to IET Error: Hour is beyond maximum.", TE::ERR_BADHOUR},
      {gdt(1970, 4, 1, 0, 60), "Time GDT to IET Error: Minute is beyond maximum.", TE::ERR_BADMIN},
      {gdt(1970, 4, 1, 0, -1), "Time GDT to IET Error: Minute is beyond maximum.", TE::ERR_BADMIN},
      {gdt(1970, 4, 1, 0, 0, 61), "Time GDT to IET Error: Second is beyond maximum.",
       TE::ERR_BADSEC},
      {gdt(1970, 4, 1, 0, 0, -1, big), "Time GDT to IET Error: Second is beyond maximum.",
       TE::ERR_BADSEC},
      {gdt(1970, 4, 1, 0, 0, 0, 1001),
       "Time GDT to IET Error: Milliseconds are more than a second.", TE::ERR_BADMSEC},
      {gdt(1970, 4, 1, 0, 0, 0, -1), "Time GDT to IET Error: Milliseconds are more than a second.",
       TE::ERR_BADMSEC},
      {gdt(1970, 4, 1, 0, 0, 0, 0, 1000001),
       "Time GDT to IET Error: Microseconds are more than a second.", TE::ERR_BADMSEC},
      {gdt(1970, 4, 1, 0, 0, 0, 0, small),
       "Time GDT to IET Error: Microseconds are more than a second.", TE::ERR_BADMSEC},
      // Second 60 only where the table inserts a leap second.
      {gdt(1972, 6, 29, 23, 59, 60), "Time GDT to IET Error: Second is beyond 60.", TE::ERR_BADSEC},
      {gdt(1972, 6, 30, 23, 58, 60), "Time GDT to IET Error: Second is beyond 60.", TE::ERR_BADSEC},
      {gdt(1972, 6, 30, 23, 59, 60, 1000), "Time GDT to IET Error: Second is beyond 60.",
       TE::ERR_BADSEC},
  };
  for (const Case& c : cases) {
    const timtest::Thrown t = thrownBy([&] {
      Int64 iet = 0;
      api().gdt2Iet(&c.in, &iet);
    });
    EXPECT_EQ(t.text, c.text) << show(c.in);
    EXPECT_EQ(t.code, c.code) << show(c.in);
  }
}

// Every day of the supported range against an independent Gregorian calendar, both ways.
TEST_F(TimApiTest, EveryDayMatchesTheGregorianCalendar) {
  // One entry on the first day of the scale, of no offset: a table without leap seconds.
  load(line(1958, "JAN", 1, "0.0"));
  // The range ends in day 65744, so the loop covers 65745 days. ASSERT stops at the first
  // difference; otherwise one wrong month length could fail on thousands of days that follow.
  const Int64 lastDay = MAX_IET_TIME / MSECPERDAY;
  for (Int64 day = 0; day <= lastDay; ++day) {
    // Half a minute into the day: the last day of the range ends 33 s after midnight.
    const Int64 t = day * MSECPERDAY + 30 * MSECPERSEC + 345678;
    const InfUtil_TimGdtStruct g = toGdt(t);
    const Date expected = timtest::dateOf(day);
    ASSERT_EQ(g.year, expected.year) << day;
    ASSERT_EQ(g.month, expected.month) << day;
    ASSERT_EQ(g.day, expected.day) << day;
    // Weekdays run from 1 for Monday to 7 for Sunday. Day 0 was a Wednesday: (0 + 2) % 7 + 1 = 3.
    ASSERT_EQ(g.wkday, static_cast<Int32>((day + 2) % 7 + 1)) << day;
    ASSERT_EQ(g.numday, day);
    ASSERT_EQ(g.hour * 10000 + g.min * 100 + g.sec, 30) << day;
    ASSERT_EQ(g.mill * 1000 + g.msec, 345678) << day;
    ASSERT_EQ(toIet(g), t) << day;
  }
}

// ---------------------------------------------------------------- the project's table

// The IET at which entry i's inserted second begins, or -1 when it inserts none.
Int64 insertedSecond(int i) {
  const InfUtil_LeapStruct cur = TimApiProbe::entry(i);
  if (i == 0) return cur.iet - cur.leap;
  const InfUtil_LeapStruct prev = TimApiProbe::entry(i - 1);
  // Taking off the size of the step leads back to where the inserted time starts: for July 1972,
  // 457488011000000 + 10000000 - 11000000 = 457488010000000. The first entry has no predecessor to
  // compare with, so the line above takes off its full offset.
  return cur.leap > prev.leap ? cur.iet + prev.leap - cur.leap : -1;
}

TEST_F(TimApiTest, EveryLeapSecondOfTheTableIsSecondSixty) {
  loadRealTable();
  int shown = 0;
  for (int i = 0; i <= TimApiProbe::nleap(); ++i) {
    const InfUtil_LeapStruct e = TimApiProbe::entry(i);
    // An entry is dated on the first day of its new offset, so the inserted second belongs to the
    // day before.
    const Date before = timtest::dateOf(timtest::daysSince1958(e.year, e.month, e.day) - 1);
    const Int64 s = insertedSecond(i);
    SCOPED_TRACE(std::to_string(e.year) + "-" + std::to_string(e.month));
    if (s < 0) {  // no step: the day ends with an ordinary second 59
      EXPECT_EQ(toGdt(e.iet - 1).sec, 59);
      EXPECT_EQ(toGdt(e.iet).sec, 0);
      continue;
    }
    ++shown;
    // Both ends of the second are tried, so a window that opens late or closes early is noticed.
    for (Int64 offset : {Int64(0), Int64(999999)}) {
      const InfUtil_TimGdtStruct g = toGdt(s + offset);
      EXPECT_EQ(g.year, before.year);
      EXPECT_EQ(g.month, before.month);
      EXPECT_EQ(g.day, before.day);
      EXPECT_EQ(g.hour * 10000 + g.min * 100 + g.sec, 235960);
      EXPECT_EQ(g.mill * 1000 + g.msec, offset);
    }
    EXPECT_EQ(toGdt(s - 1).sec, 59);
    EXPECT_EQ(toIet(gdt(before.year, before.month, before.day, 23, 59, 60)), s);
  }
  // Entries 13 to 40 each add a step, which makes 28, and the first entry adds one more.
  EXPECT_EQ(shown, 29);  // 1960-12-31, then every step from 1971-12-31 to 2016-12-31
}

// For example, 441763201000000 reads as 1972-01-01 00:00:01. On the way back that date takes the
// 10 s offset and gives 441763211000000. Second 60, just before, is still unique and returns
// unchanged.
Int64 expectedRoundTrip(Int64 t) {
  // Seconds 1 to 9 of 1972-01-01 occur twice on the scale; they read back as the later one.
  return t >= 441763201000000LL && t <= 441763209999999LL ? t + 10000000 : t;
}

TEST_F(TimApiTest, RoundTripOverTheWholeScale) {
  loadRealTable();
  std::vector<Int64> samples = {0,
                                1,
                                MAX_IET_TIME,
                                MAX_IET_TIME - 1,
                                441763200999999LL,
                                441763201000000LL,
                                441763209999999LL,
                                441763210000000LL};
  // Around every entry, densely.
  for (int i = 0; i <= TimApiProbe::nleap(); ++i) {
    const Int64 iet = TimApiProbe::entry(i).iet;
    // Starting 12 s early covers the whole ten-second step of 1972. The odd step of 250001
    // microseconds moves the fraction a little each time, so samples don't keep landing on the
    // same quarter seconds.
    for (Int64 t = iet - 12000000; t <= iet + 2000000; t += 250001) samples.push_back(t);
    for (Int64 d : {-1000001, -1000000, -999999, -1, 0, 1}) samples.push_back(iet + d);
  }
  std::mt19937_64 random(20170101);
  std::uniform_int_distribution<Int64> anyIet(0, MAX_IET_TIME);
  for (int i = 0; i < 300000; ++i) samples.push_back(anyIet(random));

  for (Int64 t : samples) {
    // A failure prints the calendar fields, which show whether the way out or the way back went
    // wrong.
    ASSERT_EQ(toIet(toGdt(t)), expectedRoundTrip(t)) << t << " " << show(toGdt(t));
  }
}

// ---------------------------------------------------------------- threads

TEST_F(TimApiTest, TwoThreadsConvertLikeOne) {
  loadRealTable();
  // Consecutive samples alternate between leap and common years, so an unguarded February
  // length would be rewritten under a running conversion.
  std::vector<Int64> samples;
  std::mt19937_64 random(7);
  std::uniform_int_distribution<Int64> anyIet(0, MAX_IET_TIME);
  for (int i = 0; i < 20000; ++i) {
    const Int32 leapYear = 1960 + 4 * (i % 40);
    // Odd positions lie around the end of February, where a wrong month length changes the date.
    // The 37 s allow for the table's largest offset.
    samples.push_back(i % 2 == 0 ? anyIet(random)
                                 : TimApiProbe::calcIet(gdt(leapYear, 2, 29, 12)) + 37000000);
  }
  struct Result {
    std::string shown;
    Int64 back;
    time_t unixSec;
  };
  // Each caller gets a start and a stride, so two of them can share the samples without touching
  // the same element of out. The vector must already have its full size, because growing it would
  // move elements under the other thread.
  auto convert = [&](size_t from, size_t step, std::vector<Result>& out) {
    for (size_t i = from; i < samples.size(); i += step) {
      // An exception that left a thread would end the whole program. It is stored as a result
      // instead, and the comparison then reports it.
      try {
        InfUtil_TimGdtStruct g;
        api().iet2Gdt(samples[i], &g);
        Int64 back = 0;
        api().gdt2Iet(&g, &back);
        timespec ts;
        api().iet2Unix(samples[i], &ts);
        out[i] = Result{show(g), back, ts.tv_sec};
      } catch (const InfUtil_TimException& e) {
        out[i] = Result{e.getErrorString(), e.getErrorCode(), 0};
      }
    }
  };
  std::vector<Result> alone(samples.size());
  // This run on one thread gives the reference, so the test finds differences caused by running in
  // parallel, not mistakes common to both runs.
  convert(0, 1, alone);

  std::vector<Result> together(samples.size());
  std::atomic<bool> go(false);
  std::thread a([&] {
    while (!go) std::this_thread::yield();
    convert(0, 2, together);
  });
  std::thread b([&] {
    while (!go) std::this_thread::yield();
    convert(1, 2, together);
  });
  // Both threads wait for this flag, so the first doesn't finish its work before the second has
  // started. The joins must come before the results are read.
  go = true;
  a.join();
  b.join();
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(together[i].shown, alone[i].shown) << samples[i];
    ASSERT_EQ(together[i].back, alone[i].back) << samples[i];
    ASSERT_EQ(together[i].unixSec, alone[i].unixSec) << samples[i];
  }
}

// ---------------------------------------------------------------- faults found by fuzzing

// Two entries for one date made the lookups disagree: 1996-01-01 00:00:03 with offsets of 3 s
// and then 31 s came out as 1995-12-31 23:59:63. A date on or before the entry above it is
// refused for its first field that goes backwards, and the entries before it stay.
TEST_F(TimApiTest, DatesMustAscend) {
  struct Case {
    std::string second;
    int code;
  };
  // The fields are compared from the year down, and the first that goes backwards gives the code.
  // An equal date counts as a bad day. The offset plays no part: repeating 3 s is refused like 31
  // s.
  const Case cases[] = {
      {line(1996, "JAN", 1, "31"), TE::ERR_LEAPBADDAY},
      {line(1995, "DEC", 31, "31"), TE::ERR_LEAPBADYEAR},
      {line(1996, "JAN", 1, "3"), TE::ERR_LEAPBADDAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    const timtest::Thrown t = loadFailure(line(1996, "JAN", 1, "3") + c.second);
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(t.text, InfUtil_TimApi::errorMessage(c.code));
    EXPECT_EQ(TimApiProbe::entryCount(), 1);
  }
  EXPECT_EQ(loadFailure(line(1996, "MAR", 1, "3") + line(1996, "FEB", 1, "4")).code,
            TE::ERR_LEAPBADMONTH);

  // A day later is enough, and the inserted second reads as second 60 again.
  load(line(1996, "JAN", 1, "3") + line(1996, "JAN", 2, "31"));
  // The inserted time starts at the leap-free midnight plus the old offset of 3 s. The step is 28
  // s long, but the text checked here is that of its first second, which still belongs to 1
  // January.
  const Int64 stepStart = TimApiProbe::calcIet(gdt(1996, 1, 2)) + 3000000;
  const InfUtil_TimGdtStruct g = toGdt(stepStart);
  EXPECT_EQ(show(g), "1996-01-01 23:59:60.000000 wk1 n13879");
}

// A table whose first entry falls on 1958-01-01 made the first second of the scale a leap
// second, second 60 of a day before the epoch: IET 0 came out as 1958-01-01 00:-1:60 (found by
// the leap-file fuzz target). The epoch itself inserts nothing; a later first entry still does.
TEST_F(TimApiTest, FirstEntryOnTheEpochInsertsNoSecond) {
  load(line(1958, "JAN", 1, "0") + line(1972, "JAN", 1, "10"));
  for (Int64 t : {Int64(0), Int64(999999), Int64(1000000)}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(TimApiProbe::isExactLeapSecond(t), 0);
    const InfUtil_TimGdtStruct g = toGdt(t);
    EXPECT_EQ(g.year, 1958);
    // The clock must run evenly from the epoch: 0, 0 and 1 s for the three times. With a leap
    // second there, the first two would show second 60.
    EXPECT_EQ(g.hour * 3600 + g.min * 60 + g.sec, t / 1000000);
    EXPECT_EQ(toIet(g), t);
  }
  load(line(1958, "JAN", 2, "0"));
  // With an offset of 0 the window of the first entry opens at the entry itself, one day of 86400
  // s after the epoch. That second is shown as the last one of 1 January, so day 0 has 86401
  // seconds.
  EXPECT_EQ(show(toGdt(MSECPERDAY)), "1958-01-01 23:59:60.000000 wk3 n0");
}

}  // namespace

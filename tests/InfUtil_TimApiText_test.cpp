// UTC text: the four layouts written by iet2String and read back by string2Iet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimTestSupport.h"

namespace {

using timtest::TE;
using timtest::thrownBy;

// Inside the leap second at the end of 1972-06-30, one microsecond before its end.
const Int64 LEAP_1972_LAST_MICROSECOND = 457488010999999;
// 5295 days of 86400 s make 457488000 s. The 11 s offset in force from this date brings that to
// 457488011 s, held in microseconds. Taking off one microsecond gives the constant above.
const Int64 JULY_1972 = 457488011000000;  // 1972-07-01 00:00:00

// Each test reloads the project's leap-second table, because the service is one shared object and
// could still hold another table. The expected values depend on that table's offsets, such as the
// 37 s in force at the end of the range.
class TimTextTest : public ::testing::Test {
 protected:
  void SetUp() override { api_.ietInit(GRANEX_LEAP_FILE); }

  std::string text(Int64 iet, int format) {
    // The marker comes back if iet2String leaves the buffer alone. That is how the tests see that
    // an unknown format writes nothing, although the call still returns 0.
    char buffer[256] = "unchanged";
    EXPECT_EQ(api_.iet2String(iet, buffer, format), 0);
    return buffer;
  }
  Int64 iet(const std::string& utc) {
    Int64 out = -1;
    EXPECT_EQ(api_.string2Iet(utc, &out), 0);
    return out;
  }

  InfUtil_TimApi& api_ = *InfUtil_TimApi::getInstance();
};

TEST_F(TimTextTest, WritesTheFourLayouts) {
  // The compact and second-only layouts truncate: a leap second stays second 60.
  EXPECT_EQ(text(LEAP_1972_LAST_MICROSECOND, 1), "1972-06-30 23:59:60.999999Z");
  EXPECT_EQ(text(LEAP_1972_LAST_MICROSECOND, 2), "1972-06-30 23:59:60Z");
  EXPECT_EQ(text(LEAP_1972_LAST_MICROSECOND, 3), "19720630 235960.999999Z");
  EXPECT_EQ(text(LEAP_1972_LAST_MICROSECOND, 4), "19720630 235960Z");
  EXPECT_EQ(text(JULY_1972, 1), "1972-07-01 00:00:00.000000Z");
  EXPECT_EQ(text(0, 1), "1958-01-01 00:00:00.000000Z");
  // Layout 1 takes 27 characters: 10 for the date, a blank, 8 for the time, a period, 6 digits and
  // the Z. The last IET must not need more.
  EXPECT_EQ(text(MAX_IET_TIME, 1).size(), 27u);
  // Unknown formats write nothing.
  EXPECT_EQ(text(JULY_1972, 0), "unchanged");
  EXPECT_EQ(text(JULY_1972, 5), "unchanged");
}

TEST_F(TimTextTest, RefusesTimesThatHaveNoText) {
  // The marker survives both refusals, so the range is tested before anything is written. The two
  // ends have different codes, and MAX_IET_TIME + 1 is the first value refused at the upper one.
  char buffer[256] = "unchanged";
  timtest::Thrown t = thrownBy([&] { api_.iet2String(-1, buffer, 1); });
  EXPECT_EQ(t.code, TE::ERR_BADIET);
  EXPECT_EQ(t.text, "Invalid IET - negative input");
  EXPECT_EQ(thrownBy([&] { api_.iet2String(MAX_IET_TIME + 1, buffer, 1); }).code,
            TE::MAX_IET_VALUE_EXCEEDED);
  EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(TimTextTest, ReadsEveryLayoutWithBlanksAround) {
  EXPECT_EQ(iet("1972-07-01 00:00:00.000000Z"), JULY_1972);
  EXPECT_EQ(iet(" \t1972-07-01 00:00:00Z\n"), JULY_1972);
  EXPECT_EQ(iet("19720701 000000.000000Z"), JULY_1972);
  EXPECT_EQ(iet("\n19720701 000000Z  "), JULY_1972);
  EXPECT_EQ(iet("1972-06-30 23:59:60.999999Z"), LEAP_1972_LAST_MICROSECOND);
  EXPECT_EQ(iet("19720630 235960.999999Z"), LEAP_1972_LAST_MICROSECOND);
  // Second 60 starts at 457488010000000, so this text means 457488010000001, which is 999998 below
  // the last microsecond.
  EXPECT_EQ(iet("19720630 235960.000001Z"), LEAP_1972_LAST_MICROSECOND - 999998);
}

TEST_F(TimTextTest, RoundTripsThroughText) {
  for (Int64 t : {Int64(0), Int64(94694400000000), LEAP_1972_LAST_MICROSECOND, JULY_1972,
                  Int64(1861920036123456), Int64(2051222437000001), MAX_IET_TIME}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(iet(text(t, 1)), t);
    EXPECT_EQ(iet(text(t, 3)), t);
    // Layout 2 carries no microseconds, so the value read back is cut to its whole second:
    // 1861920036123456 returns as 1861920036000000. The plain remainder is enough because the
    // table's offsets are whole seconds.
    EXPECT_EQ(iet(text(t, 2)), t - t % 1000000);
  }
}

struct BadText {
  const char* utc;
  int code;
  const char* message;
};

// The message shows which test refused a text, not just that it was refused. The four layouts have
// 27, 20, 23 and 16 characters; a carriage return makes a text of 20 into 21, which fits none. The
// two shortest rows get a message that quotes the text after trimming. Where several fields are
// wrong, as in 20080600 246099Z, the day is reported before the hour.
const BadText kBadTexts[] = {
    {"2008-06-30", TE::ERR_BADUTC, "Error: UTC string '2008-06-30' is not correct format."},
    {"  2008-06-30 1\n", TE::ERR_BADUTC, "Error: UTC string '2008-06-30 1' is not correct format."},
    {"2008-06-30 12:3", TE::ERR_BADUTC, "Invalid UTC String format.: bad length"},
    {"2008-06-30 12:34:5Z", TE::ERR_BADUTC, "Invalid UTC String format.: bad length"},
    {"2008-06-30 12:34:56.12345Z", TE::ERR_BADUTC, "Invalid UTC String format.: bad length"},
    {"2008-06-30 12:34:56.1234567Z", TE::ERR_BADUTC, "Invalid UTC String format.: bad length"},
    {"2008-06-30 12:34:56Z\r", TE::ERR_BADUTC, "Invalid UTC String format.: bad length"},
    {"2008-06-30T12:34:56Z", TE::ERR_BADUTC, "Invalid UTC String format.: missing space"},
    {"2008/06/30 12:34:56Z", TE::ERR_BADUTC, "Invalid UTC String format.: incorrect dashes"},
    {"2008-06-30 12.34.56Z", TE::ERR_BADUTC, "Invalid UTC String format.: incorrect colons"},
    {"2008-06-30 12:34:56,123456Z", TE::ERR_BADUTC, "Invalid UTC String format.: missing period"},
    {"2008-06-30 12:34:56.123456z", TE::ERR_BADUTC, "Invalid UTC String format.: missing Z"},
    {"1957-12-31 23:59:59Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid year"},
    {"2008-06-3a 00:00:00Z", TE::ERR_BADUTC,
     "Invalid UTC String format.: alpha character detected in day field"},
    {"2008-06-30 12:x4:00Z", TE::ERR_BADUTC,
     "Invalid UTC String format.: alpha character deteced in minute field"},
    {"2008-06-30 24:00:00Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid hour"},
    {"2008-06-30 12:34:61Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid seconds"},
    // A separator where a digit belongs leaves a field out.
    {"2008-06-30 12:34:--Z", TE::ERR_BADUTC, "Invalid UTC String format.: missing field"},
    {"2008-13-30 12:34:56Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid month"},
    {"2008-06-32 12:34:56Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid day"},
    {"2008-06-30 12:34:56.12345aZ", TE::ERR_BADUTC,
     "Invalid UTC String format.: alpha character detected in microseconds field"},
    // The compact layouts: each packed token is split, then its fields tested in order.
    {"19571231 235959Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid year"},
    {"21380101 000000Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid year"},
    {"20081330 123456Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid month"},
    {"20080000 123456Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid month"},
    {"20080632 123456Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid day"},
    {"20080600 246099Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid day"},
    {"20080630 240000Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid hour"},
    {"20080630 236000Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid minute"},
    {"20080630 235961Z", TE::ERR_BADUTC, "Invalid UTC String format.: invalid seconds"},
    {"2008063a 123456Z", TE::ERR_BADUTC,
     "Invalid UTC String format.: alpha character detected in the year, month, day field"},
    {"20080630 1234a6Z", TE::ERR_BADUTC,
     "Invalid UTC String format.: alpha character detected in the hour, minute, seconds field"},
    {"20080630 123456.12345aZ", TE::ERR_BADUTC,
     "Invalid UTC String format.: alpha character detected in the microseconds field"},
    {"20080630 123456,123456Z", TE::ERR_BADUTC, "Invalid UTC String format.: missing period"},
    {"20080630 123456.123456z", TE::ERR_BADUTC, "Invalid UTC String format.: missing Z"},
    {"20080630 123456z", TE::ERR_BADUTC, "Invalid UTC String format.: missing Z"},
    {"20080630 ------Z", TE::ERR_BADUTC, "Invalid UTC String format.: missing field"},
    {"20080630 123456.1000000Z", TE::ERR_BADUTC, "Invalid UTC String format.: bad length"},
    {"20080630T123456Z", TE::ERR_BADUTC, "Invalid UTC String format.: missing space"},
    // The parser allows any day up to 31 and second 60; the calendar decides.
    {"2008-02-31 00:00:00Z", TE::ERR_BADDAY, "Time GDT to IET Error: Day is beyond maximum."},
    {"2008-06-29 23:59:60Z", TE::ERR_BADSEC, "Time GDT to IET Error: Second is beyond 60."},
};

TEST_F(TimTextTest, RefusesMalformedText) {
  for (const BadText& c : kBadTexts) {
    SCOPED_TRACE(c.utc);
    Int64 out = -7;
    timtest::Thrown t = thrownBy([&] { api_.string2Iet(c.utc, &out); });
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(t.text, c.message);
  }
}

TEST(Trim, StripsBlanksNotCarriageReturns) {
  // Inputs are std::string because one of them holds NULs: the explicit length 6 keeps the two
  // after the blank, and trim must strip them as well. A carriage return stays, which is why the
  // UTC text ending in one is refused for its length.
  const struct {
    std::string in, out;
  } cases[] = {
      {" \t\nabc d \n\t", "abc d"},
      {std::string("abc \0\0", 6), "abc"},
      {"abc\r", "abc\r"},
      {"  \n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    trim(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(NextField, SplitsAtTheDelimiter) {
  char input[] = "  ab cd,ef,gh";
  char field[255];
  // The text before the delimiter goes to field without its leading blanks and ends at the first
  // inner one, so "cd" is dropped. The result points just past the delimiter, ready to be passed
  // to the next call.
  char* rest = TimApiProbe::nextField(input, ',', field);
  EXPECT_STREQ(field, "ab");  // cut at the inner space
  EXPECT_STREQ(rest, "ef,gh");
  rest = TimApiProbe::nextField(rest, ',', field);  // the rest lies in the working copy
  EXPECT_STREQ(field, "ef");
  EXPECT_STREQ(rest, "gh");
  char* last = TimApiProbe::nextField(rest, ',', field);
  EXPECT_STREQ(field, "");
  EXPECT_EQ(last, rest);  // no delimiter: the text is handed back

  std::string longText(1000, 'x');
  longText[600] = ',';  // beyond the working copy: not seen
  EXPECT_EQ(TimApiProbe::nextField(&longText[0], ',', field), &longText[0]);
  EXPECT_STREQ(field, "");
}

// The parser takes the year 2137 whole, but with 37 leap seconds counted the scale ends at
// 2137-12-31 23:59:55.999999: a later text was accepted, and its IET then refused by iet2String
// (found by the UTC text fuzz target's round trip).
TEST_F(TimTextTest, TextAfterTheLastIetIsRefused) {
  // MAX_IET_TIME is 65744 days and 32.999999 s. Less the 37 s offset, that lies 4.000001 s before
  // midnight, at 23:59:55.999999 of the day before. The text 23:59:56 is one microsecond later and
  // already refused.
  EXPECT_EQ(iet("2137-12-31 23:59:55.999999Z"), MAX_IET_TIME);
  EXPECT_EQ(text(MAX_IET_TIME, 1), "2137-12-31 23:59:55.999999Z");
  for (const char* late : {"2137-12-31 23:59:56Z", "21371231 235959.999999Z", "21371231 235957Z"}) {
    SCOPED_TRACE(late);
    // The caller's variable must keep its value through the refusal, so string2Iet has to test the
    // range before it stores the result.
    Int64 out = -7;
    const timtest::Thrown t = thrownBy([&] { api_.string2Iet(late, &out); });
    EXPECT_EQ(t.code, TE::MAX_IET_VALUE_EXCEEDED);
    EXPECT_EQ(t.text, TE::MAX_IET_VALUE_EXCEEDED_MSG);
    EXPECT_EQ(out, -7);
  }
}

// iet2String puts the digits in place itself; its text must stay the printf layout of the
// calendar fields, across the whole range and inside leap seconds.
TEST_F(TimTextTest, TextIsThePrintfLayoutOfTheCalendarFields) {
  const char* const layouts[] = {"%04d-%02d-%02d %02d:%02d:%02d.%06dZ",
                                 "%04d-%02d-%02d %02d:%02d:%02dZ",
                                 "%04d%02d%02d %02d%02d%02d.%06dZ", "%04d%02d%02d %02d%02d%02dZ"};
  std::vector<Int64> times = {0, LEAP_1972_LAST_MICROSECOND, JULY_1972, MAX_IET_TIME};
  // A step just over a 997th of the range gives about a thousand samples. The added 123456789
  // microseconds help to vary the time of day and the fraction from one sample to the next.
  for (Int64 t = 0; t < MAX_IET_TIME; t += MAX_IET_TIME / 997 + 123456789) times.push_back(t);
  for (Int64 t : times) {
    SCOPED_TRACE(t);
    InfUtil_TimGdtStruct g;
    ASSERT_EQ(api_.iet2Gdt(t, &g), 0);
    for (int format = 1; format <= 4; ++format) {
      char expected[64];
      // mill and msec hold three digits each, so 999 and 999 join into 999999 for the six-digit
      // field. Index format - 1 pairs each layout with the format number iet2String takes.
      std::snprintf(expected, sizeof expected, layouts[format - 1], g.year, g.month, g.day, g.hour,
                    g.min, g.sec, g.mill * 1000 + g.msec);
      EXPECT_EQ(text(t, format), expected);
    }
  }
}

}  // namespace

/*
 * Pins the error codes and texts of the time library, and how its exception type is built, printed
 * and caught. A table of constants drives the main test, which compares each code with a literal
 * number and with the text that errorMessage returns for it. Separate tests cover numbers without
 * a text and the defaults that each constructor fills in. The last two work through the base class
 * Inf_Exception, first by streaming one and then by catching a thrown time exception as its base.
 */
#include "InfUtil_TimException.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "InfUtil_TimApi.h"

namespace {

typedef InfUtil_TimException TE;

// One row of the table below. The message is a reference, so building the table only binds it and
// the text is read when the test runs; the order in which static strings of other source files are
// set up therefore does not matter.
struct CodeCase {
  int code;
  // Written as a literal beside the constant, so that renumbering a constant fails the test
  // instead of passing unnoticed.
  int value;
  const std::string& message;  // the message constant
  const char* tableText;       // errorMessage's text; nullptr: no entry, the default text
};

// Every code constant with its value, its message constant and the text errorMessage gives.
const CodeCase kCodes[] = {
    {TE::EXCEPTION_CODE, -1600, TE::EXCEPTION_STRING, nullptr},
    {TE::ERR_BADDAY, -1603, TE::ERR_BADDAY_MSG, "Invalid Day used in gdt2iet."},
    {TE::ERR_BADHOUR, -1604, TE::ERR_BADHOUR_MSG, "Invalid Hour used in gdt2iet."},
    {TE::ERR_BADMIN, -1605, TE::ERR_BADMIN_MSG, "Invalid Minute used in gdt2iet."},
    {TE::ERR_BADMONTH, -1606, TE::ERR_BADMONTH_MSG, "Invalid Month used in gdt2iet."},
    {TE::ERR_BADMSEC, -1607, TE::ERR_BADMSEC_MSG, "Invalid Microsecond used in gdt2iet."},
    {TE::ERR_BADSEC, -1608, TE::ERR_BADSEC_MSG, "Invalid Second used in gdt2iet."},
    {TE::ERR_BADYEAR, -1609, TE::ERR_BADYEAR_MSG, "Invalid Year used in gdt2iet."},
    {TE::ERR_LEAPACCESS, -1610, TE::ERR_LEAPACCESS_MSG, "Leap Second file has no read access."},
    {TE::ERR_LEAPREAD, -1611, TE::ERR_LEAPREAD_MSG, "Leap Second file read failed."},
    {TE::ERR_LEAPBADYEAR, -1612, TE::ERR_LEAPBADYEAR_MSG, "Leap Second file invalid year."},
    {TE::ERR_LEAPBADMONTH, -1613, TE::ERR_LEAPBADMONTH_MSG, "Leap Second file invalid month."},
    {TE::ERR_LEAPBADDAY, -1614, TE::ERR_LEAPBADDAY_MSG, "Leap Second file invalid day."},
    {TE::ERR_LEAPBADLEAP, -1615, TE::ERR_LEAPBADLEAP_MSG, "Leap Second file invalid leap second."},
    {TE::ERR_LEAPOPEN, -1616, TE::ERR_LEAPOPEN_MSG, "Leap Second file open failed."},
    {TE::ERR_MONTHCALC, -1617, TE::ERR_MONTHCALC_MSG, "MONTH CALC LOOP FAILED in iet2gdt."},
    // The one entry whose table text is not its message constant.
    {TE::ERR_BADUTC, -1618, TE::ERR_BADUTC_MSG, "Invalid UTC String format."},
    {TE::ERR_UTCCOLON2, -1619, TE::ERR_UTCCOLON2_MSG, "Invalid Second Colon in UTC String."},
    {TE::ERR_UTCDASH1, -1620, TE::ERR_UTCDASH1_MSG, "No First Dash in UTC String."},
    {TE::ERR_UTCDOT1, -1621, TE::ERR_UTCDOT1_MSG, "Invalid microseconds dot in UTC String."},
    {TE::ERR_UTCMONTH, -1622, TE::ERR_UTCMONTH_MSG, "Invalid Month in UTC String."},
    {TE::ERR_UTCT, -1623, TE::ERR_UTCT_MSG, "Invalid 'T' delimiter in UTC String."},
    {TE::ERR_NOINIT, -1624, TE::ERR_NOINIT_MSG, "Init must be called before this function"},
    {TE::IOEXCEPTION, -1625, TE::IOEXCEPTION_Msg, nullptr},
    {TE::ERR_BADIET, -1626, TE::ERR_BADIET_MSG, "Invalid IET - negative input"},
    {TE::MAX_IET_VALUE_EXCEEDED, -1627, TE::MAX_IET_VALUE_EXCEEDED_MSG, nullptr},
    {TE::ERR_LEAPEMPTY, -1629, TE::ERR_LEAPEMPTY_MSG,
     "Leap Second file has no leap-second entries."},
};

TEST(TimException, CodesAndErrorMessageTable) {
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.code, c.value);
    // These codes have a message constant, but errorMessage does not use it and returns the
    // default text with the number, such as "UNKNOWN ERROR#-1625 encountered".
    if (c.tableText == nullptr) {
      EXPECT_EQ(InfUtil_TimApi::errorMessage(c.code),
                "UNKNOWN ERROR#" + std::to_string(c.value) + " encountered");
    } else {
      EXPECT_EQ(InfUtil_TimApi::errorMessage(c.code), c.tableText);
      if (c.code != TE::ERR_BADUTC) {
        EXPECT_EQ(c.message, c.tableText);
      }
    }
  }
  // The loop compares a message constant only where it equals the table text. The four it passes
  // over, ERR_BADUTC_MSG and those of the three rows with a null text, are checked here against
  // literals.
  EXPECT_EQ(TE::ERR_BADUTC_MSG, "UTC String format is wrong.");
  EXPECT_EQ(TE::EXCEPTION_STRING, "Generic Time Utility exception");
  EXPECT_EQ(TE::IOEXCEPTION_Msg, "Input/Output Exception");
  EXPECT_EQ(TE::MAX_IET_VALUE_EXCEEDED_MSG,
            "Time Error: Specified IET time is greater than the max allowed value of "
            "5680281632999999");
  // Has no row in kCodes, so its value is checked here; the next test expects the default text for
  // it.
  EXPECT_EQ(TE::NAME_NOT_FOUND, -1628);
}

TEST(TimException, ErrorMessageDefaultsForCodesWithoutEntry) {
  // 0 must not match the table's terminator; positive codes are never looked up.
  EXPECT_EQ(InfUtil_TimApi::errorMessage(0), "UNKNOWN ERROR#0 encountered");
  EXPECT_EQ(InfUtil_TimApi::errorMessage(7), "UNKNOWN ERROR#7 encountered");
  // The sign counts: -1603 has an entry, but its positive twin must not find it.
  EXPECT_EQ(InfUtil_TimApi::errorMessage(1603), "UNKNOWN ERROR#1603 encountered");
  // A gap inside the range of used codes gets the default text too, not that of a neighbour.
  EXPECT_EQ(InfUtil_TimApi::errorMessage(-1601), "UNKNOWN ERROR#-1601 encountered");
  EXPECT_EQ(InfUtil_TimApi::errorMessage(-1628), "UNKNOWN ERROR#-1628 encountered");
}

TEST(TimException, Constructors) {
  const TE full("abc", -1618);
  EXPECT_EQ(full.getErrorCode(), -1618);
  EXPECT_EQ(full.getErrorString(), "abc");

  // Text without a code gets the generic code and the generic text as a prefix, whereas text given
  // together with a code, as above, is kept unchanged.
  const TE textOnly("bad input");
  EXPECT_EQ(textOnly.getErrorCode(), -1600);
  EXPECT_EQ(textOnly.getErrorString(), "Generic Time Utility exception: bad input");

  const TE none;
  EXPECT_EQ(none.getErrorCode(), -1600);
  EXPECT_EQ(none.getErrorString(), "Generic Time Utility exception");

  // The text is not looked up from the code: errorMessage has "Invalid IET - negative input" for
  // -1626, yet the exception carries the generic string. A caller who wants the specific text must
  // pass it or ask errorMessage.
  const TE codeOnly(-1626);
  EXPECT_EQ(codeOnly.getErrorCode(), -1626);
  EXPECT_EQ(codeOnly.getErrorString(), "Generic Time Utility exception");

  // The constructors without a code leave the defaults as they were.
  const TE copy(full);
  EXPECT_EQ(copy.getErrorCode(), -1618);
  EXPECT_EQ(copy.getErrorString(), "abc");
  EXPECT_EQ(TE().getErrorCode(), -1600);
}

TEST(TimException, StreamsThreeLines) {
  std::ostringstream out;
  // The bar after the exception shows that the output ends with its own newline and that the
  // operator returns the stream for further use.
  out << Inf_Exception("abc", -1618) << "|";
  EXPECT_EQ(out.str(), "Inf_Exception\n  Error String: abc\n  Error Code: -1618\n|");
}

TEST(TimException, CaughtAsBaseNotAsStandardException) {
  bool caughtAsStd = false;
  int code = 0;
  std::string text;
  try {
    // The inner handler gets the first chance. If the type derived from std::exception, it would
    // be caught there and code would stay 0. Since it does not, the exception passes on to the
    // outer handler, and code that catches only std::exception will miss it.
    try {
      throw TE("Time GDT to IET Error: Day is beyond maximum.", TE::ERR_BADDAY);
    } catch (const std::exception&) {
      caughtAsStd = true;
    }
  } catch (Inf_Exception& e) {
    code = e.getErrorCode();
    text = e.getErrorString();
  }
  EXPECT_FALSE(caughtAsStd);
  EXPECT_EQ(code, TE::ERR_BADDAY);
  EXPECT_EQ(text, "Time GDT to IET Error: Day is beyond maximum.");
}

}  // namespace

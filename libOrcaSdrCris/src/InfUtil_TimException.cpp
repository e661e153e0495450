/*
 * Supplies the texts of the time errors and the constructors that hand a text and a code to
 * Inf_Exception. Whichever of the two a caller leaves out is filled from the generic pair,
 * ourErrorString and ourErrorCode. The texts are std::string objects built during static
 * initialization, so a static initializer in another source file must not count on them being
 * ready.
 */
#include "InfUtil_TimException.h"

const int InfUtil_TimException::ourErrorCode = InfUtil_TimException::EXCEPTION_CODE;
// Strings in one source file are built in order of definition, so initializing this one from
// EXCEPTION_STRING below would read an object not yet constructed.
const std::string InfUtil_TimException::ourErrorString = "Generic Time Utility exception";

const std::string InfUtil_TimException::EXCEPTION_STRING = "Generic Time Utility exception";
// gdt2Iet throws its own wording with the matching code, so editing the field texts here does not
// change what it reports.
const std::string InfUtil_TimException::ERR_BADDAY_MSG = "Invalid Day used in gdt2iet.";
const std::string InfUtil_TimException::ERR_BADHOUR_MSG = "Invalid Hour used in gdt2iet.";
const std::string InfUtil_TimException::ERR_BADMIN_MSG = "Invalid Minute used in gdt2iet.";
const std::string InfUtil_TimException::ERR_BADMONTH_MSG = "Invalid Month used in gdt2iet.";
const std::string InfUtil_TimException::ERR_BADMSEC_MSG = "Invalid Microsecond used in gdt2iet.";
const std::string InfUtil_TimException::ERR_BADSEC_MSG = "Invalid Second used in gdt2iet.";
const std::string InfUtil_TimException::ERR_BADYEAR_MSG = "Invalid Year used in gdt2iet.";
const std::string InfUtil_TimException::ERR_LEAPACCESS_MSG = "Leap Second file has no read access.";
const std::string InfUtil_TimException::ERR_LEAPREAD_MSG = "Leap Second file read failed.";
const std::string InfUtil_TimException::ERR_LEAPBADYEAR_MSG = "Leap Second file invalid year.";
const std::string InfUtil_TimException::ERR_LEAPBADMONTH_MSG = "Leap Second file invalid month.";
const std::string InfUtil_TimException::ERR_LEAPBADDAY_MSG = "Leap Second file invalid day.";
const std::string InfUtil_TimException::ERR_LEAPBADLEAP_MSG =
    "Leap Second file invalid leap second.";
const std::string InfUtil_TimException::ERR_LEAPOPEN_MSG = "Leap Second file open failed.";
// iet2Gdt returns the code of this error instead of throwing, so its callers have to test the
// status as well.
const std::string InfUtil_TimException::ERR_MONTHCALC_MSG = "MONTH CALC LOOP FAILED in iet2gdt.";
const std::string InfUtil_TimException::ERR_BADUTC_MSG = "UTC String format is wrong.";
const std::string InfUtil_TimException::ERR_UTCCOLON2_MSG = "Invalid Second Colon in UTC String.";
const std::string InfUtil_TimException::ERR_UTCDASH1_MSG = "No First Dash in UTC String.";
const std::string InfUtil_TimException::ERR_UTCDOT1_MSG = "Invalid microseconds dot in UTC String.";
const std::string InfUtil_TimException::ERR_UTCMONTH_MSG = "Invalid Month in UTC String.";
const std::string InfUtil_TimException::ERR_UTCT_MSG = "Invalid 'T' delimiter in UTC String.";
const std::string InfUtil_TimException::ERR_NOINIT_MSG = "Init must be called before this function";
const std::string InfUtil_TimException::IOEXCEPTION_Msg = "Input/Output Exception";
const std::string InfUtil_TimException::ERR_BADIET_MSG = "Invalid IET - negative input";
// The limit is written out as text and has to be kept in step with MAX_IET_TIME, which iet2Gdt and
// string2Iet compare against. An IET equal to the limit is accepted.
const std::string InfUtil_TimException::MAX_IET_VALUE_EXCEEDED_MSG =
    "Time Error: Specified IET time is greater than the max allowed value of 5680281632999999";
const std::string InfUtil_TimException::ERR_LEAPEMPTY_MSG =
    "Leap Second file has no leap-second entries.";

InfUtil_TimException::InfUtil_TimException(const std::string& errorString, int errorCode)
    : Inf_Exception(errorString, errorCode) {}

// Without a code the text gets the generic prefix: "x" becomes "Generic Time Utility exception:
// x".
InfUtil_TimException::InfUtil_TimException(const std::string& errorString)
    : Inf_Exception(ourErrorString + ": " + errorString, ourErrorCode) {}

// The code is not looked up among the texts above: ERR_BADDAY alone still carries the generic
// text, so a specific message must be passed explicitly.
InfUtil_TimException::InfUtil_TimException(int errorCode)
    : Inf_Exception(ourErrorString, errorCode) {}

InfUtil_TimException::InfUtil_TimException() : Inf_Exception(ourErrorString, ourErrorCode) {}

InfUtil_TimException::~InfUtil_TimException() {}

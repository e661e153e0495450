/*
 * Converts IETs to and from text, Unix microseconds and day-segmented time codes, through calls on
 * one shared InfUtil_TimApi and two conversion helpers. Functions with a why parameter turn a
 * failure status or an Inf_Exception into false and a reason. The two Unix conversions have no
 * such parameter and let an exception pass to the caller. No function here takes a lock.
 */
#include "LeapTable.h"

#include <time.h>

#include <limits>
#include <vector>

#include "Debug.h"
#include "InfUtil_TimApi.h"
#include "InfUtil_TimCds.h"
#include "InfUtil_TimException.h"

namespace pygranex {

namespace {

InfUtil_TimApi& service() { return *InfUtil_TimApi::getInstance(); }

}  // namespace

namespace leap {

bool ietToText(Int64 iet, int format, std::string& text, std::string& why) {
  if (format < 1 || format > 4) {
    why = "format " + std::to_string(format) + " is not one of 1 to 4";
    return false;
  }
  Int8 buffer[IET_TEXT_BYTES] = {};
  try {
    const Int32 status = service().iet2String(iet, buffer, format);
    if (status != 0) {
      why = InfUtil_TimApi::errorMessage(status);
      return false;
    }
  } catch (const Inf_Exception& e) {
    why = e.getErrorString();
    return false;
  }
  // The scan stops one byte short of the buffer's end, so the text is bounded even without a NUL.
  // On failure, text keeps its old value.
  text.assign(buffer, strnlen(buffer, sizeof buffer - 1));
  return true;
}

bool ietToIso(Int64 iet, std::string& text, std::string& why) {
  Int8 buffer[IET_TEXT_BYTES];
  try {
    text.assign(buffer, ietToIsoText(iet, buffer));
  } catch (const Inf_Exception& e) {
    why = e.getErrorString();
    return false;
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  return true;
}

bool textToIet(const std::string& text, Int64& iet, std::string& why) {
  // The service reads the four formats; ISO 8601 is the first with a 'T' for the blank.
  std::string utc = text;
  const std::string::size_type start = utc.find_first_not_of(" \t\n");
  // The npos test comes first because npos + 10 would wrap round. The size test then covers both
  // indexes: in "2023-01-01T00:00:00" the '-' is at 4 and the 'T' at 10, counted after leading
  // blanks.
  if (start != std::string::npos && utc.size() > start + 10 && utc[start + 10] == 'T' &&
      utc[start + 4] == '-') {
    utc[start + 10] = ' ';
  }
  try {
    service().string2Iet(utc, &iet);
  } catch (const Inf_Exception& e) {
    why = e.getErrorString();
    return false;
  }
  return true;
}

bool ietToUnixMicros(Int64 iet, Int64& micros) {
  timespec t = {0, 0};
  service().iet2Unix(iet, &t);
  Int64 seconds = 0;
  // One second and 500000000 ns give 1000000 + 500000 = 1500000. micros may already be written
  // when this returns false.
  return !__builtin_mul_overflow(static_cast<Int64>(t.tv_sec), Int64(1000000), &seconds) &&
         !__builtin_add_overflow(seconds, static_cast<Int64>(t.tv_nsec / 1000), &micros) &&
         micros != std::numeric_limits<Int64>::min();
}

Int64 unixMicrosToIet(Int64 micros) {
  timespec t = {0, 0};
  t.tv_sec = static_cast<time_t>(micros / 1000000);
  // 1500000 splits into 1 second and a remainder of 500000, which is 500000000 ns.
  t.tv_nsec = static_cast<long>(micros % 1000000 * 1000);
  return service().unix2Iet(&t);
}

bool cdsToIet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet, std::string& why) {
  if (timeCodeToIet(days, millis, micros, iet)) return true;
  why = "no IET for the time code day " + std::to_string(days) + ", millisecond " +
        std::to_string(millis) + ", microsecond " + std::to_string(micros);
  return false;
}

bool ietToCds(Int64 iet, UInt32& days, UInt32& millis, UInt32& micros, std::string& why) {
  UInt64 code = 0;
  try {
    const Int32 status = service().iet2Cds(iet, &code);
    if (status != 0) {
      why = status == InfUtil_TimCDS::CDS_OUT_OF_RANGE
                ? "IET " + std::to_string(iet) + " is outside the days a time code holds"
                : InfUtil_TimApi::errorMessage(status);
      return false;
    }
  } catch (const Inf_Exception& e) {
    why = e.getErrorString();
    return false;
  }
  // The packed 64-bit code is split into its fields only after success, so a failure leaves the
  // outputs untouched.
  InfUtil_TimCDS c;
  c.ll = code;
  days = c.getDays();
  millis = c.getMillis();
  micros = c.getMicros();
  return true;
}

}  // namespace leap

}  // namespace pygranex

// Debug output: IET times as UTC text for the record reports.
#ifndef DEBUG_H
#define DEBUG_H

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimLeapFile.h"
#include "Inf_Exception.h"
#include "Typedefs.h"

// Room for the UTC text of any IET and its terminating NUL.
const std::size_t IET_TEXT_BYTES = 256;

// The bridge's one piece of state: whether it has loaded a leap-second table. From then on
// every time is converted with that table, for the rest of the process.
inline bool& ietInitCalled() {
  static bool iet_init_called = false;
  return iet_init_called;
}

// Writes the UTC text (YYYY-MM-DD hh:mm:ss.uuuuuuZ) of an IET into text, NUL-terminated, and
// returns its length. The leap-second table is the file named by LEAP_SECOND_FILENAME (see
// InfUtil_TimLeapFile.h), loaded at the first call that finds the variable set and loads it
// without an exception. Throws std::runtime_error when the variable is unset or the time
// cannot be written as text, and whatever the time service throws (InfUtil_TimException,
// which is not a std::exception): callers that want a fallback catch both. The reports call it
// for every tracker, so it writes into the caller's buffer rather than a new string.
inline std::size_t ietToText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES]) {
  bool& iet_init_called = ietInitCalled();
  if (!iet_init_called) {
    const char* leapFile = leapfile::fromEnvironment();
    if (leapFile == nullptr) {
      throw std::runtime_error(
          "Need to set environment variable LEAP_SECOND_FILENAME to a valid leap second file, "
          "or turn off DEBUG in makefile");
    }
    std::vector<char> name(leapFile, leapFile + std::strlen(leapFile) + 1);
    InfUtil_TimApi::getInstance()->ietInit(name.data());
    iet_init_called = true;
  }
  text[0] = '\0';
  const Int32 status = InfUtil_TimApi::getInstance()->iet2String(iet, text, 1);
  // A failed conversion leaves the buffer unwritten; never show it.
  if (status != 0) {
    throw std::runtime_error("cannot write IET " + std::to_string(iet) +
                             " as text: " + InfUtil_TimApi::errorMessage(status));
  }
  return strnlen(text, IET_TEXT_BYTES - 1);
}

// The UTC text of an IET as a string; see ietToText.
inline std::string ietToString(Int64 iet) {
  Int8 text[IET_TEXT_BYTES];
  const std::size_t length = ietToText(iet, text);
  return std::string(text, length);
}

// The UTC text of an IET in ISO 8601 form (YYYY-MM-DDThh:mm:ss.uuuuuuZ), as ietToText writes
// it with a 'T' between date and time; the same failures.
inline std::size_t ietToIsoText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES]) {
  const std::size_t length = ietToText(iet, text);
  if (length > 10 && text[10] == ' ') text[10] = 'T';
  return length;
}

// The UTC text of many IETs in turn, as ietToText writes it and with its failures, for the
// reports that write a time per tracker or per packet. The times a report meets come in runs
// within one second, and two IETs of one second of the scale differ in their text only in the
// microseconds (leap seconds are whole seconds): the date and the time of day are worked out
// once per second met. A text that does not end in the IET's own microseconds is never reused.
// Benchmark: make bench, the tracker reports and the JSON records against their floors.
class UtcTextCache {
 public:
  std::size_t text(Int64 iet, Int8 (&out)[IET_TEXT_BYTES]) {
    if (iet >= 0 && iet / MICROS == second_) {
      std::memcpy(out, prefix_, PREFIX_BYTES);
      writeMicros(out + PREFIX_BYTES, iet % MICROS);
      out[PREFIX_BYTES + 6] = 'Z';
      out[PREFIX_BYTES + 7] = '\0';
      return PREFIX_BYTES + 7;
    }
    second_ = -1;
    const std::size_t length = ietToText(iet, out);
    if (iet >= 0 && length == PREFIX_BYTES + 7 && out[PREFIX_BYTES - 1] == '.' &&
        out[length - 1] == 'Z') {
      Int8 micros[6];
      writeMicros(micros, iet % MICROS);
      if (std::memcmp(micros, out + PREFIX_BYTES, sizeof micros) == 0) {
        std::memcpy(prefix_, out, PREFIX_BYTES);
        second_ = iet / MICROS;
      }
    }
    return length;
  }
  // In ISO 8601 form, as ietToIsoText writes it.
  std::size_t isoText(Int64 iet, Int8 (&out)[IET_TEXT_BYTES]) {
    const std::size_t length = text(iet, out);
    if (length > 10 && out[10] == ' ') out[10] = 'T';
    return length;
  }

 private:
  static const Int64 MICROS = 1000000;
  static const std::size_t PREFIX_BYTES = 20;  // YYYY-MM-DD hh:mm:ss.
  static void writeMicros(Int8* at, Int64 micros) {
    for (int d = 5; d >= 0; --d, micros /= 10) at[d] = static_cast<Int8>('0' + micros % 10);
  }

  Int64 second_ = -1;  // of the text in prefix_; -1 for none
  Int8 prefix_[PREFIX_BYTES] = {};
};

// The IET of a CCSDS day-segmented time code (days since 1958, millisecond of the day,
// microsecond of the millisecond) with the table the bridge has loaded. False when it has none
// yet, or the code names no time on the scale (a skipped second).
inline bool timeCodeToIet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet) {
  // Up to 86 400 999 ms: a day that ends with an inserted leap second.
  if (!ietInitCalled() || days > 0xFFFF || millis > 86400999 || micros > 999) return false;
  InfUtil_TimCDS code;
  code.ll = 0;
  code.setDays(static_cast<unsigned short>(days));
  code.setMillis(millis);
  code.setMicros(static_cast<unsigned short>(micros));
  try {
    return InfUtil_TimApi::getInstance()->cds2Iet(code.ll, &iet) == 0;
  } catch (const Inf_Exception&) {
    return false;
  }
}

// Whether a time can come out as UTC text at all: a table is loaded, or LEAP_SECOND_FILENAME
// names one to try. When false, ietToText throws for every time, and a report of many times
// asks this once rather than catch a throw per time.
inline bool utcTextPossible() { return ietInitCalled() || leapfile::fromEnvironment() != nullptr; }

// The leap-second file LEAP_SECOND_FILENAME names, or null when it is unset.
inline const char* leapSecondFileName() { return leapfile::fromEnvironment(); }

// Why the leap-second file named by LEAP_SECOND_FILENAME cannot be used: the time service's
// message when loading it fails, empty when the variable is unset or the file loads (and is
// then the bridge's table, as if ietToText had loaded it).
inline std::string leapSecondFileProblem() {
  if (ietInitCalled()) return "";
  const char* leapFile = leapfile::fromEnvironment();
  if (leapFile == nullptr) return "";
  std::vector<char> name(leapFile, leapFile + std::strlen(leapFile) + 1);
  try {
    InfUtil_TimApi::getInstance()->ietInit(name.data());
  } catch (const Inf_Exception& e) {
    return e.getErrorString();
  } catch (const std::exception& e) {
    return e.what();
  }
  ietInitCalled() = true;
  return "";
}

#endif  // DEBUG_H

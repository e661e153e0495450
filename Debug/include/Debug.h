// Debug output: IET times as UTC text for the record reports. The functions here are thin
// wrappers over the process's one TimeText (TimeText.h), which holds the table.
#ifndef DEBUG_H
#define DEBUG_H

#include <cstring>
#include <stdexcept>
#include <string>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimLeapFile.h"
#include "Inf_Exception.h"
#include "TimeText.h"
#include "Typedefs.h"

// Writes the UTC text (YYYY-MM-DD hh:mm:ss.uuuuuuZ) of an IET into text, NUL-terminated, and
// returns its length. The leap-second table is the file named by LEAP_SECOND_FILENAME (see
// InfUtil_TimLeapFile.h), loaded into TimeText at the first call that finds the variable set
// and loads it without an exception; a table TimeText holds already is used as it is. Throws
// std::runtime_error when the variable is unset or the time cannot be written as text, and
// whatever the time service throws (InfUtil_TimException, which is not a std::exception):
// callers that want a fallback catch both, or ask TimeText::utcText. The reports call it for
// every tracker, so it writes into the caller's buffer rather than a new string.
inline std::size_t ietToText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES]) {
  TimeText& times = TimeText::instance();
  if (!times.loaded()) {
    const char* leapFile = leapfile::fromEnvironment();
    if (leapFile == nullptr) {
      throw std::runtime_error(
          "Need to set environment variable LEAP_SECOND_FILENAME to a valid leap second file, "
          "or turn off DEBUG in makefile");
    }
    times.load(leapFile);
  }
  return times.writeUtc(iet, text);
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
// reports that write a time per tracker or per packet. Two IETs of one second of the scale
// differ in their text only in the microseconds (leap seconds are whole seconds), so the date
// and the time of day are worked out once per second met and kept. The times a report meets
// come in runs, APID by APID, each going through the seconds of its granule: one slot per
// second, for the hundred or so seconds of a granule, makes the text of nearly every time a
// copy (a single slot missed a time in eleven). A text that does not end in the IET's own
// microseconds is never kept.
// Benchmark: make bench, the tracker reports and the JSON records against their floors.
class UtcTextCache {
 public:
  std::size_t text(Int64 iet, Int8 (&out)[IET_TEXT_BYTES]) {
    if (const Slot* s = kept(iet)) return static_cast<std::size_t>(writeKept(*s, iet, out) - out);
    return convert(iet, out);
  }
  // In ISO 8601 form, as ietToIsoText writes it.
  std::size_t isoText(Int64 iet, Int8 (&out)[IET_TEXT_BYTES]) {
    char* const end = writeIso(iet, out);
    *end = '\0';
    return static_cast<std::size_t>(end - out);
  }
  // isoText written at `at`, which has room for IET_TEXT_BYTES, without its NUL; the end of
  // the text. The JSON records write their times this way, straight into the record.
  char* writeIso(Int64 iet, char* at) {
    char* end;
    if (const Slot* s = kept(iet)) {
      end = writeKept(*s, iet, at);
    } else {
      Int8 text[IET_TEXT_BYTES];
      const std::size_t length = convert(iet, text);
      std::memcpy(at, text, length);
      end = at + length;
    }
    if (end - at > 10 && at[10] == ' ') at[10] = 'T';
    return end;
  }

 private:
  static const Int64 MICROS = 1000000;
  static const std::size_t PREFIX_BYTES = 20;  // YYYY-MM-DD hh:mm:ss.
  static const std::size_t SLOTS = 128;        // a power of two
  struct Slot {
    Int64 second = -1;  // of the text in prefix; -1 for none
    Int8 prefix[PREFIX_BYTES] = {};
  };

  Slot& slotOf(Int64 second) { return slots_[static_cast<std::size_t>(second) & (SLOTS - 1)]; }
  const Slot* kept(Int64 iet) {
    if (iet < 0) return nullptr;
    const Slot& s = slotOf(iet / MICROS);
    return s.second == iet / MICROS ? &s : nullptr;
  }
  // The kept text of iet's second with iet's microseconds, NUL-terminated; the end of the
  // text, where its NUL is.
  static Int8* writeKept(const Slot& s, Int64 iet, Int8* out) {
    std::memcpy(out, s.prefix, PREFIX_BYTES);
    writeMicros(out + PREFIX_BYTES, iet % MICROS);
    out[PREFIX_BYTES + 6] = 'Z';
    out[PREFIX_BYTES + 7] = '\0';
    return out + PREFIX_BYTES + 7;
  }
  std::size_t convert(Int64 iet, Int8 (&out)[IET_TEXT_BYTES]) {
    const std::size_t length = ietToText(iet, out);
    if (iet >= 0 && length == PREFIX_BYTES + 7 && out[PREFIX_BYTES - 1] == '.' &&
        out[length - 1] == 'Z') {
      Int8 micros[6];
      writeMicros(micros, iet % MICROS);
      if (std::memcmp(micros, out + PREFIX_BYTES, sizeof micros) == 0) {
        Slot& s = slotOf(iet / MICROS);
        std::memcpy(s.prefix, out, PREFIX_BYTES);
        s.second = iet / MICROS;
      }
    }
    return length;
  }
  static void writeMicros(Int8* at, Int64 micros) {
    for (int d = 5; d >= 0; --d, micros /= 10) at[d] = static_cast<Int8>('0' + micros % 10);
  }

  Slot slots_[SLOTS];
};

// The IETs of many CCSDS day-segmented time codes in turn, as TimeText::timeCodeToIet gives
// them, for the JSON packet records. Within one second of a day the scale runs evenly (the
// table's entries take effect at midnights, and a skipped second is skipped whole), so the IET
// of a second's start is asked of the time service once per second met and the rest added to
// it. A second is kept only when the service puts its last microsecond 999 999 after its
// first; any other is asked of the service code by code.
// Benchmark: make bench, the JSON packet records against their floor.
class TimeCodeCache {
 public:
  bool toIet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet) {
    if (!TimeText::validTimeCode(days, millis, micros)) return false;
    const UInt32 second = millis / 1000;
    Slot& s = slots_[(days * 86401u + second) & (SLOTS - 1)];
    if (s.days != days || s.second != second) {
      s.days = days;
      s.second = second;
      s.even = even(days, second, s.start);
    }
    if (!s.even) return TimeText::instance().timeCodeToIet(days, millis, micros, iet);
    iet = s.start + static_cast<Int64>(millis % 1000) * 1000 + micros;
    return true;
  }

 private:
  static const Int64 MICROS = 1000000;
  static const std::size_t SLOTS = 128;  // a power of two
  struct Slot {
    UInt32 days = 0xFFFFFFFF;  // no code has this day (validTimeCode)
    UInt32 second = 0;
    bool even = false;
    Int64 start = 0;  // the IET of the second's first microsecond, when even
  };

  // Whether the second runs evenly on the scale, and then the IET of its start.
  static bool even(UInt32 days, UInt32 second, Int64& start) {
    const TimeText& times = TimeText::instance();
    Int64 last = 0;
    return times.timeCodeToIet(days, second * 1000, 0, start) &&
           times.timeCodeToIet(days, second * 1000 + 999, 999, last) && last - start == MICROS - 1;
  }

  Slot slots_[SLOTS];
};

// The IET of a CCSDS day-segmented time code (days since 1958, millisecond of the day,
// microsecond of the millisecond) with the table TimeText holds. False when it has none yet,
// or the code names no time on the scale (a skipped second); see TimeText::timeCodeToIet.
inline bool timeCodeToIet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet) {
  return TimeText::instance().timeCodeToIet(days, millis, micros, iet);
}

// The leap-second file LEAP_SECOND_FILENAME names, or null when it is unset.
inline const char* leapSecondFileName() { return leapfile::fromEnvironment(); }

// Why the leap-second file named by LEAP_SECOND_FILENAME cannot be used: the time service's
// message when loading it fails, empty when the variable is unset or the file loads (and is
// then TimeText's table, as if ietToText had loaded it).
inline std::string leapSecondFileProblem() {
  TimeText& times = TimeText::instance();
  if (times.loaded() || leapfile::fromEnvironment() == nullptr) return "";
  return times.loadNamed() ? "" : times.problem();
}

#endif  // DEBUG_H

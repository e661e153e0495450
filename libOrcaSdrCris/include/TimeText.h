// How a time is written, answered once for every front end (granex's reports, the Python module,
// mkrdr and mkpds): whether a leap-second table is loaded and, when it is not, why; a time's
// UTC text, or without one the fallback; which CCSDS time codes name a time at all; and where
// the table shipped with granex lies.
//
// The time service holds one table per process, and so does this object:
//
//   TimeText& times = TimeText::instance();
//   if (times.loadNamed() && times.utcText(iet, text, length)) ...   // else the number
//
// Loading is not synchronised with the service's conversions. A program that converts in
// several threads holds reading() around its conversions (and asks loaded() under it), and
// every load takes the same lock exclusively; a program of one thread need not lock.
#ifndef TIMETEXT_H
#define TIMETEXT_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "Typedefs.h"

// Room for the UTC text of any IET and its terminating NUL.
const std::size_t IET_TEXT_BYTES = 256;

class TimeText {
 public:
  // The process's one, never destroyed: threads may still convert while the process exits.
  static TimeText& instance();

  // The table shipped with granex: the installed one, or in a build tree that was never
  // installed, the source tree's.
  static std::string shippedTable();
  // LEAP_SECOND_FILENAME when it is set, else the shipped table.
  static std::string defaultTable();

  // Whether a CCSDS day-segmented time code (days since 1958, millisecond of the day,
  // microsecond of the millisecond) can name a time: a 16-bit day, up to 86 400 999 ms (a day
  // that ends with an inserted leap second) and up to 999 us. A code that passes may still
  // fall inside a skipped second, which only the table knows.
  static bool validTimeCode(UInt32 days, UInt32 millis, UInt32 micros) {
    return days <= 0xFFFF && millis <= 86400999 && micros <= 999;
  }
  // Whether the time service's error code says a table file could not be opened or read
  // (rather than read and refused).
  static bool ioFailure(int code);

  // Loads file as the table. On failure there is no table from then on (the service keeps
  // whatever entries came before a bad line), problem() says why, and the time service's
  // exception (InfUtil_TimException, an Inf_Exception) passes out unchanged.
  void load(const std::string& file);
  // Loads the default table unless a load was tried already; whether a table is loaded.
  bool ensure();
  // A front end's one way to the table it needs: ensure(), and without a table, why not.
  struct NoTable : std::runtime_error {
    NoTable(const std::string& tried, const std::string& why, bool ioFailure)
        : std::runtime_error("leap-second table " + tried + ": " + why),
          file(tried),
          reason(why),
          io(ioFailure) {}
    std::string file;    // the table last tried
    std::string reason;  // the time service's message, as problem() gives it
    bool io;             // as problemIsIo() says
  };
  // Loads the default table unless a load was tried already; throws NoTable when there is no
  // table ("leap-second table FILE: the service's reason").
  void require();
  // Loads the table LEAP_SECOND_FILENAME names unless one is loaded; whether one is. Without
  // the variable nothing is tried; a file that fails is tried again at the next call.
  bool loadNamed();

  bool loaded() const { return loaded_.load(std::memory_order_acquire); }
  // The file of the table loaded; empty when there is none.
  std::string file() const;
  // Why the last load failed: the time service's message. Empty after a load that succeeded,
  // or before any.
  std::string problem() const;
  // Whether the last load failed on the file itself (see ioFailure).
  bool problemIsIo() const;

  // Held while converting: a table that is loaded stays as it is until the lock goes.
  std::shared_lock<std::shared_mutex> reading() const {
    return std::shared_lock<std::shared_mutex>(mutex_);
  }

  // Writes the UTC text of an IET (YYYY-MM-DD hh:mm:ss.uuuuuuZ) into text, NUL-terminated, and
  // returns its length. REQUIRES: loaded(). Throws std::runtime_error when the service
  // answers with a failing status (the buffer is then never shown), and passes its
  // InfUtil_TimException (for a negative IET, say).
  std::size_t writeUtc(Int64 iet, Int8 (&text)[IET_TEXT_BYTES]) const;
  // The same, never throwing: false without a table or for a time that has no text.
  bool utcText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES], std::size_t& length) const;
  // In ISO 8601 form (YYYY-MM-DDThh:mm:ss.uuuuuuZ), as the JSON records write it.
  bool isoText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES], std::size_t& length) const;

  // The IET of UTC text in ISO 8601 form, 2017-07-06T13:26:47.145910Z (the fraction and the
  // Z may be left out), with the table loaded; false without a table or for other text.
  bool isoToIet(const std::string& text, Int64& iet) const;
  // The IET of a time code with the table loaded; false without a table, for a code that
  // validTimeCode refuses, or one inside a skipped second.
  bool timeCodeToIet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet) const;
  // A time code as its UTC text (iso: in ISO 8601 form), or, when it has none, as its three
  // segments: "day D ms M us U".
  std::string timeCodeText(UInt32 days, UInt32 millis, UInt32 micros, bool iso) const;

 private:
  TimeText() = default;

  mutable std::shared_mutex mutex_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> tried_{false};
  std::string file_;       // guarded by mutex_
  std::string triedFile_;  // the file of the last load tried; guarded by mutex_
  std::string problem_;    // guarded by mutex_
  bool problemIsIo_ = false;
};

#endif  // TIMETEXT_H

// The module's hold on the time service's leap-second table. The service is one table per
// process whose loading is not synchronised with its conversions, while the module converts
// times in threads that run without the interpreter lock. So every conversion runs under a
// shared lock of this object and every load under its exclusive lock.
//
// A table is loaded by granex.time.load(), or, the first time a time is wanted without one,
// from the default place: LEAP_SECOND_FILENAME when it is set, else the installed table, else
// the source tree's (a build tree that was never installed), as mkrdr finds it.
#ifndef PYGRANEX_LEAPTABLE_H
#define PYGRANEX_LEAPTABLE_H

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "Typedefs.h"

namespace pygranex {

class LeapTable {
 public:
  // A table that could not be loaded: io says whether the file could not be opened or read
  // (rather than read and refused).
  struct LoadError : std::runtime_error {
    LoadError(const std::string& message, bool isIo) : std::runtime_error(message), io(isIo) {}
    bool io;
  };

  static LeapTable& instance();

  // The file the default load reads.
  static std::string defaultFile();

  // Loads file (the default when empty) and returns its name. Throws LoadError; the module
  // then has no table until a load succeeds, since a failed load leaves the service with
  // whatever entries came before the bad line.
  std::string load(const std::string& file);

  // Tries the default table once, unless a load was tried already; whether a table is loaded.
  bool ensure();

  // The file of the table in use; empty when there is none.
  std::string file() const;
  // Why the last load failed; empty after a load that succeeded, or before any.
  std::string problem() const;
  // Whether the last load failed on the file itself (see LoadError::io).
  bool problemIsIo() const;

  // Held while converting: a table that is loaded stays as it is until the lock goes.
  // Check loaded() under it.
  std::shared_lock<std::shared_mutex> reading() const {
    return std::shared_lock<std::shared_mutex>(mutex_);
  }
  bool loaded() const { return !file_.empty(); }

 private:
  LeapTable() = default;

  mutable std::shared_mutex mutex_;
  std::string file_;
  std::string problem_;
  bool problemIsIo_ = false;
  bool tried_ = false;
};

// The conversions, each to be called with LeapTable::reading() held and a table loaded.
namespace leap {

// Text of one of the service's four formats (1 to 4); false, with why, when the time has none.
bool ietToText(Int64 iet, int format, std::string& text, std::string& why);
// ISO 8601 text (YYYY-MM-DDThh:mm:ss.uuuuuuZ) as the tool's JSON writes it.
bool ietToIso(Int64 iet, std::string& text, std::string& why);
// Reads text in any of the four formats, or ISO 8601 with a 'T' between date and time.
bool textToIet(const std::string& text, Int64& iet, std::string& why);
// Microseconds since 1970-01-01 with the leap seconds taken out: the service's Unix time.
// False for the IETs of the far past (near the bottom of int64) whose Unix time has no
// int64, or only the one numpy takes for NaT.
bool ietToUnixMicros(Int64 iet, Int64& micros);
Int64 unixMicrosToIet(Int64 micros);
// A CCSDS day-segmented time code and its IET.
bool cdsToIet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet, std::string& why);
bool ietToCds(Int64 iet, UInt32& days, UInt32& millis, UInt32& micros, std::string& why);

}  // namespace leap

}  // namespace pygranex

#endif  // PYGRANEX_LEAPTABLE_H

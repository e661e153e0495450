/*
 * Holds the process's one leap-second table state and converts IETs and
 * day/millisecond/microsecond codes to and from UTC text through InfUtil_TimApi. A load, explicit
 * or made on first need by ensure, records either the file in use or the problem met. The
 * conversions never start a load: those that test loaded() report false or fall back to plain
 * numbers until one has succeeded. A shared mutex keeps the recorded file and problem consistent
 * for readers.
 */
#include "TimeText.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimCds.h"
#include "InfUtil_TimException.h"
#include "InfUtil_TimLeapFile.h"
#include "Inf_Exception.h"

// Never deleted, so code that runs during static destruction can still use it.
TimeText& TimeText::instance() {
  static TimeText* times = new TimeText;
  return *times;
}

std::string TimeText::shippedTable() {
  // Both places come from the build (the top CMakeLists.txt); a table that neither holds is
  // missed at the installed place, the one its failure names.
  if (access(GRANEX_INSTALLED_LEAP_FILE, R_OK) != 0 && access(GRANEX_SOURCE_LEAP_FILE, R_OK) == 0) {
    return GRANEX_SOURCE_LEAP_FILE;
  }
  return GRANEX_INSTALLED_LEAP_FILE;
}

// A table named in the environment wins even when it cannot be read; there is no fall back to the
// shipped one.
std::string TimeText::defaultTable() {
  const char* named = leapfile::fromEnvironment();
  return named != nullptr ? named : shippedTable();
}

bool TimeText::ioFailure(int code) {
  using TE = InfUtil_TimException;
  return code == TE::ERR_LEAPACCESS || code == TE::ERR_LEAPOPEN || code == TE::ERR_LEAPREAD;
}

// On failure the exception goes on to the caller, with file_ left empty and the problem kept for
// require to report.
void TimeText::load(const std::string& file) {
  const std::unique_lock<std::shared_mutex> writing(mutex_);
  // Set before the attempt, so that a failed load also counts and ensure does not repeat it.
  tried_ = true;
  loaded_ = false;
  file_.clear();
  triedFile_ = file;
  std::vector<char> name(file.begin(), file.end());
  name.push_back('\0');
  try {
    InfUtil_TimApi::getInstance()->ietInit(name.data());
  } catch (const Inf_Exception& e) {
    problem_ = e.getErrorString();
    problemIsIo_ = ioFailure(e.getErrorCode());
    throw;
  } catch (const std::exception& e) {
    problem_ = e.what();
    problemIsIo_ = false;
    throw;
  }
  file_ = file;
  problem_.clear();
  problemIsIo_ = false;
  loaded_ = true;
}

// Tries the default table at most once; after a failure, only load or loadNamed tries again.
bool TimeText::ensure() {
  if (tried_) return loaded();
  try {
    load(defaultTable());
  } catch (const Inf_Exception&) {
  } catch (const std::exception&) {
  }
  return loaded();
}

void TimeText::require() {
  if (ensure()) return;
  // Locked only after ensure returns, because load takes the same mutex exclusively.
  const std::shared_lock<std::shared_mutex> lock(mutex_);
  throw NoTable(triedFile_, problem_, problemIsIo_);
}

// Unlike ensure, tries again after an earlier failure, but only with a table the environment
// names.
bool TimeText::loadNamed() {
  if (loaded()) return true;
  const char* named = leapfile::fromEnvironment();
  if (named == nullptr) return false;
  try {
    load(named);
  } catch (const Inf_Exception&) {
  } catch (const std::exception&) {
  }
  return loaded();
}

std::string TimeText::file() const {
  const std::shared_lock<std::shared_mutex> lock(mutex_);
  return file_;
}

std::string TimeText::problem() const {
  const std::shared_lock<std::shared_mutex> lock(mutex_);
  return problem_;
}

bool TimeText::problemIsIo() const {
  const std::shared_lock<std::shared_mutex> lock(mutex_);
  return problemIsIo_;
}

// Layout 1 takes 27 characters and a terminator, so the buffer needs at least 28 bytes.
std::size_t TimeText::writeUtc(Int64 iet, Int8 (&text)[IET_TEXT_BYTES]) const {
  text[0] = '\0';
  const Int32 status = InfUtil_TimApi::getInstance()->iet2String(iet, text, 1);
  // A failed conversion leaves the buffer unwritten; never show it.
  if (status != 0) {
    throw std::runtime_error("cannot write IET " + std::to_string(iet) +
                             " as text: " + InfUtil_TimApi::errorMessage(status));
  }
  return strnlen(text, IET_TEXT_BYTES - 1);
}

bool TimeText::utcText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES], std::size_t& length) const {
  if (!loaded()) return false;
  try {
    length = writeUtc(iet, text);
    return true;
  } catch (const std::exception&) {
  } catch (const Inf_Exception&) {
  }
  return false;
}

bool TimeText::isoText(Int64 iet, Int8 (&text)[IET_TEXT_BYTES], std::size_t& length) const {
  if (!utcText(iet, text, length)) return false;
  if (length > 10 && text[10] == ' ') text[10] = 'T';
  return true;
}

// Text shorter than 19 characters, the length of 2024-01-02T03:04:05, is refused before its
// positions are read.
bool TimeText::isoToIet(const std::string& text, Int64& iet) const {
  if (!loaded() || text.size() < 19 || text[4] != '-' || text[10] != 'T') return false;
  // The service reads the text form, a blank between date and time, the Z required.
  std::string utc = text;
  utc[10] = ' ';
  if (utc.back() != 'Z') utc += 'Z';
  // A fraction of fewer than six digits in the service's six.
  const std::string::size_type point = utc.find('.');
  // The 2 stands for the point and the Z: 05.25Z has two digits, so four zeros go in before the Z,
  // giving 05.250000Z. A longer fraction is left alone and fails on its length in utcParse.
  if (point != std::string::npos && utc.size() - point - 2 < 6) {
    utc.insert(utc.size() - 1, 6 - (utc.size() - point - 2), '0');
  }
  try {
    return InfUtil_TimApi::getInstance()->string2Iet(utc, &iet) == 0;
  } catch (const Inf_Exception&) {
    return false;
  }
}

bool TimeText::timeCodeToIet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet) const {
  if (!loaded() || !validTimeCode(days, millis, micros)) return false;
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

// Without a table, or for an invalid code, the raw numbers are given, such as "day 100 ms 5 us 7".
std::string TimeText::timeCodeText(UInt32 days, UInt32 millis, UInt32 micros, bool iso) const {
  Int64 iet = 0;
  Int8 text[IET_TEXT_BYTES];
  std::size_t length = 0;
  if (timeCodeToIet(days, millis, micros, iet) &&
      (iso ? isoText(iet, text, length) : utcText(iet, text, length))) {
    return std::string(text, length);
  }
  return "day " + std::to_string(days) + " ms " + std::to_string(millis) + " us " +
         std::to_string(micros);
}

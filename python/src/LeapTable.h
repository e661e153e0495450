// The module's conversions of times, on the process's one leap-second table (TimeText.h).
// The service's loading is not synchronised with its conversions, while the module converts
// times in threads that run without the interpreter lock: so every conversion runs under
// TimeText::reading() and every load under its exclusive lock.
//
// A table is loaded by granex.time.load(), or, the first time a time is wanted without one,
// from the default place (TimeText::ensure): LEAP_SECOND_FILENAME when it is set, else the
// shipped table, as mkrdr and mkpds find it.
#ifndef PYGRANEX_LEAPTABLE_H
#define PYGRANEX_LEAPTABLE_H

#include <string>

#include "TimeText.h"
#include "Typedefs.h"

namespace pygranex {

// The conversions, each to be called with TimeText::reading() held and a table loaded.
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

// Values as JSON text, written at a pointer into room the caller sized with maxTextSize():
// integers exact to 64 bits; floats as the shortest text that reads back as the same double,
// always with a fraction or an exponent (-0.0, 3.0, 1e+20), NaN and the infinities as the
// strings "NaN", "Infinity" and "-Infinity"; strings as JSON strings (escaped, bytes that are
// not UTF-8 replaced by U+FFFD, Latin-1 and ASCII text as UTF-8); binary as a string of
// lowercase hex digits; an enumeration's label, or its number when the value has none; a
// boolean as true or false.
//
// WARNING: these are the value texts of every decoded packet's record: benchmark any change
// (make bench, the XTCE decode-and-write figure of bench/RESULTS.md).
#ifndef XTCE_TEXT_H
#define XTCE_TEXT_H

#include <cstddef>
#include <cstdint>

#include "XtceDecoder.h"
#include "XtceDefinition.h"

namespace xtce {

// The most bytes writeRaw or writeEng writes for value v of parameter p.
std::size_t maxTextSize(const Parameter& p, const Value& v);

// The raw and the engineering value of v as JSON; each returns the end of what it wrote.
char* writeRaw(char* at, const Parameter& p, const Value& v);
char* writeEng(char* at, const Parameter& p, const Value& v);

// The pieces: a double (at most 26 bytes), and bytes as a JSON string (at most 2 + 6 per byte;
// 2 + 3 per Latin-1 byte).
char* writeFloat(char* at, double value);
char* writeString(char* at, const std::uint8_t* bytes, std::size_t size, Charset charset);
char* writeHex(char* at, const std::uint8_t* bytes, std::size_t size);

// The text of bytes as Unicode code points, as writeString reads them (what is not UTF-8, or
// not ASCII, as U+FFFD; Latin-1 byte for byte), at a pointer with room for size of them; the
// end of what it wrote.
char32_t* writeCodePoints(char32_t* at, const std::uint8_t* bytes, std::size_t size,
                          Charset charset);

}  // namespace xtce

#endif  // XTCE_TEXT_H

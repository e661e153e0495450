/*
 * Writes parameter values as text into a buffer the caller supplies: numbers, quoted and escaped
 * strings, hex digits and label texts. Each writer takes the position to write at and returns the
 * one past its last byte. None checks for room or adds a terminating NUL, so the buffer has to be
 * sized beforehand, which is what maxTextSize() is for. writeRaw() and writeEng() choose a writer
 * by the parameter's raw or engineering kind.
 */
#include "XtceText.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "DecimalText.h"

namespace xtce {

namespace {

// N counts the literal's terminating NUL, which is not copied: "true" has N = 5 and writes 4
// bytes.
template <std::size_t N>
inline char* literal(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + N - 1;
}

const char HEX[] = "0123456789abcdef";

inline char* escaped(char* at, unsigned char c) {
  switch (c) {
    case '"':
      return literal(at, "\\\"");
    case '\\':
      return literal(at, "\\\\");
    case '\b':
      return literal(at, "\\b");
    case '\f':
      return literal(at, "\\f");
    case '\n':
      return literal(at, "\\n");
    case '\r':
      return literal(at, "\\r");
    case '\t':
      return literal(at, "\\t");
    default:
      if (c < 0x20) {
        at = literal(at, "\\u00");
        *at++ = HEX[c >> 4];
        *at++ = HEX[c & 15];
        return at;
      }
      *at = static_cast<char>(c);
      return at + 1;
  }
}

inline char* replacement(char* at) { return literal(at, "\xef\xbf\xbd"); }

// The length of the well-formed UTF-8 sequence at b (Unicode's table of well-formed byte
// sequences), or 0 when its first bytes are not one; then *bad is how many bytes make up the
// ill-formed prefix that one U+FFFD stands for (at least one).
inline std::size_t sequence(const std::uint8_t* b, std::size_t n, std::size_t* bad) {
  // Reads b[0] unconditionally, so n must be at least 1.
  const std::uint8_t c = b[0];
  std::size_t length;
  // These bounds apply to the second byte alone; later bytes may be anything from 0x80 to 0xbf.
  // Narrowing them shuts out overlong forms (after e0 and f0), surrogates (after ed) and values
  // above U+10FFFF (after f4).
  std::uint8_t low = 0x80, high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    *bad = 1;
    return 0;
  }
  std::size_t k = 1;
  // Stops at the first byte that does not fit, leaving it to be read afresh. For e2 82 41, k ends
  // at 2: one replacement covers e2 82, and 41 stays a letter.
  for (; k < length && k < n; ++k) {
    const std::uint8_t x = b[k];
    if (x < (k == 1 ? low : 0x80) || x > (k == 1 ? high : 0xbf)) break;
  }
  if (k == length) return length;
  *bad = k;
  return 0;
}

}  // namespace

// JSON has no numbers for NaN and the infinities, so they are written as quoted strings.
char* writeFloat(char* at, double value) {
  if (std::isnan(value)) return literal(at, "\"NaN\"");
  if (std::isinf(value))
    return value > 0 ? literal(at, "\"Infinity\"") : literal(at, "\"-Infinity\"");
  char* const begin = at;
  // The shortest text that reads back as the same double has at most 24 characters, so 26 suffice
  // and the error code is not looked at.
  at = std::to_chars(at, at + 26, value).ptr;
  // A whole number gets a fraction, so that it reads back as a float.
  for (const char* p = begin; p != at; ++p) {
    if (*p == '.' || *p == 'e') return at;
  }
  // 5 comes out as "5" and becomes "5.0", while "1e+05" has already returned because of its
  // exponent.
  return literal(at, ".0");
}

// The output is valid UTF-8 whatever the bytes are. A Latin-1 byte from 0x80 up becomes two bytes:
// 0xe9 gives c3 a9.
char* writeString(char* at, const std::uint8_t* bytes, std::size_t size, Charset charset) {
  *at++ = '"';
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t c = bytes[i];
    if (c < 0x80) {
      at = escaped(at, c);
      ++i;
    } else if (charset == Charset::Latin1) {
      *at++ = static_cast<char>(0xc0 | (c >> 6));
      *at++ = static_cast<char>(0x80 | (c & 0x3f));
      ++i;
    } else if (charset == Charset::Ascii) {
      at = replacement(at);
      ++i;
    } else {
      std::size_t bad = 0;
      const std::size_t n = sequence(bytes + i, size - i, &bad);
      if (n) {
        std::memcpy(at, bytes + i, n);
        at += n;
        i += n;
      } else {
        at = replacement(at);
        i += bad;
      }
    }
  }
  *at++ = '"';
  return at;
}

// Unlike writeString(), adds no quotes or escapes. Each code point uses up at least one input
// byte, so room for size elements is enough.
char32_t* writeCodePoints(char32_t* at, const std::uint8_t* bytes, std::size_t size,
                          Charset charset) {
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t c = bytes[i];
    if (c < 0x80 || charset == Charset::Latin1) {
      *at++ = c;
      ++i;
    } else if (charset == Charset::Ascii) {
      *at++ = 0xfffd;
      ++i;
    } else {
      std::size_t bad = 0;
      const std::size_t n = sequence(bytes + i, size - i, &bad);
      if (n == 0) {
        *at++ = 0xfffd;
        i += bad;
        continue;
      }
      // The bits of a well-formed sequence: 5, 4 or 3 of its lead byte, 6 of each after it.
      char32_t cp = c & (0x7f >> n);
      // For e2 82 ac, n is 3 and the lead byte leaves 2; the next two bytes make it 0x82, then
      // 0x20ac.
      for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (bytes[i + k] & 0x3f);
      *at++ = cp;
      i += n;
    }
  }
  return at;
}

char* writeHex(char* at, const std::uint8_t* bytes, std::size_t size) {
  *at++ = '"';
  for (std::size_t i = 0; i < size; ++i) {
    *at++ = HEX[bytes[i] >> 4];
    *at++ = HEX[bytes[i] & 15];
  }
  *at++ = '"';
  return at;
}

std::size_t maxTextSize(const Parameter& p, const Value& v) {
  // Enough for writeFloat(), whose 26 characters may be followed by ".0".
  std::size_t most = 32;
  if (p.raw == Kind::String || p.raw == Kind::Binary) most = 2 + 6 * std::size_t(v.size);
  if (p.eng == Kind::Label && v.eng.i >= 0) {
    // The larger of the two, since the same buffer size has to do for the raw text or for the
    // label. It does not cover both written one after the other.
    most = std::max(most, 2 + 6 * p.labels[static_cast<std::size_t>(v.eng.i)].text.size());
  }
  return most;
}

namespace {

// A raw Boolean is written as its number; true and false come from writeEng() alone.
char* writeNumber(char* at, Kind kind, const Value::Number& n) {
  switch (kind) {
    case Kind::Unsigned:
    case Kind::Boolean:
      return decimal::write(at, n.u);
    case Kind::Signed:
      return decimal::write(at, n.i);
    default:
      return writeFloat(at, n.f);
  }
}

}  // namespace

char* writeRaw(char* at, const Parameter& p, const Value& v) {
  switch (p.raw) {
    case Kind::String:
      return writeString(at, v.bytes, v.size, p.charset);
    case Kind::Binary:
      return writeHex(at, v.bytes, v.size);
    default:
      return writeNumber(at, p.raw, v.raw);
  }
}

char* writeEng(char* at, const Parameter& p, const Value& v) {
  switch (p.eng) {
    case Kind::String:
      return writeString(at, v.bytes, v.size, p.charset);
    case Kind::Binary:
      return writeHex(at, v.bytes, v.size);
    case Kind::Boolean:
      return v.eng.u ? literal(at, "true") : literal(at, "false");
    case Kind::Label: {
      // A negative index means there is no label, and the raw number is written in its place.
      if (v.eng.i < 0) return writeNumber(at, p.raw, v.raw);
      const std::string& text = p.labels[static_cast<std::size_t>(v.eng.i)].text;
      // Label texts are read as UTF-8, whatever charset the parameter's own bytes have.
      return writeString(at, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                         Charset::Utf8);
    }
    default:
      return writeNumber(at, p.eng, v.eng);
  }
}

}  // namespace xtce

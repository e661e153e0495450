// UTC text: writing an IET in the four layouts and reading them back.
#include <cstdio>
#include <cstring>
#include <string>

#include "InfUtil_TimApi.h"

namespace {

typedef InfUtil_TimException TE;

[[noreturn]] void badUtc(const char* suffix) {
  throw TE(InfUtil_TimApi::errorMessage(TE::ERR_BADUTC) + suffix, TE::ERR_BADUTC);
}

void checkRange(Int32 value, Int32 low, Int32 high, const char* fault) {
  if (value < low || value > high) badUtc(fault);
}

// How UTC text is read: each token is one integer, tested as a whole, then split into fields
// by (value / divisor) % modulus, each tested in turn. A null fault means no test.
struct UtcPart {
  Int32 InfUtil_TimGdtStruct::*member;
  Int32 divisor;
  Int32 modulus;  // 0: none
  Int32 low, high;
  const char* rangeFault;
};

struct UtcToken {
  const char* alphaFault;
  Int32 low, high;
  const char* rangeFault;
  int partCount;
  UtcPart parts[3];
};

struct UtcLayout {
  int count;
  UtcToken tokens[7];
};

typedef InfUtil_TimGdtStruct G;

constexpr UtcPart part(Int32 G::*member, Int32 divisor, Int32 modulus, Int32 low = 0,
                       Int32 high = 0, const char* rangeFault = nullptr) {
  return UtcPart{member, divisor, modulus, low, high, rangeFault};
}

constexpr UtcToken token(const char* alphaFault, Int32 low, Int32 high, const char* rangeFault,
                         UtcPart a, UtcPart b = UtcPart{}, UtcPart c = UtcPart{}) {
  return UtcToken{
      alphaFault, low, high, rangeFault, b.member == nullptr ? 1 : c.member == nullptr ? 2 : 3,
      {a, b, c}};
}

// YYYY-MM-DD hh:mm:ss[.uuuuuu]Z: one token per field, the microseconds split in two.
constexpr UtcLayout EXTENDED_LAYOUT = {
    7,
    {
        token(": alpha character detected in year field", 1958, 2137, ": invalid year",
              part(&G::year, 1, 0)),
        token(": alpha character detected in month field", 1, 12, ": invalid month",
              part(&G::month, 1, 0)),
        token(": alpha character detected in day field", 1, 31, ": invalid day",
              part(&G::day, 1, 0)),
        token(": alpha character detected in hour field", 0, 23, ": invalid hour",
              part(&G::hour, 1, 0)),
        token(": alpha character deteced in minute field", 0, 59, ": invalid minute",
              part(&G::min, 1, 0)),
        token(": alpha character detected in seconds field", 0, 60, ": invalid seconds",
              part(&G::sec, 1, 0)),
        token(": alpha character detected in microseconds field", 0, 999999,
              ": invalid microseconds", part(&G::mill, 1000, 0), part(&G::msec, 1, 1000)),
    }};

// YYYYMMDD hhmmss[.uuuuuu]Z: the fields packed into three tokens, each field tested after
// the split.
constexpr UtcLayout COMPACT_LAYOUT = {
    3,
    {
        token(": alpha character detected in the year, month, day field", 0, 0, nullptr,
              part(&G::year, 10000, 0, 1958, 2137, ": invalid year"),
              part(&G::month, 100, 100, 1, 12, ": invalid month"),
              part(&G::day, 1, 100, 1, 31, ": invalid day")),
        token(": alpha character detected in the hour, minute, seconds field", 0, 0, nullptr,
              part(&G::hour, 10000, 0, 0, 23, ": invalid hour"),
              part(&G::min, 100, 100, 0, 59, ": invalid minute"),
              part(&G::sec, 1, 100, 0, 60, ": invalid seconds")),
        token(": alpha character detected in the microseconds field", 0, 0, nullptr,
              part(&G::mill, 1000, 0, 0, 999, ": invalid milliseconds"),
              part(&G::msec, 1, 1000, 0, 999, ": invalid microseconds")),
    }};

}  // namespace

void trim(std::string& instr) {
  const std::string::size_type first = instr.find_first_not_of(" \n\t");
  if (first == std::string::npos) {
    instr.clear();
    return;
  }
  instr.erase(0, first);
  const std::string::size_type last = instr.find_last_not_of(std::string(" \n\t\0", 4));
  instr.erase(last + 1);
}

Int32 InfUtil_TimApi::iet2String(Int64 inIet, Int8* outString, int inFormat) {
  if (!myInit) throw TE("iet2String method called before ietInit", TE::ERR_NOINIT);
  if (inIet < 0) throw TE(TE::ERR_BADIET_MSG, TE::ERR_BADIET);
  InfUtil_TimGdtStruct g;
  const Int32 status = iet2Gdt(inIet, &g);
  if (status != 0) return status;
  if (g.month < 1 || g.month > 12) return TE::ERR_BADMONTH;
  if (inFormat < 1 || inFormat > 4) return 0;
  const bool extended = inFormat <= 2, micro = inFormat % 2 == 1;
  // The reports write one text per tracker: digits are put in place here, as snprintf with
  // the layouts' %0Nd would put them, but at a fraction of its cost. A field too wide for its
  // digits (never from iet2Gdt) is left to snprintf.
  const struct {
    Int32 value;
    int width;
    char separator;  // written before the field; 0 for none
  } fields[7] = {{g.year, 4, 0},
                 {g.month, 2, extended ? '-' : '\0'},
                 {g.day, 2, extended ? '-' : '\0'},
                 {g.hour, 2, ' '},
                 {g.min, 2, extended ? ':' : '\0'},
                 {g.sec, 2, extended ? ':' : '\0'},
                 {g.mill * 1000 + g.msec, 6, '.'}};
  Int8 text[28];
  std::size_t n = 0;
  for (int f = 0; f < (micro ? 7 : 6); ++f) {
    Int32 v = fields[f].value;
    const int width = fields[f].width;
    if (v < 0 || v >= (width == 4 ? 10000 : width == 2 ? 100 : 1000000)) {
      const int micros = g.mill * 1000 + g.msec;
      const char* layout = inFormat == 1   ? "%04d-%02d-%02d %02d:%02d:%02d.%06dZ"
                           : inFormat == 2 ? "%04d-%02d-%02d %02d:%02d:%02dZ"
                           : inFormat == 3 ? "%04d%02d%02d %02d%02d%02d.%06dZ"
                                           : "%04d%02d%02d %02d%02d%02dZ";
      std::snprintf(outString, 28, layout, g.year, g.month, g.day, g.hour, g.min, g.sec, micros);
      return 0;
    }
    if (fields[f].separator != 0) text[n++] = fields[f].separator;
    for (int d = width - 1; d >= 0; --d, v /= 10) text[n + std::size_t(d)] = Int8('0' + v % 10);
    n += std::size_t(width);
  }
  text[n++] = 'Z';
  text[n++] = '\0';
  std::memcpy(outString, text, n);
  return 0;
}

Int32 InfUtil_TimApi::string2Iet(std::string inString, Int64* outIet) {
  if (!myInit) throw TE("string2Iet method called before ietInit", TE::ERR_NOINIT);
  trim(inString);
  if (inString.size() <= 14) {
    throw TE("Error: UTC string '" + inString + "' is not correct format.", TE::ERR_BADUTC);
  }
  InfUtil_TimGdtStruct gdt = utcParse(inString);
  Int64 iet = 0;
  const Int32 status = gdt2Iet(&gdt, &iet);
  // The parser takes years up to 2137, but the scale ends a few seconds before 2138 (by the
  // leap seconds counted so far): a text past its end would name an IET that no conversion
  // accepts, iet2String included.
  if (iet > MAX_IET_TIME) throw TE(TE::MAX_IET_VALUE_EXCEEDED_MSG, TE::MAX_IET_VALUE_EXCEEDED);
  *outIet = iet;
  return status;
}

InfUtil_TimGdtStruct InfUtil_TimApi::utcParse(std::string inString) {
  InfUtil_TimGdtStruct g{};
  const std::string::size_type n = inString.size();
  const std::string& s = inString;
  const bool extended = n == 20 || n == 27;
  const bool compact = n == 16 || n == 23;
  if (!extended && !compact) badUtc(": bad length");

  // Only the fixed separators are tested here; everything else is judged through the tokens.
  if (extended) {
    if (s[4] != '-' || s[7] != '-') badUtc(": incorrect dashes");
    if (s[13] != ':' || s[16] != ':') badUtc(": incorrect colons");
    if (n == 27) {
      if (s[19] != '.') badUtc(": missing period");
      if (s[26] != 'Z') badUtc(": missing Z");
    } else {
      if (s[19] != 'Z') badUtc(": missing Z");
    }
    if (s[10] != ' ') badUtc(": missing space");
  } else {
    if (n == 23) {
      if (s[15] != '.') badUtc(": missing period");
      if (s[22] != 'Z') badUtc(": missing Z");
    } else {
      if (s[15] != 'Z') badUtc(": missing Z");
    }
    if (s[8] != ' ') badUtc(": missing space");
  }

  const UtcLayout& layout = extended ? EXTENDED_LAYOUT : COMPACT_LAYOUT;
  // Fields each layout must deliver; a separator where a digit belongs leaves one out, and
  // such text is refused rather than read with a field left unset.
  const int needed = extended ? (n == 27 ? 7 : 6) : (n == 23 ? 3 : 2);
  int k = 0;
  for (TokenStruct t = getNextToken(s.c_str(), TOKEN_SEPARATORS_UTC); t.type != EOS;
       t = getNextToken(TOKEN_SEPARATORS_UTC), ++k) {
    if (k >= layout.count) continue;  // read and ignored
    const UtcToken& field = layout.tokens[k];
    if (t.type != INT) badUtc(field.alphaFault);
    const Int32 v = t.val.i;
    if (field.rangeFault != nullptr) checkRange(v, field.low, field.high, field.rangeFault);
    for (int p = 0; p < field.partCount; ++p) {
      const UtcPart& part = field.parts[p];
      Int32 value = v / part.divisor;
      if (part.modulus != 0) value %= part.modulus;
      g.*part.member = value;
      if (part.rangeFault != nullptr) checkRange(value, part.low, part.high, part.rangeFault);
    }
  }
  if (k < needed) badUtc(": missing field");
  g.wkday = 0;
  releaseTokenBuffer();
  return g;
}

Int8* InfUtil_TimApi::nextField(Int8* inBuffer, Int8 delin, Int8* outSub) {
  static Int8 localstr[255];
  // The input may be the remainder returned by the previous call, inside localstr itself.
  const std::size_t length = strnlen(inBuffer, sizeof localstr - 1);
  std::memmove(localstr, inBuffer, length);
  localstr[length] = '\0';

  Int8* cstart = localstr;
  while (*cstart == ' ') ++cstart;
  Int8* cend = std::strchr(localstr, delin);
  if (delin == '\0' || cend == nullptr) {
    outSub[0] = '\0';
    return inBuffer;
  }
  *cend = '\0';
  if (cstart > cend) cstart = cend;
  Int8* space = std::strchr(cstart, ' ');
  if (space != nullptr) *space = '\0';
  std::strcpy(outSub, cstart);
  return cend + 1;
}

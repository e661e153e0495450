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
  return gdt2Iet(&gdt, outIet);
}

InfUtil_TimGdtStruct InfUtil_TimApi::utcParse(std::string inString) {
  InfUtil_TimGdtStruct g{};
  const std::string::size_type n = inString.size();
  const std::string& s = inString;
  const bool extended = n == 20 || n == 27;
  const bool compact = n == 16 || n == 23;
  if (!extended && !compact) badUtc(": bad length");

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

  // Fields each layout must deliver; a separator where a digit belongs leaves one out, and
  // such text is refused rather than read with a field left unset.
  const int needed = extended ? (n == 27 ? 7 : 6) : (n == 23 ? 3 : 2);
  int k = 0;
  for (TokenStruct t = getNextToken(s.c_str(), TOKEN_SEPARATORS_UTC); t.type != EOS;
       t = getNextToken(TOKEN_SEPARATORS_UTC), ++k) {
    const bool isInt = t.type == INT;
    const Int32 v = isInt ? t.val.i : 0;
    if (extended) {
      // One token per field; the microseconds split into milliseconds and microseconds.
      struct Field {
        Int32 InfUtil_TimGdtStruct::*member;  // null: the microseconds, split below
        Int32 low, high;
        const char* alphaFault;
        const char* rangeFault;
      };
      static const Field fields[7] = {
          {&InfUtil_TimGdtStruct::year, 1958, 2137, ": alpha character detected in year field",
           ": invalid year"},
          {&InfUtil_TimGdtStruct::month, 1, 12, ": alpha character detected in month field",
           ": invalid month"},
          {&InfUtil_TimGdtStruct::day, 1, 31, ": alpha character detected in day field",
           ": invalid day"},
          {&InfUtil_TimGdtStruct::hour, 0, 23, ": alpha character detected in hour field",
           ": invalid hour"},
          {&InfUtil_TimGdtStruct::min, 0, 59, ": alpha character deteced in minute field",
           ": invalid minute"},
          {&InfUtil_TimGdtStruct::sec, 0, 60, ": alpha character detected in seconds field",
           ": invalid seconds"},
          {nullptr, 0, 999999, ": alpha character detected in microseconds field",
           ": invalid microseconds"},
      };
      if (k < 7) {
        const Field& f = fields[k];
        if (!isInt) badUtc(f.alphaFault);
        checkRange(v, f.low, f.high, f.rangeFault);
        if (f.member != nullptr) {
          g.*f.member = v;
        } else {
          g.mill = v / 1000;
          g.msec = v % 1000;
        }
      }
    } else {
      switch (k) {
        case 0:
          if (!isInt) badUtc(": alpha character detected in the year, month, day field");
          g.year = v / 10000;
          g.month = (v % 10000) / 100;
          g.day = v % 100;
          checkRange(g.year, 1958, 2137, ": invalid year");
          checkRange(g.month, 1, 12, ": invalid month");
          checkRange(g.day, 1, 31, ": invalid day");
          break;
        case 1:
          if (!isInt) badUtc(": alpha character detected in the hour, minute, seconds field");
          g.hour = v / 10000;
          g.min = (v % 10000) / 100;
          g.sec = v % 100;
          checkRange(g.hour, 0, 23, ": invalid hour");
          checkRange(g.min, 0, 59, ": invalid minute");
          checkRange(g.sec, 0, 60, ": invalid seconds");
          break;
        case 2:
          if (!isInt) badUtc(": alpha character detected in the microseconds field");
          g.mill = v / 1000;
          g.msec = v % 1000;
          checkRange(g.mill, 0, 999, ": invalid milliseconds");
          checkRange(g.msec, 0, 999, ": invalid microseconds");
          break;
        default:
          break;
      }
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

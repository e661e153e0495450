// The time service singleton: the leap-second table, its file, its lookups and Unix time.
#include "InfUtil_TimApi.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "InfUtil_TimLeapFile.h"

namespace {

typedef InfUtil_TimException TE;

__extension__ typedef __int128 Int128;

Int64 clampToInt64(Int128 value) {
  if (value > std::numeric_limits<Int64>::max()) return std::numeric_limits<Int64>::max();
  if (value < std::numeric_limits<Int64>::min()) return std::numeric_limits<Int64>::min();
  return static_cast<Int64>(value);
}

// The texts behind errorMessage. Plain character arrays, so the table is complete before any
// constructor of the program runs. ERR_BADUTC reads differently here than its message
// constant.
const InfUtil_TimError timErrMsg[25] = {
    {TE::ERR_BADDAY, "Invalid Day used in gdt2iet."},
    {TE::ERR_BADHOUR, "Invalid Hour used in gdt2iet."},
    {TE::ERR_BADMIN, "Invalid Minute used in gdt2iet."},
    {TE::ERR_BADMONTH, "Invalid Month used in gdt2iet."},
    {TE::ERR_BADMSEC, "Invalid Microsecond used in gdt2iet."},
    {TE::ERR_BADSEC, "Invalid Second used in gdt2iet."},
    {TE::ERR_BADYEAR, "Invalid Year used in gdt2iet."},
    {TE::ERR_LEAPACCESS, "Leap Second file has no read access."},
    {TE::ERR_LEAPREAD, "Leap Second file read failed."},
    {TE::ERR_LEAPBADDAY, "Leap Second file invalid day."},
    {TE::ERR_LEAPBADLEAP, "Leap Second file invalid leap second."},
    {TE::ERR_LEAPBADMONTH, "Leap Second file invalid month."},
    {TE::ERR_LEAPBADYEAR, "Leap Second file invalid year."},
    {TE::ERR_LEAPOPEN, "Leap Second file open failed."},
    {TE::ERR_MONTHCALC, "MONTH CALC LOOP FAILED in iet2gdt."},
    {TE::ERR_BADUTC, "Invalid UTC String format."},
    {TE::ERR_UTCCOLON2, "Invalid Second Colon in UTC String."},
    {TE::ERR_UTCDASH1, "No First Dash in UTC String."},
    {TE::ERR_UTCDOT1, "Invalid microseconds dot in UTC String."},
    {TE::ERR_UTCMONTH, "Invalid Month in UTC String."},
    {TE::ERR_UTCT, "Invalid 'T' delimiter in UTC String."},
    {TE::ERR_NOINIT, "Init must be called before this function"},
    {TE::ERR_BADIET, "Invalid IET - negative input"},
    {TE::ERR_LEAPEMPTY, "Leap Second file has no leap-second entries."},
    {0, ""},
};

// Where the current tokenisation stands inside InfUtil_TimApi::myBuffer; null when no text is
// being split. One position for the whole process, like the buffer it points into.
char* tokenCursor = nullptr;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool isDigits(const char* s) {
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

bool isDigitsAndStops(const char* s) {
  for (; *s != '\0'; ++s) {
    if ((*s < '0' || *s > '9') && *s != '.') return false;
  }
  return true;
}

// Decimal value of a digits-only token; a value beyond Int32 is held at its maximum so that
// the range tests of the caller refuse it.
Int32 digitsValue(const char* s) {
  Int64 value = 0;
  for (; *s != '\0'; ++s) {
    value = value * 10 + (*s - '0');
    if (value > std::numeric_limits<Int32>::max()) return std::numeric_limits<Int32>::max();
  }
  return static_cast<Int32>(value);
}

[[noreturn]] void throwLineError(int code) {
  throw InfUtil_TimException(InfUtil_TimApi::errorMessage(code), code);
}

// The lookups scan the table in file order and take the last entry that has begun; an entry
// dated on or before the one above it would have them pick offsets that hold at no time (a
// second 63, say). Such a line is refused for the first of its fields that goes backwards.
void requireLaterDate(const InfUtil_LeapStruct& previous, const InfUtil_LeapStruct& entry) {
  if (entry.year != previous.year) {
    if (entry.year < previous.year) throwLineError(TE::ERR_LEAPBADYEAR);
  } else if (entry.month != previous.month) {
    if (entry.month < previous.month) throwLineError(TE::ERR_LEAPBADMONTH);
  } else if (entry.day <= previous.day) {
    throwLineError(TE::ERR_LEAPBADDAY);
  }
}

}  // namespace

InfUtil_TimApi* InfUtil_TimApi::ourInstance = nullptr;
InfUtil_TimMutexMt InfUtil_TimApi::mutex_;

InfUtil_TimApi* InfUtil_TimApi::getInstance() {
  if (ourInstance == nullptr) ourInstance = new InfUtil_TimApi();
  return ourInstance;
}

InfUtil_TimApi::InfUtil_TimApi()
    : myLeapList(),
      myNleap(0),
      myBuffer(nullptr),
      myInit(false),
      myGDTNegativeLeaps(nullptr),
      myCDSNegativeLeaps(nullptr),
      myLeapCount(0),
      myLastChange() {
  for (int m = 1; m <= 12; ++m) myMonthMap[myMonthStr[m]] = m;
}

std::string InfUtil_TimApi::errorMessage(int inErrNo) {
  std::string text = "UNKNOWN ERROR#" + std::to_string(inErrNo) + " encountered";
  if (inErrNo > 0) return text;
  const int entries = static_cast<int>(sizeof(timErrMsg) / sizeof(timErrMsg[0]));
  for (int i = 0; i < entries && i < 256 && timErrMsg[i].errNo != 0; ++i) {
    if (timErrMsg[i].errNo == inErrNo) return timErrMsg[i].errmsg;
  }
  return text;
}

Int32 InfUtil_TimApi::ietInit() { return ietInit(leapfile::staticDataDefault().c_str()); }

Int32 InfUtil_TimApi::ietInit(const char* inLeapFile) {
  for (InfUtil_LeapStruct& entry : myLeapList) entry.iet = 0;
  myLeapCount = 0;
  findLastChange();
  const Int32 status = readLeapSecondFile(inLeapFile);
  myInit = true;
  initNegativeLeaps();
  return status;
}

Int32 InfUtil_TimApi::readLeapSecondFile(const Int8* inFilename) {
  const std::string name = inFilename != nullptr ? inFilename : "";
  if (access(name.c_str(), R_OK) != 0) {
    throw InfUtil_TimException("Leap second file not found file:" + name, TE::ERR_LEAPACCESS);
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "r"));
  if (!file) {
    throw InfUtil_TimException("Leap second file open error, file:" + name, TE::ERR_LEAPOPEN);
  }

  // Slot 56 stays free: at most 56 entries are read.
  Int32 i = 0;
  char line[256];
  while (i <= 55 && !std::feof(file.get())) {
    std::memset(line, 0, sizeof(line));
    if (std::fgets(line, sizeof(line), file.get()) != nullptr && std::strlen(line) > 2) {
      InfUtil_LeapStruct& entry = myLeapList[i];
      parseLeapFileLine(line, &entry.year, &entry.month, &entry.day, &entry.leap);
      if (i > 0) requireLaterDate(myLeapList[i - 1], entry);
      const InfUtil_TimGdtStruct midnight = {entry.year, entry.month, entry.day, 0, 0,
                                             0,          0,           0,         0, 0};
      Int64 leapFree = 0;
      calcIet(&midnight, &leapFree);
      entry.iet = addClamped(leapFree, entry.leap);
      myNleap = i;
      ++i;
      myLeapCount = i;
      findLastChange();
    } else if (std::ferror(file.get())) {
      throw InfUtil_TimException("Leap second file read error, file:" + name, TE::ERR_LEAPREAD);
    }
  }
  if (i == 0) {
    throw InfUtil_TimException("Leap second file has no leap-second entries, file:" + name,
                               TE::ERR_LEAPEMPTY);
  }
  return 0;
}

Int32 InfUtil_TimApi::parseLeapFileLine(const Int8* inBuffer, Int32* outYear, Int32* outMonth,
                                        Int32* outDay, Int32* outLeap) {
  Int32 year = 0;
  Int32 month = 0;
  Int32 day = 0;
  Int32 leap = 0;
  int position = 0;
  for (TokenStruct token = getNextToken(inBuffer, TOKEN_SEPARATORS); token.type != EOS;
       token = getNextToken(TOKEN_SEPARATORS), ++position) {
    switch (position) {
      case 0:
        if (token.type != INT) throwLineError(TE::ERR_LEAPBADYEAR);
        year = token.val.i;
        break;
      case 1: {
        if (token.type != STRING || std::strlen(token.val.s) < 3) {
          throwLineError(TE::ERR_LEAPBADMONTH);
        }
        char* s = token.val.s;
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        s[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
        s[2] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[2])));
        const auto found = myMonthMap.find(s);
        if (found == myMonthMap.end()) throwLineError(TE::ERR_LEAPBADMONTH);
        month = found->second;
        break;
      }
      case 2:
        // Tested against the month of this line's own year: February of the previous line's
        // year would refuse 29 February of a leap year and accept it in a common one.
        if (token.type != INT || token.val.i < 1 || token.val.i > monthLength(year, month)) {
          throwLineError(TE::ERR_LEAPBADDAY);
        }
        day = token.val.i;
        break;
      case 6: {
        if (token.type != INT && token.type != FLOAT) throwLineError(TE::ERR_LEAPBADLEAP);
        // Offsets up to 1971 drift by fractions of a second and count as none. The decimal
        // is range-tested before its conversion: a long run of digits is beyond every integer.
        Int32 seconds = 0;
        if (year > 1971) {
          if (token.type == INT) {
            seconds = token.val.i;
          } else {
            if (!(token.val.f < 501.0f)) throwLineError(TE::ERR_LEAPBADLEAP);
            seconds = static_cast<Int32>(token.val.f);
          }
        }
        if (seconds < 0 || seconds > 500) throwLineError(TE::ERR_LEAPBADLEAP);
        leap = seconds * 1000000;
        break;
      }
      default:
        break;
    }
  }
  releaseTokenBuffer();

  // A short line is refused for its first missing field; nothing of it is stored.
  if (position < 1) throwLineError(TE::ERR_LEAPBADYEAR);
  if (position < 2) throwLineError(TE::ERR_LEAPBADMONTH);
  if (position < 3) throwLineError(TE::ERR_LEAPBADDAY);
  if (position < 7) throwLineError(TE::ERR_LEAPBADLEAP);

  *outYear = year;
  *outMonth = month;
  *outDay = day;
  *outLeap = leap;
  return 0;
}

InfUtil_TimApi::TokenStruct InfUtil_TimApi::getNextToken(const char* inBuffer, const char* tokens) {
  if (inBuffer != nullptr) {
    // Copied before the old copy goes, in case the text lies inside it.
    char* copy = strdup(inBuffer);
    if (copy == nullptr) throw std::bad_alloc();
    releaseTokenBuffer();
    myBuffer = copy;
    tokenCursor = myBuffer;
  }

  TokenStruct result;
  result.type = EOS;
  result.val.l = 0;
  if (tokenCursor == nullptr) return result;

  char* start = tokenCursor + std::strspn(tokenCursor, tokens);
  if (*start == '\0') {
    tokenCursor = start;
    return result;
  }
  char* end = start + std::strcspn(start, tokens);
  if (*end != '\0') {
    *end = '\0';
    tokenCursor = end + 1;
  } else {
    tokenCursor = end;
  }

  if (isDigits(start)) {
    result.type = INT;
    result.val.i = digitsValue(start);
  } else if (isDigitsAndStops(start)) {
    result.type = FLOAT;
    result.val.f = std::strtof(start, nullptr);
  } else {
    result.type = STRING;
    result.val.s = start;
  }
  return result;
}

InfUtil_TimApi::TokenStruct InfUtil_TimApi::getNextToken(const char* tokens) {
  return getNextToken(nullptr, tokens);
}

void InfUtil_TimApi::releaseTokenBuffer() {
  std::free(myBuffer);
  myBuffer = nullptr;
  tokenCursor = nullptr;
}

void InfUtil_TimApi::findLastChange() {
  const Int64 earliest = std::numeric_limits<Int64>::min();
  myLastChange = LastChange{earliest, earliest, earliest};
  for (Int32 i = 0; i < myLeapCount; ++i) {
    const InfUtil_LeapStruct& cur = myLeapList[i];
    // getIetLeapSecond takes the last entry once its value is past every entry's start (and
    // past entry 0's IET, which its first test compares).
    myLastChange.iet = std::max(myLastChange.iet, cur.iet);
    myLastChange.leapFree =
        std::max({myLastChange.leapFree, myLeapList[0].iet, subClamped(cur.iet, cur.leap)});
    // isExactLeapSecond answers 1 only inside the second that starts where each entry's
    // midnight falls when counted with the offset before it.
    const Int64 previousLeap = i == 0 ? 0 : myLeapList[i - 1].leap;
    const Int64 window = addClamped(cur.iet, previousLeap - cur.leap);
    myLastChange.leapSecond = std::max(myLastChange.leapSecond, addClamped(window, MSECPERSEC - 1));
  }
  myLastChange.iet = std::max(myLastChange.iet, myLeapList[0].iet);
}

Int32 InfUtil_TimApi::getIetLeapSecond(Int64 inIet, int withLeap) {
  if (myLeapCount == 0) return 0;
  if (inIet > (withLeap != 0 ? myLastChange.iet : myLastChange.leapFree)) {
    return myLeapList[myLeapCount - 1].leap;
  }
  auto start = [&](Int32 i) {
    const InfUtil_LeapStruct& e = myLeapList[i];
    return withLeap != 0 ? e.iet : subClamped(e.iet, e.leap);
  };
  if (myLeapList[0].iet > inIet) return start(0) > inIet ? 0 : myLeapList[0].leap;
  Int32 index = 0;
  for (Int32 i = 1; i < myLeapCount; ++i) {
    index = i;
    const Int64 s = start(i);
    if (s == inIet) break;
    if (s > inIet) {
      index = i - 1;
      break;
    }
  }
  return myLeapList[index].leap;
}

Int32 InfUtil_TimApi::isExactLeapSecond(Int64 inIet) {
  if (myLeapCount == 0 || inIet > myLastChange.leapSecond) return 0;
  // The table's first entry opens the scale: its first second counts as inserted whatever
  // its offset, as second 60 of the day before. An entry dated 1958-01-01 has no day before it
  // on the scale (that second would read as 1958-01-01 00:-1:60), so none is inserted there.
  Int64 s = subClamped(myLeapList[0].iet, myLeapList[0].leap);
  if (s > 0 && s <= inIet && inIet <= addClamped(s, MSECPERSEC - 1)) return 1;
  if (inIet < s) return 0;
  for (Int32 i = 1; i < myLeapCount; ++i) {
    const InfUtil_LeapStruct& cur = myLeapList[i];
    const InfUtil_LeapStruct& prev = myLeapList[i - 1];
    // The entry's midnight counted with the previous offset.
    s = addClamped(cur.iet, static_cast<Int64>(prev.leap) - cur.leap);
    if (s <= inIet && inIet <= addClamped(s, MSECPERSEC - 1) && cur.leap > prev.leap) return 1;
    if (cur.iet > inIet) return 0;
  }
  return 0;
}

Int32 InfUtil_TimApi::getLeapSecond(Int32 inYear, Int32 inMonth, Int32 inDay) {
  if (myLeapCount == 0) return 0;
  auto key = [](Int64 y, Int64 m, Int64 d) { return y * 10000 + m * 100 + d; };
  const Int64 wanted = key(inYear, inMonth, inDay);
  if (wanted < key(myLeapList[0].year, myLeapList[0].month, myLeapList[0].day)) return 0;
  for (Int32 i = 0; i < myLeapCount; ++i) {
    const InfUtil_LeapStruct& e = myLeapList[i];
    const Int64 k = key(e.year, e.month, e.day);
    if (wanted <= k) return wanted == k ? e.leap : myLeapList[i - 1].leap;
  }
  return myLeapList[myLeapCount - 1].leap;
}

void InfUtil_TimApi::iet2Unix(Int64 ietTime, timespec* timeSpecOut) {
  InfUtil_TimMutexMtLock guard(mutex_);
  const Int64 leap = getIetLeapSecond(ietTime, 1);
  // Wide, so that the far past does not wrap; the seconds always fit again.
  const Int128 u = static_cast<Int128>(ietTime) - DIFF_IET - leap;
  timeSpecOut->tv_sec = static_cast<time_t>(u / MSECPERSEC);
  timeSpecOut->tv_nsec = static_cast<long>(u % MSECPERSEC * 1000);
}

Int64 InfUtil_TimApi::unix2Iet(const timespec* tspec) {
  InfUtil_TimMutexMtLock guard(mutex_);
  const Int128 wide =
      (static_cast<Int128>(tspec->tv_sec) * NANOPERSEC + tspec->tv_nsec) / 1000 + DIFF_IET;
  const Int64 t = clampToInt64(wide);
  return addClamped(t, getIetLeapSecond(t, 0));
}

timespec InfUtil_TimApi::getSystemTime() {
  timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

Int64 InfUtil_TimApi::ietNow() {
  if (!myInit) throw InfUtil_TimException("ietNow method called before ietInit", TE::ERR_NOINIT);
  const timespec now = getSystemTime();
  return unix2Iet(&now);
}

Int32 InfUtil_TimApi::ietAddDelta(Int64* ioIet, Int64 inDelta) {
  *ioIet = addClamped(*ioIet, inDelta);
  return 0;
}

Int32 InfUtil_TimApi::ietSubtractDelta(Int64* ioIet, Int64 inDelta) {
  *ioIet = subClamped(*ioIet, inDelta);
  return 0;
}

Int64 InfUtil_TimApi::addClamped(Int64 a, Int64 b) {
  Int64 r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<Int64>::max() : std::numeric_limits<Int64>::min();
  }
  return r;
}

Int64 InfUtil_TimApi::subClamped(Int64 a, Int64 b) {
  Int64 r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<Int64>::max() : std::numeric_limits<Int64>::min();
  }
  return r;
}

Int64 InfUtil_TimApi::mulClamped(Int64 a, Int64 b) {
  Int64 r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<Int64>::min()
                              : std::numeric_limits<Int64>::max();
  }
  return r;
}

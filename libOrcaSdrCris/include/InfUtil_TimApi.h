// The process-wide time service: the IET scale, its leap-second table, and conversions
// between IET, Unix time and calendar time.
//
// Calling order: getInstance(), then ietInit() from one thread, then conversions from any
// thread. The conversions serialise on one process-wide mutex; initialisation and the
// tokenizer are not synchronised.
#ifndef INFUTIL_TIMAPI_H
#define INFUTIL_TIMAPI_H

#include <time.h>

#include <map>
#include <set>
#include <string>

#include "InfUtil_Tim.h"
#include "InfUtil_TimCds.h"
#include "InfUtil_TimException.h"
#include "InfUtil_TimMutexMt.h"
#include "Typedefs.h"

// Orders calendar records by year, month, day, hour, min and sec only, so that every record
// of one second is equivalent; a null pointer orders before every record.
struct ltGDT {
  bool operator()(const InfUtil_TimGdtStruct* gdt1, const InfUtil_TimGdtStruct* gdt2) const;
};
// Orders CDS codes as signed 64-bit values.
struct lsCDS {
  bool operator()(Int64 l1, Int64 l2) const { return l1 < l2; }
};
// Skipped (negative) leap seconds: each as the record of its 23:59:59 (mill 999, msec 0) and
// as the code of that whole second (microsecond segment 0).
typedef std::set<const InfUtil_TimGdtStruct*, ltGDT> GDTSet;
typedef std::set<UInt64, lsCDS> CDSSet;

class InfUtil_TimApi {
 public:
  // The singleton, created on first use and never destroyed. Not synchronised.
  static InfUtil_TimApi* getInstance();

  // Loads $DSTATICDATA/IETTime.dat, or ./IETTime.dat when DSTATICDATA is unset.
  Int32 ietInit();
  /**
   * Loads a leap-second file, replacing the table. A later call reloads.
   * @return 0
   * @exception InfUtil_TimException ERR_LEAPACCESS, ERR_LEAPOPEN, ERR_LEAPREAD, or
   *   ERR_LEAPBADYEAR/MONTH/DAY/LEAP for the first bad line; the entries before it stay loaded
   *   and the service keeps its initialisation state. ERR_LEAPEMPTY for a file without a
   *   single entry (empty, or only short lines), which leaves the table empty. A line dated on or
   * before the entry above it is bad too, with the code of its first field that goes backwards.
   *
   * The file holds one entry per line, in strictly ascending date order. Each read takes at most
   * 255 characters (a longer line is read in pieces, each piece a line of its own); lines of two
   * characters or fewer are skipped. A line splits at runs of space, tab, newline and '=' (a
   * carriage return stays in its token). Token 0 is the year, 1 the month abbreviation in any
   * letter case, 2 the day, 6 the TAI-UTC offset in seconds (integer or decimal, truncated,
   * 0 up to 1971, then 0 to 500); the others are ignored. At most 56 entries are read.
   *
   * The first load that reads its file also records the table's skipped seconds (where an
   * offset decreases), which gdt2Iet and cds2Iet then refuse. They are kept for the life of
   * the process: a later load does not rebuild them. A skipped second after MAX_IET_TIME
   * throws MAX_IET_VALUE_EXCEEDED out of that first load, which keeps the ones before it.
   */
  Int32 ietInit(const char* inLeapFile);

  // The current system time as an IET. Throws ERR_NOINIT before ietInit.
  Int64 ietNow();
  // IET to seconds and nanoseconds since 1970-01-01, leap seconds removed. Both fields
  // truncate toward zero, so a time before 1970 that is not a whole second has a negative
  // tv_nsec.
  void iet2Unix(Int64 ietTime, timespec* timeSpecOut);
  // The reverse of iet2Unix; a Unix second that repeats over a leap second maps to the later
  // of the two IET seconds.
  Int64 unix2Iet(const timespec* tspec);
  // The real-time clock.
  timespec getSystemTime();
  // *ioIet += inDelta and *ioIet -= inDelta, held at the ends of the Int64 range; return 0.
  Int32 ietAddDelta(Int64* ioIet, Int64 inDelta);
  Int32 ietSubtractDelta(Int64* ioIet, Int64 inDelta);

  // The text of a time error code; needs no instance and no initialisation.
  static std::string errorMessage(int inErrNo);

  /**
   * Converts an IET to broken-down calendar time; an inserted leap second appears as second 60.
   * @param[in]  inIet   microseconds since 1958-01-01, leap seconds counted
   * @param[out] outGdt  all ten fields are written
   * @return 0, or ERR_MONTHCALC when no month fits the day
   * @exception InfUtil_TimException ERR_NOINIT before ietInit; MAX_IET_VALUE_EXCEEDED above
   *   MAX_IET_TIME
   */
  Int32 iet2Gdt(Int64 inIet, InfUtil_TimGdtStruct* outGdt);
  /**
   * Converts calendar time, second 60 included where the table inserts a leap second, to IET.
   * wkday and numday are ignored.
   * @return 0
   * @exception InfUtil_TimException ERR_NOINIT before ietInit; ERR_BADYEAR, ERR_BADMONTH,
   *   ERR_BADDAY, ERR_BADHOUR, ERR_BADMIN, ERR_BADSEC, ERR_BADMSEC for the first bad field;
   *   ERR_BADSEC for a skipped second or for a second 60 that is not a leap second (*outIet
   *   is then written)
   */
  Int32 gdt2Iet(const InfUtil_TimGdtStruct* inGdt, Int64* outIet);

  /**
   * Converts an IET to its CDS code (InfUtil_TimCds.h); inside an inserted leap second the
   * millisecond segment runs from 86 400 000.
   * @return 0, the non-zero status of iet2Gdt, or InfUtil_TimCDS::CDS_OUT_OF_RANGE for a time
   *   before 1958 or after day 65 535 (2137-06-06); *outCds is then unchanged
   * @exception InfUtil_TimException ERR_NOINIT before ietInit; the exceptions of iet2Gdt
   */
  Int32 iet2Cds(Int64 inIet, UInt64* outCds);
  /**
   * Converts a CDS code to an IET. The segments are not validated.
   * @return 0
   * @exception InfUtil_TimException ERR_NOINIT before ietInit; ERR_BADSEC for a code inside a
   *   skipped second
   */
  Int32 cds2Iet(UInt64 inCds, Int64* outIet);
  // InfUtil_TimCDS::displayCds.
  Int32 dispCds(UInt64 inCds);

  /**
   * Writes an IET as UTC text into outString, NUL-terminated, which must hold 28 bytes:
   *   1  YYYY-MM-DD hh:mm:ss.uuuuuuZ     2  YYYY-MM-DD hh:mm:ssZ
   *   3  YYYYMMDD hhmmss.uuuuuuZ         4  YYYYMMDD hhmmssZ
   * An inserted leap second is written as second 60; formats 2 and 4 truncate to the second.
   * Any other format writes nothing and returns 0.
   * @return 0, the non-zero status of iet2Gdt, or ERR_BADMONTH; outString is then unwritten
   * @exception InfUtil_TimException ERR_NOINIT before ietInit; ERR_BADIET for a negative IET;
   *   the exceptions of iet2Gdt
   */
  Int32 iet2String(Int64 inIet, Int8* outString, int inFormat);
  /**
   * Reads UTC text in one of the four layouts of iet2String (blanks around it are ignored).
   * @return the status of gdt2Iet (0)
   * @exception InfUtil_TimException ERR_NOINIT before ietInit; ERR_BADUTC for text of the
   *   wrong form; the exceptions of gdt2Iet for a date or time that does not exist;
   *   MAX_IET_VALUE_EXCEEDED for a time after MAX_IET_TIME (the last seconds of 2137).
   *   *outIet is written only on success.
   */
  Int32 string2Iet(std::string inString, Int64* outIet);

  // Prints the current time as the service computes it beside the system's local time, with
  // their field-by-field differences and the time as UTC text. Takes no lock of its own.
  // @exception InfUtil_TimException ERR_NOINIT before ietInit (after the banner is printed)
  void printInfo();

 private:
  friend struct TimApiProbe;  // lets the tests reach the arithmetic and the lookups

  enum tokenType { NONE = 0, INT = 1, FLOAT = 2, STRING = 3, EOS = 4 };
  union tokenVal {
    char* s;
    Int32 i;
    Float32 f;
    Int64 l;
    Float64 d;
  };
  struct TokenStruct {
    tokenType type;
    tokenVal val;
  };

  InfUtil_TimApi();
  InfUtil_TimApi(const InfUtil_TimApi&) = delete;
  InfUtil_TimApi& operator=(const InfUtil_TimApi&) = delete;

  Int32 readLeapSecondFile(const Int8* inFilename);
  // Decodes one line; the outputs are written only when the whole line is valid.
  Int32 parseLeapFileLine(const Int8* inBuffer, Int32* outYear, Int32* outMonth, Int32* outDay,
                          Int32* outLeap);

  // Splits a copy of inBuffer, held in myBuffer, into tokens separated by runs of the
  // characters of tokens; the one-argument form continues the current text. A STRING token
  // points into myBuffer and lives until the next two-argument call or releaseTokenBuffer().
  // Only one tokenisation can be under way in the process at a time.
  TokenStruct getNextToken(const char* inBuffer, const char* tokens);
  TokenStruct getNextToken(const char* tokens);
  void releaseTokenBuffer();

  // The leap offset in microseconds of the last entry that starts at or before inIet.
  // withLeap != 0: inIet is an IET; withLeap == 0: inIet is a leap-free count.
  Int32 getIetLeapSecond(Int64 inIet, int withLeap);
  // 1 if inIet lies inside an inserted leap second, else 0.
  Int32 isExactLeapSecond(Int64 inIet);
  // Recomputes myLastChange from the entries loaded so far.
  void findLastChange();
  // The leap offset in effect on a date.
  Int32 getLeapSecond(Int32 inYear, Int32 inMonth, Int32 inDay);

  // Leap-free calendar arithmetic. February's entry of myDayInMonth is process-wide state:
  // callers that read it set it first with adjustLeapDay.
  static Int32 adjustLeapDay(Int32 inYear);
  // The number of 29 Februaries in the years 1958 to inYear.
  static Int32 calcLeapDays(Int32 inYear);
  // Leap-free microseconds from 1958-01-01 to *inGdt (wkday and numday ignored, nothing
  // validated; a field beyond its range carries into the next unit). Results beyond the
  // Int64 range are held at its ends.
  static void calcIet(const InfUtil_TimGdtStruct* inGdt, Int64* outIet);
  // Length of a month of a given year, without touching myDayInMonth.
  static Int32 monthLength(Int32 inYear, Int32 inMonth);

  // Parses one of the four UTC layouts into year to msec (wkday 0, numday 0); throws
  // ERR_BADUTC naming the fault. Uses the shared tokenizer.
  InfUtil_TimGdtStruct utcParse(std::string inString);
  // Splits the field before the next delin off inBuffer into outSub (which must hold 255
  // bytes): leading spaces and anything after an inner space dropped. Returns the rest of the
  // text, inside a static working copy of at most 254 characters; not re-entrant.
  Int8* nextField(Int8* inBuffer, Int8 delin, Int8* outSub);

  // Records the skipped seconds of the loaded table, once per process. Runs without mutex_:
  // the conversions it calls take it themselves.
  void initNegativeLeaps();
  // Whether year to sec of inGdt name a skipped second. Reads the sets only; run under mutex_.
  bool isNegativeLeapSecond(const InfUtil_TimGdtStruct* inGdt);
  // Whether a CDS code lies anywhere within a skipped second. Reads the sets only.
  bool isNegativeLeapSecondCDS(Int64 inCDS);

  // Lists the loaded leap-second table, under mutex_.
  void displayLeap();
  // Prints one calendar record, numday left out.
  void displayGdt(const char* inPrompt, const InfUtil_TimGdtStruct* inGdt);

  static Int64 addClamped(Int64 a, Int64 b);
  static Int64 subClamped(Int64 a, Int64 b);
  static Int64 mulClamped(Int64 a, Int64 b);

  InfUtil_LeapStruct myLeapList[57];
  Int32 myNleap;  // index of the last entry read by the last load that read one
  char* myBuffer;
  bool myInit;
  // Null until the first load builds them; never freed, and the records GDTSet points to
  // belong to it.
  GDTSet* myGDTNegativeLeaps;
  CDSSet* myCDSNegativeLeaps;
  std::map<std::string, int> myMonthMap;
  // Entries 0 to myLeapCount - 1 are valid. Kept apart from myNleap, which cannot tell an
  // empty table from a table of one entry.
  Int32 myLeapCount;
  // Past these points every lookup gives the same answer as for the end of time: the last
  // entry's offset, and no leap second. The conversions of current times, nearly all of them,
  // then skip the scans of the table (whose results they give exactly).
  struct LastChange {
    Int64 iet;         // the lookups of an IET, from just after this value
    Int64 leapFree;    // the lookups of a leap-free count, from just after this value
    Int64 leapSecond;  // isExactLeapSecond, from just after this value
  } myLastChange;

  static constexpr const char* TOKEN_SEPARATORS = " \t\n=";
  static constexpr const char* TOKEN_SEPARATORS_UTC = " -:.Z";
  static InfUtil_TimApi* ourInstance;
  static InfUtil_TimMutexMt mutex_;
  static char myMonthStr[13][13];
  static int myDayInMonth[13];
};

// Removes spaces, newlines and tabs from both ends of instr, and NUL characters from its end.
void trim(std::string& instr);

#endif  // INFUTIL_TIMAPI_H

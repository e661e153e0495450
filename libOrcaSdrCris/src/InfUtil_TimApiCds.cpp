// Conversions between IET and the CDS time code, and the skipped (negative) leap seconds that
// calendar and CDS input may not name.
#include <memory>
#include <tuple>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimCds.h"

namespace {

typedef InfUtil_TimException TE;

// The code of the whole second a code lies in: microsecond segment 0, milliseconds rounded
// down to the second.
UInt64 wholeSecondOf(UInt64 inCds) {
  InfUtil_TimCDS code;
  code.ll = inCds;
  const unsigned int millis = code.getMillis();
  code.setMillis(millis - millis % 1000);
  code.setMicros(0);
  return code.ll;
}

}  // namespace

bool ltGDT::operator()(const InfUtil_TimGdtStruct* gdt1, const InfUtil_TimGdtStruct* gdt2) const {
  if (gdt1 == nullptr || gdt2 == nullptr) return gdt1 == nullptr && gdt2 != nullptr;
  return std::tie(gdt1->year, gdt1->month, gdt1->day, gdt1->hour, gdt1->min, gdt1->sec) <
         std::tie(gdt2->year, gdt2->month, gdt2->day, gdt2->hour, gdt2->min, gdt2->sec);
}

Int32 InfUtil_TimApi::iet2Cds(Int64 inIet, UInt64* outCds) {
  if (!myInit) throw TE("iet2Cds method called before ietInit", TE::ERR_NOINIT);
  InfUtil_TimGdtStruct g;
  const Int32 status = iet2Gdt(inIet, &g);
  if (status != 0) return status;
  // Inside an inserted leap second sec is 60, so the day runs past 86 400 s.
  const Int64 total = g.hour * MSECPERHOUR + g.min * MSECPERMIN + g.sec * MSECPERSEC +
                      g.mill * MSECPERMILLI + g.msec;
  // Before 1958 the day or the time of day is negative; as unsigned values both are far out
  // of range, and makeCds refuses them.
  return InfUtil_TimCDS::makeCds(static_cast<unsigned int>(g.numday), static_cast<UInt64>(total),
                                 outCds);
}

Int32 InfUtil_TimApi::cds2Iet(UInt64 inCds, Int64* outIet) {
  InfUtil_TimMutexMtLock guard(mutex_);
  if (!myInit) throw TE("cds2Iet method called before ietInit", TE::ERR_NOINIT);
  if (isNegativeLeapSecondCDS(static_cast<Int64>(inCds))) {
    throw TE("GDT Value is invalid, negative leap second.", TE::ERR_BADSEC);
  }
  unsigned int days = 0;
  UInt64 micros = 0;
  const Int32 status = InfUtil_TimCDS::parseCds(inCds, &days, &micros);
  if (status != 0) {
    *outIet = 0;
    return status;
  }
  // At most 65 535 days and 2^32 milliseconds: far inside Int64.
  *outIet = static_cast<Int64>(days) * MSECPERDAY + static_cast<Int64>(micros);
  // Entries take effect at midnight, so looking one second back changes nothing after the
  // first second of a day; inside an inserted leap second, whose count is that of the next
  // day's first second, it applies the offset of the day the leap second ends.
  const Int32 leap = getIetLeapSecond(micros > 59000000 ? *outIet - MSECPERSEC : *outIet, 0);
  *outIet += leap;
  return 0;
}

Int32 InfUtil_TimApi::dispCds(UInt64 inCds) { return InfUtil_TimCDS::displayCds(inCds); }

void InfUtil_TimApi::initNegativeLeaps() {
  if (myCDSNegativeLeaps != nullptr) return;
  // Published before they are filled: a conversion that throws part-way leaves the seconds
  // found so far, and a later load does not try again.
  std::unique_ptr<GDTSet> gdtSet(new GDTSet);
  std::unique_ptr<CDSSet> cdsSet(new CDSSet);
  myGDTNegativeLeaps = gdtSet.release();
  myCDSNegativeLeaps = cdsSet.release();

  for (Int32 i = 1; i < myLeapCount; ++i) {
    const InfUtil_LeapStruct& cur = myLeapList[i];
    const InfUtil_LeapStruct& prev = myLeapList[i - 1];
    if (cur.leap >= prev.leap) continue;
    // 23:59:58.999 of the day before cur's date, the last millisecond that happens; the
    // conversions below take mutex_ themselves.
    const Int64 t = subClamped(cur.iet, MSECPERMILLI);

    // A time the code cannot hold (after day 65 535) has no code to refuse.
    UInt64 code = 0;
    if (iet2Cds(t, &code) == 0) {
      InfUtil_TimCDS next;
      next.ll = code;
      next.setMillis(next.getMillis() + 1000);
      myCDSNegativeLeaps->insert(wholeSecondOf(next.ll));
    }

    InfUtil_TimGdtStruct g = {};
    if (iet2Gdt(t, &g) == 0) {
      ++g.sec;
      std::unique_ptr<InfUtil_TimGdtStruct> record(new InfUtil_TimGdtStruct(g));
      if (myGDTNegativeLeaps->insert(record.get()).second) record.release();
    }
  }
}

bool InfUtil_TimApi::isNegativeLeapSecond(const InfUtil_TimGdtStruct* inGdt) {
  return myGDTNegativeLeaps != nullptr && myGDTNegativeLeaps->count(inGdt) != 0;
}

bool InfUtil_TimApi::isNegativeLeapSecondCDS(Int64 inCDS) {
  return myCDSNegativeLeaps != nullptr &&
         myCDSNegativeLeaps->count(wholeSecondOf(static_cast<UInt64>(inCDS))) != 0;
}

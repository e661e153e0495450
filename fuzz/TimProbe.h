// The fuzz targets' way into the time service's table and lookups, and what its round trips
// promise on a given table.
#ifndef TIMPROBE_H
#define TIMPROBE_H

#include <vector>

#include "InfUtil_TimApi.h"

// Named as the friend the time service grants access to.
struct TimApiProbe {
  typedef InfUtil_TimApi Api;
  static Api& api() { return *Api::getInstance(); }
  static std::vector<InfUtil_LeapStruct> table() {
    return std::vector<InfUtil_LeapStruct>(api().myLeapList, api().myLeapList + api().myLeapCount);
  }
  static Int32 isExactLeapSecond(Int64 iet) { return api().isExactLeapSecond(iet); }
  static Int32 monthLength(Int32 year, Int32 month) { return Api::monthLength(year, month); }
  static Int64 calcIet(const InfUtil_TimGdtStruct& g) {
    Int64 out = 0;
    Api::calcIet(&g, &out);
    return out;
  }
};

namespace timprobe {

// A table the conversions are meant for: dates strictly ascending. (Their IETs ascend too,
// except where dates far beyond the scale all hold at the end of the Int64 range.)
inline bool ordered(const std::vector<InfUtil_LeapStruct>& table) {
  auto key = [](const InfUtil_LeapStruct& e) {
    return (static_cast<Int64>(e.year) * 100 + e.month) * 100 + e.day;
  };
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (key(table[i]) <= key(table[i - 1])) return false;
  }
  return true;
}

// Where an entry raises the offset by k > 1 seconds, the IETs from its inserted second + 1 s up
// to its own iet have no calendar time of their own: they read back k seconds later. That
// window for t, as the step k (0 outside every window). firstSecondIsLeap: whether the window
// includes the inserted second itself (true for Unix time, which has no second 60).
inline Int64 stepWindow(const std::vector<InfUtil_LeapStruct>& table, Int64 t,
                        bool firstSecondIsLeap) {
  Int64 previousLeap = 0;
  for (const InfUtil_LeapStruct& e : table) {
    const Int64 k = e.leap - previousLeap;
    previousLeap = e.leap;
    if (k <= 0) continue;
    const Int64 from = e.iet - k + (firstSecondIsLeap ? 0 : MSECPERSEC);
    if (from <= t && t < e.iet) return k;
  }
  return 0;
}

}  // namespace timprobe

#endif  // TIMPROBE_H

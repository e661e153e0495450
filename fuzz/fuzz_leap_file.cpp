// Arbitrary content as the leap-second file: ietInit either refuses it with a time exception or
// loads a table of well-formed entries in ascending date order (a refused file leaves the
// entries before its bad line). Then conversions around every entry: calendar fields come out
// in range, and IET -> calendar -> IET and IET -> Unix -> IET give the IET back except where an
// offset steps by more than a second.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TimProbe.h"

namespace {

std::string show(Int64 t, const InfUtil_TimGdtStruct& g) {
  char text[160];
  std::snprintf(text, sizeof text, "IET %lld: %d-%d-%d %d:%d:%d.%d.%d", static_cast<long long>(t),
                g.year, g.month, g.day, g.hour, g.min, g.sec, g.mill, g.msec);
  return text;
}

void checkEntries(const std::vector<InfUtil_LeapStruct>& table) {
  FUZZ_CHECK(table.size() <= 56, "more than 56 entries");
  for (const InfUtil_LeapStruct& e : table) {
    FUZZ_CHECK(e.month >= 1 && e.month <= 12, "entry month");
    FUZZ_CHECK(e.day >= 1 && e.day <= TimApiProbe::monthLength(e.year, e.month), "entry day");
    FUZZ_CHECK(e.leap >= 0 && e.leap <= 500000000, "entry offset");
    FUZZ_CHECK(e.year > 1971 || e.leap == 0, "an offset before 1972");
  }
}

void checkConversions(Int64 t, const std::vector<InfUtil_LeapStruct>& table) {
  InfUtil_TimApi& api = TimApiProbe::api();
  InfUtil_TimGdtStruct g = {};
  Int32 status = -1;
  try {
    status = api.iet2Gdt(t, &g);
  } catch (const InfUtil_TimException& e) {
    FUZZ_CHECK(false, "iet2Gdt(" + std::to_string(t) + ") threw " + e.getErrorString());
  }
  FUZZ_CHECK(status == 0, "iet2Gdt(" + std::to_string(t) + ") returned " + std::to_string(status));
  FUZZ_CHECK(g.year >= 1958 && g.month >= 1 && g.month <= 12 && g.day >= 1 &&
                 g.day <= TimApiProbe::monthLength(g.year, g.month) && g.hour >= 0 &&
                 g.hour <= 23 && g.min >= 0 && g.min <= 59 && g.sec >= 0 && g.sec <= 60 &&
                 g.mill >= 0 && g.mill <= 999 && g.msec >= 0 && g.msec <= 999,
             "calendar fields out of range: " + show(t, g));
  FUZZ_CHECK((g.sec == 60) == (TimApiProbe::isExactLeapSecond(t) == 1),
             "second 60 outside a leap second: " + show(t, g));

  Int64 back = -1;
  try {
    api.gdt2Iet(&g, &back);
  } catch (const InfUtil_TimException& e) {
    FUZZ_CHECK(false, show(t, g) + " does not convert back: " + e.getErrorString());
  }
  const Int64 expected = t + timprobe::stepWindow(table, t, false);
  FUZZ_CHECK(back == expected, show(t, g) + " converts back to " + std::to_string(back));

  timespec unix = {0, 0};
  api.iet2Unix(t, &unix);
  const Int64 fromUnix = api.unix2Iet(&unix);
  FUZZ_CHECK(
      fromUnix == t + timprobe::stepWindow(table, t, true),
      "IET " + std::to_string(t) + " comes back from Unix time as " + std::to_string(fromUnix));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Loaded once, so that every input finds the service initialised whatever came before it:
  // a file refused part-way leaves its first entries as the table.
  TimApiProbe::api().ietInit(GRANEX_LEAP_FILE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = fuzzsupport::scratchFile("leap.dat");
  fuzzsupport::writeFile(file, data, size);
  try {
    TimApiProbe::api().ietInit(file.c_str());
  } catch (const InfUtil_TimException&) {
    // Refused at a bad line: the entries before it stay and are the table.
  }
  const std::vector<InfUtil_LeapStruct> table = TimApiProbe::table();
  checkEntries(table);
  FUZZ_CHECK(timprobe::ordered(table), "a table out of date order was loaded");

  std::vector<Int64> samples = {0, MAX_IET_TIME};
  Int64 previousLeap = 0;
  for (const InfUtil_LeapStruct& e : table) {
    const Int64 k = e.leap - previousLeap;
    previousLeap = e.leap;
    for (Int64 d : {-k - MSECPERSEC, -k, -k + MSECPERSEC - 1, -k + MSECPERSEC, Int64(-1), Int64(0),
                    MSECPERSEC}) {
      // Far dates clamp to the ends of the Int64 range; keep away from wrapping.
      if (e.iet > -MAX_IET_TIME && e.iet < MAX_IET_TIME) samples.push_back(e.iet + d);
    }
  }
  for (Int64 t : samples) {
    if (t >= 0 && t <= MAX_IET_TIME) checkConversions(t, table);
  }
  return 0;
}

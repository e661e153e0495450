// Arbitrary text through string2Iet. Text it refuses must be refused with a time exception;
// text it accepts names an IET that iet2String writes in all four layouts, and each of those
// texts reads back to the same IET (the layouts without microseconds to its whole second).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "InfUtil_TimApi.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InfUtil_TimApi::getInstance()->ietInit(GRANEX_LEAP_FILE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InfUtil_TimApi& api = *InfUtil_TimApi::getInstance();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Int64 iet = -1;
  try {
    FUZZ_CHECK(api.string2Iet(text, &iet) == 0, "accepted with a non-zero status");
  } catch (const InfUtil_TimException&) {
    return 0;
  }

  InfUtil_TimGdtStruct g = {};
  try {
    FUZZ_CHECK(api.iet2Gdt(iet, &g) == 0, "no calendar time");
  } catch (const InfUtil_TimException& e) {
    FUZZ_CHECK(false, "'" + text + "' reads as IET " + std::to_string(iet) +
                          ", which has no calendar time: " + e.getErrorString());
  }
  const Int64 micros = g.mill * 1000 + g.msec;

  for (int format = 1; format <= 4; ++format) {
    char written[256];
    std::memset(written, 0, sizeof written);
    try {
      FUZZ_CHECK(api.iet2String(iet, written, format) == 0, "not written");
    } catch (const InfUtil_TimException& e) {
      FUZZ_CHECK(false, "'" + text + "' reads as IET " + std::to_string(iet) +
                            ", which cannot be written: " + e.getErrorString());
    }
    Int64 back = -1;
    try {
      api.string2Iet(written, &back);
    } catch (const InfUtil_TimException& e) {
      FUZZ_CHECK(false, std::string("'") + written + "' does not read: " + e.getErrorString());
    }
    const Int64 expected = format == 1 || format == 3 ? iet : iet - micros;
    FUZZ_CHECK(back == expected, "'" + text + "' reads as " + std::to_string(iet) + ", '" +
                                     written + "' as " + std::to_string(back));
  }
  return 0;
}

// A service that was never loaded. Nothing in this file loads a table successfully, so the
// tests hold in any order and in one process.
#include <gtest/gtest.h>

#include "InfUtil_TimApi.h"
#include "InfUtil_TimTestSupport.h"
#include "TestSupport.h"

namespace {

using timtest::gdt;
using timtest::TE;
using timtest::thrownBy;

// Each refusal is checked by its code and its text. All of them share ERR_NOINIT, so only the
// method name at the start of the text shows that the called method refused by itself and not
// through another one.
TEST(TimApiFresh, ConversionsBeforeInitAreRefused) {
  InfUtil_TimApi& api = *InfUtil_TimApi::getInstance();
  // One instance serves the whole process, so a table loaded by any test here would make the
  // refusals below fail.
  EXPECT_EQ(InfUtil_TimApi::getInstance(), &api);

  timtest::Thrown t = thrownBy([&] { api.ietNow(); });
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "ietNow method called before ietInit");

  t = thrownBy([&] {
    InfUtil_TimGdtStruct g;
    api.iet2Gdt(0, &g);
  });
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "iet2Gdt method called before ietInit");

  t = thrownBy([&] {
    const InfUtil_TimGdtStruct g = gdt(1999, 99, 1);  // the init test comes first
    Int64 iet = 0;
    api.gdt2Iet(&g, &iet);
  });
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "gdt2Iet method called before ietInit");

  // Filled beforehand, so that a write to the buffer ahead of the refusal would show.
  char text[32] = "untouched";
  t = thrownBy([&] { api.iet2String(-1, text, 1); });  // the init test comes first
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "iet2String method called before ietInit");
  EXPECT_STREQ(text, "untouched");
  t = thrownBy([&] {
    Int64 iet = 0;
    // The text is no time at all, yet the code is ERR_NOINIT: the init test comes before any
    // parsing.
    api.string2Iet("junk", &iet);
  });
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "string2Iet method called before ietInit");

  UInt64 code = 0;
  t = thrownBy([&] { api.iet2Cds(0, &code); });
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "iet2Cds method called before ietInit");
  t = thrownBy([&] {
    Int64 iet = 0;
    api.cds2Iet(0, &iet);
  });
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "cds2Iet method called before ietInit");

  // Unix time needs no table: it is the shift between the epochs; its lock is free again
  // after each refusal above.
  timespec ts = {-1, -1};
  // IET counts microseconds: 2500000 past DIFF_IET is 2 whole seconds, and the remaining 500000
  // become 500000000 ns. Both fields start at -1, so each must really be written.
  api.iet2Unix(DIFF_IET + 2500000, &ts);
  EXPECT_EQ(ts.tv_sec, 2);
  EXPECT_EQ(ts.tv_nsec, 500000000);
  ts = {3, 0};
  EXPECT_EQ(api.unix2Iet(&ts), DIFF_IET + 3000000);
}

TEST(TimApiFresh, PrintInfoStopsAfterItsBanner) {
  InfUtil_TimApi& api = *InfUtil_TimApi::getInstance();
  testing::internal::CaptureStdout();
  // The error names ietNow, because printInfo has no refusal of its own: it prints the banner,
  // then fails in that call. thrownBy takes the exception, so the capture is ended before the
  // checks.
  const timtest::Thrown t = thrownBy([&] { api.printInfo(); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.code, TE::ERR_NOINIT);
  EXPECT_EQ(t.text, "ietNow method called before ietInit");
  EXPECT_EQ(out,
            "\n==================================================== PRINT INFO\n"
            "        (Remember Greenwich Mean time is 7 hours ahead of MST\n");
}

TEST(TimApiFresh, FailedLoadLeavesTheServiceUninitialised) {
  InfUtil_TimApi& api = *InfUtil_TimApi::getInstance();
  testsupport::TempDir dir;
  const std::string missing = dir.file("IETTime.dat");
  // Nothing was written under this name in the new directory, so the load fails on opening the
  // file.
  EXPECT_EQ(thrownBy([&] { api.ietInit(missing.c_str()); }).code, TE::ERR_LEAPACCESS);
  EXPECT_EQ(thrownBy([&] { api.ietNow(); }).code, TE::ERR_NOINIT);

  // The first line has a valid month and the second does not, so the load fails partway through
  // the table. ietNow must still refuse afterwards: lines read before the error do not count as a
  // loaded table.
  const std::string bad = dir.write("bad.dat", " 1972 JAN  1 x x x 10.0\n 1973 XYZ 1\n");
  EXPECT_EQ(thrownBy([&] { api.ietInit(bad.c_str()); }).code, TE::ERR_LEAPBADMONTH);
  EXPECT_EQ(thrownBy([&] { api.ietNow(); }).code, TE::ERR_NOINIT);
}

}  // namespace

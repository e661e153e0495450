// granex on the sample under valgrind's memcheck, with every report, -outfile and times as UTC
// text, and on a packet stream decoded with XTCE in threads: no invalid access, no use of an
// uninitialised value, and no block lost at exit. The
// sanitizers of the test build cannot run under valgrind, so the binary checked is a plain
// build of granex (GRANEX_PLAIN_BIN).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the plain granex on args under memcheck and checks its report: no error, nothing lost.
testsupport::RunResult memcheck(const testsupport::TempDir& dir,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& env) {
  const std::string log = dir.file("memcheck.log");
  std::vector<std::string> checked = {"--tool=memcheck",
                                      "--leak-check=full",
                                      "--show-leak-kinds=definite,indirect,possible",
                                      "--errors-for-leak-kinds=definite,indirect,possible",
                                      "--error-exitcode=99",
                                      "--log-file=" + log,
                                      GRANEX_PLAIN_BIN};
  checked.insert(checked.end(), args.begin(), args.end());
  const testsupport::RunResult r = testsupport::run(VALGRIND_BIN, checked, env);
  const std::string report = readText(log);
  EXPECT_EQ(r.status, 0) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << report;
  // Nothing lost: a block still reachable at exit is the time service, which lives as long as
  // the process by design.
  for (const char* kind : {"definitely lost: ", "indirectly lost: ", "possibly lost: "}) {
    const std::string::size_type at = report.find(kind);
    if (at != std::string::npos) {
      EXPECT_EQ(report.compare(at, std::string(kind).size() + 7, std::string(kind) + "0 bytes"), 0)
          << report;
    }
  }
  return r;
}

TEST(GranexMemcheck, SampleRunHasNoMemoryErrorAndLeaksNothing) {
  testsupport::TempDir dir;
  const std::string sample = dir.file("sample.h5");
  ASSERT_EQ(testsupport::run(MKRDR_BIN, {"--sample", sample}).status, 0);

  const std::vector<std::string> args = {
      "-static_header",        "-apid_list", "-packet_trackers", "-packet_headers", "-outfile",
      dir.file("packets.bin"), sample};
  const std::vector<std::string> env = {std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE};
  const testsupport::RunResult plain = testsupport::run(GRANEX_PLAIN_BIN, args, env);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_NE(plain.out.find("Total number of packets dumped to file: "), std::string::npos);
  ASSERT_NE(plain.out.find("Start Boundary         = 2023-01-01 00:00:00.000000Z"),
            std::string::npos);
  const std::vector<std::uint8_t> packets = testsupport::readFile(dir.file("packets.bin"));

  const testsupport::RunResult r = memcheck(dir, args, env);
  // Under valgrind the run is the same run.
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, plain.err);
  EXPECT_EQ(testsupport::readFile(dir.file("packets.bin")), packets);
}

// A packet stream cut short at its end, decoded in threads beside the reading one, its records
// and dump: the packets gathered for the dump, the batches and their records all checked.
TEST(GranexMemcheck, PacketStreamDecodedInThreadsHasNoMemoryErrorAndLeaksNothing) {
  testsupport::TempDir dir;
  std::vector<std::uint8_t> stream = testsupport::readFile(APID11_STREAM);
  stream.resize(stream.size() - 30);
  const std::string in = dir.write("cut.pkt", stream);
  const std::vector<std::string> args = {"--packets", "--json",         "--summary",
                                         "--xtce",    XTCE_GEOLOCATION, "--threads",
                                         "2",         "-outfile",       dir.file("packets.bin"),
                                         in};
  const testsupport::RunResult plain = testsupport::run(GRANEX_PLAIN_BIN, args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_NE(plain.out.find("\"decoded\":7199,\"undecoded\":1"), std::string::npos);
  const testsupport::RunResult r = memcheck(dir, args, {});
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, plain.err);
  stream.resize(stream.size() - 41);  // the packet cut short is not dumped
  EXPECT_EQ(testsupport::readFile(dir.file("packets.bin")), stream);
}

}  // namespace

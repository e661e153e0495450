// granex's two output streams and its packet file, end to end. Standard output is written in
// blocks, yet sent to one file together with standard error it must read exactly as if every
// line had been flushed: each warning and error stands where it happened among the reports.
// The packet file must hold exactly the packets in tracker order, however they lie in storage.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string VIIRS = "/All_Data/VIIRS-SCIENCE-RDR_All/RawApplicationPackets_";

// VIIRS granules of a few scans: over a thousand segmented packets, the APIDs interleaved in
// storage, one spare slot per APID and a few lost packets leaving unfilled slots among the
// filled ones. Each report of such a granule is larger than the standard output buffer.
rdrbuild::Granule viirs(int index, int scans = 3) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::VIIRS;
  shape.scans = scans;
  shape.dropPercent = 5;
  return rdrgen::makeGranule(shape, index, 11);
}

// The packets of g in tracker order, skipping unfilled slots, restricted to apids if given.
std::vector<std::uint8_t> inTrackerOrder(const rdrbuild::Granule& g,
                                         const std::set<UInt32>& apids = {}) {
  std::vector<std::uint8_t> bytes;
  std::size_t slot = 0;
  for (const IngSmdCommon_ApidDetailType& a : g.apids) {
    for (UInt32 i = 0; i < a.pktsReserved; ++i, ++slot) {
      const IngSmdCommon_PktTrackerType& t = g.trackers[slot];
      if (t.offset == PKT_NOT_RECEIVED || (!apids.empty() && apids.count(a.value) == 0)) continue;
      bytes.insert(bytes.end(), g.storage.begin() + t.offset,
                   g.storage.begin() + t.offset + t.size);
    }
  }
  return bytes;
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The line that names the input under a message whose own text does not.
std::string inputLine(const std::string& file) { return "   input: " + file + "\n"; }

class GranexOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

  // Runs granex twice, the streams apart and then into one file, and expects the one file to
  // hold standard output with all of standard error (expectedErr) inserted where the line
  // `before` begins in standard output (at its end when before is empty).
  void expectInterleaved(const std::vector<std::string>& args, const std::string& expectedErr,
                         const std::string& before, int status) {
    const testsupport::RunResult apart = testsupport::run(GRANEX_BIN, args);
    ASSERT_EQ(apart.err, expectedErr);
    EXPECT_EQ(apart.status, status);
    const std::string::size_type at = before.empty() ? apart.out.size() : apart.out.find(before);
    ASSERT_NE(at, std::string::npos) << before;
    const testsupport::RunResult together = testsupport::runToOneFile(GRANEX_BIN, args);
    EXPECT_EQ(together.status, status);
    // Compared as a whole, but reported by size first: the texts run to megabytes.
    const std::string expected = apart.out.substr(0, at) + apart.err + apart.out.substr(at);
    ASSERT_EQ(together.out.size(), expected.size());
    EXPECT_TRUE(together.out == expected);
  }

  TempDir dir;
};

TEST_F(GranexOutputTest, AWarningForASkippedGranuleStandsBetweenItsNeighbours) {
  const std::string file = dir.file("gap.h5");
  rdrh5::writeH5(
      file, {{CRIS + "0", viirs(0).bytes()}, {CRIS + "1", {}}, {CRIS + "2", viirs(2).bytes()}});
  expectInterleaved({"-packet_headers", "-packet_trackers", file},
                    "Warning: SDS could not be read and will be skipped: " + CRIS + "1\n" +
                        "   HDF5 reports size 0 for dataset " + CRIS + "1\n" + inputLine(file),
                    "Granule : " + CRIS + "2\n", 0);
}

TEST_F(GranexOutputTest, AStreamThatEndsEarlyIsReportedBeforeTheGranuleCounts) {
  // The binary reader's own lines about an invalid header, and the driver's warning about a
  // packet outside the data, each after the headers of the packets read before it.
  rdrbuild::Granule invalid = viirs(0);
  std::size_t slot = 700;
  while (invalid.trackers[slot].offset == PKT_NOT_RECEIVED) ++slot;
  invalid.storage[static_cast<std::size_t>(invalid.trackers[slot].offset)] |= 0x20;  // version 1
  const std::string invalidFile = dir.write("invalid.bin", invalid.bytes());
  expectInterleaved({"-packet_headers", invalidFile},
                    "Encountered invalid header: version number = 1, inclusive range = 0 to 0\n"
                    "Closing packet stream\n" +
                        inputLine(invalidFile),
                    "Number of packets in this granule: ", 0);

  const std::string damaged = dir.file("damaged.h5");
  rdrh5::writeH5(damaged,
                 {{VIIRS + "0", rdrgen::damagedBytes(viirs(0), rdrgen::Damage::BAD_OFFSET)},
                  {VIIRS + "1", viirs(1).bytes()}});
  expectInterleaved({"-packet_headers", damaged},
                    "Warning: SDS packet stream ended early: " + VIIRS + "0 in " + damaged + "\n" +
                        "   Encountered packet tracker: specified packet offset is out of range\n",
                    "Number of packets in this granule: ", 0);
}

TEST_F(GranexOutputTest, AnErrorExitComesAfterEverythingReported) {
  const std::string file = dir.write("granule.bin", viirs(0).bytes());
  expectInterleaved({"-static_header", "-packet_headers", "-outfile", "/dev/full", file},
                    "Error: failed to write output file: /dev/full\n" + inputLine(file), "", 1);

  const std::string empty = dir.file("empty.h5");
  rdrh5::writeH5(empty, {{CRIS + "0", {}}});
  expectInterleaved({"-packet_trackers", empty},
                    "Warning: SDS could not be read and will be skipped: " + CRIS + "0\n" +
                        "   HDF5 reports size 0 for dataset " + CRIS + "0\n" + inputLine(empty) +
                        "Error: failed to read any granules\n" +
                        "   HDF5 reports size 0 for dataset " + CRIS + "0\n" + inputLine(empty),
                    "", 1);
}

TEST_F(GranexOutputTest, TheDumpHoldsThePacketsInTrackerOrder) {
  const rdrbuild::Granule g0 = viirs(0), g1 = viirs(1, 4);
  ASSERT_GT(g0.trackers.size(), 1024u);  // more packets than one gathered write takes
  const std::string file = dir.file("viirs.h5");
  rdrh5::writeH5(file, {{VIIRS + "0", g0.bytes()}, {VIIRS + "1", g1.bytes()}});
  const std::string bin = dir.write("viirs.bin", g1.bytes());
  const std::string out = dir.file("packets.bin");
  const std::set<UInt32> bands = {800, 803, 813, 825};
  const struct {
    std::vector<std::string> args;
    std::vector<std::uint8_t> packets;
  } cases[] = {
      {{"-outfile", out, file}, joined(inTrackerOrder(g0), inTrackerOrder(g1))},
      {{"-apid", "800", "803", "813", "825", "-outfile", out, file},
       joined(inTrackerOrder(g0, bands), inTrackerOrder(g1, bands))},
      {{"-outfile", out, bin}, inTrackerOrder(g1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const testsupport::RunResult r = testsupport::run(GRANEX_BIN, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::uint8_t> dumped = testsupport::readFile(out);
    ASSERT_EQ(dumped.size(), c.packets.size());
    EXPECT_TRUE(dumped == c.packets);
  }
}

// A run that fails leaves the packet file as it was: an existing file keeps its bytes, an absent
// one stays absent. A run that succeeds writes exactly its packets, through whatever the name
// leads to: a longer file is cut to them, a symbolic or hard link is written in place, a device
// and a FIFO take them.
TEST_F(GranexOutputTest, AFailedRunLeavesThePacketFileAsItWas) {
  const rdrbuild::Granule g = viirs(0, 1);
  const std::string good = dir.write("good.bin", g.bytes());
  const std::string empty = dir.file("empty.h5");
  rdrh5::writeH5(empty, {{CRIS + "0", {}}});
  const std::vector<std::uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};
  const std::vector<std::uint8_t> packets = inTrackerOrder(g);

  struct Failure {
    const char* what;
    std::vector<std::string> args;  // -outfile and its name are added before these
    testsupport::RunOptions options;
  };
  testsupport::RunOptions fullStdout;
  fullStdout.stdoutPath = "/dev/full";
  const Failure failures[] = {
      {"no granule read", {empty}, {}},
      {"a granule that is not one", {dir.write("junk.bin", std::string(100, 'x'))}, {}},
      {"standard output on a full device", {"-packet_headers", good}, fullStdout},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    const std::string existing = dir.write("existing.bin", precious);
    const std::string absent = dir.file("absent.bin");
    for (const std::string& out : {existing, absent}) {
      std::vector<std::string> args = {"-outfile", out};
      args.insert(args.end(), f.args.begin(), f.args.end());
      EXPECT_EQ(testsupport::run(GRANEX_BIN, args, f.options).status, 1);
    }
    EXPECT_EQ(testsupport::readFile(existing), precious);
    EXPECT_NE(access(absent.c_str(), F_OK), 0);
  }

  const std::string longer = dir.write("longer.bin", std::vector<std::uint8_t>(1 << 20, 7));
  const std::string target = dir.write("target.bin", precious);
  const std::string symlinked = dir.file("symlink.bin");
  const std::string hardLinked = dir.file("hardlink.bin");
  ASSERT_EQ(symlink(target.c_str(), symlinked.c_str()), 0);
  ASSERT_EQ(link(target.c_str(), hardLinked.c_str()), 0);
  for (const std::string& out : {longer, symlinked, std::string("/dev/null")}) {
    SCOPED_TRACE(out);
    const testsupport::RunResult r = testsupport::run(GRANEX_BIN, {"-outfile", out, good});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(testsupport::readFile(longer) == packets);
  // Through the symbolic link into its target, which the hard link names too.
  char linkTarget[4096] = {};
  ASSERT_GT(readlink(symlinked.c_str(), linkTarget, sizeof linkTarget - 1), 0);
  EXPECT_EQ(std::string(linkTarget), target);
  EXPECT_TRUE(testsupport::readFile(hardLinked) == packets);

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::uint8_t> fromFifo;
  std::thread reader([&] { fromFifo = testsupport::readFile(fifo); });
  const testsupport::RunResult r = testsupport::run(GRANEX_BIN, {"-outfile", fifo, good});
  reader.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fromFifo == packets);
}

// Standard output is checked as the GNU tools check it: a write that fails is an error with
// the system's reason and status 1, also when SIGPIPE is ignored and for the usage and version
// texts; a run that SIGPIPE kills stays silent.
TEST_F(GranexOutputTest, AReportThatCannotBeWrittenIsAnError) {
  const std::string file = dir.file("viirs.h5");
  rdrh5::writeH5(file, {{VIIRS + "0", viirs(0).bytes()}, {VIIRS + "1", viirs(1).bytes()}});
  testsupport::RunOptions full, ignored, killed;
  full.stdoutPath = "/dev/full";
  ignored.stdoutClosedPipe = true;
  ignored.ignoreSigpipe = true;
  killed.stdoutClosedPipe = true;
  const struct {
    const char* what;
    const testsupport::RunOptions& options;
    int status;
    std::string err;
  } cases[] = {
      {"a full device", full, 1,
       "Error: cannot write standard output: No space left on device\n" + inputLine(file)},
      {"a closed pipe, SIGPIPE ignored", ignored, 1,
       "Error: cannot write standard output: Broken pipe\n" + inputLine(file)},
      {"a closed pipe", killed, 128 + SIGPIPE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-packet_headers", file}, {file}, {"--json", file}}) {
      const testsupport::RunResult r = testsupport::run(GRANEX_BIN, args, c.options);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
    }
    // The usage and version texts too, with no input to name.
    const std::string err = c.err.empty() ? "" : c.err.substr(0, c.err.find('\n') + 1);
    for (const char* shown : {"-h", "--help", "-v", "--version"}) {
      SCOPED_TRACE(shown);
      const testsupport::RunResult r = testsupport::run(GRANEX_BIN, {shown}, c.options);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, err);
    }
  }
}

// A standard stream closed by the caller is never handed to the packet file: neither the
// warnings (standard error closed) nor the reports (standard output closed) go into it.
TEST_F(GranexOutputTest, ClosedStandardStreamsNeverReachThePacketFile) {
  const rdrbuild::Granule g0 = viirs(0, 1), g2 = viirs(2, 1);
  const std::string file = dir.file("skipped.h5");
  rdrh5::writeH5(file, {{CRIS + "0", g0.bytes()}, {CRIS + "1", {}}, {CRIS + "2", g2.bytes()}});
  const std::vector<std::uint8_t> packets = joined(inTrackerOrder(g0), inTrackerOrder(g2));
  const std::string out = dir.file("packets.bin");
  for (const char* closing : {"2>&-", ">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    unlink(out.c_str());
    // Standard input stays open unless closed here: the shell gives it /dev/null.
    const testsupport::RunResult r =
        testsupport::run("/bin/sh", {"-c", std::string("exec \"$0\" \"$@\" </dev/null ") + closing,
                                     GRANEX_BIN, "-packet_headers", "-outfile", out, file});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testsupport::readFile(out) == packets);
  }
}

// A symbolic link to nothing is followed as a shell's redirection follows it: its target is
// created with the packets, and removed again, the link left as it was, when the run fails.
TEST_F(GranexOutputTest, ADanglingSymbolicLinkHasItsTargetCreated) {
  const rdrbuild::Granule g = viirs(0, 1);
  const std::string good = dir.write("good.bin", g.bytes());
  const std::string junk = dir.write("junk.bin", std::string(100, 'x'));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  const std::string link = dir.file("sub/link.bin"), chained = dir.file("chained.bin");
  ASSERT_EQ(symlink("../target.bin", link.c_str()), 0);  // relative to the link's directory
  ASSERT_EQ(symlink(link.c_str(), chained.c_str()), 0);
  const std::string target = dir.file("target.bin");
  for (const std::string& out : {link, chained}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(testsupport::run(GRANEX_BIN, {"-outfile", out, junk}).status, 1);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    const testsupport::RunResult r = testsupport::run(GRANEX_BIN, {"-outfile", out, good});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(testsupport::readFile(target) == inTrackerOrder(g));
    struct stat info;
    EXPECT_TRUE(lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
    unlink(target.c_str());
  }
}

}  // namespace

// granex run end to end against faults of its surroundings: an input it may not read, that is
// a directory or a FIFO, an HDF5 file cut short, granule datasets of other element types and
// ranks, output that cannot be created or fills up, and a leap-second file it cannot read or
// that holds no entry. Each case checks the message, the exit status, and that nothing already
// written is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"

namespace {

using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;
using testsupport::RunOptions;
using testsupport::RunResult;

const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string NO_GRANULES = "Error: failed to read any granules\n";
// The line that names the input under a message whose own text does not.
std::string inputLine(const std::string& file) { return "   input: " + file + "\n"; }

std::string at(int granule) { return CRIS + std::to_string(granule); }

// A scratch directory that the unprivileged user may enter and read, so that the permissions of
// the file under test decide alone.
class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); }

  RunResult granex(const std::vector<std::string>& args, RunOptions options = {}) {
    // A fault must end the run, never stall it.
    options.timeoutSeconds = 60;
    return testsupport::run(options.unprivileged ? unprivilegedTool() : GRANEX_BIN, args, options);
  }
  // The tool as the unprivileged user runs it. The build tree may lie where that user may not
  // go (a checkout in a private directory such as a mktemp -d one), so as root it runs a copy
  // in the scratch directory. Empty when that user cannot run even the copy.
  std::string unprivilegedTool() {
    if (!testsupport::runsAsRoot()) return GRANEX_BIN;
    const std::string copy = dir.file("granex");
    if (!exists(copy)) {
      dir.write("granex", testsupport::readFile(GRANEX_BIN));
      if (chmod(copy.c_str(), 0755) != 0) return "";
    }
    return testsupport::unprivilegedMayAccess(copy, X_OK) ? copy : "";
  }
  std::string unprivilegedRunsImpossible() {
    if (!unprivilegedTool().empty()) return "";
    return "the unprivileged user cannot run a copy of the tool in the scratch directory " +
           dir.path() + " (does TMPDIR lie where it may not go?)";
  }
  static RunOptions unprivileged(std::vector<std::string> env = {}) {
    RunOptions o;
    o.unprivileged = true;
    o.setEnv = std::move(env);
    return o;
  }
  bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  testsupport::TempDir dir;
};

// One binary granule with times in its tables.
rdrbuild::Granule timedGranule() {
  return GranuleBuilder()
      .times(2051222437000000, 2051222522350000)
      .apid(7)
      .packet(PacketSpec().withSize(30), 2051222440000000)
      .build();
}

TEST_F(FaultsTest, InputThatCannotBeRead) {
  const std::string impossible = unprivilegedRunsImpossible();
  if (!impossible.empty()) GTEST_SKIP() << impossible;
  const std::vector<std::uint8_t> bytes = timedGranule().bytes();
  const std::string readable = dir.write("readable.bin", bytes);
  const std::string locked = dir.write("locked.bin", bytes);
  const std::string lockedH5 = dir.write("locked.h5", bytes);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(chmod(lockedH5.c_str(), 0), 0);
  const std::string dirBin = dir.file("granule.bin"), dirH5 = dir.file("granule.h5");
  ASSERT_EQ(mkdir(dirBin.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dirH5.c_str(), 0755), 0);
  const std::string fifo = dir.file("fifo.bin"), fifoH5 = dir.file("fifo.h5");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(fifoH5.c_str(), 0644), 0);

  // The unprivileged user can read what is not locked: the locked cases are not vacuous.
  const RunResult control = granex({readable}, unprivileged());
  ASSERT_EQ(control.status, 0) << control.err;

  const std::string out = dir.file("packets.bin");
  const struct {
    std::string input;
    bool asNobody;
    std::string out, err;
  } cases[] = {
      // The file is there: the message says so, under the line of the usage text's error.
      {locked, true, "", "Error: file does not exist: " + locked + "\n   Permission denied\n"},
      {lockedH5, true, "", "Error: file does not exist: " + lockedH5 + "\n   Permission denied\n"},
      // A directory opens, but holds no granule for either reader.
      {dirBin, false, "File : " + dirBin + "\n",
       NO_GRANULES + "   Failed to read file " + dirBin + ": it is a directory\n" +
           inputLine(dirBin)},
      {dirH5, false, "File : " + dirH5 + "\n",
       NO_GRANULES + "   not an HDF5 file, or a damaged or truncated one: " + dirH5 + "\n" +
           inputLine(dirH5)},
      // A FIFO would make the tool wait for a writer that never comes.
      {fifo, false, "", "Error: file is a FIFO and cannot be read: " + fifo + "\n"},
      {fifoH5, false, "", "Error: file is a FIFO and cannot be read: " + fifoH5 + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    unlink(out.c_str());
    // The unprivileged runs get no -outfile: they may not write into the scratch directory.
    const RunResult r =
        c.asNobody ? granex({c.input}, unprivileged()) : granex({"-outfile", out, c.input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // A failed run leaves no packet file behind.
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(FaultsTest, HDF5FileCutShort) {
  const std::string full = dir.file("full.h5");
  rdrh5::writeH5(full, {{at(0), timedGranule().bytes()},
                        {at(1), timedGranule().bytes()},
                        {at(2), timedGranule().bytes()}});
  const std::vector<std::uint8_t> bytes = testsupport::readFile(full);
  const std::string out = dir.file("packets.bin");
  // HDF5 refuses a file shorter than its superblock says at the open of every granule, so
  // nothing at all is read, wherever the cut lies.
  for (std::size_t cut :
       {std::size_t(0), std::size_t(8), std::size_t(512), bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string file =
        dir.write("cut.h5", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
    const RunResult r = granex({"-outfile", out, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File : " + file + "\n");
    EXPECT_EQ(r.err, NO_GRANULES + "   not an HDF5 file, or a damaged or truncated one: " + file +
                         "\n" + inputLine(file));
    EXPECT_FALSE(exists(out));  // the failed run leaves no packet file behind
  }
}

TEST_F(FaultsTest, LeapSecondFileThatCannotBeRead) {
  const std::string impossible = unprivilegedRunsImpossible();
  if (!impossible.empty()) GTEST_SKIP() << impossible;
  const std::string in = dir.write("granule.bin", timedGranule().bytes());
  const std::string utcStart = "\tStart Boundary         = 2023-01-01 00:00:00.000000Z\n";
  const std::string rawStart = "\tStart Boundary         = 2051222437000000\n";

  std::ifstream table(GRANEX_LEAP_FILE, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(table)), {});
  const std::string readable = dir.write("leap.dat", text);
  const std::string locked = dir.write("locked.dat", text);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);

  // Times stay raw numbers, a warning names the table and why, and the run succeeds.
  auto unusable = [&in](const std::string& file, const std::string& why) {
    return "Warning: leap-second file cannot be used for " + in +
           ", times are printed as IET numbers: " + file + "\n   " + why + file + "\n";
  };
  const std::string absent = dir.file("absent.dat");
  // A table without a single entry (a failed copy) would put every UTC time 37 s off.
  const std::string empty = dir.write("empty.dat", std::string());
  const std::string newline = dir.write("newline.dat", std::string("\n"));
  const std::string noEntries = "Leap second file has no leap-second entries, file:";
  const struct {
    std::string leapFile;
    bool asNobody;
    std::string start, err;
  } cases[] = {
      {readable, true, utcStart, ""},  // the unprivileged user reads a table it may read
      {locked, true, rawStart, unusable(locked, "Leap second file not found file:")},
      {dir.path(), false, rawStart, unusable(dir.path(), "Leap second file read error, file:")},
      {absent, false, rawStart, unusable(absent, "Leap second file not found file:")},
      {empty, false, rawStart, unusable(empty, noEntries)},
      {newline, false, rawStart, unusable(newline, noEntries)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leapFile);
    RunOptions options = c.asNobody ? unprivileged() : RunOptions();
    options.setEnv = {"LEAP_SECOND_FILENAME=" + c.leapFile};
    const RunResult r = granex({"-static_header", "-packet_trackers", in}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.start), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total number of packets: 1\n"), std::string::npos);
  }
}

TEST_F(FaultsTest, OutputThatCannotBeWritten) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 1;
  const std::string location = rdrgen::granulePathPrefix(shape.instrument, false);
  std::vector<rdrh5::Dataset> datasets;
  std::vector<std::uint8_t> packets;
  for (int n = 0; n < 3; ++n) {
    const rdrbuild::Granule g = rdrgen::makeGranule(shape, n, 9);
    datasets.emplace_back(location + std::to_string(n), g.bytes());
    const std::vector<std::uint8_t> p = rdrgen::packetsInTrackerOrder(g);
    packets.insert(packets.end(), p.begin(), p.end());
  }
  const std::string in = dir.file("atms.h5");
  rdrh5::writeH5(in, datasets);
  const RunResult full = granex({"-outfile", dir.file("good.bin"), in});
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(testsupport::readFile(dir.file("good.bin")), packets);

  const std::string missingDir = dir.file("no/such/dir/packets.bin");
  const std::string limited = dir.file("limited.bin");
  // A file that existed, longer than the run gets to write.
  const std::string overwritten = dir.write("overwritten.bin", std::string(packets.size(), '\x07'));
  const std::size_t limit = packets.size() / 2;  // the disk fills up inside granule 1
  const struct {
    std::string output;
    unsigned long fileSizeLimit;
    std::string err;
  } cases[] = {
      {missingDir, 0,
       "Error: cannot create output file: " + missingDir + "\n   No such file or directory\n" +
           inputLine(in)},
      {dir.path(), 0,
       "Error: cannot create output file: " + dir.path() + "\n   Is a directory\n" + inputLine(in)},
      {"/dev/full", 0, "Error: failed to write output file: /dev/full\n" + inputLine(in)},
      {limited, limit, "Error: failed to write output file: " + limited + "\n" + inputLine(in)},
      {overwritten, limit,
       "Error: failed to write output file: " + overwritten + "\n" + inputLine(in)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    const RunResult r = granex({"-outfile", c.output, in}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // What was printed before the failure stays printed: the start of the full run's output,
    // never the totals.
    EXPECT_EQ(full.out.compare(0, r.out.size(), r.out), 0) << r.out;
    EXPECT_EQ(r.out.find("Total number of packets"), std::string::npos);
    EXPECT_EQ(r.out.substr(0, 8 + in.size()), "File : " + in + "\n");
  }
  // A file the failed run created is not left behind, half written. One that existed holds
  // what the run wrote, and none of its old bytes after them.
  EXPECT_NE(access(limited.c_str(), F_OK), 0);
  const std::vector<std::uint8_t> left = testsupport::readFile(overwritten);
  EXPECT_GT(left.size(), 0u);
  EXPECT_LE(left.size(), limit);
  EXPECT_TRUE(std::equal(left.begin(), left.end(), packets.begin()));
}

TEST_F(FaultsTest, GranuleDatasetsOfOtherTypesAndRanks) {
  const rdrbuild::Granule g = timedGranule();
  const std::vector<std::uint8_t> bytes = g.bytes();
  ASSERT_EQ(bytes.size() % 2, 0u);
  const hsize_t half = bytes.size() / 2;
  auto dataset = [&](int n, std::vector<std::uint8_t> b, rdrh5::ElementType type,
                     std::vector<hsize_t> dims, bool scalar = false) {
    rdrh5::Dataset d(at(n), std::move(b));
    d.type = type;
    d.dims = std::move(dims);
    d.scalar = scalar;
    return d;
  };
  const std::string in = dir.file("shapes.h5");
  rdrh5::writeH5(in, {dataset(0, bytes, rdrh5::ElementType::I32, {}),
                      dataset(1, bytes, rdrh5::ElementType::F64, {half, 2}),
                      dataset(2, bytes, rdrh5::ElementType::U8, {2, half}),
                      dataset(3, {0x00}, rdrh5::ElementType::U8, {}, true),
                      dataset(4, {}, rdrh5::ElementType::U8, {0, 8}),
                      // Strings do not convert to bytes: the read fails and ends the location.
                      dataset(5, bytes, rdrh5::ElementType::STRING, {}),
                      dataset(6, bytes, rdrh5::ElementType::U8, {})});
  const std::string out = dir.file("packets.bin");
  const RunResult r = granex({"-outfile", out, in});

  // Numbers of any type and rank holding one byte value each read as those bytes.
  std::string expected = "File : " + in + "\n";
  for (int n = 0; n < 3; ++n) {
    expected += "Granule : " + at(n) +
                "\nNumber of packets in this granule: 1\n"
                "Number of packets from this granule dumped to file: 1\n";
  }
  expected += "Total number of packets: 3\nTotal number of packets dumped to file: 3\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "Warning: SDS could not be read and will be skipped: " + at(3) +
                       "\n   static header needs 72 bytes, granule has 1\n" + inputLine(in) +
                       "Warning: SDS could not be read and will be skipped: " + at(4) +
                       "\n   HDF5 reports size 0 for dataset " + at(4) + "\n" + inputLine(in) +
                       "Warning: granule 5 cannot be read at " + CRIS + " in " + in +
                       "; the granules after it are not read\n   Failed to read dataset " + at(5) +
                       "\n");
  std::vector<std::uint8_t> packets;
  for (int n = 0; n < 3; ++n) packets.insert(packets.end(), g.storage.begin(), g.storage.end());
  EXPECT_EQ(testsupport::readFile(out), packets);
}

}  // namespace

// What granex says on standard error when something keeps it from reading: the reason under
// "Error: failed to read any granules", gaps and unreadable granules in a location, a granule
// stored in the other byte order, a leap-second file that cannot be used. Every case also
// checks that standard output and the exit status are what they would be without the
// diagnostics.
#include <dirent.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "TestSupport.h"

namespace {

using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string ATMS = "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string VIIRS = "/All_Data/VIIRS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string NO_GRANULES = "Error: failed to read any granules\n";
const std::string LEAP = "LEAP_SECOND_FILENAME";

// Two packets, one slot empty.
rdrbuild::Granule tiny(int mark) {
  return GranuleBuilder("J01", "CrIS", "SCIENCE")
      .times(2051222437000000, 2051222468997000)
      .apid(1289, "EIGHT_S_SCI")
      .packet(PacketSpec().withSize(16).withFill(static_cast<std::uint8_t>(mark)), 2051222440000000)
      .missing()
      .apid(1290, "ENG")
      .packet(PacketSpec().withSize(20))
      .build();
}

std::vector<std::uint8_t> stored(int mark, bool bigEndian = true) {
  return tiny(mark).bytes(bigEndian);
}

// Standard output of a run that reads the granules at paths (two packets each), no report.
std::string countsOut(const std::string& file, const std::vector<std::string>& paths) {
  std::string out = "File : " + file + "\n";
  for (const std::string& p : paths) {
    out += (p.empty() ? "" : "Granule : " + p + "\n") + "Number of packets in this granule: 2\n";
  }
  return out + "Total number of packets: " + std::to_string(2 * paths.size()) + "\n";
}

// The line that names the input under a message whose own text does not; expectCases puts
// the case's input (its last argument) in place of the mark.
const std::string INPUT_MARK = "\x01input\x01";
const std::string INPUT_LINE = "   input: " + INPUT_MARK + "\n";

std::string noGranules(const std::string& reason) {
  return NO_GRANULES + "   " + reason + "\n" + INPUT_LINE;
}

std::string notHdf5(const std::string& file) {
  return noGranules("not an HDF5 file, or a damaged or truncated one: " + file);
}

std::string skipped(const std::string& path, const std::string& message,
                    const std::string& more = "") {
  return "Warning: SDS could not be read and will be skipped: " + path + "\n   " + message + "\n" +
         more + INPUT_LINE;
}

std::string tryEndian(const char* order) {
  return std::string("   its tables read as valid in the other byte order: try -endian ") + order +
         "\n";
}

std::string missing(const std::string& location, int granule, const std::string& file) {
  return "Warning: granule " + std::to_string(granule) + " is missing at " + location + " in " +
         file + "; the granules after it are not read\n";
}

struct Case {
  const char* what;
  std::vector<std::string> args;  // the input file last
  std::string out, err;
  int status;
};

void expectCases(const std::vector<Case>& cases, const std::vector<std::string>& env = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = testsupport::run(GRANEX_BIN, c.args, env, {LEAP});
    std::string err = c.err;
    for (std::size_t at; (at = err.find(INPUT_MARK)) != std::string::npos;) {
      err.replace(at, INPUT_MARK.size(), c.args.back());
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

class GranexDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }
  TempDir dir;
};

TEST_F(GranexDiagnostics, InputsThatHoldNoGranuleSayWhy) {
  const std::string omps = dir.file("omps.h5");
  const std::string np = "/All_Data/OMPS-NPSCIENCE-RDR_All/RawApplicationPackets_";
  rdrh5::writeH5(omps, {{np + "0", stored(1)},
                        {np + "1", stored(2)},
                        {np + "2", stored(3)},
                        {"/All_Data/OMPS-TCSCIENCE-RDR_All/RawApplicationPackets_0", stored(4)}});
  const std::string many = dir.file("many.h5");
  std::vector<rdrh5::Dataset> groups;
  for (const char* g : {"A", "B", "C", "D", "E"}) {
    groups.emplace_back(std::string("/All_Data/") + g + "_All/RawApplicationPackets_0", stored(1));
  }
  rdrh5::writeH5(many, groups);
  const std::string elsewhere = dir.file("elsewhere.h5");
  rdrh5::writeH5(elsewhere, {{"/Data_Products/X/X_Gran_0", stored(1)}});

  const std::vector<std::uint8_t> whole = testsupport::readFile(omps);
  const std::string truncated = dir.write(
      "truncated.h5", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  const std::string text = dir.write("text.h5", std::string("<html>not found</html>\n"));
  const std::string binaryNamedH5 = dir.write("granule.h5.bin", stored(1));
  const std::string directoryH5 = dir.file("dir.h5");
  const std::string directory = dir.file("granules");
  ASSERT_EQ(mkdir(directoryH5.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  const std::string tooShort = dir.write("short.bin", std::vector<std::uint8_t>(40, 0));

  const std::string cris0 = CRIS + "0";
  expectCases({
      {"OMPS-like file: its groups and how to read one",
       {omps},
       "File : " + omps + "\n",
       noGranules("no granules at the six standard locations; datasets under /All_Data: "
                  "OMPS-NPSCIENCE-RDR_All (3), OMPS-TCSCIENCE-RDR_All (1); read them all "
                  "with --all-products, one product with --product NAME, or one granule with "
                  "-sds PATH, e.g. -sds " +
                  np + "0"),
       1},
      {"at most three groups are named",
       {many},
       "File : " + many + "\n",
       noGranules("no granules at the six standard locations; datasets under /All_Data: A_All "
                  "(1), B_All (1), C_All (1), and 2 more groups; read them all with "
                  "--all-products, one product with --product NAME, or one granule with -sds "
                  "PATH, e.g. -sds /All_Data/A_All/RawApplicationPackets_0"),
       1},
      {"nothing under /All_Data",
       {elsewhere},
       "File : " + elsewhere + "\n",
       noGranules("no granules at the six standard locations, and no datasets under /All_Data"),
       1},
      {"truncated HDF5 file", {truncated}, "File : " + truncated + "\n", notHdf5(truncated), 1},
      {"not HDF5 at all", {text}, "File : " + text + "\n", notHdf5(text), 1},
      {"binary granule named .h5",
       {binaryNamedH5},
       "File : " + binaryNamedH5 + "\n",
       notHdf5(binaryNamedH5),
       1},
      {"not HDF5, with -sds", {"-sds", cris0, text}, "File : " + text + "\n", notHdf5(text), 1},
      {"directory named .h5",
       {directoryH5},
       "File : " + directoryH5 + "\n",
       notHdf5(directoryH5),
       1},
      {"directory",
       {directory},
       "File : " + directory + "\n",
       noGranules("Failed to read file " + directory + ": it is a directory"),
       1},
      {"-sds path that does not exist",
       {"-sds", cris0, omps},
       "File : " + omps + "\n",
       noGranules("Failed to open dataset " + cris0),
       1},
      {"binary file too short for a static header",
       {tooShort},
       "File : " + tooShort + "\n",
       skipped("0", "static header needs 72 bytes, granule has 40") +
           noGranules("static header needs 72 bytes, granule has 40"),
       1},
  });
}

TEST_F(GranexDiagnostics, GapsAndUnreadableGranulesEndingALocation) {
  rdrh5::Dataset text(CRIS + "1", {'a', 'b', 'c'});
  text.type = rdrh5::ElementType::STRING;  // exists, but cannot be read as bytes
  const std::string file = dir.file("gaps.h5");
  rdrh5::writeH5(file, {// CrIS: 1 cannot be read, 2 is not reached.
                        {CRIS + "0", stored(1)},
                        text,
                        {CRIS + "2", stored(3)},
                        // ATMS: 2 is missing; 3 and 127 exist, 200 would not be read anyway.
                        {ATMS + "0", stored(4)},
                        {ATMS + "1", stored(5)},
                        {ATMS + "3", stored(6)},
                        {ATMS + "127", stored(7)},
                        // VIIRS: 0 is a group, nothing after it.
                        {VIIRS + "0/x", stored(8)}});
  const std::string late = dir.file("late.h5");
  rdrh5::writeH5(late, {{CRIS + "0", stored(1)}, {CRIS + "200", stored(2)}});
  const std::string onlyGap = dir.file("gap0.h5");
  rdrh5::writeH5(onlyGap, {{VIIRS + "4", stored(1)}});

  expectCases({
      {"a gap, an unreadable dataset, a group",
       {file},
       countsOut(file, {CRIS + "0", ATMS + "0", ATMS + "1"}),
       "Warning: granule 1 cannot be read at " + CRIS + " in " + file +
           "; the granules after it are not read\n   Failed to read dataset " + CRIS + "1\n" +
           missing(ATMS, 2, file) + "Warning: granule 0 cannot be read at " + VIIRS + " in " +
           file + "\n   Failed to open dataset " + VIIRS + "0\n",
       0},
      {"a granule past the limit behind a gap is lost with it",
       {late},
       countsOut(late, {CRIS + "0"}),
       missing(CRIS, 1, late),
       0},
      {"a gap at granule 0 and nothing read",
       {onlyGap},
       "File : " + onlyGap + "\n",
       missing(VIIRS, 0, onlyGap) + noGranules("Failed to open dataset " + VIIRS + "0"),
       1},
  });
}

// An input read as a binary Common RDR structure (its name holds no .h5) that is something
// else the tool knows: the skip warning says what it is and how to read it; standard output
// and the status stay those of any unusable granule.
TEST_F(GranexDiagnostics, InputsOfAnotherKindAreNamed) {
  const std::string h5 = dir.file("source.h5");
  rdrh5::writeH5(h5, {{CRIS + "0", stored(1)}});
  const std::vector<std::uint8_t> hdf5Bytes = testsupport::readFile(h5);
  const std::string hdf5 = dir.write("granules.dat", hdf5Bytes);
  std::vector<std::uint8_t> packets;
  for (UInt32 n = 0; n < 5; ++n) {
    const std::vector<std::uint8_t> p = rdrbuild::makePacket(rdrbuild::PacketSpec()
                                                                 .withApid(11)
                                                                 .withSeq(3, n)
                                                                 .withTime(23741, n * 1000, 0)
                                                                 .withSize(71));
    packets.insert(packets.end(), p.begin(), p.end());
  }
  const std::string stream = dir.write("diary.dat", packets);
  const std::string granule = dir.write("granule.bin", stored(1));
  const struct {
    std::string file;
    std::string hint;  // empty: no hint at all
  } cases[] = {
      {hdf5, "   " + hdf5 +
                 " is an HDF5 file, read as a binary Common RDR structure because its name "
                 "holds no .h5; give it a name that does (ln -s FILE FILE.h5) to read it as "
                 "HDF5\n"},
      {stream, "   " + stream +
                   " is a stream of CCSDS packets, not a Common RDR structure; mkrdr --packets "
                   "makes an RDR file of them\n"},
      // Neither: a Common RDR structure that fails its checks says nothing more.
      {dir.write("bad.bin", std::vector<std::uint8_t>(hdf5Bytes.begin() + 8, hdf5Bytes.end())), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = testsupport::run(GRANEX_BIN, {c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File : " + c.file + "\n");
    ASSERT_EQ(r.err.compare(0, 54, "Warning: SDS could not be read and will be skipped: 0\n"), 0)
        << r.err;
    const std::string::size_type hint = r.err.find("\n   " + c.file);
    if (c.hint.empty()) {
      EXPECT_EQ(hint, std::string::npos) << r.err;
    } else {
      ASSERT_NE(hint, std::string::npos) << r.err;
      EXPECT_EQ(r.err.compare(hint + 1, c.hint.size(), c.hint), 0) << r.err;
    }
    EXPECT_NE(r.err.find(NO_GRANULES), std::string::npos);
  }
  // The input kind stays decided by the name: as .h5 the same bytes are read.
  EXPECT_EQ(testsupport::run(GRANEX_BIN, {h5}).status, 0);
  EXPECT_EQ(testsupport::run(GRANEX_BIN, {granule}).status, 0);
}

TEST_F(GranexDiagnostics, GranulesInTheOtherByteOrderSuggestTheOption) {
  const std::string little = dir.write("little.bin", stored(1, false));
  const std::string big = dir.write("big.bin", stored(1));
  const std::string mixed = dir.file("mixed.h5");
  rdrh5::writeH5(mixed, {{CRIS + "0", stored(1, false)}, {CRIS + "1", stored(2)}});
  const std::string emptyGranule = dir.file("empty.h5");
  rdrh5::writeH5(emptyGranule, {{CRIS + "0", {}}});
  // Stored big-endian, 2 APIDs: read little-endian, the count is 2 << 24.
  const std::string asLittle = "num APIDs = 33554432, inclusive range = 0 to 83";

  expectCases({
      {"little-endian binary granule read as big-endian",
       {little},
       "File : " + little + "\n",
       skipped("0", asLittle, tryEndian("little")) + noGranules(asLittle),
       1},
      {"big-endian binary granule read with -endian little",
       {"-endian", "little", big},
       "File : " + big + "\n",
       skipped("0", asLittle, tryEndian("big")) + noGranules(asLittle),
       1},
      {"one little-endian granule among big-endian ones",
       {mixed},
       countsOut(mixed, {CRIS + "1"}),
       skipped(CRIS + "0", asLittle, tryEndian("little")),
       0},
      {"an empty granule reads in neither order",
       {emptyGranule},
       "File : " + emptyGranule + "\n",
       skipped(CRIS + "0", "HDF5 reports size 0 for dataset " + CRIS + "0") +
           noGranules("HDF5 reports size 0 for dataset " + CRIS + "0"),
       1},
  });
}

TEST_F(GranexDiagnostics, ALeapSecondFileThatCannotBeUsedIsNamedOnce) {
  const std::string in = dir.file("two.h5");
  rdrh5::writeH5(in, {{CRIS + "0", stored(1)}, {CRIS + "1", stored(2)}});
  const std::string badYear = dir.write("bad.dat", std::string("19x2 JAN  1 =JD 2441317.5\n"));
  const std::string absent = dir.file("absent.dat");
  const std::vector<std::string> times = {"-static_header", "-packet_trackers", in};
  // Without the variable the times are raw numbers, and with an unusable file they stay so.
  const RunResult raw = testsupport::run(GRANEX_BIN, times, {}, {LEAP});
  ASSERT_EQ(raw.status, 0);
  ASSERT_NE(raw.out.find("\tStart Boundary         = 2051222437000000\n"), std::string::npos);
  const RunResult noTimes = testsupport::run(GRANEX_BIN, {"-apid_list", in}, {}, {LEAP});

  auto unusable = [&in](const std::string& name, const std::string& why) {
    return "Warning: leap-second file cannot be used for " + in +
           ", times are printed as IET numbers: " + name + "\n   " + why + "\n";
  };
  const struct {
    const char* what;
    std::string leapFile;
    std::vector<std::string> args;
    const RunResult& same;
    std::string err;
  } cases[] = {
      {"no such file", absent, times, raw,
       unusable(absent, "Leap second file not found file:" + absent)},
      {"a directory", dir.path(), times, raw,
       unusable(dir.path(), "Leap second file read error, file:" + dir.path())},
      {"a line that is not a leap second", badYear, times, raw,
       unusable(badYear, "Leap Second file invalid year.")},
      {"no report prints a time", absent, {"-apid_list", in}, noTimes, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = testsupport::run(GRANEX_BIN, c.args, {LEAP + "=" + c.leapFile});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.same.out);
    EXPECT_EQ(r.status, 0);
  }

  const RunResult utc =
      testsupport::run(GRANEX_BIN, times, {LEAP + "=" + std::string(GRANEX_LEAP_FILE)});
  EXPECT_EQ(utc.err, "");
  EXPECT_NE(utc.out.find("\tStart Boundary         = 2023-01-01 00:00:00.000000Z\n"),
            std::string::npos);
}

// The strings of a line of strace -xx output, decoded: every byte is written \xHH.
std::vector<std::string> tracedStrings(const std::string& line) {
  std::vector<std::string> strings;
  std::string::size_type at = 0;
  while ((at = line.find('"', at)) != std::string::npos) {
    const std::string::size_type end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    std::string text;
    for (std::string::size_type i = at + 1; i + 3 < end + 1; i += 4) {
      text.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
    }
    strings.push_back(text);
    at = end + 1;
  }
  return strings;
}

// Runs of every kind of message, side by side, appending to one log as a batch does: each
// message reaches standard error in one write (strace shows the writes of each process), that
// write names the run's input, and the shared log holds the messages whole.
TEST_F(GranexDiagnostics, EveryMessageIsOneWriteThatNamesItsInput) {
  const std::string skippedFile = dir.file("skipped.h5");
  rdrh5::writeH5(skippedFile, {{CRIS + "0", {}}, {CRIS + "1", stored(1)}});
  const std::string gapFile = dir.file("gap.h5");
  rdrh5::writeH5(gapFile, {{ATMS + "0", stored(1)}, {ATMS + "2", stored(2)}});
  rdrbuild::Granule invalid = tiny(1);
  invalid.storage[0] = 0x20;  // the first packet's version number becomes 1
  const std::string badHeader = dir.write("bad-header.bin", invalid.bytes());
  const std::string shortFile = dir.write("short.bin", std::vector<std::uint8_t>(40, 0));
  const std::string notHdf5 = dir.write("not.h5", std::string("<html>not found</html>\n"));
  const std::string good = dir.write("good.bin", stored(3));
  const std::string log = dir.file("batch.log");
  const std::vector<std::vector<std::string>> runs = {{skippedFile},
                                                      {gapFile},
                                                      {badHeader},
                                                      {shortFile},
                                                      {notHdf5},
                                                      {"-outfile", "/dev/full", good},
                                                      {dir.file("absent.h5")},
                                                      {"-static_header", good}};
  std::string script;
  for (const std::vector<std::string>& args : runs) {
    script += "'" + std::string(GRANEX_BIN) + "'";
    for (const std::string& a : args) script += " '" + a + "'";
    script += " >/dev/null 2>>'" + log + "' &\n";
  }
  script += "wait\n";
  const std::string traces = dir.file("traces");
  ASSERT_EQ(mkdir(traces.c_str(), 0755), 0);
  const RunResult r = testsupport::run(
      "/usr/bin/strace",
      {"-f", "-ff", "-qq", "-xx", "-s", "65536", "-e", "trace=write,execve", "-e", "signal=none",
       "-o", traces + "/t", "/bin/sh", "-c", script},
      // One table that cannot be loaded gives the leap-second warning; LeakSanitizer cannot
      // work under ptrace.
      {"LEAP_SECOND_FILENAME=" + dir.file("absent.dat"), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.status, 0) << r.err;

  std::map<std::string, int> kinds;  // first lines, up to their colon
  std::vector<std::string> written;
  DIR* d = opendir(traces.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream trace(traces + "/" + e->d_name);
    std::string input;  // the last argument of the program this process runs
    for (std::string line; std::getline(trace, line);) {
      if (line.compare(0, 7, "execve(") == 0) {
        const std::vector<std::string> strings = tracedStrings(line);
        input = strings.size() > 1 ? strings.back() : "";
      }
      if (line.compare(0, 9, "write(2, ") != 0) continue;
      ASSERT_EQ(input.empty(), false) << line;
      const std::vector<std::string> strings = tracedStrings(line);
      ASSERT_EQ(strings.size(), 1u) << line;
      const std::string& message = strings[0];
      SCOPED_TRACE(message);
      written.push_back(message);
      ++kinds[message.substr(0, message.find(':'))];
      // Whole: it ends a line, and every line after the first belongs to it.
      EXPECT_EQ(message.back(), '\n');
      std::istringstream lines(message.substr(message.find('\n') + 1));
      for (std::string next; std::getline(lines, next);) {
        EXPECT_TRUE(next.compare(0, 3, "   ") == 0 || next == "Closing packet stream") << next;
      }
      EXPECT_NE(message.find(input), std::string::npos) << "does not name " << input;
    }
  }
  closedir(d);
  for (const char* kind : {"Warning", "Error", "Encountered invalid header"}) {
    EXPECT_GT(kinds[kind], 0) << kind;
  }
  // One each for the skipped granule, the gap, the bad header, the file that is no HDF5, the
  // full disk, the missing file and the table that cannot be loaded; two for the short file.
  EXPECT_EQ(written.size(), 9u);
  // The log holds the same messages, each whole, in some order.
  std::vector<std::string> logged;
  std::istringstream lines(testsupport::run("/bin/cat", {log}).out);
  for (std::string line; std::getline(lines, line);) {
    if (logged.empty() || (line.compare(0, 3, "   ") != 0 && line != "Closing packet stream")) {
      logged.emplace_back();
    }
    logged.back() += line + "\n";
  }
  std::sort(written.begin(), written.end());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, written);
}

}  // namespace

// What mkrdr leaves behind: a whole output file or none at all. A write that fails is reported
// with the system's reason and status 1, without a crash, and leaves the output as it was and
// no temporary file; a long run shows its progress on a terminal, and only there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "Progress.h"
#include "RdrBuilder.h"
#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::run;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::string LEAP = std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE;

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

std::string contentOf(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Packets of the spacecraft diary, 20 s apart: one granule each on the diary's grid.
Bytes diaryStream(int packets) {
  Bytes stream;
  for (int i = 0; i < packets; ++i) {
    const Bytes p = rdrbuild::makePacket(rdrbuild::PacketSpec()
                                             .withApid(11)
                                             .withSeq(3, static_cast<UInt32>(i))
                                             .withSize(4000)
                                             .withTime(23700, static_cast<UInt32>(i) * 20000, 0));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  return stream;
}

// With a file-size limit below what each mode writes, every mode fails alike.
TEST(MkrdrOutputTest, AFailedWriteLeavesTheOutputAsItWas) {
  TempDir dir;
  const std::string packets = dir.write("in.pkt", diaryStream(3));
  const std::string out = dir.file("out.rdr");
  const std::vector<std::string> diary = {"--packets", packets, "--product",
                                          "SPACECRAFT-DIARY-RDR"};
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"generated HDF5", {"--atms", "2"}},
      {"generated binary", {"--binary", "--atms", "1"}},
      {"packets to HDF5", diary},
      {"packets to binary",
       {"--packets", packets, "--product", "SPACECRAFT-DIARY-RDR", "--granule-length", "100000000",
        "--binary"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool existing : {true, false}) {
      SCOPED_TRACE(existing ? "over an existing file" : "a new file");
      if (existing) {
        dir.write("out.rdr", std::string("what was there"));
      } else {
        unlink(out.c_str());
      }
      RunOptions options;
      options.setEnv = {LEAP};
      options.fileSizeLimit = 8192;
      std::vector<std::string> args = c.args;
      args.push_back(out);
      const RunResult r = run(MKRDR_BIN, args, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mkrdr: cannot write " + out + ": File too large\n");
      EXPECT_EQ(r.out, "");
      if (existing) {
        EXPECT_EQ(contentOf(out), "what was there");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.pkt", "out.rdr"}));
      } else {
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"in.pkt"});
      }
      // Without the limit, the same run writes the file, and nothing beside it.
      const RunResult whole = run(MKRDR_BIN, args, {LEAP});
      EXPECT_EQ(whole.status, 0) << whole.err;
      EXPECT_NE(contentOf(out), "what was there");
      EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.pkt", "out.rdr"}));
    }
  }

  const std::string nowhere = dir.file("missing/out.h5");
  const RunResult r = run(MKRDR_BIN, {"--atms", "1", nowhere});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkrdr: cannot write " + nowhere + ": No such file or directory\n");
  const RunResult directory = run(MKRDR_BIN, {"--atms", "1", dir.path()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "mkrdr: cannot write " + dir.path() + ": Is a directory\n");
}

TEST(MkrdrOutputTest, TheOutputFileIsRenamedWhenWhole) {
  TempDir dir;
  const std::string out = dir.write("out.bin", std::string("what was there"));
  const mode_t mask = umask(0);
  umask(mask);
  {
    OutputFile file(out);
    EXPECT_EQ(file.temporary().substr(0, out.size() + 7), out + ".mkrdr-");
    file.write(Bytes{1, 2, 3});
    EXPECT_EQ(filesIn(dir.path()).size(), 2u);
    EXPECT_EQ(contentOf(out), "what was there");
    file.commit();
  }
  EXPECT_TRUE(readFile(out) == (Bytes{1, 2, 3}));
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"out.bin"});
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  // Dropped before commit(): the temporary goes, the output stays.
  {
    OutputFile file(out);
    file.write(Bytes{4, 5});
  }
  EXPECT_TRUE(readFile(out) == (Bytes{1, 2, 3}));
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"out.bin"});
}

// A clock the test moves by hand.
struct FakeClock {
  Progress::Clock::time_point now;
  void advance(int milliseconds) { now += std::chrono::milliseconds(milliseconds); }
};

TEST(MkrdrOutputTest, ProgressShowsOnATerminalAfterASecond) {
  FakeClock clock;
  std::string shown;
  auto sink = [&](const std::string& s) { shown += s; };
  auto now = [&] { return clock.now; };
  {
    Progress progress(sink, true, 20, now);
    progress.show("early");
    clock.advance(999);
    EXPECT_FALSE(progress.due());
    progress.show("still early");
    EXPECT_EQ(shown, "");
    clock.advance(1);
    EXPECT_TRUE(progress.due());
    progress.show("one");
    EXPECT_EQ(shown, "\rone\x1b[K");
    // At most five times a second.
    clock.advance(199);
    progress.show("too soon");
    clock.advance(1);
    progress.show("a line longer than the terminal is wide");
    EXPECT_EQ(shown, "\rone\x1b[K\ra line longer than \x1b[K");
    progress.clear();
    progress.clear();
    EXPECT_EQ(shown, "\rone\x1b[K\ra line longer than \x1b[K\r\x1b[K");
    shown.clear();
    progress.show("after clearing");
    EXPECT_EQ(shown, "\rafter clearing\x1b[K");
    shown.clear();
  }
  EXPECT_EQ(shown, "\r\x1b[K");  // erased when it goes

  shown.clear();
  Progress notATerminal(sink, false, 80, now, Progress::Clock::duration::zero());
  EXPECT_FALSE(notATerminal.due());
  clock.advance(5000);
  EXPECT_FALSE(notATerminal.due());
  notATerminal.show("never");
  notATerminal.clear();
  EXPECT_EQ(shown, "");

  Progress atOnce(sink, true, 80, now, Progress::Clock::duration::zero());
  EXPECT_TRUE(atOnce.due());
  Progress later(sink, true, 80, now, std::chrono::seconds(3));
  clock.advance(2999);
  EXPECT_FALSE(later.due());
  clock.advance(1);
  EXPECT_TRUE(later.due());
}

TEST(MkrdrOutputTest, ProgressDelayFromTheEnvironment) {
  using std::chrono::seconds;
  const struct {
    const char* value;
    Progress::Clock::duration delay;
  } cases[] = {
      {nullptr, Progress::DELAY}, {"", Progress::DELAY},
      {"0", seconds(0)},          {"7", seconds(7)},
      {"86400", seconds(86400)},  {"86401", Progress::DELAY},
      {"-1", Progress::DELAY},    {"+1", Progress::DELAY},
      {" 1", Progress::DELAY},    {"1.5", Progress::DELAY},
      {"2s", Progress::DELAY},    {"99999999999999999999", Progress::DELAY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Progress::delayFrom(c.value).count(), c.delay.count())
        << (c.value != nullptr ? c.value : "(unset)");
  }
}

// With no delay, progress on a terminal, then the line erased before the report; on a pipe,
// nothing. How long the run takes decides nothing.
TEST(MkrdrOutputTest, ALongRunShowsProgressOnlyOnATerminal) {
  TempDir dir;
  const std::string out = dir.file("cris.h5");
  const std::vector<std::string> args = {"--cris", "10", out};
  RunOptions options;
  options.terminalStderr = true;
  options.setEnv = {"MKRDR_PROGRESS_DELAY=0"};
  const RunResult terminal = run(MKRDR_BIN, args, options);
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  const std::string report =
      "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_0 to 9: 36770 packets, 49608480 "
      "bytes before compression\n";
  EXPECT_EQ(terminal.out, report);
  const std::string line = "\rmkrdr: writing " + out + ": CRIS-SCIENCE-RDR granule ";
  EXPECT_EQ(terminal.err.substr(0, line.size()), line) << terminal.err;
  EXPECT_EQ(terminal.err.substr(terminal.err.size() - 4), "\r\x1b[K");

  options.terminalStderr = false;
  const RunResult pipe = run(MKRDR_BIN, args, options);
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.out, report);
  EXPECT_EQ(pipe.err, "");
}

}  // namespace

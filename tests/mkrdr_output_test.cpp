// What mkrdr leaves behind: a whole output file or none at all. A write that fails is reported
// with the system's reason and status 1, without a crash, and leaves the output as it was and
// no temporary file; a long run shows its progress on a terminal, and only there.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OutputSet.h"
#include "Progress.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::run;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::string LEAP = std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE;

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
        EXPECT_EQ(testsupport::textOf(out), "what was there");
        EXPECT_EQ(testsupport::namesIn(dir.path()), (std::set<std::string>{"in.pkt", "out.rdr"}));
      } else {
        EXPECT_EQ(testsupport::namesIn(dir.path()), std::set<std::string>{"in.pkt"});
      }
      // Without the limit, the same run writes the file, and nothing beside it.
      const RunResult whole = run(MKRDR_BIN, args, {LEAP});
      EXPECT_EQ(whole.status, 0) << whole.err;
      EXPECT_NE(testsupport::textOf(out), "what was there");
      EXPECT_EQ(testsupport::namesIn(dir.path()), (std::set<std::string>{"in.pkt", "out.rdr"}));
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

// mkrdr's output set: its temporary beside OUTPUT, renamed over it when committed.
TEST(MkrdrOutputTest, TheOutputFileIsRenamedWhenWhole) {
  const OutputSet::Style style("mkrdr", "", true, true);
  TempDir dir;
  const std::string out = dir.write("out.bin", std::string("what was there"));
  const mode_t mask = umask(0);
  umask(mask);
  const unsigned char bytes[] = {1, 2, 3, 4, 5};
  {
    OutputSet file(style);
    EXPECT_EQ(file.open(out).substr(0, out.size() + 7), out + ".mkrdr-");
    file.write(bytes, 3);
    EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 2u);
    EXPECT_EQ(testsupport::textOf(out), "what was there");
    file.commit();
  }
  EXPECT_TRUE(readFile(out) == (Bytes{1, 2, 3}));
  EXPECT_EQ(testsupport::namesIn(dir.path()), std::set<std::string>{"out.bin"});
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  // Dropped before commit(): the temporary goes, the output stays.
  {
    OutputSet file(style);
    file.open(out);
    file.write(bytes + 3, 2);
  }
  EXPECT_TRUE(readFile(out) == (Bytes{1, 2, 3}));
  EXPECT_EQ(testsupport::namesIn(dir.path()), std::set<std::string>{"out.bin"});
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

// Packet time codes count days in 16 bits: a run whose last granule would end past day 65535
// is refused before anything is written; one that ends exactly there is written.
TEST(MkrdrOutputTest, AStartPastTheLastTimeCodeDayIsRefused) {
  TempDir dir;
  const Int64 length = rdrgen::granuleLengthMicros(rdrgen::Instrument::ATMS);
  const Int64 fits = rdrgen::TIME_CODE_END_IET - 2 * length;
  const struct {
    std::vector<std::string> args;
    Int64 start;
    int status;
  } cases[] = {
      {{"--atms", "2", "--scans", "1"}, fits, 0},
      {{"--atms", "2", "--scans", "1"}, fits + 1, 2},
      {{"--atms", "1", "--diagnostic", "3", "--scans", "1"}, fits, 2},
      {{"--binary", "--atms", "1", "--scans", "1"}, rdrgen::TIME_CODE_END_IET, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--start", std::to_string(c.start), dir.file("out.h5")});
    SCOPED_TRACE(args[args.size() - 2]);
    const RunResult r = run(MKRDR_BIN, args, {LEAP});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(testsupport::namesIn(dir.path()), std::set<std::string>{"out.h5"});
      unlink(dir.file("out.h5").c_str());
      continue;
    }
    EXPECT_NE(r.err.find("past the last time a packet time code holds (day 65535, which ends at "
                         "IET 5662310437000000)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(testsupport::namesIn(dir.path()), std::set<std::string>{});
  }
}

// Only a regular file is replaced. A FIFO, a device or a symbolic link (a dangling one
// included) is written through, as a shell's redirection writes it; the bytes are those the
// same run writes to a regular file.
TEST(MkrdrOutputTest, WhatIsNotARegularFileIsWrittenThrough) {
  TempDir dir;
  // The creation time given: the same bytes on every run.
  const std::vector<std::string> args = {"--atms", "2",         "--scans",
                                         "1",      "--created", "2023-01-01T00:00:00Z"};
  auto mkrdr = [&](const std::string& out) {
    std::vector<std::string> a = args;
    a.push_back(out);
    return run(MKRDR_BIN, a, {LEAP});
  };
  const std::string regular = dir.file("regular.h5");
  ASSERT_EQ(mkrdr(regular).status, 0);
  const Bytes expected = readFile(regular);

  const std::string fifo = dir.file("fifo"), toFifo = dir.file("to-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), toFifo.c_str()), 0);
  for (const std::string& out : {fifo, toFifo}) {
    SCOPED_TRACE(out);
    // A writer of our own, closed once the run is over, so that the reader neither waits for
    // the run to open the FIFO nor hangs when it never does.
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    Bytes read;
    std::thread reader([&] { read = readFile(fifo); });
    const RunResult r = mkrdr(out);
    close(writer);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read == expected);
  }
  struct stat info;
  EXPECT_TRUE(lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
  EXPECT_TRUE(lstat(toFifo.c_str(), &info) == 0 && S_ISLNK(info.st_mode));

  // Through a link to a regular file, and a link to nothing, into their targets.
  const std::string target = dir.write("target.h5", std::string("what was there"));
  const std::string toTarget = dir.file("to-target"), dangling = dir.file("dangling");
  ASSERT_EQ(symlink(target.c_str(), toTarget.c_str()), 0);
  ASSERT_EQ(symlink(dir.file("created.h5").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(mkrdr(toTarget).status, 0);
  EXPECT_EQ(mkrdr(dangling).status, 0);
  EXPECT_TRUE(readFile(target) == expected);
  EXPECT_TRUE(readFile(dir.file("created.h5")) == expected);
  EXPECT_TRUE(lstat(toTarget.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
  EXPECT_TRUE(lstat(dangling.c_str(), &info) == 0 && S_ISLNK(info.st_mode));

  // A device takes the bytes or says why not; it is never replaced. Unprivileged, so that a
  // run that would replace it could not.
  if (!testsupport::runsAsRoot() || testsupport::unprivilegedMayAccess(MKRDR_BIN, X_OK)) {
    RunOptions unprivileged;
    unprivileged.unsetEnv = {"TMPDIR"};
    unprivileged.unprivileged = true;
    std::vector<std::string> full = args;
    full.push_back("/dev/full");
    const RunResult r = run(MKRDR_BIN, full, unprivileged);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkrdr: cannot write /dev/full: No space left on device\n");
    EXPECT_TRUE(stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode));
  }
  EXPECT_EQ(testsupport::namesIn(dir.path()),
            (std::set<std::string>{"regular.h5", "fifo", "to-fifo", "target.h5", "to-target",
                                   "dangling", "created.h5"}));
}

// The edges of a run's output: a name that leaves no room for the temporary's suffix, a file
// size limit whose signal would end the run, standard output that cannot be written (the
// file is whole and stays) or that the caller closed.
TEST(MkrdrOutputTest, TheEdgesOfTheOutput) {
  TempDir dir;
  const std::string longName = dir.file(std::string(NAME_MAX - 5, 'n'));
  const std::string out = dir.file("out.h5");
  RunOptions plain, signalled, full;
  plain.setEnv = signalled.setEnv = full.setEnv = {LEAP};
  signalled.fileSizeLimit = 8192;
  signalled.fileSizeSignal = true;
  full.stdoutPath = "/dev/full";
  const struct {
    const char* what;
    std::string output;
    RunOptions options;
    int status;
    std::string err;
    bool written;
  } cases[] = {
      {"a name near the limit", longName, plain, 0, "", true},
      {"SIGXFSZ at its default", out, signalled, 1,
       "mkrdr: cannot write " + out + ": File too large\n", false},
      {"standard output on a full device", out, full, 1,
       "mkrdr: cannot write standard output: No space left on device\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run(MKRDR_BIN, {"--atms", "1", "--scans", "1", c.output}, c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    const std::string name = c.output.substr(dir.path().size() + 1);
    EXPECT_EQ(testsupport::namesIn(dir.path()),
              c.written ? std::set<std::string>{name} : std::set<std::string>{});
    unlink(c.output.c_str());
  }
  // The usage and version texts too.
  for (const char* shown : {"--help", "--version"}) {
    SCOPED_TRACE(shown);
    const RunResult r = run(MKRDR_BIN, {shown}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("mkrdr: cannot write standard output: ", 0), 0u) << r.err;
  }
  const RunResult closed =
      run("/bin/sh", {"-c", "exec \"$0\" \"$@\" >&-", MKRDR_BIN, "--atms", "1", out}, {LEAP});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(testsupport::namesIn(dir.path()), std::set<std::string>{"out.h5"});
}

}  // namespace

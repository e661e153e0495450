// The tools' one output policy: files written under temporary names in a private directory and
// renamed when all are whole, files written in place kept only when committed, and what is not
// committed removed when the set goes, when a signal ends the process, and never left behind
// by a file-size limit.
#include "OutputSet.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::messageOf;
using testsupport::readFile;
using testsupport::TempDir;
using Names = std::set<std::string>;
using Bytes = std::vector<std::uint8_t>;

const unsigned char BYTES[] = {'w', 'h', 'o', 'l', 'e'};

// Every file of a set in one private directory of the set's; none has its name before all do.
TEST(OutputSet, FilesGetTheirNamesTogetherOrNotAtAll) {
  TempDir dir;
  dir.write("b", std::string("what was there"));
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "dropped");
    {
      OutputSet out(OutputSet::Style("test", dir.path()));
      const std::string first = out.open(dir.file("a"));
      EXPECT_EQ(first.substr(0, dir.path().size() + 7), dir.path() + "/.test-");
      out.write(BYTES, 2);
      out.open(dir.file("b"));
      out.write(BYTES, sizeof BYTES);
      const Names during = testsupport::namesIn(dir.path());
      EXPECT_EQ(during.size(), 2u);
      EXPECT_EQ(during.count("b"), 1u);
      EXPECT_EQ(testsupport::textOf(dir.file("b")), "what was there");
      if (committed) out.commit();
    }
    if (committed) {
      EXPECT_EQ(testsupport::namesIn(dir.path()), (Names{"a", "b"}));
      EXPECT_EQ(testsupport::textOf(dir.file("a")), "wh");
      EXPECT_EQ(testsupport::textOf(dir.file("b")), "whole");
    } else {
      EXPECT_EQ(testsupport::namesIn(dir.path()), Names{"b"});
      EXPECT_EQ(testsupport::textOf(dir.file("b")), "what was there");
    }
  }
}

// The private directory's failures name the directory; a file's, its target.
TEST(OutputSet, FailuresNameWhatCouldNotBeWritten) {
  TempDir dir;
  const std::string missing = dir.file("missing");
  OutputSet inMissing(OutputSet::Style("test", missing));
  EXPECT_EQ(messageOf<std::runtime_error>([&] { inMissing.prepare(); }),
            "cannot write in " + missing + ": No such file or directory");
  OutputSet beside(OutputSet::Style("test"));
  EXPECT_EQ(messageOf<std::runtime_error>([&] { beside.open(missing + "/out"); }),
            "cannot write " + missing + "/out: No such file or directory");
  const std::string deep(PATH_MAX, 'd');
  OutputSet tooLong(OutputSet::Style("test", deep));
  EXPECT_EQ(messageOf<std::runtime_error>([&] { tooLong.prepare(); }),
            "cannot write in " + deep + ": the name is too long");
  // A directory is not replaced: the rename refuses, and the temporary goes.
  ASSERT_EQ(mkdir(missing.c_str(), 0700), 0);
  {
    OutputSet out(OutputSet::Style("test"));
    out.open(missing);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { out.commit(); }),
              "cannot write " + missing + ": Is a directory");
  }
  EXPECT_EQ(testsupport::namesIn(dir.path()), Names{"missing"});
}

// With throughOthers, a symbolic link is written through into its target, never replaced.
TEST(OutputSet, OtherThanARegularFileIsWrittenThrough) {
  TempDir dir;
  const std::string target = dir.write("target", std::string("a longer text than the new"));
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  {
    OutputSet out(OutputSet::Style("test", "", true, true));
    EXPECT_EQ(out.open(link).find(dir.path()), std::string::npos) << "the temporary in $TMPDIR";
    out.write(BYTES, sizeof BYTES);
    out.commit();
  }
  EXPECT_EQ(testsupport::textOf(target), "whole");
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(testsupport::namesIn(dir.path()), (Names{"link", "target"}));
}

// A file written in place is kept only when committed, and only a file the set created is
// removed.
TEST(OutputSet, AFileCreatedInPlaceIsKeptOnlyWhenCommitted) {
  TempDir dir;
  const std::string existing = dir.write("existing", std::string("old"));
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "dropped");
    {
      OutputSet out;
      const int fd = out.openInPlace(dir.file("new"));
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(out.createdInPlace());
      close(fd);
      if (committed) out.commit();
    }
    {
      OutputSet out;
      const int fd = out.openInPlace(existing);
      ASSERT_GE(fd, 0);
      EXPECT_FALSE(out.createdInPlace());
      close(fd);
    }
    EXPECT_EQ(testsupport::namesIn(dir.path()),
              committed ? (Names{"existing", "new"}) : Names{"existing"});
  }
  OutputSet out;
  EXPECT_LT(out.openInPlace(dir.file("missing/new")), 0);
  EXPECT_EQ(errno, ENOENT);
}

// A signal that ends the process takes what no set committed with it, and leaves what one did.
void signalledWithFilesPending(const std::string& dir) {
  const SignalCleanup cleanup;
  OutputSet kept;
  close(kept.openInPlace(dir + "/kept"));
  kept.commit();
  OutputSet set(OutputSet::Style("test", dir));
  set.open(dir + "/a");
  set.write(BYTES, sizeof BYTES);
  set.open(dir + "/b");
  OutputSet inPlace;
  close(inPlace.openInPlace(dir + "/created"));
  raise(SIGTERM);
}

// Each signal that ends a process, caught: nothing left but the file a set committed. A signal
// ignored before stays ignored (nohup's SIGHUP): the run goes on, exit 3.
void signalledWith(const std::string& dir, int signal, bool ignoredBefore) {
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (ignoredBefore) std::signal(signal, SIG_IGN);
  const SignalCleanup cleanup;
  OutputSet set(OutputSet::Style("test", dir));
  set.open(dir + "/a");
  set.write(BYTES, sizeof BYTES);
  raise(signal);
  std::_Exit(3);
}

void signalledWithoutCleanup(const std::string& dir) {
  OutputSet set(OutputSet::Style("test", dir));
  set.open(dir + "/a");
  raise(SIGTERM);
}

TEST(OutputSetDeathTest, ASignalRemovesWhatIsNotCommitted) {
  TempDir dir;
  EXPECT_EXIT(signalledWithFilesPending(dir.path()), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(testsupport::namesIn(dir.path()), Names{"kept"});
  // Without a SignalCleanup the signal is not caught: the files stay where they were.
  EXPECT_EXIT(signalledWithoutCleanup(dir.path()), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 2u);
}

TEST(OutputSetDeathTest, EverySignalThatEndsTheProcessRemovesWhatIsNotCommitted) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    EXPECT_EXIT(signalledWith(dir.path(), signal, false), testing::KilledBySignal(signal), "");
    EXPECT_EQ(testsupport::namesIn(dir.path()), Names());
  }
  TempDir dir;
  EXPECT_EXIT(signalledWith(dir.path(), SIGHUP, true), testing::ExitedWithCode(3), "");
}

// A process that no handler saw end (SIGKILL) leaves its private directory; removeStale takes
// it, and only such: not one of a process that runs, of another host, or holding other files.
void killedWithFilesPending(const std::string& dir) {
  OutputSet set(OutputSet::Style("test", dir));
  set.open(dir + "/a");
  set.write(BYTES, sizeof BYTES);
  set.open(dir + "/b");
  raise(SIGKILL);
}

TEST(OutputSetDeathTest, WhatAKilledProcessLeftIsRemovedByTheNextRun) {
  TempDir dir;
  EXPECT_EXIT(killedWithFilesPending(dir.path()), testing::KilledBySignal(SIGKILL), "");
  const Names left = testsupport::namesIn(dir.path());
  ASSERT_EQ(left.size(), 1u);
  const std::string stale = *left.begin();
  EXPECT_EQ(stale.substr(0, 6), ".test-");
  // Left alone: a live process's (this one's), another host's, one with a file of its own.
  OutputSet live(OutputSet::Style("test", dir.path()));
  live.prepare();
  ASSERT_EQ(mkdir(dir.file(".test-1-elsewhere-abcdef").c_str(), 0700), 0);
  const std::string foreign = dir.file(stale + "x");
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  const std::string rest = stale.substr(0, stale.size() - 6) + "xyzxyz";
  ASSERT_EQ(mkdir(dir.file(rest).c_str(), 0700), 0);
  dir.write(rest + "/notes", std::string("mine"));

  const std::vector<OutputSet::Stale> removed = OutputSet::removeStale(dir.path(), "test");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].path, dir.file(stale));
  EXPECT_GT(removed[0].pid, 0);
  const Names after = testsupport::namesIn(dir.path());
  EXPECT_EQ(after.count(stale), 0u);
  EXPECT_EQ(after.count(rest), 1u);
  EXPECT_EQ(after.count(".test-1-elsewhere-abcdef"), 1u);
  EXPECT_EQ(after.size(), 4u);  // and the live set's, and the one of a name not made so
}

// A target that is a directory fails the commit before anything is renamed; a rename that fails
// in the middle puts back what the files before it replaced.
TEST(OutputSet, ACommitThatFailsLeavesTheTargetsAsTheyWere) {
  TempDir dir;
  dir.write("a", std::string("old a"));
  ASSERT_EQ(mkdir(dir.file("b").c_str(), 0700), 0);
  {
    OutputSet out(OutputSet::Style("test", dir.path()));
    out.open(dir.file("a"));
    out.write(BYTES, sizeof BYTES);
    out.open(dir.file("b"));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { out.commit(); }),
              "cannot write " + dir.file("b") + ": Is a directory");
  }
  EXPECT_EQ(testsupport::textOf(dir.file("a")), "old a");
  EXPECT_EQ(testsupport::namesIn(dir.path()), (Names{"a", "b"}));

  // The second target's directory goes after the set opened it: its rename fails.
  const std::string sub = dir.file("b/sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  {
    OutputSet out(OutputSet::Style("test", dir.path()));
    out.open(dir.file("a"));
    out.write(BYTES, sizeof BYTES);
    out.open(dir.file("new"));
    out.open(sub + "/c");
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { out.commit(); }),
              "cannot write " + sub +
                  "/c: No such file or directory; the files renamed before it were put back as "
                  "they were");
  }
  EXPECT_EQ(testsupport::textOf(dir.file("a")), "old a");
  EXPECT_EQ(testsupport::namesIn(dir.path()), (Names{"a", "b"}));
}

// The directory renamed and a symbolic link put in its place during the run: the files go where
// the set began, and what is not committed is removed from there.
TEST(OutputSet, ADirectorySwappedForALinkChangesNothing) {
  TempDir dir;
  const std::string out = dir.file("out"), moved = dir.file("moved"), other = dir.file("other");
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "dropped");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    {
      OutputSet set(OutputSet::Style("test", out));
      set.open(out + "/a");
      set.write(BYTES, sizeof BYTES);
      ASSERT_EQ(rename(out.c_str(), moved.c_str()), 0);
      ASSERT_EQ(symlink(other.c_str(), out.c_str()), 0);
      if (committed) set.commit();
    }
    EXPECT_EQ(testsupport::namesIn(moved), committed ? Names{"a"} : Names());
    EXPECT_EQ(testsupport::namesIn(other), Names());
    for (const std::string& d : {moved + "/a", out, other, moved}) {
      if (unlink(d.c_str()) != 0) rmdir(d.c_str());
    }
  }
}

// A file-size limit fails the write while temporaries exist; SIGXFSZ is at its default again
// once they are gone. Exits 3 when both hold.
void writtenPastTheLimit(const std::string& dir) {
  std::signal(SIGXFSZ, SIG_DFL);
  const rlimit limit = {4, 4};
  setrlimit(RLIMIT_FSIZE, &limit);
  const SignalCleanup cleanup;
  std::string message;
  {
    OutputSet set(OutputSet::Style("test", dir));
    set.open(dir + "/a");
    try {
      set.write(BYTES, sizeof BYTES);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
  }
  struct sigaction now;
  sigaction(SIGXFSZ, nullptr, &now);
  const bool failed = message == "cannot write " + dir + "/a: File too large";
  std::_Exit(failed && now.sa_handler == SIG_DFL ? 3 : 4);
}

TEST(OutputSetDeathTest, AFileSizeLimitFailsTheWrite) {
  TempDir dir;
  EXPECT_EXIT(writtenPastTheLimit(dir.path()), testing::ExitedWithCode(3), "");
  EXPECT_EQ(testsupport::namesIn(dir.path()), Names());
}

}  // namespace

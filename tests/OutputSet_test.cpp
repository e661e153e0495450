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

Names filesIn(const std::string& dir) {
  Names names;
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
      const Names during = filesIn(dir.path());
      EXPECT_EQ(during.size(), 2u);
      EXPECT_EQ(during.count("b"), 1u);
      EXPECT_EQ(contentOf(dir.file("b")), "what was there");
      if (committed) out.commit();
    }
    if (committed) {
      EXPECT_EQ(filesIn(dir.path()), (Names{"a", "b"}));
      EXPECT_EQ(contentOf(dir.file("a")), "wh");
      EXPECT_EQ(contentOf(dir.file("b")), "whole");
    } else {
      EXPECT_EQ(filesIn(dir.path()), Names{"b"});
      EXPECT_EQ(contentOf(dir.file("b")), "what was there");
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
  EXPECT_EQ(filesIn(dir.path()), Names{"missing"});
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
  EXPECT_EQ(contentOf(target), "whole");
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(filesIn(dir.path()), (Names{"link", "target"}));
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
    EXPECT_EQ(filesIn(dir.path()), committed ? (Names{"existing", "new"}) : Names{"existing"});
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

void signalledWithoutCleanup(const std::string& dir) {
  OutputSet set(OutputSet::Style("test", dir));
  set.open(dir + "/a");
  raise(SIGTERM);
}

TEST(OutputSetDeathTest, ASignalRemovesWhatIsNotCommitted) {
  TempDir dir;
  EXPECT_EXIT(signalledWithFilesPending(dir.path()), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(filesIn(dir.path()), Names{"kept"});
  // Without a SignalCleanup the signal is not caught: the files stay where they were.
  EXPECT_EXIT(signalledWithoutCleanup(dir.path()), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(filesIn(dir.path()).size(), 2u);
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
  EXPECT_EQ(filesIn(dir.path()), Names());
}

}  // namespace

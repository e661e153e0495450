// A tool started with standard streams closed gets /dev/null on them, and the files it opens
// afterwards never take descriptors 0 to 2.
#include "StandardDescriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <string>

#include "TestSupport.h"

namespace {

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullAndOpenOnesKept) {
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  for (const std::set<int>& closed :
       {std::set<int>{0}, std::set<int>{1}, std::set<int>{2}, std::set<int>{0, 1, 2}}) {
    const std::string failure = testsupport::inChildProcess([&] {
      // The descriptors left open stand on a file that is not /dev/null, to tell them apart.
      const int kept = open(".", O_RDONLY | O_DIRECTORY);
      for (int fd = 0; fd <= 2; ++fd) {
        if (closed.count(fd) > 0) {
          close(fd);
        } else if (dup2(kept, fd) != fd) {
          throw std::runtime_error("dup2");
        }
      }
      close(kept);
      if (!openClosedStandardDescriptors()) throw std::runtime_error("refused");
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat info;
        const int flags = fcntl(fd, F_GETFL);
        if (fstat(fd, &info) != 0 || flags < 0)
          throw std::runtime_error("closed: " + std::to_string(fd));
        const bool onNull = info.st_rdev == null.st_rdev && S_ISCHR(info.st_mode);
        if (onNull != (closed.count(fd) > 0))
          throw std::runtime_error("wrong file on " + std::to_string(fd));
        if (onNull && (flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) {
          throw std::runtime_error("wrong mode on " + std::to_string(fd));
        }
      }
      const int next = open("/dev/null", O_RDONLY);
      if (next <= 2) throw std::runtime_error("a new file took " + std::to_string(next));
    });
    EXPECT_EQ(failure, "") << closed.size() << " closed, the first " << *closed.begin();
  }
}

}  // namespace

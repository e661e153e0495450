// Where the requests of a URL input go, and which names are URLs at all: s3:// names mapped to
// their endpoints, keys encoded, a local file of the name preferred, counts parsed; how a URL
// is printed, its password hidden; an object's bytes kept in pieces.
#include "Remote.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The environment and settings of one case; both are put back afterwards.
class RemoteTest : public ::testing::Test {
 protected:
  // The settings belong to the whole process, so they are saved before the defaults replace them.
  // Both region variables are cleared because a region set in the calling shell could otherwise
  // show up in the expected host names.
  void SetUp() override {
    saved_ = remote::settings();
    unsetenv("AWS_REGION");
    unsetenv("AWS_DEFAULT_REGION");
    remote::configure(remote::Settings());
  }
  void TearDown() override { remote::configure(saved_); }
  remote::Settings saved_;
};

// Without an endpoint the bucket becomes the host, followed by the region unless that is empty or
// us-east-1. With an endpoint the bucket moves into the path, and slashes ending the endpoint are
// dropped. Names that are already http or https come back unchanged, query included.
TEST_F(RemoteTest, S3NamesGoToTheirEndpoints) {
  struct Case {
    const char* region;
    const char* endpoint;
    const char* name;
    const char* url;
  } cases[] = {
      {"", "", "s3://bucket/dir/file.h5", "https://bucket.s3.amazonaws.com/dir/file.h5"},
      {"us-east-1", "", "s3://bucket/f.h5", "https://bucket.s3.amazonaws.com/f.h5"},
      {"eu-west-1", "", "s3://bucket/f.h5", "https://bucket.s3.eu-west-1.amazonaws.com/f.h5"},
      // A dotted bucket would not match the endpoint's certificate as a host name.
      {"", "", "s3://my.bucket/f.h5", "https://s3.amazonaws.com/my.bucket/f.h5"},
      {"", "http://127.0.0.1:9000", "s3://bucket/a/b.h5", "http://127.0.0.1:9000/bucket/a/b.h5"},
      {"", "http://127.0.0.1:9000//", "s3://bucket/b.h5", "http://127.0.0.1:9000/bucket/b.h5"},
      {"", "", "s3://bucket/a b+c%/ü.h5", "https://bucket.s3.amazonaws.com/a%20b%2Bc%25/%C3%BC.h5"},
      {"", "", "https://host/x.h5?v=1", "https://host/x.h5?v=1"},
      {"", "", "http://host/x.h5", "http://host/x.h5"},
  };
  for (const Case& c : cases) {
    // An empty region stands for an absent variable. Without the unset, eu-west-1 from the third
    // row would still be in force for the dotted bucket after it.
    if (*c.region != '\0') {
      setenv("AWS_REGION", c.region, 1);
    } else {
      unsetenv("AWS_REGION");
    }
    remote::Settings s;
    s.s3Endpoint = c.endpoint;
    remote::configure(s);
    EXPECT_EQ(remote::httpUrl(c.name), c.url) << c.name << " in " << c.region;
  }
  unsetenv("AWS_REGION");
}

TEST_F(RemoteTest, S3NamesNeedABucketAndAKey) {
  for (const char* name : {"s3://", "s3://bucket", "s3://bucket/", "s3:///key"}) {
    EXPECT_THROW(remote::httpUrl(name), std::invalid_argument) << name;
  }
}

TEST_F(RemoteTest, ALocalFileOfTheNameIsNoUrl) {
  const testsupport::TempDir dir;
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string back = cwd;
  free(cwd);
  // The lookup is relative to the working directory, so the test moves into a temporary one.
  // Repeated slashes count as one in a path, so the name leads to f.h5 in host inside a directory
  // called "http:".
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(remote::isUrl("http://host/f.h5"));
  EXPECT_TRUE(remote::isUrl("s3://bucket/f.h5"));
  EXPECT_FALSE(remote::isUrl("ftp://host/f.h5"));
  EXPECT_FALSE(remote::isUrl("f.h5"));
  ASSERT_EQ(mkdir("http:", 0755), 0);
  ASSERT_EQ(mkdir("http:/host", 0755), 0);
  std::ofstream("http://host/f.h5") << "x";
  EXPECT_FALSE(remote::isUrl("http://host/f.h5"));
  EXPECT_FALSE(remote::isUrl("http://host"));  // a directory of that name, too
  EXPECT_TRUE(remote::isUrl("http://host/g.h5"));
  ASSERT_EQ(chdir(back.c_str()), 0);
}

// Refused text gives -1. A leading zero does not mean octal: 060 is 60, not 48. Nine digits are
// accepted and 1000000000 is refused, although it would fit a 32-bit int.
TEST_F(RemoteTest, CountsAreDigitsOnly) {
  struct Case {
    const char* text;
    long value;
  } cases[] = {{"0", 0},          {"7", 7},   {"060", 60},
               {"", -1},          {"-1", -1}, {"1.5", -1},
               {"3s", -1},        {" 3", -1}, {"999999999", 999999999},
               {"1000000000", -1}};
  for (const Case& c : cases) EXPECT_EQ(remote::parseCount(c.text), c.value) << c.text;
}

TEST_F(RemoteTest, EnvironmentSetsTheSettings) {
  setenv(remote::S3_ENDPOINT_VARIABLE, "http://127.0.0.1:1", 1);
  setenv(remote::TIMEOUT_VARIABLE, "5", 1);
  setenv(remote::RETRIES_VARIABLE, "0", 1);
  setenv(remote::MIN_RATE_VARIABLE, "0", 1);
  std::string problem;
  remote::Settings s = remote::environmentSettings(problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(s.s3Endpoint, "http://127.0.0.1:1");
  EXPECT_EQ(s.timeoutSeconds, 5);
  EXPECT_EQ(s.retries, 0);
  EXPECT_EQ(s.minRate, 0);
  setenv(remote::TIMEOUT_VARIABLE, "0", 1);
  s = remote::environmentSettings(problem);
  EXPECT_EQ(problem, "GRANEX_URL_TIMEOUT is not a number of seconds above 0: 0");
  EXPECT_EQ(s.timeoutSeconds, remote::Settings().timeoutSeconds);
  unsetenv(remote::TIMEOUT_VARIABLE);
  setenv(remote::MIN_RATE_VARIABLE, "fast", 1);
  problem.clear();
  s = remote::environmentSettings(problem);
  EXPECT_EQ(problem, "GRANEX_URL_MIN_RATE is not a number of bytes a second: fast");
  EXPECT_EQ(s.minRate, remote::Settings().minRate);
  unsetenv(remote::S3_ENDPOINT_VARIABLE);
  unsetenv(remote::RETRIES_VARIABLE);
  unsetenv(remote::MIN_RATE_VARIABLE);
}

TEST_F(RemoteTest, PasswordsArePrintedAsStars) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"http://alice:S3cr3tPass@host/f.h5", "http://alice:***@host/f.h5"},
      {"https://alice:pw@host:8443/a/b.h5?x=1", "https://alice:***@host:8443/a/b.h5?x=1"},
      // The user information ends at the authority's last '@'; the password begins after its
      // first ':', and may hold both.
      {"http://alice:p@ss:w@host/f.h5", "http://alice:***@host/f.h5"},
      {"http://alice:pw@host", "http://alice:***@host"},
      {"http://alice:pw@host#a@b", "http://alice:***@host#a@b"},
      // No password to hide: no ':' before the '@', an empty one, or an '@' after the host.
      {"http://alice@host/f.h5", "http://alice@host/f.h5"},
      {"http://alice:@host/f.h5", "http://alice:@host/f.h5"},
      {"http://host:8080/dir/a:b@c.h5", "http://host:8080/dir/a:b@c.h5"},
      {"http://host/f.h5?user=a:b@c", "http://host/f.h5?user=a:b@c"},
      {"s3://bucket/a:b@c.h5", "s3://bucket/a:b@c.h5"},
      {"file.h5", "file.h5"},
  };
  for (const Case& c : cases) EXPECT_EQ(remote::shown(c.name), c.shown) << c.name;
  const std::string url = "http://alice:S3cr3tPass@host/f.h5";
  EXPECT_EQ(remote::shownIn("cannot read " + url + ": at " + url, url),
            "cannot read http://alice:***@host/f.h5: at http://alice:***@host/f.h5");
  EXPECT_EQ(remote::shownIn("no URL here", url), "no URL here");
  EXPECT_EQ(remote::shownIn("a http://b:c@d/e and " + url, {"http://b:c@d/e", url, "f.h5"}),
            "a http://b:***@d/e and http://alice:***@host/f.h5");
}

TEST_F(RemoteTest, ALocalFileWithAnAtInItsNameIsPrintedAsItIs) {
  const testsupport::TempDir dir;
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string back = cwd;
  free(cwd);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ASSERT_EQ(mkdir("http:", 0755), 0);
  ASSERT_EQ(mkdir("http:/a:b@host", 0755), 0);
  std::ofstream("http://a:b@host/f.h5") << "x";
  EXPECT_EQ(remote::shown("http://a:b@host/f.h5"), "http://a:b@host/f.h5");
  EXPECT_EQ(remote::shown("http://a:b@host/g.h5"), "http://a:***@host/g.h5");
  ASSERT_EQ(chdir(back.c_str()), 0);
}

// Bytes appended in runs that cross the pieces' seams are copied back from anywhere, and moved
// out whole.
TEST_F(RemoteTest, BytesKeepEveryByteAcrossPieces) {
  const std::size_t piece = 1 << 20;
  std::vector<unsigned char> all(2 * piece + 12345);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i * 7 + i / 251);
  remote::Bytes bytes;
  for (std::size_t at = 0, run = 1; at < all.size(); run = run * 3 + 1) {
    const std::size_t n = std::min(run, all.size() - at);
    bytes.append(all.data() + at, n);
    at += n;
  }
  ASSERT_EQ(bytes.size(), all.size());
  for (std::size_t at : {std::size_t(0), piece - 3, piece, 2 * piece - 1, all.size() - 10}) {
    std::vector<unsigned char> some(10);
    bytes.copy(at, some.size(), some.data());
    EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin() + static_cast<long>(at))) << at;
  }
  std::vector<unsigned char> moved(all.size());
  bytes.moveInto(moved.data());
  EXPECT_EQ(moved, all);
  EXPECT_EQ(bytes.size(), 0u);
}

}  // namespace

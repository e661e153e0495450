// Helpers shared by the tests: scratch files, running a built binary, exception messages.
#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A scratch directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const;
  // Writes bytes to path()/name and returns the full name.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

std::vector<std::uint8_t> readFile(const std::string& path);
// A file's bytes as text.
std::string textOf(const std::string& path);
// The names in a directory ("." and ".." aside); none when it cannot be read.
std::set<std::string> namesIn(const std::string& dir);

// The JSON Lines files given, held to schema by the independent validator (validator run by
// python): a failure of the test, with the validator's words, where a record does not hold.
void expectValidRecords(const std::string& python, const std::string& validator,
                        const std::string& schema, const std::vector<std::string>& files);

// A fixture that keeps the JSON Lines output of its runs, each in a file of its scratch
// directory, and holds them all to schema when a test ends without a failure of its own.
class SchemaCheckedTest : public testing::Test {
 protected:
  SchemaCheckedTest(std::string python, std::string validator, std::string schema)
      : python_(std::move(python)), validator_(std::move(validator)), schema_(std::move(schema)) {}
  void keepRecords(const std::string& out) {
    outputs_.push_back(dir.write("out" + std::to_string(outputs_.size()) + ".jsonl", out));
  }
  void TearDown() override {
    if (outputs_.empty() || HasFailure()) return;
    expectValidRecords(python_, validator_, schema_, outputs_);
  }
  TempDir dir;

 private:
  std::string python_, validator_, schema_;
  std::vector<std::string> outputs_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  // The program's peak resident set size (ru_maxrss), in KiB. The kernel counts in it the
  // size of the test process that forked it, as that was when the program was started: a
  // test that checks it keeps its own process small (see inChildProcess).
  long peakRssKiB = -1;
};

// How run() starts the program, beyond its arguments.
struct RunOptions {
  std::vector<std::string> setEnv;    // "NAME=value" entries added to the environment
  std::vector<std::string> unsetEnv;  // names removed from it
  unsigned timeoutSeconds = 0;        // killed by SIGALRM after this long (status 142); 0: never
  // When the tests run as root: run as the unprivileged user nobody, for whom file
  // permissions hold. Otherwise the program runs as the tests do.
  bool unprivileged = false;
  // Largest file the program may write, in bytes (RLIMIT_FSIZE); a write beyond it fails
  // with EFBIG instead of raising SIGXFSZ. 0: no limit.
  unsigned long fileSizeLimit = 0;
  // With fileSizeLimit: SIGXFSZ is left at its default action, which ends the program.
  bool fileSizeSignal = false;
  // Where standard output goes instead of being collected: a file (such as /dev/full) opened
  // for writing, or, with closedPipe, a pipe whose reading end is already closed.
  std::string stdoutPath;
  bool stdoutClosedPipe = false;
  // SIGPIPE ignored in the program, so that writes to a closed pipe fail with EPIPE.
  bool ignoreSigpipe = false;
  // Standard error is a terminal (a pseudo-terminal of 100 columns, its output taken raw, as
  // written) instead of a pipe.
  bool terminalStderr = false;
};

// Runs f in a forked child process and waits for it, so that what f allocates (and what the
// sanitizers hold back after it is freed) never swells this process. Returns what f threw,
// as text, or "" when it returned.
std::string inChildProcess(const std::function<void()>& f);

// Runs program with args (no shell), standard input closed, and collects its output.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options);
// The same with environment changes only: setEnv entries "NAME=value" are added, the names
// in unsetEnv removed.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& setEnv = {},
              const std::vector<std::string>& unsetEnv = {});

// The RDR file that mkrdr (the program named) makes at path of a packet stream, as the
// product named; a failure of the test when mkrdr fails.
void rdrOfStream(const std::string& mkrdr, const std::string& stream, const std::string& product,
                 const std::string& path, const std::vector<std::string>& setEnv = {});

// Whether run() with unprivileged set really drops privileges (the tests run as root).
bool runsAsRoot();

// Whether the user that run() with unprivileged set runs as may access path in mode (as
// access(2) takes it: R_OK, X_OK, ...), every directory on the way included.
bool unprivilegedMayAccess(const std::string& path, int mode);

// Runs program with args like run(), with standard output and standard error sent to one
// file, as `program args >file 2>&1` does; out holds the file's bytes, err stays empty.
RunResult runToOneFile(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& setEnv = {});

// The message of the E that f throws; a test failure (and "") if it throws nothing or
// something else.
template <class E, class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    ADD_FAILURE() << "threw an exception of another type";
    return "";
  }
  ADD_FAILURE() << "threw nothing";
  return "";
}

}  // namespace testsupport

#endif  // TESTSUPPORT_H

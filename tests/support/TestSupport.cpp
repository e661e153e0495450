/*
 * Starts programs in forked children for the tests, takes in what they write, and keeps scratch
 * files for them. A launch first resolves its options into a ChildSetup, then forks; the child
 * rearranges its descriptors and hands over to execWith, while the parent reads the output and
 * reaps the child through collect. Output must be drained before collect whenever it travels
 * through a pipe or pseudo-terminal, because a child blocked on a full one would never end. Errors
 * in the parent are thrown as std::runtime_error, whereas a child can report them only by its exit
 * status or down a pipe.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

// An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so it gets a
// writable, null-terminated copy, and the name it leaves there becomes path_.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/granex-test-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The tests make a handful of flat files and subdirectories; a recursive remove suffices.
  std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) {
    // Nothing more to do in a destructor; a leftover scratch directory is harmless.
  }
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::string full = file(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  return write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string textOf(const std::string& path) {
  const std::vector<std::uint8_t> bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> namesIn(const std::string& dir) {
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

void expectValidRecords(const std::string& python, const std::string& validator,
                        const std::string& schema, const std::vector<std::string>& files) {
  std::vector<std::string> args = {validator, schema};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = run(python, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

void rdrOfStream(const std::string& mkrdr, const std::string& stream, const std::string& product,
                 const std::string& path, const std::vector<std::string>& setEnv) {
  const RunResult r = run(mkrdr, {"--packets", stream, "--product", product, path}, setEnv);
  EXPECT_EQ(r.status, 0) << r.err;
}

bool runsAsRoot() { return geteuid() == 0; }

namespace {

// What a forked child needs to become the program; the user to drop to is looked up before
// the fork, so that the child calls nothing unsafe after it.
struct ChildSetup {
  explicit ChildSetup(const RunOptions& o) : options(o) {
    // Without root there is no other user to change to, so drop stays false and the zero uid and
    // gid are never applied.
    if (!options.unprivileged || !runsAsRoot()) return;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user nobody");
    drop = true;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  // A reference, not a copy: the RunOptions must outlive this object.
  const RunOptions& options;
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// In a forked child: becomes the unprivileged user when setup says so; false if it cannot.
bool dropPrivileges(const ChildSetup& setup) {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // The supplementary groups go first, since root's would otherwise still grant access.
  return !setup.drop ||
         (setgroups(0, nullptr) == 0 && setgid(setup.gid) == 0 && setuid(setup.uid) == 0);
}

// In a forked child: sets the environment, limits and user, and runs program; never returns.
[[noreturn]] void execWith(const std::string& program, const std::vector<std::string>& args,
                           const ChildSetup& setup) {
  const RunOptions& options = setup.options;
  // Removal comes before setting, so a name listed in both ends up with its setEnv value.
  for (const std::string& name : options.unsetEnv) unsetenv(name.c_str());
  for (const std::string& kv : options.setEnv) {
    // Splits at the first equals sign only: "A=b=c" sets A to "b=c".
    std::string::size_type eq = kv.find('=');
    setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  if (options.fileSizeLimit > 0) {
    const rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
    // Ignored dispositions survive exec.
    signal(SIGXFSZ, options.fileSizeSignal ? SIG_DFL : SIG_IGN);
    // Status 126 marks a failure while preparing the child, 127 a failed execv.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (!dropPrivileges(setup)) _exit(126);
  if (options.ignoreSigpipe) signal(SIGPIPE, SIG_IGN);            // survives exec
  if (options.timeoutSeconds > 0) alarm(options.timeoutSeconds);  // survives exec
  // The array borrows the strings' own storage, which stays valid because the child either execs
  // or exits here. The casts are needed only for execv's signature.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // No PATH search takes place, so program must be a path. The environment passed on is the one
  // changed above, and execv returns only on failure.
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Waits for the child and records how it ended and the most memory it held.
void collect(pid_t pid, RunResult& result) {
  int status = 0;
  rusage usage{};
  pid_t ended;
  // A signal arriving in the test process interrupts the wait without ending the child, so the
  // call is repeated.
  while ((ended = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (ended != pid) throw std::runtime_error("wait4 failed");
  // Folds both kinds of ending into one number as a shell does: exit(3) gives 3, death by SIGKILL
  // (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peakRssKiB = usage.ru_maxrss;
}

// Opens a pseudo-terminal in raw mode: fds[0] the side the tests read, fds[1] the program's.
void openTerminal(int fds[2]) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
  if (fds[0] < 0 || grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const char* name = ptsname(fds[0]);
  fds[1] = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
  if (fds[1] < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  // Without raw mode the terminal would turn each "\n" written into "\r\n", and the collected text
  // would differ from what the program wrote.
  termios mode;
  if (tcgetattr(fds[1], &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(fds[1], TCSANOW, &mode);
  }
  winsize size = {};
  size.ws_row = 24;
  size.ws_col = 100;
  ioctl(fds[1], TIOCSWINSZ, &size);
}

}  // namespace

std::string inChildProcess(const std::function<void()>& f) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipeFds[0]);
    std::string thrown;
    try {
      f();
    } catch (const std::exception& e) {
      thrown = std::string("exception: ") + e.what();
    } catch (...) {
      thrown = "an exception of unknown type";
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    if (!thrown.empty() && write(pipeFds[1], thrown.data(), thrown.size()) < 0) _exit(2);
    _exit(thrown.empty() ? 0 : 1);
  }
  // While the parent held this end open, the read loop below would never see end of file.
  close(pipeFds[1]);
  std::string thrown;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) {
      thrown.append(buf, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  RunResult result;
  collect(pid, result);
  // Covers a child that died without a message, such as by SIGSEGV: "the child ended with status
  // 139".
  if (result.status != 0 && thrown.empty()) {
    thrown = "the child ended with status " + std::to_string(result.status);
  }
  return thrown;
}

bool unprivilegedMayAccess(const std::string& path, int mode) {
  RunOptions options;
  options.unprivileged = true;
  const ChildSetup setup(options);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // access checks the real user id, which setuid called by root changes too. The test is made in a
  // child because the drop cannot be undone; a failed drop also reads as no access.
  if (pid == 0) _exit(dropPrivileges(setup) && access(path.c_str(), mode) == 0 ? 0 : 1);
  RunResult result;
  collect(pid, result);
  return result.status == 0;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& setEnv, const std::vector<std::string>& unsetEnv) {
  RunOptions options;
  options.setEnv = setEnv;
  options.unsetEnv = unsetEnv;
  return run(program, args, options);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  // Made before the pipes, so that a failed user lookup leaves no descriptors open.
  const ChildSetup setup(options);
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  if (options.terminalStderr) {
    openTerminal(errPipe);
  } else if (pipe(errPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const bool collectOut = options.stdoutPath.empty() && !options.stdoutClosedPipe;
  // Closed before the fork, so that no write of the program can reach a reader.
  if (options.stdoutClosedPipe) close(outPipe[0]);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (!options.stdoutPath.empty()) {
      const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    // With stdoutClosedPipe this end was closed before the fork, and its number may since have
    // been reused by the open of /dev/null.
    if (!options.stdoutClosedPipe) close(outPipe[0]);
    close(errPipe[0]);
    execWith(program, args, setup);
  }
  // The parent's copies of the writing ends must go, or the loop below would never reach end of
  // file.
  close(outPipe[1]);
  close(errPipe[1]);
  // A file holds what is written to it.
  if (!options.stdoutPath.empty()) close(outPipe[0]);
  RunResult result;
  // poll skips an entry whose descriptor is negative, which is how an uncollected or finished
  // stream is left out. Both streams are served in one loop so that the program cannot stall on
  // one while the parent waits on the other.
  pollfd fds[2] = {{collectOut ? outPipe[0] : -1, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = collectOut ? 2 : 1;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        // Reached at end of file, and also on a read error: on Linux a pseudo-terminal reports EIO
        // once its other side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  collect(pid, result);
  return result;
}

RunResult runToOneFile(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& setEnv) {
  RunOptions options;
  options.setEnv = setEnv;
  // The program sees this variable only if setEnv supplies it.
  options.unsetEnv = {"LEAP_SECOND_FILENAME"};
  const ChildSetup setup(options);
  TempDir dir;
  const std::string file = dir.file("output");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child leaves through exec or _exit, neither of which runs destructors, so its copy of dir
  // does not delete the directory.
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams share one open file and thus one offset, so their writes land in the order made
    // instead of overwriting each other.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    execWith(program, args, setup);
  }
  RunResult result;
  collect(pid, result);
  const std::vector<std::uint8_t> bytes = readFile(file);
  result.out.assign(bytes.begin(), bytes.end());
  return result;
}

}  // namespace testsupport

#include "OutputSet.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// ---------------------------------------------------------------------------------------------
// What the signal handlers remove: per output set, its private directory with the files 0 to
// files - 1 in it, and a file it created in place. Fixed in size, so that a handler reads it
// as it stands; a set made when every slot is taken is removed only when it goes.

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
const std::size_t SIGNALS = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];

struct Slot {
  volatile sig_atomic_t used;
  char dir[PATH_MAX];  // empty when there is none
  volatile std::size_t files;
  char created[PATH_MAX];  // empty when there is none
};
Slot slots[4];
const int SLOT_COUNT = sizeof slots / sizeof slots[0];

int cleanups = 0;            // SignalCleanups alive
int watchedDirectories = 0;  // private directories made while one lives
struct sigaction previous[SIGNALS];
struct sigaction previousXfsz;

// The registry changes with the cleanup signals blocked: a handler never sees a name half
// copied.
class Blocked {
 public:
  Blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~Blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

 private:
  sigset_t old_;
};

// A name too long for a slot is not kept there: the system would refuse it anyway.
void keepName(char (&to)[PATH_MAX], const std::string& name) {
  if (name.size() >= sizeof to) {
    to[0] = '\0';
    return;
  }
  std::memcpy(to, name.c_str(), name.size() + 1);
}

// Removes dir/0 to dir/(files - 1) and dir. Async-signal-safe: the names are the directory and
// a number.
void removeFiles(const char* dir, std::size_t files) {
  if (dir[0] == '\0') return;
  char name[PATH_MAX + 32];
  const std::size_t length = strnlen(dir, PATH_MAX);
  for (std::size_t k = 0; k < files; ++k) {
    std::memcpy(name, dir, length);
    char digits[24];
    std::size_t n = 0, v = k;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    name[length] = '/';
    for (std::size_t i = 0; i < n; ++i) name[length + 1 + i] = digits[n - 1 - i];
    name[length + 1 + n] = '\0';
    unlink(name);
  }
  rmdir(dir);
}

extern "C" void removeAndDie(int signal) {
  for (Slot& s : slots) {
    if (!s.used) continue;
    removeFiles(s.dir, s.files);
    if (s.created[0] != '\0') unlink(s.created);
  }
  // Then as if the signal had not been caught: the status tells the caller what happened.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// ---------------------------------------------------------------------------------------------
// Names.

// Whether the name is something other than a regular file or a directory: a FIFO, a device,
// a symbolic link to anything. That is written through, never replaced (a directory, or a link
// to one, is refused by the rename or the open).
bool writtenThrough(const std::string& path) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0) return false;  // absent: created by the rename
  return !S_ISREG(link.st_mode) && !S_ISDIR(link.st_mode);
}

// The private directory's name template beside the target.
std::string besideTemplate(const std::string& path, const std::string& tag) {
  const std::string suffix = "." + tag + "-XXXXXX";
  const std::string::size_type slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  // A name near the limit keeps no room for the suffix: a hidden name of the suffix alone.
  if (base.size() + suffix.size() > nameMax) {
    return (slash == std::string::npos ? "" : dir) + suffix;
  }
  return path + suffix;
}

// Where a name that leads to no file would be created by a shell's redirection: the name
// itself, or at the end of its chain of symbolic links, the name the last link holds (taken
// from that link's directory when relative). False for a chain of more than 40 links.
bool whereToCreate(const std::string& name, std::string& path) {
  path = name;
  for (int links = 0; links <= 40; ++links) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(n));
    const std::string::size_type slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target
                                                          : path.substr(0, slash + 1) + target;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

OutputSet::OutputSet(Style style) : style_(std::move(style)) {
  if (cleanups == 0) return;
  const Blocked blocked;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    if (slots[i].used) continue;
    slots[i].dir[0] = '\0';
    slots[i].files = 0;
    slots[i].created[0] = '\0';
    slots[i].used = 1;
    slot_ = i;
    break;
  }
}

OutputSet::~OutputSet() {
  if (fd_ >= 0) close(fd_);
  if (!created_.empty()) unlink(created_.c_str());
  removeAll();
  if (slot_ >= 0) {
    const Blocked blocked;
    slots[slot_].used = 0;
  }
}

void OutputSet::fail(const std::string& target, int error) const {
  throw std::runtime_error("cannot write " + target + ": " + std::strerror(error));
}

void OutputSet::makeDirectory(const std::string& target, bool through) {
  std::string name;
  if (!style_.dir.empty()) {
    name = style_.dir + "/." + style_.tag + "-XXXXXX";
    if (name.size() >= PATH_MAX) {
      throw std::runtime_error("cannot write in " + style_.dir + ": the name is too long");
    }
  } else if (through) {
    const char* tmp = std::getenv("TMPDIR");
    name =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + style_.tag + "-XXXXXX";
  } else {
    name = besideTemplate(target, style_.tag);
  }
  if (mkdtemp(&name[0]) == nullptr) {
    if (style_.dir.empty()) fail(target, errno);
    throw std::runtime_error("cannot write in " + style_.dir + ": " + std::strerror(errno));
  }
  dir_ = name;
  if (slot_ < 0) return;
  const Blocked blocked;
  keepName(slots[slot_].dir, dir_);
  if (watchedDirectories++ > 0) return;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &previousXfsz);
}

const std::string& OutputSet::open(const std::string& target) {
  finish();
  const bool through = style_.throughOthers && writtenThrough(target);
  if (dir_.empty()) makeDirectory(target, through);
  files_.push_back({dir_ + "/" + std::to_string(files_.size()), target, through});
  // Counted before the file exists: a name that is not there is removed without harm.
  if (slot_ >= 0) slots[slot_].files = files_.size();
  fd_ = ::open(files_.back().temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(target, errno);
  return files_.back().temporary;
}

void OutputSet::write(const unsigned char* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) fail(files_.back().target, errno);
    done += static_cast<std::size_t>(w);
  }
}

void OutputSet::finish() {
  if (fd_ < 0) return;
  const File& file = files_.back();
  if (style_.sync && !file.through && fsync(fd_) != 0) fail(file.target, errno);
  const int fd = fd_;
  fd_ = -1;
  // Some file systems report a failed write only here.
  if (close(fd) != 0) fail(file.target, errno);
}

// Copies the temporary's bytes into the target as a shell's redirection would write them:
// through a symbolic link (creating the target of one that leads nowhere), into a FIFO or a
// device, a regular file truncated first.
void OutputSet::copyThrough(const File& file) {
  const int in = ::open(file.temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(file.target, errno);
  const int out = ::open(file.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    const int error = errno;
    close(in);
    fail(file.target, error);
  }
  struct stat info;
  int error = 0;
  if (fstat(out, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(out, 0) != 0) error = errno;
  std::vector<char> block(1 << 20);
  for (off_t at = 0; error == 0;) {
    const ssize_t n = pread(in, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    at += n;
    for (ssize_t done = 0; error == 0 && done < n;) {
      const ssize_t w = ::write(out, block.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = w < 0 ? errno : EIO;
      if (w > 0) done += w;
    }
  }
  close(in);
  if (close(out) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) fail(file.target, error);
}

void OutputSet::commit() {
  finish();
  for (const File& file : files_) {
    if (file.through) {
      copyThrough(file);
    } else if (rename(file.temporary.c_str(), file.target.c_str()) != 0) {
      fail(file.target, errno);
    }
  }
  removeAll();
  if (created_.empty()) return;
  created_.clear();
  if (slot_ < 0) return;
  const Blocked blocked;
  slots[slot_].created[0] = '\0';
}

void OutputSet::prepare() {
  if (dir_.empty()) makeDirectory("", false);
}

void OutputSet::removeAll() {
  if (dir_.empty()) return;
  for (const File& file : files_) unlink(file.temporary.c_str());
  rmdir(dir_.c_str());
  dir_.clear();
  files_.clear();
  if (slot_ < 0) return;
  const Blocked blocked;
  slots[slot_].files = 0;
  slots[slot_].dir[0] = '\0';
  if (--watchedDirectories == 0) sigaction(SIGXFSZ, &previousXfsz, nullptr);
}

int OutputSet::openInPlace(const std::string& name) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  std::string path;
  if (fd < 0 && errno == ENOENT && whereToCreate(name, path)) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created_ = path;
      if (slot_ >= 0) {
        const Blocked blocked;
        keepName(slots[slot_].created, created_);
      }
    }
  }
  return fd;
}

SignalCleanup::SignalCleanup() {
  if (cleanups++ > 0) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeAndDie;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < SIGNALS; ++i) sigaction(CLEANUP_SIGNALS[i], &action, &previous[i]);
}

SignalCleanup::~SignalCleanup() {
  if (--cleanups > 0) return;
  for (std::size_t i = 0; i < SIGNALS; ++i) sigaction(CLEANUP_SIGNALS[i], &previous[i], nullptr);
}

#include "OutputSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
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
// What the signal handlers remove: per output set, the files 0 to files - 1 of its private
// directory (and their backups, k.old, while a commit runs), the directory itself, and a file
// it created in place. All by descriptors of the directories, so that a directory renamed or
// swapped for a link meanwhile changes nothing. Fixed in size, so that a handler reads it as
// it stands; a set made when every slot is taken is removed only when it goes.

const int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                               SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
const std::size_t SIGNALS = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];

struct Slot {
  volatile sig_atomic_t used;
  volatile int parentFd;   // the directory the private one lies in, or -1
  volatile int privateFd;  // the private directory, or -1
  char privateName[NAME_MAX + 1];
  volatile std::size_t files;
  char created[PATH_MAX];  // empty when there is none
};
Slot slots[4];
const int SLOT_COUNT = sizeof slots / sizeof slots[0];

int cleanups = 0;            // SignalCleanups alive
int watchedDirectories = 0;  // private directories made while one lives
struct sigaction previous[SIGNALS];
bool caught[SIGNALS];  // a handler installed: the signal was not ignored
struct sigaction previousXfsz;

// The registry changes with the cleanup signals blocked: a handler never sees a name half
// copied. A commit runs so too: a signal waits until every file has its name or none has.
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
template <std::size_t N>
void keepName(char (&to)[N], const std::string& name) {
  if (name.size() >= sizeof to) {
    to[0] = '\0';
    return;
  }
  std::memcpy(to, name.c_str(), name.size() + 1);
}

// The name of file k of a private directory, or of its backup: k, k.old. Async-signal-safe.
void fileName(std::size_t k, bool backup, char (&name)[32]) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + k % 10);
    k /= 10;
  } while (k > 0);
  std::size_t at = 0;
  while (n > 0) name[at++] = digits[--n];
  if (backup) {
    std::memcpy(name + at, ".old", 4);
    at += 4;
  }
  name[at] = '\0';
}

// Removes files 0 to files - 1 of the private directory, their backups, and the directory.
// Async-signal-safe.
void removeFiles(int parentFd, int privateFd, const char* privateName, std::size_t files) {
  if (privateFd < 0) return;
  char name[32];
  for (std::size_t k = 0; k < files; ++k) {
    fileName(k, false, name);
    unlinkat(privateFd, name, 0);
    fileName(k, true, name);
    unlinkat(privateFd, name, 0);
  }
  if (parentFd >= 0 && privateName[0] != '\0') unlinkat(parentFd, privateName, AT_REMOVEDIR);
}

extern "C" void removeAndDie(int signal) {
  for (Slot& s : slots) {
    if (!s.used) continue;
    removeFiles(s.parentFd, s.privateFd, s.privateName, s.files);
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

// This host's name as a private directory's name holds it: letters, digits, dots, at most 32.
std::string hostPart() {
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) return "host";
  std::string part;
  for (const char* c = host; *c != '\0' && part.size() < 32; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '.';
    part += plain ? *c : '_';
  }
  return part.empty() ? "host" : part;
}

// What a private directory's name holds before its 6 random characters: .TAG-PID-HOST-, so that
// a later run knows the process that made it, and on which host.
std::string privatePrefix(const std::string& tag) {
  return "." + tag + "-" + std::to_string(getpid()) + "-" + hostPart() + "-";
}

// Splits a directory's name in the form privatePrefix makes; false for another.
bool parsePrivateName(const std::string& name, const std::string& tag, long& pid,
                      std::string& host) {
  const std::string start = "." + tag + "-";
  if (name.size() < start.size() + 10 || name.compare(0, start.size(), start) != 0) return false;
  if (name[name.size() - 7] != '-') return false;
  const std::string middle = name.substr(start.size(), name.size() - 7 - start.size());
  const std::string::size_type dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9) return false;
  pid = 0;
  for (std::string::size_type i = 0; i < dash; ++i) {
    if (middle[i] < '0' || middle[i] > '9') return false;
    pid = pid * 10 + (middle[i] - '0');
  }
  host = middle.substr(dash + 1);
  return pid > 0 && !host.empty();
}

// The directory part of a path and its last name: "a/b" gives "a" and "b", "b" gives "." and
// "b".
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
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
    slots[i].parentFd = -1;
    slots[i].privateFd = -1;
    slots[i].privateName[0] = '\0';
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
  std::string parent, name;
  if (!style_.dir.empty()) {
    parent = style_.dir;
    name = privatePrefix(style_.tag);
    if (parent.size() + 1 + name.size() + 6 >= PATH_MAX) {
      throw std::runtime_error("cannot write in " + style_.dir + ": the name is too long");
    }
  } else if (through) {
    const char* tmp = std::getenv("TMPDIR");
    parent = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    name = privatePrefix(style_.tag).substr(1);
  } else {
    const std::pair<std::string, std::string> split = splitPath(target);
    parent = split.first;
    name = split.second + privatePrefix(style_.tag);
    const long limit = pathconf(parent.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    // A name near the limit keeps no room for the suffix: a hidden name of the suffix alone.
    if (name.size() + 6 > nameMax) name = privatePrefix(style_.tag);
  }
  const auto failed = [&](int error) {
    if (style_.dir.empty()) fail(target, error);
    throw std::runtime_error("cannot write in " + style_.dir + ": " + std::strerror(error));
  };
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) failed(errno);
  static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string made;
  int error = EEXIST;
  for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
    }
    made = name;
    for (unsigned char r : random) made += LETTERS[r % (sizeof LETTERS - 1)];
    error = mkdirat(parentFd, made.c_str(), 0700) == 0 ? 0 : errno;
  }
  const int privateFd =
      error != 0 ? -1
                 : openat(parentFd, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (error == 0 && privateFd < 0) {
    error = errno;
    unlinkat(parentFd, made.c_str(), AT_REMOVEDIR);
  }
  if (error != 0) {
    close(parentFd);
    failed(error);
  }
  parent_ = parent;
  parentFd_ = parentFd;
  privateFd_ = privateFd;
  privateName_ = made;
  dir_ = parent + "/" + made;
  if (slot_ < 0) return;
  const Blocked blocked;
  keepName(slots[slot_].privateName, privateName_);
  slots[slot_].parentFd = parentFd_;
  slots[slot_].privateFd = privateFd_;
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
  if (privateFd_ < 0) makeDirectory(target, through);
  File file;
  file.name = std::to_string(files_.size());
  file.temporary = dir_ + "/" + file.name;
  file.target = target;
  file.through = through;
  const std::pair<std::string, std::string> split = splitPath(target);
  file.targetBase = split.second;
  if (!through && split.first != parent_) {
    // Another directory than the private one's: held open from here on, as that one is.
    file.targetDirFd = ::open(split.first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file.targetDirFd < 0) fail(target, errno);
  }
  files_.push_back(std::move(file));
  // Counted before the file exists: a name that is not there is removed without harm.
  if (slot_ >= 0) slots[slot_].files = files_.size();
  fd_ =
      openat(privateFd_, files_.back().name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
// device, a regular file truncated first. Returns 0 or the errno of what failed.
int OutputSet::copyThrough(const File& file) {
  const int in = openat(privateFd_, file.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(file.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    const int error = errno;
    close(in);
    return error;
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
  return error;
}

void OutputSet::renameAll() {
  // Every target checked, and each that exists kept under a second name in the private
  // directory, before the first rename: a failure in the middle can put back what was there.
  for (File& f : files_) {
    if (f.through) continue;
    const int dirFd = f.targetDirFd >= 0 ? f.targetDirFd : parentFd_;
    struct stat info;
    if (fstatat(dirFd, f.targetBase.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(f.target, errno);
      continue;
    }
    if (S_ISDIR(info.st_mode)) fail(f.target, EISDIR);
    f.backedUp = linkat(dirFd, f.targetBase.c_str(), privateFd_, (f.name + ".old").c_str(), 0) == 0;
  }
  std::size_t failed = 0;
  int error = 0;
  for (; failed < files_.size() && error == 0; ++failed) {
    const File& f = files_[failed];
    if (f.through) {
      error = copyThrough(f);
    } else if (renameat(privateFd_, f.name.c_str(), f.targetDirFd >= 0 ? f.targetDirFd : parentFd_,
                        f.targetBase.c_str()) != 0) {
      error = errno;
    }
  }
  if (error == 0) return;
  --failed;
  // Put back what the files before the failed one replaced, or remove them where nothing was.
  std::string written;
  for (std::size_t k = 0; k < failed; ++k) {
    const File& f = files_[k];
    const int dirFd = f.targetDirFd >= 0 ? f.targetDirFd : parentFd_;
    const bool back = !f.through && (f.backedUp ? renameat(privateFd_, (f.name + ".old").c_str(),
                                                           dirFd, f.targetBase.c_str()) == 0
                                                : unlinkat(dirFd, f.targetBase.c_str(), 0) == 0);
    if (!back) written += (written.empty() ? "" : ", ") + f.target;
  }
  std::string message = "cannot write " + files_[failed].target + ": " + std::strerror(error);
  if (!written.empty()) {
    message += "; written before it and left so: " + written;
  } else if (failed > 0) {
    message += "; the files renamed before it were put back as they were";
  }
  throw std::runtime_error(message);
}

void OutputSet::commit() {
  finish();
  {
    // A signal meanwhile waits until every file has its name, or, after a failure, none has.
    const Blocked blocked;
    renameAll();
  }
  removeAll();
  if (created_.empty()) return;
  created_.clear();
  if (slot_ < 0) return;
  const Blocked blocked;
  slots[slot_].created[0] = '\0';
}

void OutputSet::prepare() {
  if (privateFd_ < 0) makeDirectory("", false);
}

void OutputSet::removeAll() {
  if (privateFd_ < 0) return;
  for (std::size_t k = 0; k < files_.size(); ++k) {
    unlinkat(privateFd_, files_[k].name.c_str(), 0);
    unlinkat(privateFd_, (files_[k].name + ".old").c_str(), 0);
  }
  unlinkat(parentFd_, privateName_.c_str(), AT_REMOVEDIR);
  if (slot_ >= 0) {
    const Blocked blocked;
    slots[slot_].files = 0;
    slots[slot_].privateFd = -1;
    slots[slot_].parentFd = -1;
    slots[slot_].privateName[0] = '\0';
    if (--watchedDirectories == 0) sigaction(SIGXFSZ, &previousXfsz, nullptr);
  }
  for (const File& f : files_) {
    if (f.targetDirFd >= 0) close(f.targetDirFd);
  }
  close(privateFd_);
  close(parentFd_);
  privateFd_ = parentFd_ = -1;
  privateName_.clear();
  dir_.clear();
  parent_.clear();
  files_.clear();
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

std::vector<OutputSet::Stale> OutputSet::removeStale(const std::string& dir,
                                                     const std::string& tag) {
  std::vector<Stale> removed;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return removed;
  const int listFd = dup(dirFd);
  DIR* list = listFd < 0 ? nullptr : fdopendir(listFd);
  if (list == nullptr) {
    if (listFd >= 0) close(listFd);
    close(dirFd);
    return removed;
  }
  const std::string host = hostPart();
  while (const dirent* e = readdir(list)) {
    const std::string name = e->d_name;
    long pid = 0;
    std::string itsHost;
    // Ours only: of this host, of a process that has ended, owned by this user, holding no
    // more than the numbered files a set writes.
    if (!parsePrivateName(name, tag, pid, itsHost) || itsHost != host || pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const int privateFd =
        openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (privateFd < 0) continue;
    struct stat info;
    const int innerFd = dup(privateFd);
    DIR* inner = innerFd < 0 ? nullptr : fdopendir(innerFd);
    if (fstat(privateFd, &info) == 0 && info.st_uid == geteuid() && inner != nullptr) {
      while (const dirent* f = readdir(inner)) {
        const std::string file = f->d_name;
        const std::string::size_type digits = file.find_first_not_of("0123456789");
        const bool numbered =
            digits != 0 && (digits == std::string::npos || file.substr(digits) == ".old");
        if (numbered) unlinkat(privateFd, file.c_str(), 0);
      }
      if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0)
        removed.push_back({dir + "/" + name, pid});
    }
    if (inner != nullptr) {
      closedir(inner);
    } else if (innerFd >= 0) {
      close(innerFd);
    }
    close(privateFd);
  }
  closedir(list);
  close(dirFd);
  return removed;
}

SignalCleanup::SignalCleanup() {
  if (cleanups++ > 0) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, s);
  // A signal ignored when the program began (nohup's SIGHUP, a caller's SIGPIPE) stays so.
  for (std::size_t i = 0; i < SIGNALS; ++i) {
    sigaction(CLEANUP_SIGNALS[i], nullptr, &previous[i]);
    caught[i] = previous[i].sa_handler != SIG_IGN;
    if (caught[i]) sigaction(CLEANUP_SIGNALS[i], &action, nullptr);
  }
}

SignalCleanup::~SignalCleanup() {
  if (--cleanups > 0) return;
  for (std::size_t i = 0; i < SIGNALS; ++i) {
    if (caught[i]) sigaction(CLEANUP_SIGNALS[i], &previous[i], nullptr);
  }
}

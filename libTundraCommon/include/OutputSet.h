// The files a run writes, whole or not at all: mkpds's data sets, mkrdr's output, granex's
// packet file.
//
//   OutputSet out(OutputSet::Style("mkpds", dir));  // its private directory: dir/.mkpds-XXXXXX
//   out.open(dir + "/a.PDS");
//   out.write(bytes, n);
//   out.open(dir + "/b.PDS");       // a.PDS's temporary is closed
//   out.write(bytes, n);
//   out.commit();                   // both have their names now, or neither has
//
// Each file is written under a temporary name in a private directory of the set's, made at the
// first open(), and commit() gives every one its own name once all are whole. What is not
// committed is removed with the directory when the set goes (a run that fails leaves nothing
// behind), and, while a SignalCleanup lives, when a signal that ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2) arrives. While a set's
// temporaries exist under a SignalCleanup, SIGXFSZ is ignored, so that a file-size limit fails
// the write ("File too large") rather than end the run with them left behind.
//
// The private directory and the directory it lies in are held open from its making on, and
// every file is made, renamed and removed through those descriptors: a directory renamed or
// swapped for a symbolic link during the run changes neither where the files go nor what is
// removed. The private directory's name tells the process that made it and its host
// (.TAG-PID-HOST-XXXXXX), so that removeStale() can take what a process that no handler saw
// end (SIGKILL, a crash) left behind.
//
// commit() checks every target before the first rename (a directory in a target's place fails
// it with nothing renamed) and keeps what each replaces until all are renamed: when a rename in
// the middle fails, the files renamed before it are put back as they were, and the message says
// which could not be.
//
// Sets made while no SignalCleanup lives share nothing: threads may each write their own.
//
// A file written in place (openInPlace) has no temporary: it is the file itself, and only one
// that the set created is removed when the set is not committed.
//
// Failures throw std::runtime_error "cannot write TARGET: <the system's reason>", or "cannot
// write in DIR: ..." when the private directory cannot be made in the directory named.
#ifndef OUTPUTSET_H
#define OUTPUTSET_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class OutputSet {
 public:
  struct Style {
    Style() = default;
    explicit Style(std::string tagName, std::string directory = "", bool syncEach = false,
                   bool writeThroughOthers = false)
        : tag(std::move(tagName)),
          dir(std::move(directory)),
          sync(syncEach),
          throughOthers(writeThroughOthers) {}
    // The private directory's name: DIR/.TAG-XXXXXX when dir is given, else beside the first
    // file's target, TARGET.TAG-XXXXXX (DIR/.TAG-XXXXXX when the target's name leaves no room
    // for the suffix). Its files are renamed into their targets: they must lie on its file
    // system.
    std::string tag;
    std::string dir;
    // Each file is on disk before its name replaces what was there: a crash after the rename
    // must not leave the target empty or cut short where the old file stood whole.
    bool sync = false;
    // A target that is no regular file and no directory (a FIFO, a device, a symbolic link,
    // /dev/stdout among them) is written through at commit(), as a shell's redirection writes
    // it, never replaced: its temporary lies in $TMPDIR (or /tmp), TAG-XXXXXX.
    bool throughOthers = false;
  };

  explicit OutputSet(Style style);
  // A set whose files are written in place only.
  OutputSet() : OutputSet(Style()) {}
  // Removes every temporary and the private directory, and a file created in place, unless
  // commit() gave them their names.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Starts the next file, to be named target by commit(), and closes the one before. Returns
  // the temporary's name, for a writer that opens the file by name (HDF5's).
  const std::string& open(const std::string& target);
  // Appends bytes to the file started last.
  void write(const unsigned char* bytes, std::size_t n);
  // Gives every file its own name, replacing what was there (or writing through it), in the
  // order they were started, and keeps a file created in place.
  void commit();
  // Makes the private directory now, before any file is started, for a style that names its
  // directory: a run that writes no file still fails when it could not have written one.
  void prepare();

  // The file name itself, opened for writing without truncating it. An absent name, or a
  // symbolic link to nothing, is created as a shell's redirection creates it (the link's
  // target for a link), O_EXCL refusing a file that appears there meanwhile, and is removed
  // again unless commit() keeps it. Returns the descriptor, which the caller closes, or -1
  // with errno set.
  int openInPlace(const std::string& name);
  // Whether openInPlace created its file.
  bool createdInPlace() const { return !created_.empty(); }

  // A private directory that a process which has ended left in a directory.
  struct Stale {
    std::string path;
    long pid;  // of the process that made it
  };
  // Removes from dir the private directories of sets of this tag that processes of this host
  // that no longer run left behind, with their files, and says which. Only what such a set
  // writes is removed: a directory of another user, or one holding anything but its numbered
  // files, is left as it is.
  static std::vector<Stale> removeStale(const std::string& dir, const std::string& tag);

 private:
  struct File {
    std::string name;       // in the private directory
    std::string temporary;  // its path, as open() returns it
    std::string target, targetBase;
    int targetDirFd = -1;  // the target's directory when not the private directory's
    bool through = false;
    bool backedUp = false;  // what the target held is kept as name.old while commit() runs
  };
  void makeDirectory(const std::string& target, bool through);
  void finish();
  int copyThrough(const File& file);
  void renameAll();
  void removeAll();
  [[noreturn]] void fail(const std::string& target, int error) const;

  Style style_;
  std::string parent_;  // the directory the private one lies in, once made
  int parentFd_ = -1;
  std::string privateName_;
  int privateFd_ = -1;
  std::string dir_;  // the private directory's path
  std::vector<File> files_;
  int fd_ = -1;          // of the file started last
  std::string created_;  // the file openInPlace created, until commit() keeps it
  int slot_ = -1;        // of the signal handlers' registry
};

// While one lives, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 and SIGUSR2
// remove what the output sets made since have not committed before the process ends by the
// signal, as if it had not been caught; a signal that was ignored when it was made stays
// ignored (nohup's SIGHUP, a caller's SIGPIPE). A program's
// main makes one, for a program of one thread; an interpreter keeps its own handlers, and its
// output sets, made without one, are removed only when they go.
class SignalCleanup {
 public:
  SignalCleanup();
  ~SignalCleanup();
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;
};

#endif  // OUTPUTSET_H

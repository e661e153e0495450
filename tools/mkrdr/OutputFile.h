// The output file of a run, written under a temporary name and given its own name only once
// it is whole, so that a run that fails, or is stopped by SIGINT, SIGTERM or SIGHUP, leaves
// OUTPUT as it was and no partial file behind.
//
//   OutputFile out("viirs.h5");
//   rdrh5::Writer writer(out.temporary());
//   ...
//   writer.close();
//   out.commit();
//
// Only a regular file (or no file at all) is replaced: the temporary lies beside it
// (OUTPUT.mkrdr-XXXXXX, or .mkrdr-XXXXXX when the name leaves no room for the suffix) and is
// renamed over it. Anything else that the name leads to, a FIFO, a device, a symbolic link
// (/dev/stdout among them), is written through, as a shell's redirection writes it: the
// temporary lies in $TMPDIR (or /tmp) and its bytes are copied into OUTPUT by commit(). While
// the temporary exists, SIGXFSZ is ignored, so that a file-size limit fails the write
// ("File too large") rather than kill the run with the temporary left behind.
//
// Failures throw std::runtime_error "cannot write OUTPUT: <the system's reason>".
#ifndef OUTPUTFILE_H
#define OUTPUTFILE_H

#include <cstdint>
#include <string>
#include <vector>

class OutputFile {
 public:
  // Creates the temporary file, empty.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless commit() renamed it.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& temporary() const { return temporary_; }
  // Whether commit() writes through OUTPUT rather than rename the temporary over it.
  bool writesThrough() const { return through_; }
  // Appends bytes to the temporary file.
  void write(const std::vector<std::uint8_t>& bytes);
  // Gives the file the permissions of a new file (0666 less the umask), syncs it to disk and
  // gives it its own name, replacing the regular file that was there; or writes its bytes
  // through OUTPUT.
  void commit();

 private:
  [[noreturn]] void fail(int error) const;
  void copyThrough();

  std::string path_, temporary_;
  int fd_;
  bool through_ = false;
  bool committed_ = false;
};

#endif  // OUTPUTFILE_H

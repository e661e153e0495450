// The output file of a run, written under a temporary name beside it (OUTPUT.mkrdr-XXXXXX) and
// renamed to OUTPUT only once it is whole, so that a run that fails, or is stopped by SIGINT,
// SIGTERM or SIGHUP, leaves OUTPUT as it was and no partial file behind.
//
//   OutputFile out("viirs.h5");
//   rdrh5::Writer writer(out.temporary());
//   ...
//   writer.close();
//   out.commit();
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
  // Appends bytes to the temporary file.
  void write(const std::vector<std::uint8_t>& bytes);
  // Gives the file the permissions of a new file (0666 less the umask) and its own name,
  // replacing what was there (a symbolic link itself, not its target).
  void commit();

 private:
  [[noreturn]] void fail(int error) const;

  std::string path_, temporary_;
  int fd_;
  bool committed_ = false;
};

#endif  // OUTPUTFILE_H

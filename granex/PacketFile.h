// The packet file of -outfile: the plain concatenation of the dumped packets.
//
// A run that fails leaves the file as it was: the file is opened without truncating it and
// written over from its start, and a file that existed is cut to what was written when the run
// ends, well or not, once it has written a byte; a file this run created is removed again when
// the run fails. So an existing file keeps its bytes when the run fails before its first packet
// (no granule could be read, a bad input, an error on standard output), and no empty file is
// left behind. A file this run created is never cut: on ext4 a file cut to nothing and then
// written is flushed to the disk when it is closed, which would cost the dump of every new file
// a wait for the disk (the dump benchmarks of make bench guard this). Devices, FIFOs, symbolic
// and hard links are written in place, as with any open for writing; a symbolic link to
// nothing has its target created, as a shell's redirection does. The file is the output set's
// written in place (OutputSet::openInPlace): a file it created goes when a signal ends the run
// too, once the tool's SignalCleanup lives.
#ifndef GRANEX_PACKETFILE_H
#define GRANEX_PACKETFILE_H

#include <sys/uio.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "OutputSet.h"
#include "Typedefs.h"

class PacketFile {
 public:
  explicit PacketFile(const std::string& name);
  // Closes the file; a file this run created and did not keep() is removed, one that existed
  // and was written to is cut to what was written.
  ~PacketFile();
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  // Opens (or creates) the file for writing, without truncating it. False with errno set when
  // it cannot be.
  bool open();
  // Gathers one packet, joined to the one before when they are adjacent in memory; writes the
  // gathered packets when the list is full. What is gathered points into the reader's buffer:
  // flush() before the reader goes. False when that write fails.
  bool add(const unsigned char* data, std::size_t size) {
    if (!pending_.empty()) {
      iovec& last = pending_.back();
      if (static_cast<const unsigned char*>(last.iov_base) + last.iov_len == data) {
        last.iov_len += size;
        return true;
      }
      if (pending_.size() == MAX_GATHER && !flush()) return false;
    }
    pending_.push_back(iovec{const_cast<unsigned char*>(data), size});
    return true;
  }
  // Writes everything gathered. False when the write fails; the list is empty either way.
  bool flush();
  // The end of a run that succeeded: writes what is left, cuts the file to what was written
  // and closes it, which keeps it. False when any of that fails (errno set).
  bool keep();

  const std::string& name() const { return name_; }
  UInt64 bytesWritten() const { return written_; }

 private:
  static constexpr std::size_t MAX_GATHER = IOV_MAX;
  bool cutToWritten();

  std::string name_;
  OutputSet files_;  // removes a file this run created unless keep() committed it
  int fd_ = -1;
  bool created_ = false;  // the file did not exist before this run
  bool regular_ = false;  // a regular file, which can be truncated
  UInt64 written_ = 0;
  std::vector<iovec> pending_;
};

#endif  // GRANEX_PACKETFILE_H

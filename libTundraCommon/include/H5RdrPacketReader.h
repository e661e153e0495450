// RdrPacketReader for one granule dataset of a mission-standard HDF5 RDR file. The file, the
// dataset and its dataspace stay open for the reader's life. Unlike the binary reader it does
// not check packet headers while iterating. In READ_WRITE mode the destructor writes the
// whole buffer back to the dataset (in its stored byte order), changed or not.
#ifndef H5RDRPACKETREADER_H
#define H5RDRPACKETREADER_H

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GranuleBuffers.h"
#include "H5Handle.h"
#include "RdrPacketReader.h"

// One HDF5 file whose granules are read one after another, as a scan reads them: opened once,
// with what the read of each granule asks of the file (its access list, user block and size)
// found once too. The readers of its granules hold the file open themselves, and may outlive
// it.
class H5GranuleFile {
 public:
  // Opens the file (H5F_ACC_RDONLY or H5F_ACC_RDWR; a URL read-only); valid() says whether it
  // opened.
  explicit H5GranuleFile(const std::string& filename, unsigned flags = H5F_ACC_RDONLY);
  ~H5GranuleFile();
  H5GranuleFile(const H5GranuleFile&) = delete;
  H5GranuleFile& operator=(const H5GranuleFile&) = delete;

  bool valid() const { return file_.valid(); }
  const std::string& name() const { return name_; }
  hid_t get() const { return file_.get(); }
  // The access list of its granule datasets: no external link is followed.
  hid_t datasetAccess() const { return datasetAccess_.get(); }
  hsize_t userBlock() const { return userBlock_; }
  bool sizeKnown() const { return sizeKnown_; }
  hsize_t size() const { return size_; }

 private:
  std::string name_;
  H5Handle file_;
  H5Handle datasetAccess_;
  hsize_t userBlock_ = 0;
  hsize_t size_ = 0;
  bool sizeKnown_ = false;
};

class H5RdrPacketReader : public RdrPacketReader {
 public:
  // Throws std::ios_base::failure when the file, the dataset or its dataspace cannot be opened
  // or read (a granule that does not exist), std::range_error when the dataset is empty, too
  // large or not a usable Common RDR structure, and before any buffer is allocated when the
  // granule path leads through an external link (never followed), the dataset's data lie in
  // other files, or the data stored in the file cannot supply its extent. Leaves no
  // identifier open when it throws. The granule's buffer comes from buffers, which must
  // outlive the reader (null: new[]).
  H5RdrPacketReader(const std::string& filename, const std::string& sdsFullPath, bool _doBackflip,
                    RdrPacketReader::AccessMode _accessMode, GranuleBuffers* buffers = nullptr);
  // The same, read-only, for a granule of a file held open: what a scan makes for each of its
  // granules, without opening the file again. With deferRead, a granule whose bytes lie in the
  // file as they are is left unread (unread()), its buffer set aside, for read() to read it
  // and check its tables without any library call: the read of a scan's granule, made
  // outside the library's lock (h5open::LibraryCalls). No other call may come before it.
  H5RdrPacketReader(const H5GranuleFile& file, const std::string& sdsFullPath, bool _doBackflip,
                    GranuleBuffers* buffers = nullptr, bool deferRead = false);
  ~H5RdrPacketReader() override;

  bool unread() const;
  // Where in its (local) file the granule's bytes lie as they are, when it was read from there
  // straight; -1 when it was read through the library (filtered, chunked, a URL) or its bytes
  // lie in no one place: a reader of parts of the granule may then read them from the file.
  std::int64_t storedAt() const { return storedAt_; }
  // Throws as the constructor does for the read and the tables; nothing when read already.
  void read();

  unsigned char* getRdrData() override;
  Int32 getRdrDataSize() const override;
  IngSmdCommon_RdrStaticHeaderType* getRdrStaticHeader() override;
  IngSmdCommon_PktTrackerType* getPacketTrackers(Int32& count) override;
  IngSmdCommon_ApidDetailType* getApidDetails(Int32& count) override;
  unsigned char* getNextRawPacket(PacketHeader& header,
                                  IngSmdCommon_PktTrackerType& packetTracker) override;
  void resetPacketStream() override;
  Int32 getPacketTrackerIndex() const override;
  const std::string& getClosingReason() const override;
  Int64 getGranuleStartTime() override;
  Int64 getGranuleEndTime() override;

 private:
  // Opens the granule's dataset in file, reads and checks it: the constructors' work.
  void open(const H5GranuleFile& file, const std::string& sdsFullPath, GranuleBuffers* buffers,
            bool deferRead);
  // Reads the bytes of an unread granule (dataset: its dataset), and checks the tables.
  void finishRead(hid_t dataset);
  // Sets the granule's buffer aside: bytes long, from blocks_.
  void takeBuffer(std::size_t bytes);
  // Takes the views and counts of a prepared structure (rdrData is set apart, on success).
  void adopt(const GranuleTables& t);
  GranuleTables tables() const;

  unsigned char* rdrData = nullptr;
  IngSmdCommon_RdrStaticHeaderType* rdrStaticHeader = nullptr;
  IngSmdCommon_PktTrackerType* packetTrackers = nullptr;
  IngSmdCommon_ApidDetailType* apidDetails = nullptr;
  Int32 numPacketTrackers = 0;
  Int32 numApidDetails = 0;
  Int32 curPacketTrackerIdx = 0;
  Int32 rdrDataSize = 0;
  Int32 lastPacketTrackerIdx = -1;
  std::string closingReason;
  GranuleBuffer buffer;  // owns rdrData
  hid_t hFile = -1;
  hid_t hDataset = -1;
  hid_t hSpace = -1;
  hsize_t hsize = 0;
  std::string path_;
  // An unread granule: the file, the candidate addresses of its bytes and the library's read
  // of their first bytes.
  std::string file_;
  std::vector<hsize_t> stored_;
  std::vector<unsigned char> probe_;
  std::size_t bytes_ = 0;
  std::int64_t storedAt_ = -1;
  GranuleBuffers* blocks_ = nullptr;  // where the buffer comes from
  RdrPacketReader::AccessMode accessMode;
  bool doBackflip;
};

#endif  // H5RDRPACKETREADER_H

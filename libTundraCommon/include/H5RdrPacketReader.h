// RdrPacketReader for one granule dataset of a mission-standard HDF5 RDR file. The file, the
// dataset and its dataspace stay open for the reader's life. Unlike the binary reader it does
// not check packet headers while iterating. In READ_WRITE mode the destructor writes the
// whole buffer back to the dataset (in its stored byte order), changed or not.
#ifndef H5RDRPACKETREADER_H
#define H5RDRPACKETREADER_H

#include <hdf5.h>

#include <string>

#include "GranuleBuffers.h"
#include "RdrPacketReader.h"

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
  ~H5RdrPacketReader() override;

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
  // Takes the views and counts of a prepared structure (rdrData is set apart, on success).
  void adopt(const GranuleTables& t);
  GranuleTables tables() const;

  unsigned char* rdrData;
  IngSmdCommon_RdrStaticHeaderType* rdrStaticHeader;
  IngSmdCommon_PktTrackerType* packetTrackers;
  IngSmdCommon_ApidDetailType* apidDetails;
  Int32 numPacketTrackers;
  Int32 numApidDetails;
  Int32 curPacketTrackerIdx;
  Int32 rdrDataSize;
  Int32 lastPacketTrackerIdx;
  std::string closingReason;
  GranuleBuffer buffer;  // owns rdrData
  hid_t hFile;
  hid_t hDataset;
  hid_t hSpace;
  hsize_t hsize;
  RdrPacketReader::AccessMode accessMode;
  bool doBackflip;
};

#endif  // H5RDRPACKETREADER_H

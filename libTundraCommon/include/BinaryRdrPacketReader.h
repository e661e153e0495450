// RdrPacketReader for a plain file that holds exactly one Common RDR structure. The file is
// read whole by the constructor and closed before it returns.
#ifndef BINARYRDRPACKETREADER_H
#define BINARYRDRPACKETREADER_H

#include <string>

#include "GranuleBuffers.h"
#include "RdrPacketReader.h"

class BinaryRdrPacketReader : public RdrPacketReader {
 public:
  // doBackflip: the tables are stored in the other byte order than the host's.
  // Throws std::ios_base::failure when the file cannot be opened or read, std::range_error
  // when its content is not a usable Common RDR structure. The granule's buffer comes from
  // buffers, which must outlive the reader (null: new[]).
  BinaryRdrPacketReader(const std::string& filename, bool doBackflip,
                        GranuleBuffers* buffers = nullptr);
  ~BinaryRdrPacketReader() override;

  unsigned char* getRdrData() override;
  Int32 getRdrDataSize() const override;
  IngSmdCommon_RdrStaticHeaderType* getRdrStaticHeader() override;
  IngSmdCommon_PktTrackerType* getPacketTrackers(Int32& count) override;
  IngSmdCommon_ApidDetailType* getApidDetails(Int32& count) override;
  // Checks each header; one out of range prints two lines on standard error, and a third that
  // names the file, and closes the stream until resetPacketStream.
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
  std::string inputName;  // named in the messages of a refused header
  GranuleBuffer buffer;   // owns rdrData
};

#endif  // BINARYRDRPACKETREADER_H

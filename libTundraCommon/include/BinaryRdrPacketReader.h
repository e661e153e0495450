// RdrPacketReader for a plain file that holds exactly one Common RDR structure. The file is
// read whole by the constructor and closed before it returns.
#ifndef BINARYRDRPACKETREADER_H
#define BINARYRDRPACKETREADER_H

#include <string>

#include "ByteSource.h"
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
  // The same for the bytes of source, the whole of it, which name names in messages: for an
  // input that its reader holds in a source of its own (mkpds's URLs, read once). Throws the
  // source's std::runtime_error when it cannot be read.
  BinaryRdrPacketReader(const std::string& name, rdrpackets::ByteSource& source, bool doBackflip,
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
  // The reader of the structure in block, whose bytes are read already: the constructors'
  // common end.
  BinaryRdrPacketReader(const std::string& name, GranuleBuffer block, bool doBackflip);
  // The whole structure of a file, or of source, in a buffer from buffers.
  static GranuleBuffer readFile(const std::string& filename, GranuleBuffers* buffers);
  static GranuleBuffer readSource(const std::string& name, rdrpackets::ByteSource& source,
                                  GranuleBuffers* buffers);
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

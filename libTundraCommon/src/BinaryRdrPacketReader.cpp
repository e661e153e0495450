#include "BinaryRdrPacketReader.h"

#include <sys/stat.h>

#include <fstream>
#include <ios>

BinaryRdrPacketReader::BinaryRdrPacketReader(const std::string& filename, bool doBackflip)
    : rdrData(nullptr),
      rdrStaticHeader(nullptr),
      packetTrackers(nullptr),
      apidDetails(nullptr),
      numPacketTrackers(0),
      numApidDetails(0),
      curPacketTrackerIdx(0),
      rdrDataSize(0) {
  std::ifstream file(filename, std::ios::binary | std::ios::ate);
  if (!file.is_open()) throw std::ios_base::failure("Failed to open file " + filename);
  // A directory opens like a file but has no size worth reading.
  struct stat info;
  if (stat(filename.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw std::ios_base::failure("Failed to read file " + filename + ": it is a directory");
  }
  file.exceptions(std::ios::eofbit | std::ios::failbit | std::ios::badbit);

  rdrDataSize = checkedDataSize(static_cast<Int64>(file.tellg()));
  rdrData = new unsigned char[rdrDataSize > 0 ? rdrDataSize : 1];
  try {
    file.seekg(0, std::ios::beg);
    file.read(reinterpret_cast<char*>(rdrData), rdrDataSize);
    file.close();
    prepareTables(rdrData, rdrDataSize, doBackflip, rdrStaticHeader, apidDetails, numApidDetails,
                  packetTrackers, numPacketTrackers);
  } catch (...) {
    delete[] rdrData;
    rdrData = nullptr;
    throw;
  }
}

BinaryRdrPacketReader::~BinaryRdrPacketReader() { delete[] rdrData; }

unsigned char* BinaryRdrPacketReader::getRdrData() { return rdrData; }

IngSmdCommon_RdrStaticHeaderType* BinaryRdrPacketReader::getRdrStaticHeader() {
  return rdrStaticHeader;
}

IngSmdCommon_PktTrackerType* BinaryRdrPacketReader::getPacketTrackers(Int32& count) {
  count = numPacketTrackers;
  return packetTrackers;
}

IngSmdCommon_ApidDetailType* BinaryRdrPacketReader::getApidDetails(Int32& count) {
  count = numApidDetails;
  return apidDetails;
}

unsigned char* BinaryRdrPacketReader::getNextRawPacket(PacketHeader& header,
                                                       IngSmdCommon_PktTrackerType& packetTracker) {
  return nextPacket(rdrData, rdrDataSize, rdrStaticHeader, packetTrackers, numPacketTrackers,
                    curPacketTrackerIdx, /*checkHeader=*/true, header, packetTracker);
}

void BinaryRdrPacketReader::resetPacketStream() { curPacketTrackerIdx = 0; }

Int64 BinaryRdrPacketReader::getGranuleStartTime() { return rdrStaticHeader->startBoundary; }

Int64 BinaryRdrPacketReader::getGranuleEndTime() { return rdrStaticHeader->endBoundary; }

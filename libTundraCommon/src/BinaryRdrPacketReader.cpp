#include "BinaryRdrPacketReader.h"

#include <sys/stat.h>

#include <fstream>
#include <ios>
#include <utility>

#include "Remote.h"

namespace {

GranuleBuffers& sourceOf(GranuleBuffers* buffers) {
  return buffers != nullptr ? *buffers : PlainGranuleBuffers::shared();
}

}  // namespace

BinaryRdrPacketReader::BinaryRdrPacketReader(const std::string& filename, bool doBackflip,
                                             GranuleBuffers* buffers)
    : BinaryRdrPacketReader(filename, readFile(filename, buffers), doBackflip) {}

BinaryRdrPacketReader::BinaryRdrPacketReader(const std::string& name,
                                             rdrpackets::ByteSource& source, bool doBackflip,
                                             GranuleBuffers* buffers)
    : BinaryRdrPacketReader(name, readSource(name, source, buffers), doBackflip) {}

// Owned by block until the granule is known to be usable, so that every throw gives it back.
BinaryRdrPacketReader::BinaryRdrPacketReader(const std::string& name, GranuleBuffer block,
                                             bool doBackflip)
    : rdrData(nullptr),
      rdrStaticHeader(nullptr),
      packetTrackers(nullptr),
      apidDetails(nullptr),
      numPacketTrackers(0),
      numApidDetails(0),
      curPacketTrackerIdx(0),
      rdrDataSize(0),
      lastPacketTrackerIdx(-1),
      inputName(name) {
  adopt(prepareTables(block.data(), static_cast<Int32>(block.size()), doBackflip));
  buffer = std::move(block);
  rdrData = buffer.data();
}

GranuleBuffer BinaryRdrPacketReader::readFile(const std::string& filename,
                                              GranuleBuffers* buffers) {
  if (remote::isUrl(filename)) {
    // The whole object in one request (made already when a remote::Input holds it), moved
    // into the buffer a piece at a time: its bytes are never held twice.
    remote::Bytes bytes = remote::readWhole(filename);
    const Int32 size = checkedDataSize(static_cast<Int64>(bytes.size()));
    GranuleBuffer block(sourceOf(buffers), static_cast<std::size_t>(size));
    bytes.moveInto(block.data());
    return block;
  }
  // A directory opens like a file but has no size worth reading; opening a FIFO would wait
  // for a writer, and its data could not be measured anyway.
  struct stat info;
  if (stat(filename.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      throw std::ios_base::failure("Failed to read file " + filename + ": it is a directory");
    }
    if (S_ISFIFO(info.st_mode)) {
      throw std::ios_base::failure("Failed to read file " + filename + ": it is a FIFO");
    }
  }
  std::ifstream file(filename, std::ios::binary | std::ios::ate);
  if (!file.is_open()) throw std::ios_base::failure("Failed to open file " + filename);
  file.exceptions(std::ios::eofbit | std::ios::failbit | std::ios::badbit);

  const Int32 size = checkedDataSize(static_cast<Int64>(file.tellg()));
  GranuleBuffer block(sourceOf(buffers), static_cast<std::size_t>(size));
  file.seekg(0, std::ios::beg);
  file.read(reinterpret_cast<char*>(block.data()), size);
  file.close();
  return block;
}

GranuleBuffer BinaryRdrPacketReader::readSource(const std::string& name,
                                                rdrpackets::ByteSource& source,
                                                GranuleBuffers* buffers) {
  const Int32 size = checkedDataSize(static_cast<Int64>(source.size()));
  GranuleBuffer block(sourceOf(buffers), static_cast<std::size_t>(size));
  if (source.read(0, block.data(), block.size()) != block.size()) {
    throw std::ios_base::failure("Failed to read file " + name + ": it ended early");
  }
  return block;
}

BinaryRdrPacketReader::~BinaryRdrPacketReader() {}

unsigned char* BinaryRdrPacketReader::getRdrData() { return rdrData; }

Int32 BinaryRdrPacketReader::getRdrDataSize() const { return rdrDataSize; }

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
  unsigned char* packet =
      nextPacket(tables(), curPacketTrackerIdx, &inputName, header, packetTracker, closingReason);
  // nextPacket() leaves the cursor one past the tracker it used, hence the minus one: after the
  // packet of tracker 4 the cursor is 5. When no packet is returned, the index of the last one
  // delivered is kept.
  if (packet != nullptr) lastPacketTrackerIdx = curPacketTrackerIdx - 1;
  return packet;
}

void BinaryRdrPacketReader::resetPacketStream() {
  curPacketTrackerIdx = 0;
  lastPacketTrackerIdx = -1;
  closingReason.clear();
}

Int32 BinaryRdrPacketReader::getPacketTrackerIndex() const { return lastPacketTrackerIdx; }

const std::string& BinaryRdrPacketReader::getClosingReason() const { return closingReason; }

Int64 BinaryRdrPacketReader::getGranuleStartTime() { return rdrStaticHeader->startBoundary; }

Int64 BinaryRdrPacketReader::getGranuleEndTime() { return rdrStaticHeader->endBoundary; }

void BinaryRdrPacketReader::adopt(const GranuleTables& t) {
  rdrDataSize = t.rdrDataSize;
  rdrStaticHeader = t.rdrStaticHeader;
  apidDetails = t.apidDetails;
  numApidDetails = t.numApidDetails;
  packetTrackers = t.packetTrackers;
  numPacketTrackers = t.numPacketTrackers;
}

// The values are matched to GranuleTables by position, so their order must follow the order of its
// fields.
RdrPacketReader::GranuleTables BinaryRdrPacketReader::tables() const {
  return {rdrData,        rdrDataSize,    rdrStaticHeader,  apidDetails,
          numApidDetails, packetTrackers, numPacketTrackers};
}

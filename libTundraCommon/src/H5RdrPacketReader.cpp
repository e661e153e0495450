#include "H5RdrPacketReader.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "H5Handle.h"
#include "H5Open.h"

H5RdrPacketReader::H5RdrPacketReader(const std::string& filename, const std::string& sdsFullPath,
                                     bool _doBackflip, RdrPacketReader::AccessMode _accessMode,
                                     GranuleBuffers* buffers)
    : rdrData(nullptr),
      rdrStaticHeader(nullptr),
      packetTrackers(nullptr),
      apidDetails(nullptr),
      numPacketTrackers(0),
      numApidDetails(0),
      curPacketTrackerIdx(0),
      rdrDataSize(0),
      lastPacketTrackerIdx(-1),
      hFile(-1),
      hDataset(-1),
      hSpace(-1),
      hsize(0),
      accessMode(_accessMode),
      doBackflip(_doBackflip) {
  unsigned flags;
  switch (accessMode) {
    case READ_ONLY:
      flags = H5F_ACC_RDONLY;
      break;
    case READ_WRITE:
      flags = H5F_ACC_RDWR;
      break;
    default:
      throw std::ios_base::failure("File mode not recognized");
  }

  // Declared in opening order, so that a failure closes dataspace, dataset, file.
  H5Handle file = h5open::file(filename, flags);
  if (!file.valid()) throw std::ios_base::failure("Failed to open file " + filename);
  H5Handle dataset = h5open::dataset(file.get(), sdsFullPath);
  if (!dataset.valid()) throw std::ios_base::failure("Failed to open dataset " + sdsFullPath);
  H5Handle space = h5open::dataspace(dataset.get());
  if (!space.valid()) {
    throw std::ios_base::failure("Failed to retrieve dataspace for " + sdsFullPath);
  }

  const hssize_t points = H5Sget_simple_extent_npoints(space.get());
  if (points < 0) {
    throw std::ios_base::failure("Failed to get the number of elements of dataset " + sdsFullPath);
  }
  hsize = static_cast<hsize_t>(points);
  if (hsize == 0) throw std::range_error("HDF5 reports size 0 for dataset " + sdsFullPath);
  const Int32 size = checkedDataSize(points);

  // One byte of buffer per element: a dataset of a wider type is converted element by element
  // to unsigned char, so the read never writes past the buffer.
  GranuleBuffer block(buffers != nullptr ? *buffers : PlainGranuleBuffers::shared(),
                      static_cast<std::size_t>(size));
  if (H5Dread(dataset.get(), H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, block.data()) < 0) {
    throw std::ios_base::failure("Failed to read dataset " + sdsFullPath);
  }
  adopt(prepareTables(block.data(), size, doBackflip));

  buffer = std::move(block);
  rdrData = buffer.data();
  hSpace = space.release();
  hDataset = dataset.release();
  hFile = file.release();
}

H5RdrPacketReader::~H5RdrPacketReader() {
  if (accessMode == READ_WRITE) {
    if (doBackflip) {
      restoreTables(tables());
    }
    if (H5Dwrite(hDataset, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, rdrData) < 0) {
      std::cerr << "Error: Failed to write dataset" << std::endl;
    }
  }
  H5Sclose(hSpace);
  H5Dclose(hDataset);
  H5Fclose(hFile);
}

unsigned char* H5RdrPacketReader::getRdrData() { return rdrData; }

IngSmdCommon_RdrStaticHeaderType* H5RdrPacketReader::getRdrStaticHeader() {
  return rdrStaticHeader;
}

IngSmdCommon_PktTrackerType* H5RdrPacketReader::getPacketTrackers(Int32& count) {
  count = numPacketTrackers;
  return packetTrackers;
}

IngSmdCommon_ApidDetailType* H5RdrPacketReader::getApidDetails(Int32& count) {
  count = numApidDetails;
  return apidDetails;
}

unsigned char* H5RdrPacketReader::getNextRawPacket(PacketHeader& header,
                                                   IngSmdCommon_PktTrackerType& packetTracker) {
  unsigned char* packet = nextPacket(tables(), curPacketTrackerIdx, /*checkHeader=*/false, header,
                                     packetTracker, closingReason);
  if (packet != nullptr) lastPacketTrackerIdx = curPacketTrackerIdx - 1;
  return packet;
}

void H5RdrPacketReader::resetPacketStream() {
  curPacketTrackerIdx = 0;
  lastPacketTrackerIdx = -1;
  closingReason.clear();
}

Int32 H5RdrPacketReader::getPacketTrackerIndex() const { return lastPacketTrackerIdx; }

const std::string& H5RdrPacketReader::getClosingReason() const { return closingReason; }

Int64 H5RdrPacketReader::getGranuleStartTime() { return rdrStaticHeader->startBoundary; }

Int64 H5RdrPacketReader::getGranuleEndTime() { return rdrStaticHeader->endBoundary; }

void H5RdrPacketReader::adopt(const GranuleTables& t) {
  rdrDataSize = t.rdrDataSize;
  rdrStaticHeader = t.rdrStaticHeader;
  apidDetails = t.apidDetails;
  numApidDetails = t.numApidDetails;
  packetTrackers = t.packetTrackers;
  numPacketTrackers = t.numPacketTrackers;
}

RdrPacketReader::GranuleTables H5RdrPacketReader::tables() const {
  return {rdrData,        rdrDataSize,    rdrStaticHeader,  apidDetails,
          numApidDetails, packetTrackers, numPacketTrackers};
}

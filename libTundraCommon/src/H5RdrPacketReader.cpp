#include "H5RdrPacketReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "H5Handle.h"
#include "H5Open.h"
#include "Remote.h"

namespace {

// The buffer holds one byte per element. No compression filter makes more than about 50
// elements of one stored byte of any real or generated granule (the real ones are stored
// uncompressed; 50 is a generated granule whose packets were all lost, its tables compressed),
// and one deflate or szip stream makes no more than about 1,030 and 1,820 even of constant
// bytes. An extent beyond this many elements per stored byte comes from fill values or
// stacked filters, not from data, and is refused before a buffer of its size is allocated.
const hsize_t MAX_ELEMENTS_PER_STORED_BYTE = 4096;

// The most bytes one granule dataset may make once read, 256 MiB. The largest real granules
// (VIIRS science, 48 scans) hold some tens of MB, about 80 at most; a filter can still make a
// dataset of 2^31 - 1 bytes out of 2 MB of deflated zeros, under the bound above, at a cost of
// seconds and 2 GB for each read. Past this ceiling the granule is refused before its buffer
// is allocated.
const hsize_t MAX_GRANULE_BYTES = hsize_t(1) << 28;

// A dataset whose data lie in other files (an external storage list, a virtual dataset)
// would have a read open whatever those name, a FIFO that never delivers included. No
// granule is stored so; such a dataset is refused with std::range_error.
void refuseDataElsewhere(hid_t dcpl, const std::string& path) {
  if (H5Pget_layout(dcpl) == H5D_VIRTUAL) {
    throw std::range_error("dataset " + path +
                           " is a virtual dataset: its data lie in other datasets, which are not "
                           "read");
  }
  if (H5Pget_external_count(dcpl) > 0) {
    std::vector<char> name(256, '\0');
    off_t offset = 0;
    hsize_t size = 0;
    H5Pget_external(dcpl, 0, name.size() - 1, name.data(), &offset, &size);
    throw std::range_error(
        "dataset " + path +
        " keeps its data in an external file, which is not read: " + name.data());
  }
}

// Refuses, with std::range_error, an extent of `elements` that the data stored in the file
// cannot supply: none stored at all (a chunked or late-allocated dataset never written), a
// claim of more stored bytes than the file holds, or too little for the extent.
void refuseUnsuppliedExtent(hid_t file, hid_t dataset, hsize_t elements, const std::string& path) {
  const hsize_t stored = H5Dget_storage_size(dataset);
  std::ostringstream why;
  why << "dataset " << path << " declares " << elements << " elements but ";
  if (stored == 0) {
    why << "has no data stored in the file";
    throw std::range_error(why.str());
  }
  hsize_t fileSize = 0;
  if (H5Fget_filesize(file, &fileSize) >= 0 && stored > fileSize) {
    why << "claims " << stored << " bytes of stored data in a file of " << fileSize << " bytes";
    throw std::range_error(why.str());
  }
  if (stored <= std::numeric_limits<hsize_t>::max() / MAX_ELEMENTS_PER_STORED_BYTE &&
      elements > stored * MAX_ELEMENTS_PER_STORED_BYTE) {
    why << "stores only " << stored << " bytes (more than " << MAX_ELEMENTS_PER_STORED_BYTE
        << " elements per stored byte)";
    throw std::range_error(why.str());
  }
}

// Where the dataset's bytes may lie in the file, as they are, when they are stored so: one
// unfiltered run of unsigned bytes of a 1-D dataset, contiguous or in a single chunk. The
// library gives the address relative to the start of the HDF5 data, which some versions count
// from the end of a user block (the real files carry one of 1 or 2 KiB) and some from the
// start of the file: both are candidates. Empty for any other layout.
std::vector<hsize_t> storedByteAddresses(hid_t file, hid_t dataset, hid_t dcpl, hid_t space,
                                         hsize_t size) {
  std::vector<hsize_t> addresses;
  const H5Handle type(H5Dget_type(dataset), H5Tclose);
  const H5Handle fcpl(H5Fget_create_plist(file), H5Pclose);
  if (!type.valid() || !fcpl.valid() || H5Tget_class(type.get()) != H5T_INTEGER ||
      H5Tget_size(type.get()) != 1 || H5Tget_sign(type.get()) != H5T_SGN_NONE ||
      H5Sget_simple_extent_ndims(space) != 1 || H5Pget_nfilters(dcpl) != 0) {
    return addresses;
  }
  haddr_t address = HADDR_UNDEF;
  const H5D_layout_t layout = H5Pget_layout(dcpl);
  if (layout == H5D_CONTIGUOUS) {
    address = H5Dget_offset(dataset);
  } else if (layout == H5D_CHUNKED) {
#if H5_VERSION_GE(1, 10, 5)
    hsize_t chunks = 0, offset = 1, chunkSize = 0;
    unsigned filterMask = 0;
    if (H5Dget_num_chunks(dataset, space, &chunks) < 0 || chunks != 1 ||
        H5Dget_chunk_info(dataset, space, 0, &offset, &filterMask, &address, &chunkSize) < 0 ||
        offset != 0 || chunkSize < size) {
      address = HADDR_UNDEF;
    }
#endif
  }
  if (address == HADDR_UNDEF) return addresses;
  hsize_t userBlock = 0;
  addresses.push_back(address);
  if (H5Pget_userblock(fcpl.get(), &userBlock) >= 0 && userBlock > 0) {
    addresses.push_back(address + userBlock);
    if (address >= userBlock) addresses.push_back(address - userBlock);
  }
  return addresses;
}

bool preadWhole(int fd, unsigned char* buffer, std::size_t size, hsize_t at) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The first bytes of a granule the library reads to tell its address among the candidates.
const std::size_t PROBE_BYTES = 4096;

// readStoredBytes for a URL: the bytes of every candidate address in one request, lent to the
// file driver while the library reads the granule's first bytes from them (no request), then
// the candidate that matches. Throws remote::Failure when the request fails.
bool fetchStoredBytes(const std::string& url, hid_t dataset, hid_t fileSpace, hid_t memorySpace,
                      const std::vector<hsize_t>& candidates, unsigned char* buffer,
                      std::size_t size) {
  const hsize_t low = *std::min_element(candidates.begin(), candidates.end());
  const hsize_t high = *std::max_element(candidates.begin(), candidates.end()) + size;
  const hsize_t end = std::min<hsize_t>(high, remote::objectSize(url));
  if (end <= low) return false;
  // With one candidate (no user block) the bytes go straight into the granule's buffer.
  std::vector<unsigned char> span;
  unsigned char* bytes = buffer;
  if (candidates.size() > 1) {
    span.resize(end - low);
    bytes = span.data();
  } else if (end - low != size) {
    return false;
  }
  const std::uint64_t got = remote::readGranule(url, low, end - low, bytes);
  const std::size_t probeSize = std::min<std::size_t>(size, PROBE_BYTES);
  std::vector<unsigned char> probe(probeSize);
  {
    const remote::Lend lend(url, low, bytes, got);
    if (H5Dread(dataset, H5T_NATIVE_UCHAR, memorySpace, fileSpace, H5P_DEFAULT, probe.data()) < 0) {
      return false;
    }
  }
  std::size_t matches = 0;
  hsize_t address = 0;
  for (hsize_t at : candidates) {
    if (at - low + size <= got && std::equal(probe.begin(), probe.end(), bytes + (at - low))) {
      ++matches;
      address = at;
    }
  }
  if (matches != 1) return false;
  if (bytes != buffer) std::copy_n(bytes + (address - low), size, buffer);
  return true;
}

// Reads the dataset's `size` bytes straight from the file into buffer, outside the HDF5
// library, when they lie there as they are. The library runs all its calls, reads included,
// under one process-wide lock: a granule read outside it lets readers in other threads go on
// (the Python module's threads; benchmark: make bench). The address is the candidate whose
// first bytes are the library's own read of them, and only when exactly one is; false for any
// other layout, doubt or failure, and the caller then reads through the library.
bool readStoredBytes(const std::string& filename, hid_t file, hid_t dataset, hid_t dcpl,
                     hid_t space, unsigned char* buffer, std::size_t size) {
  const std::vector<hsize_t> candidates = storedByteAddresses(file, dataset, dcpl, space, size);
  if (candidates.empty()) return false;
  const std::size_t probeSize = std::min<std::size_t>(size, PROBE_BYTES);
  std::vector<unsigned char> probe(probeSize), candidate(probeSize);
  const hsize_t start = 0, count = probeSize;
  const H5Handle fileSpace(H5Scopy(space), H5Sclose);
  const H5Handle memorySpace(H5Screate_simple(1, &count, nullptr), H5Sclose);
  if (!fileSpace.valid() || !memorySpace.valid() ||
      H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr) < 0) {
    return false;
  }
  if (remote::isUrl(filename)) {
    return fetchStoredBytes(filename, dataset, fileSpace.get(), memorySpace.get(), candidates,
                            buffer, size);
  }
  if (H5Dread(dataset, H5T_NATIVE_UCHAR, memorySpace.get(), fileSpace.get(), H5P_DEFAULT,
              probe.data()) < 0) {
    return false;
  }
  const int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t matches = 0;
  hsize_t address = 0;
  for (hsize_t at : candidates) {
    if (preadWhole(fd, candidate.data(), probeSize, at) && candidate == probe) {
      ++matches;
      address = at;
    }
  }
  const bool read = matches == 1 && preadWhole(fd, buffer, size, address);
  close(fd);
  return read;
}

}  // namespace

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
  if (!dataset.valid()) {
    // Refused, not missing: the granules after it are still read.
    const std::string link = h5open::externalLinkOn(file.get(), sdsFullPath);
    if (!link.empty()) throw std::range_error("external links are not followed: " + link);
    throw std::ios_base::failure("Failed to open dataset " + sdsFullPath);
  }
  const H5Handle dcpl(H5Dget_create_plist(dataset.get()), H5Pclose);
  if (!dcpl.valid()) {
    throw std::ios_base::failure("Failed to get the creation properties of dataset " + sdsFullPath);
  }
  refuseDataElsewhere(dcpl.get(), sdsFullPath);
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
  refuseUnsuppliedExtent(file.get(), dataset.get(), hsize, sdsFullPath);
  if (hsize > MAX_GRANULE_BYTES) {
    std::ostringstream why;
    why << "dataset " << sdsFullPath << " declares " << hsize << " elements, more than the "
        << MAX_GRANULE_BYTES << " bytes a granule may hold";
    throw std::range_error(why.str());
  }

  // One byte of buffer per element: a dataset of a wider type is converted element by element
  // to unsigned char, so the read never writes past the buffer.
  GranuleBuffer block(buffers != nullptr ? *buffers : PlainGranuleBuffers::shared(),
                      static_cast<std::size_t>(size));
  if (!readStoredBytes(filename, file.get(), dataset.get(), dcpl.get(), space.get(), block.data(),
                       block.size()) &&
      H5Dread(dataset.get(), H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, block.data()) < 0) {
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

Int32 H5RdrPacketReader::getRdrDataSize() const { return rdrDataSize; }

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
  unsigned char* packet = nextPacket(tables(), curPacketTrackerIdx, /*checkedInput=*/nullptr,
                                     header, packetTracker, closingReason);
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

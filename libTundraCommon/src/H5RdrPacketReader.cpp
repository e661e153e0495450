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
void refuseUnsuppliedExtent(const H5GranuleFile& file, hid_t dataset, hsize_t elements,
                            const std::string& path) {
  const hsize_t stored = H5Dget_storage_size(dataset);
  std::ostringstream why;
  why << "dataset " << path << " declares " << elements << " elements but ";
  if (stored == 0) {
    why << "has no data stored in the file";
    throw std::range_error(why.str());
  }
  if (file.sizeKnown() && stored > file.size()) {
    why << "claims " << stored << " bytes of stored data in a file of " << file.size() << " bytes";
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
std::vector<hsize_t> storedByteAddresses(const H5GranuleFile& file, hid_t dataset, hid_t dcpl,
                                         hid_t space, hsize_t size) {
  std::vector<hsize_t> addresses;
  const H5Handle type(H5Dget_type(dataset), H5Tclose);
  if (!type.valid() || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) != 1 ||
      H5Tget_sign(type.get()) != H5T_SGN_NONE || H5Sget_simple_extent_ndims(space) != 1 ||
      H5Pget_nfilters(dcpl) != 0) {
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
  const hsize_t userBlock = file.userBlock();
  addresses.push_back(address);
  if (userBlock > 0) {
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

// The selection of a granule's first bytes, in the file and in memory, for the probe.
struct ProbeSelection {
  ProbeSelection(hid_t space, std::size_t size)
      : bytes(std::min<std::size_t>(size, PROBE_BYTES)),
        fileSpace(H5Scopy(space), H5Sclose),
        memorySpace(-1, H5Sclose) {
    const hsize_t start = 0, count = bytes;
    memorySpace = H5Handle(H5Screate_simple(1, &count, nullptr), H5Sclose);
    valid =
        fileSpace.valid() && memorySpace.valid() &&
        H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr) >= 0;
  }
  std::size_t bytes;
  H5Handle fileSpace;
  H5Handle memorySpace;
  bool valid = false;
};

// readStoredBytes for a URL: the bytes of every candidate address in one request, lent to the
// file driver while the library reads the granule's first bytes from them (no request), then
// the candidate that matches. Throws remote::Failure when the request fails.
bool fetchStoredBytes(const std::string& url, hid_t dataset, const ProbeSelection& selection,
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
  std::uint64_t got = 0;
  {
    const h5open::WithoutLibrary requests;
    got = remote::readGranule(url, low, end - low, bytes);
  }
  std::vector<unsigned char> probe(selection.bytes);
  {
    const remote::Lend lend(url, low, bytes, got);
    if (H5Dread(dataset, H5T_NATIVE_UCHAR, selection.memorySpace.get(), selection.fileSpace.get(),
                H5P_DEFAULT, probe.data()) < 0) {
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

// Where a local file's granule may be read straight from the file, found with the library:
// the candidate addresses of its bytes and the library's own read of their first bytes.
struct StoredBytes {
  std::vector<hsize_t> candidates;  // empty: read through the library
  std::vector<unsigned char> probe;
};

// Reads the dataset's `size` bytes straight from the file into buffer, outside the HDF5
// library, when they lie there as they are. The library runs all its calls, reads included,
// under one process-wide lock: a granule read outside it, with LibraryCalls given up, lets
// readers in other threads go on (the Python module's threads; benchmark: make bench). The
// address is the candidate whose first bytes are the library's own read of them, and only
// when exactly one is (readAt: that address); false for any other layout, doubt or failure,
// and the caller then reads through the library. Makes no library call.
bool readStoredBytes(const std::string& filename, const StoredBytes& stored, unsigned char* buffer,
                     std::size_t size, hsize_t& readAt) {
  if (stored.candidates.empty()) return false;
  const int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> candidate(stored.probe.size());
  std::size_t matches = 0;
  hsize_t address = 0;
  for (hsize_t at : stored.candidates) {
    if (preadWhole(fd, candidate.data(), candidate.size(), at) && candidate == stored.probe) {
      ++matches;
      address = at;
    }
  }
  const bool read = matches == 1 && preadWhole(fd, buffer, size, address);
  close(fd);
  readAt = address;
  return read;
}

}  // namespace

H5GranuleFile::H5GranuleFile(const std::string& filename, unsigned flags)
    : name_(filename), file_(-1, H5Fclose), datasetAccess_(-1, H5Pclose) {
  const h5open::LibraryCalls calls;
  file_ = h5open::file(filename, flags);
  if (!file_.valid()) return;
  datasetAccess_ = h5open::datasetAccess();
  if (!datasetAccess_.valid()) {
    file_ = H5Handle(-1, H5Fclose);
    return;
  }
  const H5Handle fcpl(H5Fget_create_plist(file_.get()), H5Pclose);
  if (!fcpl.valid() || H5Pget_userblock(fcpl.get(), &userBlock_) < 0) userBlock_ = 0;
  sizeKnown_ = H5Fget_filesize(file_.get(), &size_) >= 0;
}

H5GranuleFile::~H5GranuleFile() {
  const h5open::LibraryCalls calls;
  datasetAccess_ = H5Handle(-1, H5Pclose);
  file_ = H5Handle(-1, H5Fclose);
}

H5RdrPacketReader::H5RdrPacketReader(const std::string& filename, const std::string& sdsFullPath,
                                     bool _doBackflip, RdrPacketReader::AccessMode _accessMode,
                                     GranuleBuffers* buffers)
    : accessMode(_accessMode), doBackflip(_doBackflip) {
  const h5open::LibraryCalls calls;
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
  const H5GranuleFile file(filename, flags);
  if (!file.valid()) throw std::ios_base::failure("Failed to open file " + filename);
  open(file, sdsFullPath, buffers, false);
}

H5RdrPacketReader::H5RdrPacketReader(const H5GranuleFile& file, const std::string& sdsFullPath,
                                     bool _doBackflip, GranuleBuffers* buffers, bool deferRead)
    : accessMode(READ_ONLY), doBackflip(_doBackflip) {
  const h5open::LibraryCalls calls;
  open(file, sdsFullPath, buffers, deferRead);
}

void H5RdrPacketReader::open(const H5GranuleFile& source, const std::string& sdsFullPath,
                             GranuleBuffers* buffers, bool deferRead) {
  // Every library call of the open is made under the one hold the constructor took; the
  // granule's bytes are read from the file and its tables checked without it.
  const std::string& filename = source.name();
  // Declared in opening order, so that a failure closes dataspace, dataset, file. The reader
  // holds the file itself, and may outlive the source.
  if (H5Iinc_ref(source.get()) < 0) throw std::ios_base::failure("Failed to open file " + filename);
  H5Handle file(source.get(), H5Fclose);
  H5Handle dataset = h5open::dataset(file.get(), sdsFullPath, source.datasetAccess());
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
  refuseUnsuppliedExtent(source, dataset.get(), hsize, sdsFullPath);
  if (hsize > MAX_GRANULE_BYTES) {
    std::ostringstream why;
    why << "dataset " << sdsFullPath << " declares " << hsize << " elements, more than the "
        << MAX_GRANULE_BYTES << " bytes a granule may hold";
    throw std::range_error(why.str());
  }

  // One byte of buffer per element: a dataset of a wider type is converted element by element
  // to unsigned char, so the read never writes past the buffer.
  const std::size_t bytes = static_cast<std::size_t>(size);
  blocks_ = buffers != nullptr ? buffers : &PlainGranuleBuffers::shared();
  StoredBytes stored;
  stored.candidates = storedByteAddresses(source, dataset.get(), dcpl.get(), space.get(), bytes);
  bool read = false;
  if (!stored.candidates.empty()) {
    const ProbeSelection selection(space.get(), bytes);
    if (!selection.valid) {
      stored.candidates.clear();
    } else if (remote::isUrl(filename)) {
      takeBuffer(bytes);
      read =
          fetchStoredBytes(filename, dataset.get(), selection, stored.candidates, rdrData, bytes);
      stored.candidates.clear();
    } else {
      stored.probe.resize(selection.bytes);
      if (H5Dread(dataset.get(), H5T_NATIVE_UCHAR, selection.memorySpace.get(),
                  selection.fileSpace.get(), H5P_DEFAULT, stored.probe.data()) < 0) {
        stored.candidates.clear();
      }
    }
  }
  if (!read && stored.candidates.empty()) {
    // Filtered or otherwise stored: through the library, under its lock.
    takeBuffer(bytes);
    if (H5Dread(dataset.get(), H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, rdrData) < 0) {
      throw std::ios_base::failure("Failed to read dataset " + sdsFullPath);
    }
    read = true;
  }
  path_ = sdsFullPath;
  if (!read) {
    file_ = filename;
    stored_ = std::move(stored.candidates);
    probe_ = std::move(stored.probe);
    bytes_ = bytes;
  }
  if (!deferRead || read) {
    // The granule's bytes (when still to be read) and its tables, with other threads free to
    // use the library. Should they fail, the handles close under the library's hold again.
    const h5open::WithoutLibrary reading;
    finishRead(dataset.get());
  }
  hSpace = space.release();
  hDataset = dataset.release();
  hFile = file.release();
}

void H5RdrPacketReader::takeBuffer(std::size_t bytes) {
  // Mapping memory may wait for the page faults of other threads: not under the library's
  // hold.
  const h5open::WithoutLibrary mapping;
  buffer = GranuleBuffer(*blocks_, bytes);
  rdrData = buffer.data();
}

bool H5RdrPacketReader::unread() const { return !stored_.empty(); }

void H5RdrPacketReader::read() {
  if (unread()) finishRead(hDataset);
}

void H5RdrPacketReader::finishRead(hid_t dataset) {
  if (unread()) {
    StoredBytes stored;
    stored.candidates.swap(stored_);
    stored.probe.swap(probe_);
    takeBuffer(bytes_);
    hsize_t at = 0;
    if (readStoredBytes(file_, stored, rdrData, buffer.size(), at)) {
      storedAt_ = static_cast<std::int64_t>(at);
    } else {
      // The file does not show the bytes where the library found them: read through it.
      const h5open::QuietErrors calls;
      if (H5Dread(dataset, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, rdrData) < 0) {
        throw std::ios_base::failure("Failed to read dataset " + path_);
      }
    }
  }
  adopt(prepareTables(rdrData, static_cast<Int32>(buffer.size()), doBackflip));
}

H5RdrPacketReader::~H5RdrPacketReader() {
  const h5open::LibraryCalls calls;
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

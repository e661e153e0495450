/*
 * Builds HDF5 test files straight through the HDF5 C API, then lets a test alter or inspect them.
 * The File constructor fixes how groups keep their links; each dataset or link method splits its
 * path with parentOf, which makes missing groups, and creates the object under the parent it
 * returns. Identifiers are held in H5Handle objects, and failures surface as std::runtime_error
 * through check and checked. claimChunkSize edits raw bytes instead, so the File object and its
 * handles must be gone before it runs.
 */
#include "H5Fixture.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "H5Open.h"

namespace h5fixture {

namespace {

// HDF5 reports failure with a negative value for both statuses and identifiers, so this one test
// serves both.
void check(hid_t status, const std::string& what) {
  if (status < 0) throw std::runtime_error("cannot " + what);
}

H5Handle checked(H5Handle handle, const std::string& what) {
  check(handle.get(), what);
  return handle;
}

H5Handle plist(hid_t cls) { return checked(H5Handle(H5Pcreate(cls), H5Pclose), "make a plist"); }

// Equal arguments fix the extent; H5S_UNLIMITED as the maximum lets it grow. With rank 1, the
// address of each parameter serves as a one-element array.
H5Handle bytesSpace(hsize_t elements, hsize_t maxElements) {
  return checked(H5Handle(H5Screate_simple(1, &elements, &maxElements), H5Sclose),
                 "make a dataspace");
}

}  // namespace

const char* describe(LinkStorage links) {
  switch (links) {
    case LinkStorage::SYMBOL_TABLE:
      return "symbol table";
    case LinkStorage::LATEST_FORMAT:
      return "latest format";
    case LinkStorage::CREATION_ORDER:
      return "creation order tracked";
  }
  return "?";
}

// The parent starts invalid, so the first parentOf call opens one. It is declared after file_ and
// therefore destroyed first, which closes the group before the file.
File::File(const std::string& path, LinkStorage links)
    : links_(links), gcpl_(plist(H5P_GROUP_CREATE)), file_(-1, H5Fclose), parent_(-1, H5Gclose) {
  H5Handle fapl = plist(H5P_FILE_ACCESS);
  if (links == LinkStorage::LATEST_FORMAT) {
    check(H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST),
          "ask for the latest format");
  }
  H5Handle fcpl = plist(H5P_FILE_CREATE);
  // The root group is made together with the file, so it takes its setting from the file creation
  // list, while gcpl_ covers the groups that group() makes later. Without both, the two kinds
  // would store links differently.
  if (links == LinkStorage::CREATION_ORDER) {
    check(H5Pset_link_creation_order(gcpl_.get(), H5P_CRT_ORDER_TRACKED),
          "track the creation order");
    check(H5Pset_link_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED),
          "track the creation order");
  }
  file_ =
      checked(H5Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()), H5Fclose),
              "create " + path);
}

H5Handle File::group(const std::string& path) {
  if (path == "/") return checked(h5open::group(id(), path), "open /");
  // Works from the top down, since a group can only be made once its parent exists. "/a/b" gives
  // the prefixes "/a" and "/a/b"; on the last one slash is npos, so substr takes the whole path
  // and the loop ends.
  for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (H5Lexists(id(), prefix.c_str(), H5P_DEFAULT) <= 0) {
      // The temporary handle closes the new group at once. A failed creation shows up when the
      // full path is opened after the loop.
      H5Handle(H5Gcreate2(id(), prefix.c_str(), H5P_DEFAULT, gcpl_.get(), H5P_DEFAULT), H5Gclose);
    }
    if (slash == std::string::npos) break;
  }
  return checked(h5open::group(id(), path), "make group " + path);
}

// The path must begin with a slash: "/a/x" gives the parent "/a" and the name "x", and "/x" gives
// "/". The returned identifier still belongs to parent_, so callers must not close it, and it
// lasts only until a call with another parent.
hid_t File::parentOf(const std::string& path, std::string& name) {
  const std::string::size_type slash = path.rfind('/');
  name = path.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (!parent_.valid() || parent != parentPath_) {
    parent_ = group(parent);
    // Set only after group() has succeeded, so a throw leaves the old path paired with the old
    // handle.
    parentPath_ = parent;
  }
  return parent_.get();
}

void File::bytes(const std::string& path, hsize_t elements, hsize_t chunk,
                 const std::vector<std::uint8_t>& first) {
  std::string name;
  const hid_t parent = parentOf(path, name);
  // HDF5 accepts an unlimited maximum only with chunked storage, so contiguous data gets a fixed
  // extent.
  const H5Handle space = bytesSpace(elements, chunk > 0 ? H5S_UNLIMITED : elements);
  const H5Handle dcpl = plist(H5P_DATASET_CREATE);
  if (chunk > 0) {
    check(H5Pset_chunk(dcpl.get(), 1, &chunk), "set the chunk size");
  } else {
    check(H5Pset_layout(dcpl.get(), H5D_CONTIGUOUS), "ask for contiguous storage");
    // Late allocation lets a huge contiguous extent take no data space in the file as long as
    // nothing is written.
    check(H5Pset_alloc_time(dcpl.get(), H5D_ALLOC_TIME_LATE), "allocate at the first write");
  }
  const H5Handle dataset =
      checked(H5Handle(H5Dcreate2(parent, name.c_str(), H5T_STD_U8LE, space.get(), H5P_DEFAULT,
                                  dcpl.get(), H5P_DEFAULT),
                       H5Dclose),
              "create " + path);
  if (first.empty()) return;
  const hsize_t start = 0, count = first.size();
  const H5Handle memory = bytesSpace(count, count);
  // The file selection and the memory space must hold the same number of elements. If first is
  // longer than the dataset, the selection leaves the extent and the write fails.
  check(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr),
        "select the start of " + path);
  check(H5Dwrite(dataset.get(), H5T_NATIVE_UCHAR, memory.get(), space.get(), H5P_DEFAULT,
                 first.data()),
        "write " + path);
}

void File::deflatedZeros(const std::string& path, hsize_t elements, hsize_t chunk) {
  std::string name;
  const hid_t parent = parentOf(path, name);
  const H5Handle space = bytesSpace(elements, elements);
  const H5Handle dcpl = plist(H5P_DATASET_CREATE);
  check(H5Pset_chunk(dcpl.get(), 1, &chunk), "set the chunk size");
  check(H5Pset_deflate(dcpl.get(), 9), "ask for deflate");
  const H5Handle dataset =
      checked(H5Handle(H5Dcreate2(parent, name.c_str(), H5T_STD_U8LE, space.get(), H5P_DEFAULT,
                                  dcpl.get(), H5P_DEFAULT),
                       H5Dclose),
              "create " + path);
  // One chunk is compressed once and reused for every offset. H5Dwrite_chunk bypasses the filters,
  // so the buffer must already be the zlib stream that the deflate filter expects.
  const std::vector<Bytef> zeros(chunk, 0);
  // compressBound gives the worst case; compress2 then lowers size to the real length, and only
  // that many bytes are written.
  uLongf size = compressBound(static_cast<uLong>(chunk));
  std::vector<Bytef> deflated(size);
  if (compress2(deflated.data(), &size, zeros.data(), static_cast<uLong>(chunk), 9) != Z_OK) {
    throw std::runtime_error("cannot deflate a chunk for " + path);
  }
  // Offsets must be multiples of the chunk size, and the last chunk is stored whole: 10 elements
  // in chunks of 4 give offsets 0, 4 and 8.
  for (hsize_t offset = 0; offset < elements; offset += chunk) {
    check(H5Dwrite_chunk(dataset.get(), H5P_DEFAULT, 0, &offset, size, deflated.data()),
          "write a chunk of " + path);
  }
}

void File::externalStorage(const std::string& path, const std::string& storage, hsize_t elements) {
  std::string name;
  const hid_t parent = parentOf(path, name);
  const H5Handle space = bytesSpace(elements, elements);
  const H5Handle dcpl = plist(H5P_DATASET_CREATE);
  // Only the name, offset 0 and length are recorded; the storage itself is not created here.
  check(H5Pset_external(dcpl.get(), storage.c_str(), 0, elements), "name external storage");
  checked(H5Handle(H5Dcreate2(parent, name.c_str(), H5T_STD_U8LE, space.get(), H5P_DEFAULT,
                              dcpl.get(), H5P_DEFAULT),
                   H5Dclose),
          "create " + path);
}

void File::virtualBytes(const std::string& path, const std::string& sourceFile,
                        const std::string& sourceDataset, hsize_t elements) {
  std::string name;
  const hid_t parent = parentOf(path, name);
  const H5Handle space = bytesSpace(elements, elements);
  const H5Handle dcpl = plist(H5P_DATASET_CREATE);
  // The same dataspace describes both sides, so element i of the dataset maps to element i of the
  // source.
  check(H5Pset_virtual(dcpl.get(), space.get(), sourceFile.c_str(), sourceDataset.c_str(),
                       space.get()),
        "map " + path);
  checked(H5Handle(H5Dcreate2(parent, name.c_str(), H5T_STD_U8LE, space.get(), H5P_DEFAULT,
                              dcpl.get(), H5P_DEFAULT),
                   H5Dclose),
          "create " + path);
}

void File::externalLink(const std::string& path, const std::string& targetFile,
                        const std::string& targetObject) {
  std::string name;
  const hid_t parent = parentOf(path, name);
  // The target is stored as two names and not looked up, so it may be missing. The same holds for
  // a soft link's target.
  check(H5Lcreate_external(targetFile.c_str(), targetObject.c_str(), parent, name.c_str(),
                           H5P_DEFAULT, H5P_DEFAULT),
        "link " + path);
}

void File::softLink(const std::string& path, const std::string& target) {
  std::string name;
  const hid_t parent = parentOf(path, name);
  check(H5Lcreate_soft(target.c_str(), parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
        "link " + path);
}

void File::hardLink(const std::string& path, const std::string& target) {
  std::string name;
  const hid_t parent = parentOf(path, name);
  // Unlike the other links, this one needs an existing target, looked up from the file's root.
  check(H5Lcreate_hard(id(), target.c_str(), parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
        "link " + path);
}

void claimChunkSize(const std::string& path, std::uint32_t from, std::uint32_t to) {
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A version 1 B-tree node: "TREE", node type (1: chunks), level (0: a leaf), entries used
  // (2 bytes), the two sibling addresses (8 bytes each), then the first key, which opens with
  // the chunk's stored size (4 bytes, little-endian).
  const std::size_t keyAt = 24;
  std::size_t found = 0, where = 0;
  // The node can start at any byte, so every offset is tried, and the bound keeps the four size
  // bytes inside the buffer. Only the first key of each leaf is compared.
  for (std::size_t i = 0; i + keyAt + 4 <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], "TREE", 4) != 0 || bytes[i + 4] != 1 || bytes[i + 5] != 0) continue;
    std::uint32_t size = 0;
    for (int b = 3; b >= 0; --b)
      size = size << 8 | static_cast<unsigned char>(bytes[i + keyAt + b]);
    if (size == from) {
      ++found;
      where = i + keyAt;
    }
  }
  // Thrown before the file is reopened for writing, so a failed search leaves it as it was.
  if (found != 1) throw std::runtime_error("no single chunk of the stated size in " + path);
  // Low byte first, mirroring the read: 300 becomes 2C 01 00 00.
  for (int b = 0; b < 4; ++b) bytes[where + b] = static_cast<char>(to >> (8 * b) & 0xFF);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

H5G_storage_type_t linkStorageOf(const std::string& file, const std::string& path) {
  const H5Handle f = checked(h5open::file(file), "open " + file);
  const H5Handle g = checked(h5open::group(f.get(), path), "open " + path);
  H5G_info_t info;
  check(H5Gget_info(g.get(), &info), "read the group info of " + path);
  // Newer-format groups report compact or dense storage depending on how many links they hold.
  return info.storage_type;
}

}  // namespace h5fixture

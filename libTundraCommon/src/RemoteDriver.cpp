// The held objects of Remote.h, and the HDF5 file driver that reads them: the library asks for
// a file's metadata in many small reads; the driver answers them from blocks fetched once, and
// a granule's bytes with one request of exactly those bytes (or from what was lent to it).
#include <H5FDpublic.h>

#include <algorithm>
#include <cstring>

#include "Remote.h"
#include "RemoteObjects.h"

namespace remote {

namespace {

// Guards both maps below and the holds count of each object. Object::mutex guards an object's
// contents instead; no function here takes one of the two while holding the other.
std::mutex registryMutex;
std::map<std::string, std::shared_ptr<Object>>& registry() {
  static std::map<std::string, std::shared_ptr<Object>> held;
  return held;
}
std::map<std::string, std::string>& failures() {
  static std::map<std::string, std::string> failed;
  return failed;
}

}  // namespace

// The sources are tried from cheapest to dearest: lent bytes, the whole object, then requests. The
// object's mutex stays locked during a request, so a second reader waiting for the same block
// finds it kept instead of fetching it again.
void Object::read(bool raw, std::uint64_t addr, std::size_t n, unsigned char* out) {
  std::lock_guard<std::mutex> lock(mutex);
  if (addr >= size) {
    std::memset(out, 0, n);
    return;
  }
  // For an object of 100 bytes, a read of 20 at 90 zeroes out[10..19] and goes on with n = 10.
  if (addr + n > size) {
    const std::size_t inside = static_cast<std::size_t>(size - addr);
    std::memset(out + inside, 0, n - inside);
    n = inside;
  }
  if (n == 0) return;
  // A lent range serves a read only when it contains all of it; a partial overlap falls through to
  // the other sources.
  for (const Lent& l : lent) {
    if (l.offset <= addr && addr + n <= l.offset + l.size) {
      std::memcpy(out, l.data + (addr - l.offset), n);
      return;
    }
  }
  if (haveWhole) {
    whole.copy(addr, n, out);
    return;
  }
  if (raw && n >= BLOCK) {
    if (readRangeInto(name, addr, n, out) != n) {
      throw Failure(name, "the object ended early");
    }
    return;
  }
  // n is above 0 here, so addr + n - 1 is the last byte wanted. A read of 1000 bytes at 65000 ends
  // at 65999 and needs blocks 0 and 1.
  const std::uint64_t first = addr / BLOCK, last = (addr + n - 1) / BLOCK;
  // Counts the read's blocks as if none were kept yet, so dropping may start a little early.
  // Blocks of this read are spared, as the copy at the end needs them.
  if (blocks.size() + (last - first + 1) > MAX_BLOCKS) {
    for (auto i = blocks.begin(); i != blocks.end();) {
      i = (i->first < first || i->first > last) ? blocks.erase(i) : std::next(i);
    }
  }
  // Each run of blocks missing, in one request.
  for (std::uint64_t b = first; b <= last;) {
    if (blocks.count(b) != 0) {
      ++b;
      continue;
    }
    // With blocks 2 to 5 wanted and 4 kept, this makes two requests: 2 to 3, then 5.
    std::uint64_t e = b;
    while (e + 1 <= last && blocks.count(e + 1) == 0) ++e;
    // The object's last block is cut at size, so a kept block can be shorter than BLOCK; code that
    // copies from one must go by its own size.
    const std::uint64_t from = b * BLOCK, to = std::min(size, (e + 1) * BLOCK);
    const std::vector<unsigned char> bytes = readRange(name, from, to - from);
    // Checked before anything is stored, so a short answer leaves no partial block behind.
    if (bytes.size() != to - from) throw Failure(name, "the object ended early");
    for (std::uint64_t k = b; k <= e; ++k) {
      const std::uint64_t at = k * BLOCK - from;
      const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), at + BLOCK);
      blocks[k].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    b = e + 1;
  }
  // Copies the part of each block that the read overlaps. For 1000 bytes at 65000, block 0 gives
  // 536 bytes and block 1 the other 464, written at out + 536.
  for (std::uint64_t b = first; b <= last; ++b) {
    const std::vector<unsigned char>& block = blocks[b];
    const std::uint64_t blockStart = b * BLOCK;
    const std::uint64_t from = std::max(addr, blockStart);
    const std::uint64_t to = std::min<std::uint64_t>(addr + n, blockStart + block.size());
    if (from < to) std::memcpy(out + (from - addr), block.data() + (from - blockStart), to - from);
  }
}

// Makes no request: it copies what is kept from offset on and stops at the first missing block.
// The result counts the contiguous bytes written, 0 when name is not held or offset is past the
// end.
std::uint64_t readKept(const std::string& name, std::uint64_t offset, std::uint64_t n,
                       unsigned char* out) {
  const std::shared_ptr<Object> object = objects::find(name);
  if (!object) return 0;
  std::lock_guard<std::mutex> lock(object->mutex);
  if (offset >= object->size) return 0;
  n = std::min(n, object->size - offset);
  if (object->haveWhole) {
    object->whole.copy(offset, static_cast<std::size_t>(n), out);
    return n;
  }
  std::uint64_t done = 0;
  while (done < n) {
    const std::uint64_t at = offset + done;
    const auto block = object->blocks.find(at / Object::BLOCK);
    if (block == object->blocks.end()) break;
    const std::uint64_t from = at % Object::BLOCK;
    if (from >= block->second.size()) break;
    const std::uint64_t k = std::min<std::uint64_t>(n - done, block->second.size() - from);
    std::memcpy(out + done, block->second.data() + from, static_cast<std::size_t>(k));
    done += k;
  }
  return done;
}

// Lengthens the granule's request to the end of the block it ends in, when that block is missing,
// so that metadata lying just after the granule needs no request of its own. A granule of 80000
// bytes at 60000 ends at 140000, inside the block from 131072 to 196608, so up to 56608 more bytes
// are asked for.
std::uint64_t readGranule(const std::string& name, std::uint64_t offset, std::uint64_t length,
                          unsigned char* out) {
  const std::shared_ptr<Object> object = objects::find(name);
  const std::uint64_t end = offset + length;
  const std::uint64_t blockStart = end / Object::BLOCK * Object::BLOCK;
  std::uint64_t tailEnd = 0;
  if (object) {
    std::lock_guard<std::mutex> lock(object->mutex);
    // Only when the block is wanted: it begins inside the granule and is not kept yet.
    if (!object->haveWhole && blockStart > offset && end % Object::BLOCK != 0 &&
        object->blocks.count(end / Object::BLOCK) == 0) {
      tailEnd = std::min(object->size, blockStart + Object::BLOCK);
    }
  }
  // Also taken when tailEnd stayed 0, or when the object ends with the granule and there is no
  // tail to fetch.
  if (tailEnd <= end) return std::min(readRangeInto(name, offset, length, out), length);
  std::vector<unsigned char> tail(tailEnd - end);
  const std::uint64_t got = readRangeInto(name, offset, length, out, &tail);
  // The block is built only from a complete answer. In the example above, the last 8928 bytes of
  // out and the 56608 of the tail make 65536.
  if (got == tailEnd - offset) {
    std::lock_guard<std::mutex> lock(object->mutex);
    // The lock was released during the request, so the count is looked at again. When the store is
    // full the block is not kept, and no other is dropped for it.
    if (object->blocks.size() < Object::MAX_BLOCKS) {
      std::vector<unsigned char>& block = object->blocks[end / Object::BLOCK];
      block.assign(out + (blockStart - offset), out + length);
      block.insert(block.end(), tail.begin(), tail.end());
    }
  }
  return std::min(got, length);
}

namespace objects {

// Adds no hold, but the returned pointer keeps the object alive even if its last hold is released
// meanwhile.
std::shared_ptr<Object> find(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryMutex);
  const auto i = registry().find(name);
  return i != registry().end() ? i->second : nullptr;
}

void hold(const std::string& name, std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> lock(registryMutex);
  failures().erase(name);
  std::shared_ptr<Object>& held = registry()[name];
  // The first object held under a name stays; one passed later is dropped and just adds its hold.
  if (!held) held = std::move(object);
  ++held->holds;
}

std::shared_ptr<Object> acquire(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    const auto i = registry().find(name);
    if (i != registry().end()) {
      ++i->second->holds;
      return i->second;
    }
  }
  // Fetched without the registry lock, so other names are not held up. Two threads may both fetch
  // the same name; hold() keeps one object, and the find() after it returns that one to both. If
  // the fetch throws, no hold has been added.
  std::shared_ptr<Object> object = fetchFirst(name, false);
  hold(name, object);
  return find(name);
}

void release(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryMutex);
  const auto i = registry().find(name);
  if (i != registry().end() && --i->second->holds <= 0) registry().erase(i);
}

void fail(const std::string& name, const std::string& reason) {
  std::lock_guard<std::mutex> lock(registryMutex);
  failures()[name] = reason;
}

std::string failure(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryMutex);
  const auto i = failures().find(name);
  return i != failures().end() ? i->second : "";
}

}  // namespace objects

namespace {

struct OpenObject {
  std::string name;
  std::shared_ptr<Object> object;
  haddr_t eoa = 0;
};

// The driver's file: the library's part first, as every driver lays it out.
struct DriverFile {
  H5FD_t pub;
  OpenObject* open;
};

// The cast is valid because pub is the first member of DriverFile, so both have the same address.
OpenObject& of(const H5FD_t* file) { return *reinterpret_cast<const DriverFile*>(file)->open; }

H5FD_t* driverOpen(const char* name, unsigned flags, hid_t, haddr_t) {
  if ((flags & (H5F_ACC_RDWR | H5F_ACC_CREAT | H5F_ACC_TRUNC | H5F_ACC_EXCL)) != 0) return nullptr;
  try {
    // The unique_ptr frees the OpenObject if acquire() throws. Exceptions are turned into a null
    // result, as they must not pass through the C library.
    std::unique_ptr<OpenObject> open(new OpenObject);
    open->name = name;
    open->object = objects::acquire(name);
    DriverFile* file = new DriverFile();
    file->open = open.release();
    return &file->pub;
  } catch (const std::exception&) {
    return nullptr;
  }
}

herr_t driverClose(H5FD_t* file) {
  DriverFile* f = reinterpret_cast<DriverFile*>(file);
  // Gives back the hold taken by driverOpen, so each open needs its one close.
  objects::release(f->open->name);
  delete f->open;
  delete f;
  return 0;
}

// The library finds a file it holds open already by this: the readers' opens of one URL
// share the scan's.
int driverCompare(const H5FD_t* a, const H5FD_t* b) {
  const int c = of(a).name.compare(of(b).name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

herr_t driverQuery(const H5FD_t*, unsigned long* flags) {
  if (flags != nullptr) *flags = 0;
  return 0;
}

haddr_t driverGetEoa(const H5FD_t* file, H5FD_mem_t) { return of(file).eoa; }

herr_t driverSetEoa(H5FD_t* file, H5FD_mem_t, haddr_t addr) {
  of(file).eoa = addr;
  return 0;
}

haddr_t driverGetEof(const H5FD_t* file, H5FD_mem_t) { return of(file).object->size; }

herr_t driverGetHandle(H5FD_t* file, hid_t, void** handle) {
  *handle = &of(file);
  return 0;
}

herr_t driverRead(H5FD_t* file, H5FD_mem_t type, hid_t, haddr_t addr, size_t size, void* buf) {
  try {
    // Only H5FD_MEM_DRAW, the raw data of datasets, may bypass the blocks; all other types count
    // as metadata.
    of(file).object->read(type == H5FD_MEM_DRAW, addr, size, static_cast<unsigned char*>(buf));
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

herr_t driverWrite(H5FD_t*, H5FD_mem_t, hid_t, haddr_t, size_t, const void*) { return -1; }

hid_t driverId() {
  static std::mutex m;
  static hid_t id = -1;
  std::lock_guard<std::mutex> lock(m);
  // Registers the driver again when its id is no longer valid, as after H5close(); otherwise the
  // first id is reused.
  if (id >= 0 && H5Iis_valid(id) > 0) return id;
  static H5FD_class_t cls;
  std::memset(&cls, 0, sizeof cls);
  cls.name = "granex-url";
  cls.maxaddr = (haddr_t(1) << 62) - 1;
  cls.fc_degree = H5F_CLOSE_WEAK;
  cls.open = driverOpen;
  cls.close = driverClose;
  cls.cmp = driverCompare;
  cls.query = driverQuery;
  cls.get_eoa = driverGetEoa;
  cls.set_eoa = driverSetEoa;
  cls.get_eof = driverGetEof;
  cls.get_handle = driverGetHandle;
  cls.read = driverRead;
  cls.write = driverWrite;
  const H5FD_mem_t map[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
  std::copy(map, map + H5FD_MEM_NTYPES, cls.fl_map);
  id = H5FDregister(&cls);
  return id;
}

}  // namespace

// The caller owns the returned property list and closes it with H5Pclose; a negative value means
// failure.
hid_t fileAccess() {
  const hid_t id = driverId();
  if (id < 0) return -1;
  const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  if (fapl >= 0 && H5Pset_driver(fapl, id, nullptr) < 0) {
    H5Pclose(fapl);
    return -1;
  }
  return fapl;
}

}  // namespace remote

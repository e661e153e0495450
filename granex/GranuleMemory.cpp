// Granule buffers. A reader holds its whole granule, up to about 90 MB, in one block that is
// allocated when the granule is opened and freed when it is done. From the C library each such
// block is a new mapping: for every granule each page is faulted in and zeroed again, and it is
// mapped in 4 KiB pages, whose TLB misses then slow both the read and the packet loop. Blocks
// of LARGE_BLOCK_BYTES and more are therefore mapped here, asking for transparent huge pages,
// and a freed mapping is kept for the next granule, so that a run maps its largest granule once.
// Smaller blocks come from malloc as before.
//
// The HDF5 library allocates with malloc, and for a compressed granule it takes two blocks of
// the granule's size per read (the compressed chunk and its inflated form). The C library is
// told here, before main, to serve such blocks from its heap and to keep the heap's pages when
// they are freed, so that these too are faulted in once per run rather than once per granule.
#include <malloc.h>
#include <sys/mman.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

namespace {

constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t(4) << 20;
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t(2) << 20;
constexpr int MAX_LARGE_BLOCKS = 8;

struct Mapping {
  void* base = nullptr;
  std::size_t size = 0;
};

class LargeBlocks {
 public:
  // A block of at least size bytes, or null when none can be mapped (malloc is tried then).
  void* allocate(std::size_t size) {
    const std::size_t bytes = (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    std::lock_guard<std::mutex> lock(mutex_);
    Mapping* slot = find(nullptr);
    if (slot == nullptr) return nullptr;
    Mapping m = spare_;
    spare_ = Mapping();
    if (m.base != nullptr && m.size < bytes) {
      // Growing keeps the pages already in place.
      void* grown = mremap(m.base, m.size, bytes, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) {
        munmap(m.base, m.size);
        m = Mapping();
      } else {
        m = Mapping{grown, bytes};
      }
    }
    if (m.base == nullptr) {
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return nullptr;
      madvise(p, bytes, MADV_HUGEPAGE);  // a request, refused where huge pages are off
      m = Mapping{p, bytes};
    }
    *slot = m;
    return m.base;
  }

  // False when p is not a block of this class. Keeps the larger of the freed and the spare
  // mapping for the next block.
  bool release(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    Mapping* slot = find(p);
    if (slot == nullptr) return false;
    Mapping m = *slot;
    *slot = Mapping();
    if (spare_.size < m.size) std::swap(spare_, m);
    if (m.base != nullptr) munmap(m.base, m.size);
    return true;
  }

 private:
  Mapping* find(void* base) {
    for (Mapping& m : live_) {
      if (m.base == base) return &m;
    }
    return nullptr;
  }

  std::mutex mutex_;
  Mapping live_[MAX_LARGE_BLOCKS];
  Mapping spare_;
};

// Never destroyed: blocks may be freed during static destruction.
LargeBlocks& largeBlocks() {
  alignas(LargeBlocks) static unsigned char storage[sizeof(LargeBlocks)];
  static LargeBlocks* blocks = new (storage) LargeBlocks;
  return *blocks;
}

struct KeepHeapPages {
  KeepHeapPages() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
  }
} keepHeapPages;

void* allocate(std::size_t size) {
  if (size >= LARGE_BLOCK_BYTES) {
    if (void* p = largeBlocks().allocate(size)) return p;
  }
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void deallocate(void* p) noexcept {
  if (p != nullptr && !largeBlocks().release(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }

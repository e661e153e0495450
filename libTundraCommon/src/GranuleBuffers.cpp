/*
 * Supplies the memory blocks that granules are read into, either plainly from the heap or from
 * anonymous mappings that are reused from one granule to the next. In the reusing kind, acquire()
 * takes large blocks from map() and records them in live_, and release() looks there to tell a
 * mapping from a heap block. At most one released mapping is kept, in spare_, and map() tries it
 * first.
 */
#include "GranuleBuffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define GRANEX_HAVE_MEMCHECK 1
#endif
#endif
#ifndef GRANEX_HAVE_MEMCHECK
#define VALGRIND_MALLOCLIKE_BLOCK(addr, size, redzone, zeroed) ((void)0)
#define VALGRIND_FREELIKE_BLOCK(addr, redzone) ((void)0)
#define VALGRIND_MAKE_MEM_NOACCESS(addr, size) ((void)0)
#endif

namespace {

const std::size_t HUGE_PAGE_BYTES = std::size_t(2) << 20;

// Rounds up to whole units of 2 MiB: 3 MiB becomes 4 MiB, while exactly 2 MiB stays as it is.
std::size_t roundUpToHugePages(std::size_t size) {
  return (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

}  // namespace

unsigned char* PlainGranuleBuffers::acquire(std::size_t size) { return new unsigned char[size]; }

void PlainGranuleBuffers::release(unsigned char* block, std::size_t) noexcept { delete[] block; }

PlainGranuleBuffers& PlainGranuleBuffers::shared() {
  static PlainGranuleBuffers instance;
  return instance;
}

// Mappings still handed out are unmapped too, so a mapped block must not be used once this object
// is gone.
KeptGranuleBuffers::~KeptGranuleBuffers() {
  for (const Mapping& m : live_) munmap(m.base, m.size);
  if (spare_.base != nullptr) munmap(spare_.base, spare_.size);
}

// Returns a mapping of at least the given bytes, or an empty one on failure. The spare is taken
// out of spare_ first, so a mapping is never both spare and in use.
KeptGranuleBuffers::Mapping KeptGranuleBuffers::map(std::size_t bytes) {
  Mapping m = spare_;
  spare_ = Mapping();
  if (m.base != nullptr && m.size < bytes) {
    // Growing keeps the pages already in place.
    void* grown = mremap(m.base, m.size, bytes, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place, so it is unmapped here before a fresh one
    // is tried.
    if (grown == MAP_FAILED) {
      munmap(m.base, m.size);
      m = Mapping();
    } else {
      m = Mapping{static_cast<unsigned char*>(grown), bytes};
    }
  }
  if (m.base == nullptr) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return Mapping();
    madvise(p, bytes, MADV_HUGEPAGE);  // a request, refused where huge pages are off
    m = Mapping{static_cast<unsigned char*>(p), bytes};
  }
  return m;
}

unsigned char* KeptGranuleBuffers::acquire(std::size_t size) {
  if (size < LARGE_BLOCK_BYTES) return new unsigned char[size];
  const Mapping m = map(roundUpToHugePages(size));
  // Without a mapping the heap serves the request. The block is not entered in live_, which is how
  // release() knows to use delete[].
  if (m.base == nullptr) return new unsigned char[size];
  live_.push_back(m);
  // To memcheck the block is a heap block of exactly size bytes; the rest of the mapping is
  // out of bounds.
  VALGRIND_MAKE_MEM_NOACCESS(m.base, m.size);
  // The last argument says the block is not zeroed: a reused mapping still holds bytes of an
  // earlier granule.
  VALGRIND_MALLOCLIKE_BLOCK(m.base, size, 0, 0);
  return m.base;
}

void KeptGranuleBuffers::release(unsigned char* block, std::size_t) noexcept {
  const auto live = std::find_if(live_.begin(), live_.end(),
                                 [block](const Mapping& m) { return m.base == block; });
  if (live == live_.end()) {
    delete[] block;
    return;
  }
  Mapping m = *live;
  live_.erase(live);
  VALGRIND_FREELIKE_BLOCK(m.base, 0);
  // The larger of the two is kept for the next granule.
  if (spare_.size < m.size) std::swap(spare_, m);
  // After a swap, m is the former spare, which is empty if there was none; otherwise it is the
  // block just released.
  if (m.base != nullptr) munmap(m.base, m.size);
}

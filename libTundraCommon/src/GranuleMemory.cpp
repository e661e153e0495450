#include "GranuleMemory.h"

#include <malloc.h>

#include <climits>

std::unique_ptr<GranuleBuffers> makeGranuleBuffers() {
#ifdef GRANEX_PLAIN_GRANULE_BUFFERS
  return std::unique_ptr<GranuleBuffers>(new PlainGranuleBuffers);
#else
  // The HDF5 library allocates with malloc, and for a compressed granule it takes two blocks
  // of the granule's size per read (the compressed chunk and its inflated form). Served from
  // the heap, whose freed pages are kept, these too are faulted in once per run rather than
  // once per granule.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  return std::unique_ptr<GranuleBuffers>(new KeptGranuleBuffers);
#endif
}

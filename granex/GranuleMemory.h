// The tool's memory policy for granules: where each reader's buffer comes from.
#ifndef GRANEX_GRANULEMEMORY_H
#define GRANEX_GRANULEMEMORY_H

#include <memory>

#include "GranuleBuffers.h"

// The granule buffers of a run. Sanitizer and fuzz builds take each granule's buffer with
// new[], so that every byte of it is checked; the others keep and grow one huge-page mapping
// from granule to granule, and keep the C library's freed heap pages for HDF5's own buffers.
std::unique_ptr<GranuleBuffers> makeGranuleBuffers();

#endif  // GRANEX_GRANULEMEMORY_H

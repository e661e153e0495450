// The tools' memory policy for granules (granex, mkpds): where each reader's buffer comes from.
// It sets the C library's allocation thresholds for the whole process: a program's choice, which
// a library loaded into another program (the Python module) does not make.
#ifndef GRANULEMEMORY_H
#define GRANULEMEMORY_H

#include <memory>

#include "GranuleBuffers.h"

// The granule buffers of a run. Sanitizer and fuzz builds take each granule's buffer with
// new[], so that every byte of it is checked; the others keep and grow one huge-page mapping
// from granule to granule, and keep the C library's freed heap pages for HDF5's own buffers.
std::unique_ptr<GranuleBuffers> makeGranuleBuffers();

#endif  // GRANULEMEMORY_H

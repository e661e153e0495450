// Types of the ingest side: the fixed-width scalars plus the unsigned narrow widths that
// packet and record code needs.
#ifndef ING_TYPEDEFS_H
#define ING_TYPEDEFS_H

#include "Typedefs.h"

typedef std::uint8_t UInt8;
typedef std::uint16_t UInt16;

#endif  // ING_TYPEDEFS_H

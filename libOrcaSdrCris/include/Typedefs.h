// Fixed-width scalar types shared by the RDR access code and the time service.
#ifndef TYPEDEFS_H
#define TYPEDEFS_H

#include <cstdint>

typedef char Int8;  // a character type: time-service text buffers are Int8 arrays
typedef std::int16_t Int16;
typedef std::int32_t Int32;
typedef std::int64_t Int64;
typedef std::uint32_t UInt32;
typedef std::uint64_t UInt64;
typedef float Float32;
typedef double Float64;

static_assert(sizeof(Float32) == 4, "Float32 must be 4 bytes");
static_assert(sizeof(Float64) == 8, "Float64 must be 8 bytes");

#endif  // TYPEDEFS_H

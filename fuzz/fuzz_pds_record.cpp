// Arbitrary bytes as a construction record: the decoder refuses them, or the record it gives
// encodes to those very bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "PdsRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pds::Record record;
  try {
    record = pds::decodeRecord(data, size);
  } catch (const std::runtime_error&) {
    return 0;  // refused, naming where
  }
  const std::vector<std::uint8_t> again = pds::encodeRecord(record);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
    std::fprintf(stderr, "a record of %zu bytes decoded, written again as %zu other bytes\n", size,
                 again.size());
    std::abort();
  }
  return 0;
}

// Arbitrary bytes as a binary Common RDR file, read with both byte orders: the reader either
// refuses the file with a range error or hands out views and packets that lie wholly inside
// its buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "BinaryRdrPacketReader.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::quietReaders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = fuzzsupport::scratchFile("granule.bin");
  fuzzsupport::writeFile(file, data, size);
  for (bool doBackflip : {true, false}) {
    try {
      BinaryRdrPacketReader reader(file, doBackflip);
      fuzzsupport::walkGranule(reader, size, /*headersChecked=*/true);
    } catch (const std::range_error&) {
      // A structure the reader refuses: the expected end for most inputs.
    }
  }
  return 0;
}

// Arbitrary bytes as the content of one granule dataset of an HDF5 RDR file. The reader is
// walked as the tool walks it, with both byte orders, and a reader in read-write mode that
// changes nothing must leave the dataset as it was.
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "H5RdrPacketReader.h"
#include "H5RdrWriter.h"

namespace {

const std::string DATASET = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_0";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::quietReaders();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // Each file open allocates a large metadata cache. Kept on HDF5's free lists instead of
  // being freed, it is reused, paged in, by the next open: several times faster under the
  // address sanitizer.
  H5set_free_list_limits(-1, -1, -1, -1, -1, -1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = fuzzsupport::scratchFile("granule.h5");
  const std::vector<std::uint8_t> bytes(data, data + size);
  rdrh5::writeH5(file, {{DATASET, bytes}});

  // Every HDF5 file open costs far more than the walk, so the big-endian walk, the way the
  // tool reads, is made on a read-write reader: walking changes nothing, and on destruction
  // it writes back what it loaded, which must be the dataset as it was.
  bool writtenBack = false;
  try {
    H5RdrPacketReader reader(file, DATASET, true, RdrPacketReader::READ_WRITE);
    fuzzsupport::walkGranule(reader, size, /*headersChecked=*/false);
    writtenBack = true;
  } catch (const std::range_error&) {
    // Refused: empty, or not a usable Common RDR structure. Nothing is written.
  }
  if (writtenBack) {
    FUZZ_CHECK(rdrh5::readDataset(file, DATASET) == bytes,
               "an unchanged granule was written back with other bytes");
  }
  try {
    H5RdrPacketReader reader(file, DATASET, false, RdrPacketReader::READ_ONLY);
    fuzzsupport::walkGranule(reader, size, /*headersChecked=*/false);
  } catch (const std::range_error&) {
  }
  // Every identifier the readers opened is closed again.
  FUZZ_CHECK(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == 0, "HDF5 objects left open");
  return 0;
}

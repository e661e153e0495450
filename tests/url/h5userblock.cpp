// Writes an HDF5 RDR file whose HDF5 data begin after a user block, as the real files' do:
//   h5userblock FILE USERBLOCK CHUNKED(0|1)
// with two full ATMS granules, contiguous (CHUNKED 0) or each in one unfiltered chunk of an
// unlimited dataset (1). The URL tests read it over loopback, where the reader must tell
// which of the library's candidate addresses is a granule's.
#include <hdf5.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "H5Handle.h"
#include "RdrGenerator.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: h5userblock FILE USERBLOCK CHUNKED\n";
    return 2;
  }
  const hsize_t userBlock = std::strtoull(argv[2], nullptr, 10);
  const bool chunked = std::string(argv[3]) == "1";
  const H5Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
  if (H5Pset_userblock(fcpl.get(), userBlock) < 0) return 1;
  const H5Handle file(H5Fcreate(argv[1], H5F_ACC_TRUNC, fcpl.get(), H5P_DEFAULT), H5Fclose);
  const H5Handle lcpl(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
  H5Pset_create_intermediate_group(lcpl.get(), 1);
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 0;  // full granules: the file is larger than the first request
  for (int n = 0; n < 2; ++n) {
    const std::vector<std::uint8_t> bytes = rdrgen::makeGranule(shape, n, 5).bytes();
    const hsize_t size = bytes.size(), unlimited = H5S_UNLIMITED;
    const H5Handle space(H5Screate_simple(1, &size, chunked ? &unlimited : nullptr), H5Sclose);
    const H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (chunked) H5Pset_chunk(dcpl.get(), 1, &size);
    const std::string path =
        "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_" + std::to_string(n);
    const H5Handle d(H5Dcreate2(file.get(), path.c_str(), H5T_STD_U8BE, space.get(), lcpl.get(),
                                dcpl.get(), H5P_DEFAULT),
                     H5Dclose);
    if (!d.valid() ||
        H5Dwrite(d.get(), H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) < 0) {
      return 1;
    }
  }
  return 0;
}

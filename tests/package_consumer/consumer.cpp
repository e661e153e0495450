// Reads the first granule that an HDF5 RDR file holds under /All_Data through the installed
// RDR access library, and prints its packet count and start time through the installed time
// service. Usage: granex_consumer FILE.h5 LEAP_SECOND_FILE
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "H5Query.h"
#include "H5RdrPacketReader.h"
#include "InfUtil_TimApi.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: granex_consumer FILE.h5 LEAP_SECOND_FILE\n";
    return 2;
  }
  const std::vector<h5query::DatasetGroup> groups = h5query::datasetGroups(argv[1], "/All_Data");
  if (groups.empty()) {
    std::cerr << "granex_consumer: no datasets under /All_Data in " << argv[1] << "\n";
    return 1;
  }
  const std::string& path = groups.front().firstDataset;
  try {
    H5RdrPacketReader reader(argv[1], path, true, RdrPacketReader::READ_ONLY);
    RdrPacketReader::PacketHeader header;
    IngSmdCommon_PktTrackerType tracker;
    int packets = 0;
    while (reader.getNextRawPacket(header, tracker) != nullptr) ++packets;

    InfUtil_TimApi* time = InfUtil_TimApi::getInstance();
    time->ietInit(argv[2]);
    Int8 start[32] = {0};
    if (time->iet2String(reader.getGranuleStartTime(), start, 1) != 0) {
      std::cerr << "granex_consumer: the start time has no UTC text\n";
      return 1;
    }
    std::cout << path << ": " << packets << " packets from " << start << "\n";
  } catch (const std::exception& e) {
    std::cerr << "granex_consumer: " << e.what() << "\n";
    return 1;
  } catch (const Inf_Exception& e) {
    std::cerr << "granex_consumer: " << e.getErrorString() << "\n";
    return 1;
  }
  return 0;
}

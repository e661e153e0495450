// granex run end to end on granules whose data end inside their last packet, as binary files
// and as HDF5 datasets: the packets before it are dumped whole, the stream ends with a warning
// naming the cause, and not one byte from beyond the granule reaches the packet file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "TestSupport.h"

namespace {

using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;

const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_0";

TEST(GranexBounds, GranuleEndingInsideItsLastPacket) {
  // Three packets of 20, 30 and 40 bytes, the last at the very end of the structure.
  const rdrbuild::Granule g = GranuleBuilder()
                                  .apid(5)
                                  .packet(PacketSpec().withSize(20).withFill(1))
                                  .packet(PacketSpec().withSize(30).withFill(2))
                                  .apid(6)
                                  .packet(PacketSpec().withSize(40).withFill(3))
                                  .build();
  const std::vector<std::uint8_t> full = g.bytes();
  const std::size_t last = g.storagePos() + 50;  // where the third packet starts
  ASSERT_EQ(full.size(), last + 40);
  const std::vector<std::uint8_t> firstTwo(g.storage.begin(), g.storage.begin() + 50);

  const struct {
    std::size_t size;
    std::string message;
  } cuts[] = {
      {last + 39, "Encountered truncated packet: packet of 40 bytes at position " +
                      std::to_string(last) + " runs past the end of packets buffer (" +
                      std::to_string(last + 39) + " bytes)"},
      {last + 14, "Encountered truncated packet: packet of 40 bytes at position " +
                      std::to_string(last) + " runs past the end of packets buffer (" +
                      std::to_string(last + 14) + " bytes)"},
      {last + 13, "Encountered truncated header: not enough bytes left in packets buffer"},
      {last, "Encountered packet tracker: specified packet offset is out of range"},
  };
  testsupport::TempDir dir;
  const std::string out = dir.file("packets.bin");
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.size);
    const std::vector<std::uint8_t> bytes(full.begin(), full.begin() + cut.size);
    const std::string bin = dir.write("cut.bin", bytes);
    const std::string h5 = dir.file("cut.h5");
    rdrh5::writeH5(h5, {{CRIS, bytes}});
    const struct {
      std::string input, granuleLine, sds;
    } runs[] = {{bin, "", "0"}, {h5, "Granule : " + CRIS + "\n", CRIS}};
    for (const auto& run : runs) {
      SCOPED_TRACE(run.input);
      const testsupport::RunResult r = testsupport::run(GRANEX_BIN, {"-outfile", out, run.input});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "File : " + run.input + "\n" + run.granuleLine +
                           "Number of packets in this granule: 2\n"
                           "Number of packets from this granule dumped to file: 2\n"
                           "Total number of packets: 2\n"
                           "Total number of packets dumped to file: 2\n");
      EXPECT_EQ(r.err, "Warning: SDS packet stream ended early: " + run.sds + " in " + run.input +
                           "\n   " + cut.message + "\n");
      EXPECT_EQ(testsupport::readFile(out), firstTwo);
    }
  }
}

}  // namespace

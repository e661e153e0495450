// The binary reader: loading, the bounds of its tables, and the packet cursor.
#include "BinaryRdrPacketReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RdrBuilder.h"
#include "TestSupport.h"

using rdrbuild::Granule;
using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;
using testsupport::messageOf;

namespace {

class BinaryReaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<BinaryRdrPacketReader> open(const std::vector<std::uint8_t>& bytes,
                                              bool doBackflip = true) {
    return std::make_unique<BinaryRdrPacketReader>(dir_.write("granule.bin", bytes), doBackflip);
  }
  std::unique_ptr<BinaryRdrPacketReader> open(const Granule& g) { return open(g.bytes()); }

  // Positions, relative to the start of the structure, of the packets the cursor returns.
  static std::vector<long> pulledPositions(RdrPacketReader& r) {
    std::vector<long> positions;
    RdrPacketReader::PacketHeader h;
    IngSmdCommon_PktTrackerType t;
    while (unsigned char* p = r.getNextRawPacket(h, t)) positions.push_back(p - r.getRdrData());
    return positions;
  }

  testsupport::TempDir dir_;
};

TEST_F(BinaryReaderTest, LoadsTablesInHostOrder) {
  Granule g = GranuleBuilder("J01", "ATMS", "SCIENCE")
                  .times(1000, 2000)
                  .apid(515, "CAL")
                  .packet(PacketSpec().withSize(444))
                  .missing(2)
                  .apid(528, "SCI")
                  .packet(PacketSpec().withSize(62))
                  .build();
  auto r = open(g);
  EXPECT_EQ(r->getRdrStaticHeader()->numAPIDs, 2u);
  EXPECT_EQ(r->getGranuleStartTime(), 1000);
  EXPECT_EQ(r->getGranuleEndTime(), 2000);
  Int32 count = -1;
  const IngSmdCommon_ApidDetailType* apids = r->getApidDetails(count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(apids[1].value, 528u);
  EXPECT_EQ(apids[0].pktsReserved, 3u);
  const IngSmdCommon_PktTrackerType* trackers = r->getPacketTrackers(count);
  ASSERT_EQ(count, 4);  // every reserved slot, filled or not
  EXPECT_EQ(trackers[1].offset, PKT_NOT_RECEIVED);
  EXPECT_EQ(trackers[3].offset, 444);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(r->getRdrStaticHeader()), r->getRdrData());
}

TEST_F(BinaryReaderTest, LittleEndianDataIsTakenAsStored) {
  Granule g = GranuleBuilder().apid(5).packet({}).packet({}).build();
  EXPECT_EQ(pulledPositions(*open(g.bytes(/*bigEndian=*/false), /*doBackflip=*/false)).size(), 2u);
  // Big-endian data read without reversal fails on the APID count.
  EXPECT_EQ(messageOf<std::range_error>([&] { open(g.bytes(), false); }),
            "num APIDs = 16777216, inclusive range = 0 to 83");
}

TEST_F(BinaryReaderTest, SkipsSlotsWithoutPackets) {
  Granule g = GranuleBuilder()
                  .apid(5)
                  .missing()
                  .packet(PacketSpec().withSize(40))
                  .missing()
                  .packet({})
                  .build();
  auto r = open(g);
  const long storage = static_cast<long>(g.storagePos());
  EXPECT_EQ(pulledPositions(*r), (std::vector<long>{storage, storage + 40}));
  EXPECT_EQ(pulledPositions(*r), std::vector<long>{});  // the end stays the end
  r->resetPacketStream();
  EXPECT_EQ(pulledPositions(*r).size(), 2u);
}

TEST_F(BinaryReaderTest, EmptyStreams) {
  RdrPacketReader::PacketHeader h;
  IngSmdCommon_PktTrackerType t;
  auto noApids = open(GranuleBuilder().build());
  EXPECT_EQ(noApids->getNextRawPacket(h, t), nullptr);
  auto allMissing = open(GranuleBuilder().apid(5).missing(3).apid(6).build());
  EXPECT_EQ(allMissing->getNextRawPacket(h, t), nullptr);
  Int32 count = 0;
  allMissing->getPacketTrackers(count);
  EXPECT_EQ(count, 3);
}

TEST_F(BinaryReaderTest, FillsHeaderAndTrackerForEachPacket) {
  Granule g = GranuleBuilder()
                  .apid(1290, "ENG")
                  .packet(PacketSpec().withSeq(3, 77).withSize(30).withTime(21000, 5, 6), 123456)
                  .build();
  auto r = open(g);
  RdrPacketReader::PacketHeader h;
  IngSmdCommon_PktTrackerType t;
  ASSERT_NE(r->getNextRawPacket(h, t), nullptr);
  EXPECT_EQ(h.apid, 1290u);
  EXPECT_EQ(h.seqCount, 77u);
  EXPECT_EQ(h.length, 23u);
  EXPECT_EQ(h.timeDays, 21000u);
  EXPECT_EQ(t.obsTime, 123456);
  EXPECT_EQ(t.size, 30);
}

TEST_F(BinaryReaderTest, InvalidHeaderClosesTheStreamUntilReset) {
  Granule g = GranuleBuilder()
                  .apid(5)
                  .packet({})
                  .packet({})
                  .packet(PacketSpec().withShFlag(0))
                  .packet({})
                  .build();
  auto r = open(g);
  RdrPacketReader::PacketHeader h;
  IngSmdCommon_PktTrackerType t;
  EXPECT_NE(r->getNextRawPacket(h, t), nullptr);
  EXPECT_NE(r->getNextRawPacket(h, t), nullptr);
  const std::string lines =
      "Encountered invalid header: SH flag = 0, inclusive range = 1 to 1\n"
      "Closing packet stream\n"
      "   input: " +
      dir_.file("granule.bin") + "\n";
  for (int call = 0; call < 2; ++call) {  // the cursor stays on the bad packet
    testing::internal::CaptureStderr();
    EXPECT_EQ(r->getNextRawPacket(h, t), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), lines);
    EXPECT_EQ(t.offset, 32);  // already filled for the offending packet
  }
  r->resetPacketStream();
  testing::internal::CaptureStderr();
  EXPECT_EQ(pulledPositions(*r).size(), 2u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), lines);
}

TEST_F(BinaryReaderTest, SegmentedGroupPassesWhole) {
  GranuleBuilder b("J01", "VIIRS", "SCIENCE");
  b.apid(806, "M07").packet(PacketSpec().withSeq(1, 10).withSize(180));
  // Continuation segments: no secondary header, payload bytes where a time code would be.
  for (UInt32 i = 0; i < 15; ++i) {
    b.packet(PacketSpec().withSeq(0, 11 + i).withShFlag(0).withSize(270 + i).withFill(0xFF));
  }
  b.packet(PacketSpec().withSeq(2, 26).withShFlag(0).withSize(500).withFill(0xFF));
  testing::internal::CaptureStderr();
  EXPECT_EQ(pulledPositions(*open(b.build())).size(), 17u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BinaryReaderTest, PacketPositionLimits) {
  Granule g = GranuleBuilder()
                  .apid(5)
                  .packet(PacketSpec().withSize(14))
                  .packet(PacketSpec().withSize(40))
                  .build();
  const long size = static_cast<long>(g.bytes().size());
  const long storage = static_cast<long>(g.storagePos());
  struct Case {
    long position;      // of the second packet
    const char* error;  // nullptr: returned
  } cases[] = {
      {size, "Encountered packet tracker: specified packet offset is out of range"},
      {size + 1000, "Encountered packet tracker: specified packet offset is out of range"},
      {-100, "Encountered packet tracker: specified packet offset is out of range"},
      {size - 13, "Encountered truncated header: not enough bytes left in packets buffer"},
      {size - 40, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Granule damaged = g;
    damaged.trackers[1].offset = static_cast<Int32>(c.position - storage);
    auto r = open(damaged);
    RdrPacketReader::PacketHeader h;
    IngSmdCommon_PktTrackerType t;
    ASSERT_NE(r->getNextRawPacket(h, t), nullptr);
    if (c.error == nullptr) {
      EXPECT_EQ(r->getNextRawPacket(h, t) - r->getRdrData(), c.position);
    } else {
      EXPECT_EQ(messageOf<std::range_error>([&] { r->getNextRawPacket(h, t); }), c.error);
      // The cursor stays on the tracker: the same error again.
      EXPECT_EQ(messageOf<std::range_error>([&] { r->getNextRawPacket(h, t); }), c.error);
    }
  }
}

TEST_F(BinaryReaderTest, HeaderAtTheVeryEndIsReturnedOnlyIfThePacketFits) {
  // 14 bytes left: the header fits; a packet declaring more than that must not be handed out.
  Granule g = GranuleBuilder().apid(5).packet(PacketSpec().withSize(14)).build();
  EXPECT_EQ(pulledPositions(*open(g)).size(), 1u);
  std::vector<std::uint8_t> bytes = g.bytes();
  bytes[g.storagePos() + 5] = 8;  // length 8: 15 bytes
  auto r = open(bytes);
  RdrPacketReader::PacketHeader h;
  IngSmdCommon_PktTrackerType t;
  EXPECT_EQ(messageOf<std::range_error>([&] { r->getNextRawPacket(h, t); }),
            "Encountered truncated packet: packet of 15 bytes at position 128 runs past the end "
            "of packets buffer (142 bytes)");
}

TEST_F(BinaryReaderTest, StorageOffsetCannotWrapIntoRange) {
  Granule g = GranuleBuilder().apid(5).packet({}).build();
  g.header.apStorageOffset = 0xFFFFFF00u;  // + 0x100 would wrap to 0 in 32 bits
  g.trackers[0].offset = 0x100;
  auto r = open(g);
  RdrPacketReader::PacketHeader h;
  IngSmdCommon_PktTrackerType t;
  EXPECT_EQ(messageOf<std::range_error>([&] { r->getNextRawPacket(h, t); }),
            "Encountered packet tracker: specified packet offset is out of range");
}

struct BadGranule {
  const char* why;
  std::function<void(Granule&)> damage;
  const char* message;
};

const BadGranule kBadGranules[] = {
    {"84 APIDs", [](Granule& g) { g.header.numAPIDs = 84; },
     "num APIDs = 84, inclusive range = 0 to 83"},
    {"APID list past the end", [](Granule& g) { g.header.numAPIDs = 83; },
     "APID list of 83 entries at offset 72 needs 2728 bytes, granule has 240"},
    {"trackers past the end", [](Granule& g) { g.apids[1].pktsReserved = 10; },
     "packet tracker list of 11 entries at offset 136 needs 400 bytes, granule has 240"},
    {"tracker list moved out",
     [](Granule& g) {
       g.header.pktTrackerOffset = 220;
       g.header.apStorageOffset = 230;
     },
     "packet tracker list of 3 entries at offset 220 needs 292 bytes, granule has 240"},
    {"reserved slots overflow",
     [](Granule& g) {
       g.apids[0].pktsReserved = 0x80000000u;
       g.apids[1].pktsReserved = 0x80000000u;
     },
     "packet tracker list: the APID list reserves 4294967296 slots, more than the limit of "
     "2147483647"},
};

TEST_F(BinaryReaderTest, RefusesTablesOutsideTheData) {
  const Granule good = GranuleBuilder().apid(5).packet({}).apid(6).packet({}).missing().build();
  for (const BadGranule& c : kBadGranules) {
    SCOPED_TRACE(c.why);
    Granule g = good;
    c.damage(g);
    EXPECT_EQ(messageOf<std::range_error>([&] { open(g); }), c.message);
  }
}

TEST_F(BinaryReaderTest, ShortFilesAreRangeErrors) {
  EXPECT_EQ(messageOf<std::range_error>([&] { open(std::vector<std::uint8_t>{}); }),
            "static header needs 72 bytes, granule has 0");
  EXPECT_EQ(messageOf<std::range_error>([&] { open(std::vector<std::uint8_t>(71)); }),
            "static header needs 72 bytes, granule has 71");
}

TEST_F(BinaryReaderTest, MissingFileIsAStreamFailure) {
  const std::string name = dir_.file("absent.bin");
  // The library appends its own description of the error code to the message.
  const std::string what =
      messageOf<std::ios_base::failure>([&] { BinaryRdrPacketReader r(name, true); });
  EXPECT_EQ(what.substr(0, what.find(':')), "Failed to open file " + name);
}

TEST_F(BinaryReaderTest, NeverReadsPastATruncatedGranule) {
  const std::vector<std::uint8_t> full = GranuleBuilder()
                                             .apid(5)
                                             .packet(PacketSpec().withSize(20))
                                             .missing()
                                             .apid(6)
                                             .packet(PacketSpec().withSize(30))
                                             .packet({})
                                             .build()
                                             .bytes();
  // The last packet ends the structure, so every shorter prefix is refused, by the constructor
  // or by the cursor, and always as a range error. Each packet returned is read in full, as the
  // dump reads it: under the address sanitizer an overread would end the test here.
  int loaded = 0;
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<BinaryRdrPacketReader> r;
    try {
      r = open(std::vector<std::uint8_t>(full.begin(), full.begin() + n));
    } catch (const std::range_error&) {
      continue;
    }
    ++loaded;
    std::size_t packets = 0;
    std::string endError;
    RdrPacketReader::PacketHeader h;
    IngSmdCommon_PktTrackerType t;
    try {
      while (const unsigned char* p = r->getNextRawPacket(h, t)) {
        const std::vector<std::uint8_t> packet(p, p + h.length + 7);
        EXPECT_EQ(packet.size(), static_cast<std::size_t>(t.size));
        ++packets;
      }
    } catch (const std::range_error& e) {
      endError = e.what();
    }
    EXPECT_NE(endError, "");
    EXPECT_LT(packets, 3u);
  }
  EXPECT_GT(loaded, 0);  // the prefixes that keep the tables are loaded and then cut short
}

// Found by fuzzing: tables that overlap are reversed in place one after the other, so the
// APID list came out changed by the reversal of the trackers (and packets stored over the
// tracker list would be dumped with tracker bytes reversed in them). Real granules keep their
// tables back to back.
TEST_F(BinaryReaderTest, RefusesOverlappingTables) {
  const Granule good = GranuleBuilder().apid(5).packet({}).apid(6).packet({}).missing().build();
  ASSERT_EQ(good.trackerListPos(), 136u);
  ASSERT_EQ(good.storagePos(), 208u);
  const BadGranule cases[] = {
      {"tracker list inside the APID list", [](Granule& g) { g.header.pktTrackerOffset = 128; },
       "packet tracker list at offset 128 begins inside the APID list, which ends at 136"},
      {"storage inside the tracker list", [](Granule& g) { g.header.apStorageOffset = 207; },
       "AP storage at offset 207 begins inside the packet tracker list, which ends at 208"},
      {"storage over every table", [](Granule& g) { g.header.apStorageOffset = 136; },
       "AP storage at offset 136 begins inside the packet tracker list, which ends at 208"},
  };
  for (const BadGranule& c : cases) {
    SCOPED_TRACE(c.why);
    Granule g = good;
    c.damage(g);
    EXPECT_EQ(messageOf<std::range_error>([&] { open(g); }), c.message);
    EXPECT_EQ(messageOf<std::range_error>([&] { open(g.bytes(false), false); }), c.message);
  }
}

// A file of 2^31 bytes or more does not fit the reader's size; it is refused before anything
// is allocated. A sparse file costs no disk.
TEST_F(BinaryReaderTest, RefusesFilesTooLargeForItsSize) {
  const std::string name = dir_.write("huge.bin", GranuleBuilder().build().bytes());
  ASSERT_EQ(truncate(name.c_str(), 2147483648LL), 0);
  EXPECT_EQ(messageOf<std::range_error>([&] { BinaryRdrPacketReader r(name, true); }),
            "granule size of 2147483648 bytes is outside the readable range 0 to 2147483647");
}

// A FIFO is refused at once, whether or not anything writes to it. The test holds the FIFO open
// itself, so that a reader that opened it anyway would fail here instead of waiting forever.
TEST_F(BinaryReaderTest, RefusesAFifoWithoutWaiting) {
  const std::string name = dir_.file("granule.fifo");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  const int holder = ::open(name.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  const std::string what =
      messageOf<std::ios_base::failure>([&] { BinaryRdrPacketReader r(name, true); });
  EXPECT_EQ(what.substr(0, what.find(": it is")), "Failed to read file " + name);
  EXPECT_NE(what.find(": it is a FIFO"), std::string::npos) << what;
  close(holder);
}

}  // namespace

// The construction record's codec: the real record decoded field by field, written again byte
// for byte, a record with every kind of entry through a round trip, and damaged records refused
// naming where they end.
#include "PdsRecord.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "TestSupport.h"

namespace {

using pds::makeCds;

std::vector<std::uint8_t> realRecord() {
  return testsupport::readFile(std::string(EDOS_DIR) + "/P1590011AAAAAAAAAAAAAT21099051420500.PDS");
}

TEST(PdsRecordTest, DecodesTheRealRecordAndWritesItAgain) {
  const std::vector<std::uint8_t> bytes = realRecord();
  // ASSERT here and at the list sizes below ends the test at once, so a short list is never
  // indexed past its end.
  ASSERT_EQ(bytes.size(), 432u);
  const pds::Record r = pds::decodeRecord(bytes.data(), bytes.size());
  EXPECT_EQ(r.versionMajor, 8u);
  EXPECT_EQ(r.versionMinor, 1u);
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(r.name, "P1590011AAAAAAAAAAAAAT21099051420500");
  EXPECT_FALSE(r.test);
  ASSERT_EQ(r.sessions.size(), 4u);
  EXPECT_EQ(r.sessions[0].start, makeCds(23109, 1648731, 0));
  EXPECT_EQ(r.sessions[3].stop, makeCds(23109, 11411954, 0));
  EXPECT_EQ(r.fillOctets, 0u);
  EXPECT_EQ(r.lengthDiscrepancies, 0u);
  // 2021-04-09 00:00:00.007137 to 01:59:59.005260
  EXPECT_EQ(r.firstPacket, makeCds(23109, 7, 137));
  EXPECT_EQ(r.lastPacket, makeCds(23109, 7199005, 260));
  // Compared as stored: the first receipt, 11411954 ms, is later than the last, 7754621 ms, so the
  // decoder must not reorder or refuse the pair.
  EXPECT_EQ(r.firstReceipt, makeCds(23109, 11411954, 0));
  EXPECT_EQ(r.lastReceipt, makeCds(23109, 7754621, 0));
  EXPECT_EQ(r.packets, 7200u);
  EXPECT_EQ(r.octets, 511200u);
  EXPECT_EQ(r.discontinuities, 0u);
  EXPECT_EQ(r.completion, makeCds(23109, 18862175, 0));
  ASSERT_EQ(r.apids.size(), 1u);
  const pds::ApidEntry& a = r.apids[0];
  EXPECT_EQ(a.scid, 159u);
  EXPECT_EQ(a.apid, 11u);
  EXPECT_EQ(a.firstOffset, 0u);
  ASSERT_EQ(a.vcids.size(), 1u);
  EXPECT_EQ(a.vcids[0], (pds::Vcid{159, 0}));
  EXPECT_TRUE(a.gaps.empty());
  EXPECT_TRUE(a.fills.empty());
  EXPECT_TRUE(a.lengthDiscrepancies.empty());
  EXPECT_EQ(a.firstPacket, r.firstPacket);
  EXPECT_EQ(a.lastPacket, r.lastPacket);
  EXPECT_EQ(a.firstReceipt, makeCds(23109, 4759946, 0));
  EXPECT_EQ(a.packets, 7200u);
  EXPECT_EQ(a.octets, 511200u);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].name, "P1590011AAAAAAAAAAAAAT21099051420500.PDS");
  EXPECT_TRUE(r.files[0].apids.empty());
  EXPECT_EQ(r.files[1].name, "P1590011AAAAAAAAAAAAAT21099051420501.PDS");
  ASSERT_EQ(r.files[1].apids.size(), 1u);
  EXPECT_EQ(r.files[1].apids[0], (pds::FileApid{159, 11, r.firstPacket, r.lastPacket}));

  // Equal bytes show that decoding dropped nothing. The field checks above are needed too, since a
  // mistake shared by decoder and encoder would cancel out here.
  EXPECT_EQ(pds::encodeRecord(r), bytes);
}

TEST(PdsRecordTest, EveryEntryKindSurvivesARoundTrip) {
  pds::Record r;
  r.versionMajor = 1;
  r.versionMinor = 2;
  r.name = "P1570826VIIRSSCIENCEAT23001000000000";
  r.test = true;
  r.sessions = {{makeCds(1, 2, 3), makeCds(4, 5, 6)}};
  r.packets = 70000;
  // Takes 37 bits; a count kept in 32 would come back as 0x3456789A.
  r.octets = 0x123456789AULL;
  // 86400999 ms lies past the 86399999 that ends an ordinary day, in the room that a leap second
  // takes.
  r.completion = makeCds(65535, 86400999, 999);
  pds::ApidEntry a;
  a.scid = 157;
  a.apid = 826;
  a.firstOffset = 1ULL << 40;
  a.vcids = {{157, 16}, {157, 63}};
  a.gaps = {{16383, 99, 2, makeCds(1, 1, 1), makeCds(2, 2, 2), 3, 4}};
  a.fills = {{7, 8, 9}};
  a.fillOctets = 10;
  a.lengthDiscrepancies = {5, 6};
  a.packets = 3;
  r.apids = {a, a};
  // The two entries now differ, so a repeated or swapped APID shows. A wrong list length in the
  // first would also shift where the second is read.
  r.apids[1].apid = 2047;
  r.files = {{"P1570826VIIRSSCIENCEAT23001000000000.PDS", {}},
             {"P1570826VIIRSSCIENCEAT23001000000001.PDS", {{157, 826, 1, 2}, {157, 2047, 3, 4}}}};
  const std::vector<std::uint8_t> bytes = pds::encodeRecord(r);
  EXPECT_EQ(pds::decodeRecord(bytes.data(), bytes.size()), r);
}

TEST(PdsRecordTest, RefusesWhatIsNotWhole) {
  const std::vector<std::uint8_t> bytes = realRecord();
  const struct {
    std::size_t size;
    const char* message;
  } cases[] = {
      {0, "construction record ends at byte 0, inside the software version at byte 0"},
      {100, "construction record: session count 4 at byte 50 needs more bytes"},
      {300, "construction record: file count 2 at byte 295 needs more bytes"},
      {20, "construction record ends at byte 20, inside the record name at byte 4"},
      {431, "construction record: file count 2 at byte 295 needs more bytes"},
  };
  // A count is checked against the remaining bytes before its entries are read. At 431 bytes, one
  // short of the whole, the message therefore names the file count at byte 295 and not the field
  // that was cut.
  for (const auto& c : cases) {
    try {
      pds::decodeRecord(bytes.data(), c.size);
      // Without this line, a cut record that decodes would leave its case passing.
      ADD_FAILURE() << c.size << " bytes decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  std::vector<std::uint8_t> longer = bytes;
  // One byte too many is refused as well: the record must end where the buffer does.
  longer.push_back(0);
  EXPECT_THROW(pds::decodeRecord(longer.data(), longer.size()), std::runtime_error);
  pds::Record shortName;
  // Four characters, where the names above have 36. Encoding reports a bad argument, decoding a
  // runtime error.
  shortName.name = "P159";
  EXPECT_THROW(pds::encodeRecord(shortName), std::invalid_argument);
}

// A byte that no field holds could not be written again: refused, naming its byte.
TEST(PdsRecordTest, RefusesBytesThatNoFieldHolds) {
  const struct {
    std::size_t at;
    std::uint8_t value;
    const char* message;
  } cases[] = {
      {3, 0x55, "the header at byte 3 has a spare byte 85, not 0"},
      {40, 0x02, "the test flag at byte 40 holds 2, more than its 1 bits"},
      {10, 0x00,
       "the record name at byte 4 holds a NUL at byte 10: its 36 characters are the name"},
      {198, 0x08, "the APID entry at byte 198 holds 2059, more than its 11 bits"},
      {210, 0x01, "the APID entry at byte 210 has a spare byte 1, not 0"},
      {214, 0xA7, "the VCID entry at byte 214 holds 42944, more than its 14 bits"},
      {306, 0x00,
       "the file name at byte 296 holds byte 307 after the NUL that ends it at byte 306"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = realRecord();
    bytes.at(c.at) = c.value;
    try {
      pds::decodeRecord(bytes.data(), bytes.size());
      ADD_FAILURE() << "byte " << c.at << " decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string("construction record: ") + c.message);
    }
  }
  // The real record's test flag set is a record too, written again as it was.
  std::vector<std::uint8_t> test = realRecord();
  test[40] = 1;
  EXPECT_EQ(pds::encodeRecord(pds::decodeRecord(test.data(), test.size())), test);
}

}  // namespace

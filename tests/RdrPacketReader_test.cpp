// Packet-header decoding, the two validators with their messages, and byte-order reversal.
#include "RdrPacketReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "RdrBuilder.h"
#include "TestSupport.h"
#include "generated/backflip_libOrcaCommon.h"

using testsupport::messageOf;
using Header = RdrPacketReader::PacketHeader;

namespace {

// Reaches the protected range check without a reader.
struct Checks : RdrPacketReader {
  using RdrPacketReader::rangeCheck;
};

// The well-formed header that other tests start from. 0x0805 gives version 0, type 0, secondary
// header flag 1 and APID 5; 0xC001 gives sequence flags 3 and count 1. The F of byte 8 and the FC
// of byte 12 lie above the 28-bit and 10-bit time fields, so decoding has to mask them.
Header validHeader() {
  const unsigned char bytes[14] = {0x08, 0x05, 0xC0, 0x01, 0x00, 0x10, 0x00,
                                   0x15, 0xF0, 0x00, 0x01, 0x02, 0xFC, 0x07};
  return RdrPacketReader::bytesToHeader(bytes);
}

TEST(PacketHeader, DecodesEveryFieldAndDropsTheHighTimeBits) {
  const Header h = validHeader();
  EXPECT_EQ(h.versionNumber, 0u);
  EXPECT_EQ(h.apidType, 0u);
  EXPECT_EQ(h.shFlag, 1u);
  EXPECT_EQ(h.apid, 5u);
  EXPECT_EQ(h.seqFlags, 3u);
  EXPECT_EQ(h.seqCount, 1u);
  EXPECT_EQ(h.length, 16u);
  EXPECT_EQ(h.timeDays, 21u);
  EXPECT_EQ(h.timeMillisec, 258u);  // the F of byte 8 is not part of the field
  EXPECT_EQ(h.timeMicrosec, 7u);    // nor are the top six bits of byte 12
  EXPECT_NO_THROW(RdrPacketReader::validateHeader(h));
}

// With all bits set, each value shows its field's width: 11 bits of APID give 2047, 14 of count
// 16383. Decoding does not judge: version 7 comes back although validateHeader accepts only 0.
TEST(PacketHeader, DecodesFullWidthFields) {
  const unsigned char bytes[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Header h = RdrPacketReader::bytesToHeader(bytes);
  EXPECT_EQ(h.versionNumber, 7u);
  EXPECT_EQ(h.apidType, 1u);
  EXPECT_EQ(h.apid, 2047u);
  EXPECT_EQ(h.seqFlags, 3u);
  EXPECT_EQ(h.seqCount, 16383u);
  EXPECT_EQ(h.length, 65535u);
  EXPECT_EQ(h.timeDays, 65535u);
  EXPECT_EQ(h.timeMillisec, 0x0FFFFFFFu);
  EXPECT_EQ(h.timeMicrosec, 1023u);
}

// Compares field by field. A field added to the header must be added here too, or the round trip
// would not notice its loss.
bool sameHeader(const Header& a, const Header& b) {
  return a.versionNumber == b.versionNumber && a.apidType == b.apidType && a.shFlag == b.shFlag &&
         a.apid == b.apid && a.seqFlags == b.seqFlags && a.seqCount == b.seqCount &&
         a.length == b.length && a.timeDays == b.timeDays && a.timeMillisec == b.timeMillisec &&
         a.timeMicrosec == b.timeMicrosec;
}

// Every value of every field, each with the other fields at values that fill their bits, is
// written and read back unchanged; what encode writes for the Part's example is its bytes.
// The millisecond segment's 2^28 values are walked with a stride that still meets every
// bit pattern of each byte, plus every power of two and its neighbours.
TEST(PacketHeaderCodec, EveryFieldValueRoundTrips) {
  struct Field {
    const char* name;
    // A pointer to member lets one loop set and read each field through h.*f.member.
    UInt32 Header::*member;
    UInt32 limit;  // largest value
  };
  const Field fields[] = {
      {"versionNumber", &Header::versionNumber, 7},
      {"apidType", &Header::apidType, 1},
      {"shFlag", &Header::shFlag, 1},
      {"apid", &Header::apid, 2047},
      {"seqFlags", &Header::seqFlags, 3},
      {"seqCount", &Header::seqCount, 16383},
      {"length", &Header::length, 65535},
      {"timeDays", &Header::timeDays, 65535},
      {"timeMillisec", &Header::timeMillisec, 0x0FFFFFFF},
      {"timeMicrosec", &Header::timeMicrosec, 1023},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    std::vector<UInt32> values;
    if (f.limit <= 65535) {
      for (UInt32 v = 0; v <= f.limit; ++v) values.push_back(v);
    } else {
      // 251 is odd, so the low byte takes all 256 values within 256 steps. The walk gives 1069464
      // values and ends at 268435213, short of the limit, which is therefore added on its own
      // below.
      for (UInt32 v = 0; v <= f.limit; v += 251) values.push_back(v);
      // Adds 0 and 1, 1 and 2, 3 and 4, and so on up to 2^27. The next shift makes 2^28, one above
      // the limit, and ends the loop.
      for (UInt32 bit = 1; bit <= f.limit; bit <<= 1) values.insert(values.end(), {bit - 1, bit});
      values.push_back(f.limit);
    }
    // Two backgrounds: with the neighbours full, a write that clears a foreign bit shows; with
    // them at zero, a write that sets one shows.
    for (const Header& others : {Header{7, 1, 1, 2047, 3, 16383, 65535, 65535, 0x0FFFFFFF, 1023},
                                 Header{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
      for (UInt32 v : values) {
        Header h = others;
        h.*f.member = v;
        // Not initialised, so encode has to write all 14 bytes for the comparison to hold.
        unsigned char bytes[ccsds::TIMED_HEADER_BYTES];
        ccsds::encode(h, bytes);
        const Header back = ccsds::decode(bytes);
        ASSERT_TRUE(sameHeader(back, h)) << v;
        ASSERT_EQ(back.*f.member, v);
        const Header primary = ccsds::decodePrimary(bytes);
        ASSERT_EQ(primary.apid, h.apid);
        ASSERT_EQ(primary.length, h.length);
        // decodePrimary leaves the time at 0 even when the buffer holds 0x0FFFFFFF milliseconds.
        ASSERT_EQ(primary.timeMillisec, 0u);
      }
    }
  }
  unsigned char bytes[ccsds::TIMED_HEADER_BYTES];
  // These time values carry bits above their fields. encode writes them as given, F0 00 01 02 and
  // FC 07, and decode then masks them to 258 and 7, so the result equals validHeader().
  ccsds::encode(Header{0, 0, 1, 5, 3, 1, 16, 21, 0xF0000102, 0xFC07}, bytes);
  const unsigned char expected[14] = {0x08, 0x05, 0xC0, 0x01, 0x00, 0x10, 0x00,
                                      0x15, 0xF0, 0x00, 0x01, 0x02, 0xFC, 0x07};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
  EXPECT_TRUE(sameHeader(ccsds::decode(bytes), validHeader()));
  // A time code read on its own keeps the bits that a header's fields drop.
  const ccsds::TimeCode whole = ccsds::decodeTimeCode(bytes + ccsds::PRIMARY_HEADER_BYTES);
  EXPECT_EQ(whole.days, 21u);
  EXPECT_EQ(whole.millis, 0xF0000102u);
  EXPECT_EQ(whole.micros, 0xFC07u);
  // Values wider than their fields are cut to the fields' widths, never spill into the next.
  ccsds::encodePrimary(Header{8, 2, 2, 2048 + 5, 4 + 3, 16384 + 1, 65536 + 16, 0, 0, 0}, bytes);
  // 2048 + 5 keeps APID 5, 4 + 3 keeps flags 3, 16384 + 1 keeps count 1, 65536 + 16 keeps length
  // 16, and the 8, 2 and 2 in front keep 0.
  EXPECT_EQ(std::memcmp(bytes, "\x00\x05\xC0\x01\x00\x10", 6), 0);
}

// A record changed from a valid one, and the message its validator gives (nullptr: passes).
template <class Record>
struct ValidationCase {
  const char* why;
  std::function<void(Record&)> change;
  const char* message;
};

// Taking the table as a reference to an array lets the compiler count its rows, so a new case runs
// without a number to update.
template <class Record, std::size_t N>
void expectValidation(const ValidationCase<Record> (&cases)[N], const Record& valid,
                      void (*validate)(const Record&)) {
  for (const ValidationCase<Record>& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh copy for each case, so one row's change does not reach the next.
    Record r = valid;
    c.change(r);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(validate(r));
    } else {
      // The whole message must match, so where two fields are wrong the row also fixes which check
      // comes first.
      EXPECT_EQ(messageOf<std::range_error>([&] { validate(r); }), c.message);
    }
  }
}

using HeaderCase = ValidationCase<Header>;

// Most limits are tested on both sides: 86399999 is the last millisecond of a 24-hour day and
// passes, 86400000 is refused. The base header has sequence flags 3, and rows that need a segment
// change them.
const HeaderCase kHeaderCases[] = {
    {"no secondary header", [](Header& h) { h.shFlag = 0; },
     "SH flag = 0, inclusive range = 1 to 1"},
    {"version before SH flag",
     [](Header& h) {
       // Both fields are wrong, and the message names the version because it is checked before the
       // flag.
       h.versionNumber = 1;
       h.shFlag = 0;
     },
     "version number = 1, inclusive range = 0 to 0"},
    {"command packet", [](Header& h) { h.apidType = 1; },
     "APID type = 1, inclusive range = 0 to 0"},
    {"largest length", [](Header& h) { h.length = 65507; }, nullptr},
    {"length too large", [](Header& h) { h.length = 65508; },
     "length = 65508, inclusive range = 0 to 65507"},
    {"last millisecond", [](Header& h) { h.timeMillisec = 86399999; }, nullptr},
    {"day has ended", [](Header& h) { h.timeMillisec = 86400000; },
     "timestamp (milliseconds) = 86400000, inclusive range = 0 to 86399999"},
    {"last microsecond", [](Header& h) { h.timeMicrosec = 999; }, nullptr},
    {"millisecond has ended", [](Header& h) { h.timeMicrosec = 1000; },
     "timestamp (microseconds) = 1000, inclusive range = 0 to 999"},
    {"first segment needs its time code",
     [](Header& h) {
       // Sequence flags 1 still require a secondary header; the rows below show that 0 and 2 do
       // not.
       h.seqFlags = 1;
       h.shFlag = 0;
     },
     "SH flag = 0, inclusive range = 1 to 1"},
    // Continuation segments carry payload where the time code would be.
    {"middle segment",
     [](Header& h) {
       // With flags 3, a time of 268435455 ms and 1023 microseconds would be out of range; here it
       // is not checked.
       h.seqFlags = 0;
       h.shFlag = 0;
       h.timeMillisec = 0x0FFFFFFF;
       h.timeMicrosec = 1023;
     },
     nullptr},
    {"last segment",
     [](Header& h) {
       h.seqFlags = 2;
       h.shFlag = 0;
       h.timeMicrosec = 1000;
     },
     nullptr},
    {"middle segment keeps the other checks",
     [](Header& h) {
       h.seqFlags = 0;
       h.shFlag = 0;
       h.length = 65508;
     },
     "length = 65508, inclusive range = 0 to 65507"},
    {"middle segment keeps the version check",
     [](Header& h) {
       h.seqFlags = 0;
       h.versionNumber = 2;
     },
     "version number = 2, inclusive range = 0 to 0"},
};

TEST(PacketHeader, ValidatesFieldsInOrder) {
  expectValidation(kHeaderCases, validHeader(), &RdrPacketReader::validateHeader);
}

// The value is compared as unsigned but printed as signed, while the limits print unsigned:
// 2147483648 is above 10 and appears as -2147483648. A signed comparison would take 4294967295 for
// -1 and refuse it.
TEST(RangeCheck, ComparesUnsignedAndShowsTheValueSigned) {
  EXPECT_NO_THROW(Checks::rangeCheck(4294967295u, 0, 4294967295u, "any"));
  EXPECT_EQ(messageOf<std::range_error>([] { Checks::rangeCheck(2147483648u, 0, 10, "big"); }),
            "big = -2147483648, inclusive range = 0 to 10");
  EXPECT_EQ(messageOf<std::range_error>([] { Checks::rangeCheck(3, 4, 4294967295u, "low"); }),
            "low = 3, inclusive range = 4 to 4294967295");
}

// Two APIDs, one with a packet and one without. The list starts at 72 and the trackers at 136, so
// an entry takes 32 bytes; the expected offsets below rest on this layout.
IngSmdCommon_RdrStaticHeaderType validStaticHeader() {
  return rdrbuild::GranuleBuilder().apid(5).packet({}).apid(7).missing().build().header;
}

using StaticCase = ValidationCase<IngSmdCommon_RdrStaticHeaderType>;

// Each offset is bounded below by the one before it: the list at exactly 72, the trackers from 72
// up, the storage from the tracker offset up. A count of 5 still in the other byte order reads as
// 5 << 24 = 83886080 and fails the limit of 83.
const StaticCase kStaticCases[] = {
    {"83 APIDs", [](auto& h) { h.numAPIDs = 83; }, nullptr},
    {"84 APIDs", [](auto& h) { h.numAPIDs = 84; }, "num APIDs = 84, inclusive range = 0 to 83"},
    {"shown signed", [](auto& h) { h.numAPIDs = 4294967295u; },
     "num APIDs = -1, inclusive range = 0 to 83"},
    {"stored big-endian, read as is", [](auto& h) { h.numAPIDs = 5u << 24; },
     "num APIDs = 83886080, inclusive range = 0 to 83"},
    {"APID list at 73", [](auto& h) { h.apidListOffset = 73; },
     "APID list offset = 73, inclusive range = 72 to 72"},
    {"empty APID list", [](auto& h) { h.pktTrackerOffset = 72; }, nullptr},
    {"trackers before the list", [](auto& h) { h.pktTrackerOffset = 64; },
     "packet tracker offset = 64, inclusive range = 72 to 4294967295"},
    {"storage right after trackers", [](auto& h) { h.apStorageOffset = h.pktTrackerOffset; },
     nullptr},
    {"storage before trackers", [](auto& h) { h.apStorageOffset = h.pktTrackerOffset - 1; },
     "AP storage offset = 135, inclusive range = 136 to 4294967295"},
};

TEST(StaticHeader, ValidatesFieldsInOrder) {
  expectValidation(kStaticCases, validStaticHeader(), &RdrPacketReader::validateRdrStaticHeader);
}

TEST(Backflip, ReversesNumbersAndLeavesText) {
  // A stored big-endian tracker offset of FF FF FF FF stays -1.
  IngSmdCommon_PktTrackerType t;
  std::memset(&t, 0xFF, sizeof t);
  backflip(t);
  EXPECT_EQ(t.offset, PKT_NOT_RECEIVED);

  rdrbuild::Granule g = rdrbuild::GranuleBuilder("J01", "VIIRS", "SCIENCE")
                            .times(0x0102030405060708, 42)
                            .apid(800, "M04")
                            .packet({}, 0x1122334455667788)
                            .build();
  // backflip works in place, so a copy is reversed and the granule stays for the comparison.
  IngSmdCommon_RdrStaticHeaderType h = g.header;
  backflip(h);
  EXPECT_EQ(h.numAPIDs, 1u << 24);
  EXPECT_EQ(h.startBoundary, 0x0807060504030201);
  EXPECT_STREQ(h.sensor, "VIIRS");
  // Reversing twice must restore the bytes; the memcmp also covers fields that have no check of
  // their own.
  backflip(h);
  EXPECT_EQ(std::memcmp(&h, &g.header, sizeof h), 0);

  IngSmdCommon_ApidDetailType a = g.apids[0];
  backflip(a);
  // In 32 bits, 800u << 24 keeps only 0x20000000; with 3u << 16 that makes 0x20030000, the reverse
  // of 0x00000320.
  EXPECT_EQ(a.value, 800u << 24 | 3u << 16);  // 800 = 0x0320
  EXPECT_STREQ(a.name, "M04");
  backflip(a);
  EXPECT_EQ(std::memcmp(&a, &g.apids[0], sizeof a), 0);

  IngSmdCommon_PktTrackerType tr = g.trackers[0];
  backflip(tr);
  // 0x88 becomes the top byte and sets the sign bit, so the literal is cast to the signed type.
  EXPECT_EQ(tr.obsTime, static_cast<Int64>(0x8877665544332211));
  backflip(tr);
  EXPECT_EQ(std::memcmp(&tr, &g.trackers[0], sizeof tr), 0);
}

}  // namespace

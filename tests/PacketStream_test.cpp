// The packet streams of mkrdr --packets in pieces: splitting a stream into packets and timing
// them, the time grid, planning and gathering granules, the checks a stream must pass, and the
// layout of a granule whose packets are too short for the readers' 14 header bytes.
#include "PacketStream.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BinaryRdrPacketReader.h"
#include "InfUtil_TimApi.h"
#include "RdrBuilder.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::messageOf;

// The values are the CCSDS sequence flags as they stand in the header, so they go into the packets
// unchanged.
enum : UInt32 { MIDDLE = 0, FIRST = 1, LAST = 2, ALONE = 3 };
const UInt32 DAY = 21549;                       // 2016-12-31, which ends with 23:59:60
// 21549 days of 86400 s, plus the 36 leap seconds in force that day, in microseconds.
const Int64 DAY_START = 1861833636000000;       // its midnight in IET
// One second more than an ordinary day, since the leap second counts; the total of leap seconds is
// now 37.
const Int64 NEXT_DAY_START = 1861920037000000;  // 86 401 s later
// The flag has one bit, so 9 cannot be mistaken for a value that a test sets on purpose.
const UInt32 AUTO = 9;                          // the secondary-header flag the flags imply

// One packet of a stream, and where it must end up.
struct Sent {
  UInt32 apid;
  UInt32 flags;
  UInt32 millis;  // the time code, for FIRST and ALONE packets: DAY, this millisecond
  // This and the time below are what the test expects. They do not reach the packet's bytes, and
  // the tests of refusals leave them at 0.
  int granule;    // -1: left out
  Int64 iet;      // the time it must be given
  std::size_t size = 20;
  UInt32 shFlag = AUTO;
  UInt32 day = DAY;
  UInt32 micros = 0;
  UInt32 type = 0;
};

// The fill depends on the sequence count and the APID, so two packets that change places show up
// as different bytes.
Bytes bytesOf(const Sent& s, UInt32 seqCount) {
  // First segments and standalone packets get a secondary header unless the test says otherwise,
  // which makes it possible to build a standalone packet without a time.
  const bool timed = s.flags == FIRST || s.flags == ALONE;
  return rdrbuild::makePacket(rdrbuild::PacketSpec()
                                  .withApid(static_cast<int>(s.apid))
                                  .withSeq(s.flags, seqCount)
                                  .withShFlag(s.shFlag == AUTO ? (timed ? 1 : 0) : s.shFlag)
                                  .withSize(s.size)
                                  .withTime(s.day, s.millis, s.micros)
                                  .withFill(static_cast<std::uint8_t>(seqCount * 7 + s.apid)));
}

Bytes streamOf(const std::vector<Sent>& sent, std::vector<Bytes>* packets = nullptr) {
  Bytes stream;
  // Each APID has its own sequence count from 0, however the packets of several APIDs are
  // interleaved.
  std::map<UInt32, UInt32> count;
  for (const Sent& s : sent) {
    Bytes p = bytesOf(s, count[s.apid]++);
    // Bit 0x10 of the first byte is the packet type, which marks a telecommand when set.
    if (s.type != 0) p[0] |= 0x10;
    stream.insert(stream.end(), p.begin(), p.end());
    // The single packets are kept beside the stream so that a test can compare them one by one, or
    // add up their sizes to find offsets.
    if (packets != nullptr) packets->push_back(p);
  }
  return stream;
}

Bytes join(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// 10 s cells from the midnight of DAY.
rdrpackets::Grid grid() {
  rdrpackets::Grid g;
  g.base = DAY_START;
  g.length = 10000000;
  return g;
}

// Counts elapsed seconds from midnight, so the leap second is at(86400) and the next day starts at
// at(86401).
Int64 at(Int64 seconds, Int64 micros = 0) { return DAY_START + seconds * 1000000 + micros; }

class MkrdrStreamTest : public ::testing::Test {
 protected:
  // The leap second table is loaded once for all tests of the suite; time codes on DAY past
  // 86399999 ms need it.
  static void SetUpTestSuite() { InfUtil_TimApi::getInstance()->ietInit(GRANEX_LEAP_FILE); }

  InfUtil_TimApi& time() { return *InfUtil_TimApi::getInstance(); }

  rdrpackets::GranuleSettings settings(const rdrpackets::Grid& g) {
    rdrpackets::GranuleSettings s;
    s.satellite = "J01";
    s.product = rdrprod::productNamed("TEST-STREAM-RDR");
    s.grid = g;
    return s;
  }

  // The granules of a stream, planned and gathered.
  std::vector<rdrbuild::Granule> granulesOf(const Bytes& stream, rdrpackets::StreamPlan& plan,
                                            const rdrpackets::Rules& rules = {}) {
    // The source is given the stream's pointer and size, and both passes read through it: one to
    // plan, then one per granule to gather.
    rdrpackets::MemorySource source(stream.data(), stream.size());
    plan = rdrpackets::planStream(source, time(), grid(), rules);
    std::vector<rdrbuild::Granule> granules;
    for (std::size_t k = 0; k < plan.granules.size(); ++k) {
      // Gathering gets the same grid and rules as planning. With others it could judge a packet
      // differently from the plan it follows.
      granules.push_back(
          rdrpackets::gatherGranule(source, plan, k, time(), settings(grid()), rules));
    }
    return granules;
  }

  // The message may come from planning or from gathering, since both run inside the call that is
  // watched.
  std::string refusal(const Bytes& stream, const rdrpackets::Rules& rules = {}) {
    return messageOf<std::runtime_error>([&] {
      rdrpackets::StreamPlan plan;
      granulesOf(stream, plan, rules);
    });
  }

  // The packets the binary reader pulls from a granule, in tracker order.
  std::vector<Bytes> readBack(const rdrbuild::Granule& g) {
    // Each call overwrites the same file, so granules are read back one at a time.
    BinaryRdrPacketReader reader(dir_.write("granule.bin", g.bytes()), true);
    std::vector<Bytes> packets;
    RdrPacketReader::PacketHeader h;
    IngSmdCommon_PktTrackerType t;
    while (unsigned char* p = reader.getNextRawPacket(h, t)) {
      // The header's length is the packet size less 7, so the whole packet is length + 7 bytes.
      // They are copied at once, before the reader is asked for the next packet.
      packets.emplace_back(p, p + h.length + 7);
    }
    return packets;
  }

  testsupport::TempDir dir_;
};

// Each granule holds the packets of its cell and nothing else: the storage in stream order,
// the trackers APID by APID, each packet with the time it must have. With the binary reader's
// rules, the binary reader reads every packet back.
TEST_F(MkrdrStreamTest, PacketsAreTimedAndFiledInTheirCells) {
  // APID 2047, all eleven bits set, is the one CCSDS reserves for idle packets.
  const UInt32 A = 515, B = 528, IDLE = 2047;
  // The cells hold 10 elapsed seconds, not 10 seconds of the clock. The one that begins with
  // 23:59:60 ends 9 s into the next day: millisecond 8999 of that day is 86409.999 s after the
  // base and still inside, and millisecond 9000 opens the next cell.
  const Int64 LEAP = DAY_START + 86400500000;  // 23:59:60.5
  const struct {
    const char* what;
    std::vector<Sent> sent;
    std::size_t granules;
    std::size_t idle;
    // Off for streams that the binary reader's rules refuse: standalone packets without a
    // secondary header, times inside the leap second, and packets of 65542 bytes, whose length
    // field of 65535 is past that reader's limit of 65507.
    bool binary;
  } cases[] = {
      {"standalone packets out of time order",
       {{A, ALONE, 25000, 1, at(25)},
        {B, ALONE, 3000, 0, at(3)},
        {A, ALONE, 5000, 0, at(5)},
        {B, ALONE, 27999, 1, at(27, 999000)},
        {B, ALONE, 30000, 2, at(30)}},
       3,
       0,
       true},
      {"segments take the time of their first, wherever it falls",
       {{A, FIRST, 9999, 0, at(9, 999000)},
        {A, MIDDLE, 0, 0, at(9, 999000)},
        {B, ALONE, 12000, 1, at(12)},
        {A, MIDDLE, 0, 0, at(9, 999000)},
        {A, LAST, 0, 0, at(9, 999000)},
        {B, FIRST, 1000, 0, at(1)},
        {B, LAST, 0, 0, at(1)}},
       2,
       0,
       true},
      {"segments before the first time of their APID take it, in stream order",
       {{A, MIDDLE, 0, 0, at(12)},
        {A, LAST, 0, 0, at(12)},
        {B, ALONE, 15000, 0, at(15)},
        {A, MIDDLE, 0, 0, at(12)},
        {A, FIRST, 12000, 0, at(12)},
        {A, LAST, 0, 0, at(12)},
        {A, FIRST, 21000, 1, at(21)}},
       2,
       0,
       true},
      {"packets without secondary header take the latest time of their APID",
       {{A, ALONE, 4000, 0, at(4)},
        {A, ALONE, 0, 0, at(4), 30, 0},
        {B, ALONE, 14000, 1, at(14)},
        {A, ALONE, 0, 0, at(4), 7, 0},
        {A, ALONE, 15000, 1, at(15)},
        {A, ALONE, 0, 1, at(15), 7, 0}},
       2,
       0,
       false},
      {"idle packets are left out and counted",
       {{IDLE, ALONE, 0, -1, 0, 7, 0},
        {A, ALONE, 1000, 0, at(1)},
        {IDLE, ALONE, 0, -1, 0, 100, 0},
        {IDLE, MIDDLE, 0, -1, 0, 13, 0},
        {A, ALONE, 2000, 0, at(2)},
        {B, ALONE, 11000, 1, at(11)},
        {IDLE, ALONE, 0, -1, 0, 20, 1}},
       2,
       4,
       true},
      {"the shortest packets, and the longest across the reader's blocks",
       {{A, FIRST, 1000, 0, at(1), 65542}, {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 7},       {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 65542},   {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 65542},   {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 65542},   {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 65542},   {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 65542},   {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 65542},   {A, MIDDLE, 0, 0, at(1), 65542},
        {A, MIDDLE, 0, 0, at(1), 65500},   {B, ALONE, 2000, 0, at(2), 65542},
        {A, LAST, 0, 0, at(1), 7},         {B, MIDDLE, 0, 0, at(2), 7},
        {B, LAST, 0, 0, at(2), 8}},
       1,
       0,
       false},
      {"the leap second and the day after it",
       {{A, ALONE, 86399999, 0, at(86399, 999000)},
        {B, ALONE, 86400500, 1, LEAP},
        {A, FIRST, 86400999, 1, LEAP + 499999, 20, AUTO, DAY, 999},
        {A, LAST, 0, 1, LEAP + 499999},
        {B, ALONE, 8999, 1, NEXT_DAY_START + 8999000, 20, AUTO, DAY + 1},
        {B, ALONE, 9000, 2, NEXT_DAY_START + 9000000, 20, AUTO, DAY + 1}},
       3,
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> packets;
    const Bytes stream = streamOf(c.sent, &packets);
    rdrpackets::StreamPlan plan;
    rdrpackets::Rules rules;
    rules.binaryReader = c.binary;
    const std::vector<rdrbuild::Granule> granules = granulesOf(stream, plan, rules);
    EXPECT_EQ(plan.idle, c.idle);
    // The bytes of idle packets count here too, although they go into no granule.
    EXPECT_EQ(plan.bytes, stream.size());
    ASSERT_EQ(granules.size(), c.granules);

    // The cells in time order, numbered as the granules are.
    std::map<int, Int64> cellOf;
    // The expected cell comes from the expected time, not from the plan. In the first case the
    // times fall into cells 0, 2 and 3: the empty cell 1 gets no granule, so granule 1 is cell 2.
    for (const Sent& s : c.sent) {
      if (s.granule >= 0) cellOf[s.granule] = grid().cellOf(s.iet);
    }
    for (std::size_t k = 0; k < granules.size(); ++k) {
      SCOPED_TRACE("granule " + std::to_string(k));
      const rdrbuild::Granule& g = granules[k];
      EXPECT_EQ(g.header.startBoundary, grid().startOf(cellOf.at(static_cast<int>(k))));
      EXPECT_EQ(g.header.endBoundary, g.header.startBoundary + grid().length);
      Bytes storage;
      std::map<UInt32, std::vector<std::size_t>> ofApid;
      for (std::size_t i = 0; i < c.sent.size(); ++i) {
        // Idle packets have granule -1, which equals no granule number, so they drop out here.
        if (c.sent[i].granule != static_cast<int>(k)) continue;
        storage.insert(storage.end(), packets[i].begin(), packets[i].end());
        ofApid[c.sent[i].apid].push_back(i);
      }
      // nextPktPos is the number of bytes the packets take. The storage may go on after it with
      // padding, so the comparison below stops there.
      EXPECT_EQ(g.header.nextPktPos, storage.size());
      EXPECT_TRUE(Bytes(g.storage.begin(), g.storage.begin() + g.header.nextPktPos) == storage);
      ASSERT_EQ(g.apids.size(), ofApid.size());
      // The map yields the APIDs in ascending order, which is therefore the order required of the
      // granule's list. The slot is not reset between APIDs, because their trackers follow one
      // another in a single array.
      std::size_t a = 0, slot = 0;
      std::vector<Bytes> inTrackerOrder;
      for (const auto& apid : ofApid) {
        EXPECT_EQ(g.apids[a].value, apid.first);
        // The index moves on in this line, so the check of the APID's value has to stay before it.
        EXPECT_EQ(g.apids[a++].pktsReceived, apid.second.size());
        for (std::size_t i : apid.second) {
          const IngSmdCommon_PktTrackerType& t = g.trackers[slot++];
          // The tracker carries the time a packet was given, which for a segment is that of its
          // first packet and not anything read from its own bytes.
          EXPECT_EQ(t.obsTime, c.sent[i].iet) << "packet " << i;
          EXPECT_EQ(t.size, static_cast<Int32>(packets[i].size())) << "packet " << i;
          inTrackerOrder.push_back(packets[i]);
        }
      }
      if (c.binary) {
        // The reader goes by the trackers, so its packets come APID by APID, not in the order of
        // the storage.
        EXPECT_TRUE(readBack(g) == inTrackerOrder);
      }
    }
  }
}

TEST_F(MkrdrStreamTest, StreamsThatCannotBeFiledAreRefused) {
  const UInt32 A = 11, B = 8;
  // This packet is 20 bytes long and stands first in the joined streams, so the messages name byte
  // offset 20 for the faulty packet after it.
  const Bytes a = streamOf({{A, ALONE, 1000, 0, 0}});
  // A 30-byte packet of which the cases keep 5 bytes, too few for the primary header, or 15,
  // enough to read the length but not to hold the packet.
  const Bytes cut = streamOf({{B, ALONE, 2000, 0, 0, 30}});
  Bytes version1 = streamOf({{B, ALONE, 2000, 0, 0}});
  // The top three bits of the first byte are the version, and 0x20 is the lowest of them, so this
  // makes it version 1.
  version1[0] |= 0x20;
  std::vector<Sent> apids84;
  // All 84 share one time and so one cell, one APID more than a granule can list.
  for (UInt32 apid = 1; apid <= 84; ++apid) apids84.push_back({apid, ALONE, 3000, 0, 0});
  // Ends the message of each refusal that is due to the binary reader's rules alone.
  const std::string BINARY = "; an HDF5 file can hold it: leave out --binary";
  const struct {
    const char* what;
    Bytes stream;
    // The milliseconds show the difference: the general rules accept values up to 86400999 on this
    // day because of its leap second, while the binary reader stops at 86399999.
    bool binary;
    std::string message;
  } cases[] = {
      {"cut short in its primary header", join({a, Bytes(cut.begin(), cut.begin() + 5)}), false,
       "packet at byte offset 20 is cut short: 5 bytes of its 6-byte primary header are in the "
       "file"},
      {"cut short after it", join({a, Bytes(cut.begin(), cut.begin() + 15)}), false,
       "packet at byte offset 20 is cut short: 30 bytes long, 15 in the file"},
      {"of another CCSDS version", join({a, version1}), false,
       "packet at byte offset 20: CCSDS version 1, not 0: not a packet stream, or one that lost "
       "its step"},
      {"too short for its time code",
       streamOf({{A, ALONE, 1000, 0, 0}, {A, FIRST, 1000, 0, 0, 13}}), false,
       "packet at byte offset 20 is too short for its time code: 13 bytes"},
      {"milliseconds past a leap second", streamOf({{A, ALONE, 86401000, 0, 0}}), false,
       "packet at byte offset 0: time code out of range (day 21549, millisecond 86401000, "
       "microsecond 0)"},
      {"milliseconds in bits a header's field drops",
       streamOf({{A, ALONE, 0x10000000 + 1000, 0, 0}}), false,
       "packet at byte offset 0: time code out of range (day 21549, millisecond 268436456, "
       "microsecond 0)"},
      {"microseconds out of range", streamOf({{A, ALONE, 1000, 0, 0, 20, AUTO, DAY, 1000}}), false,
       "packet at byte offset 0: time code out of range (day 21549, millisecond 1000, microsecond "
       "1000)"},
      {"an APID none of whose packets carries a time",
       streamOf({{A, ALONE, 1000, 0, 0}, {B, MIDDLE, 0, 0, 0}, {B, ALONE, 0, 0, 0, 20, 0}}), false,
       "no packet of APID 8 carries a time code (the first is the packet at byte offset 20)"},
      {"84 APIDs in one granule", streamOf(apids84), false,
       "the granule from IET " + std::to_string(DAY_START) +
           " on holds packets of 84 APIDs; a static header lists at most 83"},
      {"for the binary reader, a time inside the leap second",
       streamOf({{A, ALONE, 86400500, 0, 0}}), true,
       "packet at byte offset 0: the binary reader would refuse its header (timestamp "
       "(milliseconds) = 86400500, inclusive range = 0 to 86399999)" +
           BINARY},
      {"for the binary reader, a standalone packet without secondary header",
       streamOf({{A, ALONE, 1000, 0, 0}, {A, ALONE, 0, 0, 0, 7, 0}}), true,
       "packet at byte offset 20: the binary reader would refuse its header (SH flag = 0, "
       "inclusive range = 1 to 1)" +
           BINARY},
      {"for the binary reader, a telecommand",
       streamOf({{A, ALONE, 1000, 0, 0}, {A, MIDDLE, 0, 0, 0, 20, AUTO, DAY, 0, 1}}), true,
       "packet at byte offset 20: the binary reader would refuse its header (APID type = 1, "
       "inclusive range = 0 to 0)" +
           BINARY},
      {"for the binary reader, a length past the largest packet",
       streamOf({{A, ALONE, 1000, 0, 0}, {A, LAST, 0, 0, 0, 65515}}), true,
       "packet at byte offset 20: the binary reader would refuse its header (length = 65508, "
       "inclusive range = 0 to 65507)" +
           BINARY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rdrpackets::Rules rules;
    rules.binaryReader = c.binary;
    // The whole message is compared, so the byte offset, the numbers and the wording are all fixed
    // by this test.
    EXPECT_EQ(refusal(c.stream, rules), c.message);
    // What the binary reader refuses, an HDF5 file holds.
    if (c.binary) {
      // Planning and gathering run again with the default rules, under which the same stream must
      // go through.
      rdrpackets::StreamPlan plan;
      EXPECT_NO_THROW(granulesOf(c.stream, plan));
    }
  }
}

// Gathering reads the stream again, and does not trust it to hold what it held.
TEST_F(MkrdrStreamTest, AStreamThatChangedAfterPlanningIsRefused) {
  const UInt32 A = 515;
  // Two packets of 20 bytes in the first cell, so the plan has one granule of 40 bytes.
  const Bytes planned = streamOf({{A, ALONE, 1000, 0, 0}, {A, ALONE, 2000, 0, 0}});
  // Each stream differs from the planned one after its first 20 bytes: the second packet moves to
  // 12 s, which is the next cell, or becomes idle, or loses its last 10 bytes. Each change is
  // caught by a different check.
  const struct {
    const char* what;
    Bytes now;
    std::string message;
  } cases[] = {
      {"a packet moved to another cell",
       streamOf({{A, ALONE, 1000, 0, 0}, {A, ALONE, 12000, 0, 0}}),
       "changed while it was read: the packet at byte offset 20 no longer belongs to the granule "
       "from IET " +
           std::to_string(DAY_START) + " on"},
      {"a packet turned idle", streamOf({{A, ALONE, 1000, 0, 0}, {2047, ALONE, 2000, 0, 0}}),
       "changed while it was read: the granule from IET " + std::to_string(DAY_START) +
           " on now holds 20 bytes of packets (1), not 40 (2)"},
      {"cut short", Bytes(planned.begin(), planned.begin() + 30),
       "packet at byte offset 20 is cut short: 20 bytes long, 10 in the file"},
  };
  rdrpackets::MemorySource before(planned.data(), planned.size());
  // The plan is made once and used for every case, as gathering takes it along with whatever the
  // source holds by then.
  const rdrpackets::StreamPlan plan = rdrpackets::planStream(before, time(), grid(), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rdrpackets::MemorySource after(c.now.data(), c.now.size());
    // Granule 0 is the only one planned, so each change has to show up while gathering it.
    EXPECT_EQ(messageOf<std::runtime_error>(
                  [&] { rdrpackets::gatherGranule(after, plan, 0, time(), settings(grid()), {}); }),
              c.message);
  }
}

// The cursor reads a range of the stream, in blocks, and refills across packets that straddle
// them.
TEST_F(MkrdrStreamTest, TheCursorReadsRangesOfTheStream) {
  std::vector<Sent> sent;
  // Packets of 7 bytes among packets of 65000 put the packet boundaries at uneven places: 14 short
  // and 26 long ones, about 1.7 million bytes. Segments without times will do, since the cursor
  // splits the stream and does not time it.
  for (int i = 0; i < 40; ++i) sent.push_back({1, MIDDLE, 0, 0, 0, i % 3 == 0 ? 7u : 65000u});
  std::vector<Bytes> packets;
  const Bytes stream = streamOf(sent, &packets);
  rdrpackets::MemorySource source(stream.data(), stream.size());
  std::vector<std::size_t> offsets;
  // The step adds the size of the packet just recorded and moves to the next one in the same
  // expression.
  for (std::size_t offset = 0, i = 0; i < packets.size(); offset += packets[i++].size()) {
    offsets.push_back(offset);
  }
  const struct {
    std::size_t first, last;  // the packets of the range, last not included
  } ranges[] = {{0, 40}, {0, 0}, {5, 6}, {17, 33}, {39, 40}};
  // The ranges are the whole stream, an empty one, a single packet, a stretch in the middle and
  // the last packet alone.
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.first) + " to " + std::to_string(r.last));
    // The offset of the packet after the range is its end. The last packet has none after it, so
    // the stream's size takes its place.
    const std::size_t end = r.last < packets.size() ? offsets[r.last] : stream.size();
    rdrpackets::PacketCursor cursor(source, offsets[r.first], end);
    rdrpackets::RawPacket p;
    std::size_t i = r.first;
    while (cursor.next(p)) {
      // Stops a cursor that runs past its range before the index goes beyond the vectors.
      ASSERT_LT(i, r.last);
      EXPECT_EQ(p.offset, offsets[i]);
      EXPECT_TRUE(Bytes(p.bytes, p.bytes + p.size) == packets[i]) << "packet " << i;
      ++i;
    }
    // Catches a cursor that stops early, which the checks inside the loop would not notice.
    EXPECT_EQ(i, r.last);
    // Holds for the empty range as well, where the position is still the start.
    EXPECT_EQ(cursor.position(), end);
  }
}

TEST(MkrdrGridTest, CellsRoundDownOnBothSidesOfTheBase) {
  // Plain integer division rounds toward zero and would put -1 into cell 0 of a 10-wide grid; it
  // belongs to cell -1, which runs from -10 to -1. So -10 is still in cell -1, and -11 is in cell
  // -2. The last row has a base of 2^62, so its cell is -(2^62 / 2^40) = -4194304.
  const struct {
    Int64 base, length, iet;
    Int64 cell;
  } cases[] = {
      {0, 10, 0, 0},
      {0, 10, 9, 0},
      {0, 10, 10, 1},
      {0, 10, -1, -1},
      {0, 10, -10, -1},
      {0, 10, -11, -2},
      {5, 10, 4, -1},
      {5, 10, 5, 0},
      {5, 10, 15, 1},
      {0, 1, 12345, 12345},
      // The defaults of the products, on real times.
      {0, 31997000, 2051222437000000, 64106711},
      {0, 85350000, 2051222437000000, 24033068},
      {2051222437000000, 85350000, 2051222437000000 + 85349999, 0},
      {2051222437000000, 85350000, 2051222437000000 - 1, -1},
      {1LL << 62, 1LL << 40, 0, -4194304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.base) + " + k * " + std::to_string(c.length) + " holding " +
                 std::to_string(c.iet));
    rdrpackets::Grid g;
    g.base = c.base;
    g.length = c.length;
    EXPECT_EQ(g.cellOf(c.iet), c.cell);
    // Whatever the cell number, the time must lie at or after the cell's start and before the
    // start of the next.
    EXPECT_LE(g.startOf(c.cell), c.iet);
    EXPECT_GT(g.startOf(c.cell + 1), c.iet);
  }
}

// However short the last packets, each has its 14 header bytes inside the granule, and the
// binary reader hands out every one.
TEST(MkrdrLayoutTest, StorageIsPaddedForTheReadersHeaders) {
  const struct {
    std::vector<std::size_t> sizes;  // in arrival order
    // The zero bytes needed after the last packet. It starts later than the others, so it alone
    // decides: 14 less its size, or none if it has 14 or more. For 100, 7 and 8 that is 14 - 8 =
    // 6.
    std::size_t padding;
  } cases[] = {
      {{20}, 0},     {{14}, 0},        {{13}, 1},          {{7}, 7},
      {{20, 7}, 7},  {{7, 7}, 7},      {{7, 7, 7, 7}, 7},  {{8, 7}, 7},
      {{30, 13}, 1}, {{30, 7, 20}, 0}, {{30, 8, 7, 7}, 7}, {{100, 7, 8}, 6},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    std::string sizes;
    for (std::size_t n : c.sizes) sizes += std::to_string(n) + " ";
    SCOPED_TRACE(sizes);
    rdrbuild::GranuleContent content;
    content.satellite = "J01";
    content.sensor = "TEST";
    content.typeId = "STREAM";
    // Two APIDs, the last packet's first in the tracker list: its loss would lose the rest.
    std::vector<Bytes> packets;
    std::size_t used = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // The last packet to arrive gets APID 1 and the others APID 2.
      const UInt32 apid = i + 1 == c.sizes.size() ? 1 : 2;
      // Middle segments without a secondary header can be as short as 7 bytes: the 6-byte primary
      // header and one byte of data.
      packets.push_back(rdrbuild::makePacket(rdrbuild::PacketSpec()
                                                 .withApid(static_cast<int>(apid))
                                                 .withSeq(MIDDLE, static_cast<UInt32>(i))
                                                 .withShFlag(0)
                                                 .withSize(c.sizes[i])));
      used += c.sizes[i];
    }
    for (std::size_t i = 0; i < packets.size(); ++i) {
      // The entries point into the vector of packets, which has to stay alive and unchanged until
      // the granule is laid out.
      content.packets.push_back({i + 1 == packets.size() ? 1u : 2u, packets[i].data(),
                                 packets[i].size(), 0, static_cast<UInt32>(i)});
    }
    // With a single packet, APID 2 is listed with a count of 0, so the layout also meets an APID
    // that has no packets.
    content.apids = {{1, "", 1}, {2, "", static_cast<UInt32>(packets.size() - 1)}};
    const rdrbuild::Granule g = rdrbuild::layOutGranule(content);
    // The padding is not counted as used: nextPktPos stops at the end of the last packet.
    EXPECT_EQ(g.header.nextPktPos, used);
    // An ASSERT, because the comparison below steps used bytes into the storage and must not go
    // past its end.
    ASSERT_EQ(g.storage.size(), used + c.padding);
    EXPECT_TRUE(Bytes(g.storage.begin() + static_cast<std::ptrdiff_t>(used), g.storage.end()) ==
                Bytes(c.padding, 0));

    BinaryRdrPacketReader reader(dir.write("granule.bin", g.bytes()), true);
    std::vector<Bytes> pulled;
    RdrPacketReader::PacketHeader h;
    IngSmdCommon_PktTrackerType t;
    while (unsigned char* p = reader.getNextRawPacket(h, t)) {
      pulled.emplace_back(p, p + h.length + 7);
    }
    // The reader follows the trackers, so the packet of APID 1, stored last, comes out first and
    // the others follow in arrival order.
    std::vector<Bytes> expected = {packets.back()};
    expected.insert(expected.end(), packets.begin(), packets.end() - 1);
    EXPECT_TRUE(pulled == expected);
  }
}

}  // namespace

// mkrdr --packets end to end: packets out of an RDR file with granex, back in with mkrdr, and
// out again must give the same packets and the same reports; granules built from a stream
// hold its packets where the time grid puts them, in the layout real granules have; and a
// stream that cannot be read whole leaves nothing written.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"
#include "generated/backflip_libOrcaCommon.h"

namespace {

using testsupport::readFile;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

// An environment setting in NAME=value form. mkrdr() below passes it unless a test gives its own
// list, so the leap-second table does not depend on the caller's environment.
const std::string LEAP = std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE;

// What granex makes of one RDR file. Two files count as equal in a round trip when both members
// match, even if their packets are stored in a different order.
struct Dump {
  std::string reports;  // -static_header -apid_list, without the line naming the file
  Bytes packets;        // -outfile
};

// The first line of the report names the file and would differ between two files with the same
// content, so it is checked for its "File : " start and cut off. Each call overwrites the same
// dump.pkt, which is why the packets are read into memory before returning. The checks are EXPECT_
// because a function that returns a value cannot use ASSERT_.
Dump dumpOf(const TempDir& dir, const std::string& rdr) {
  const std::string out = dir.file("dump.pkt");
  const RunResult r = run(GRANEX_BIN, {"-static_header", "-apid_list", "-outfile", out, rdr});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string::size_type firstLine = r.out.find('\n');
  EXPECT_EQ(r.out.substr(0, 7), "File : ");
  return {r.out.substr(firstLine + 1), readFile(out)};
}

// The settings in env replace the default list rather than add to it: a test that passes {} runs
// without LEAP. Names in unset are passed on to be removed from the child's environment.
RunResult mkrdr(const std::vector<std::string>& args, const std::vector<std::string>& env = {LEAP},
                const std::vector<std::string>& unset = {}) {
  return run(MKRDR_BIN, args, env, unset);
}

// Rounds a non-negative time up to the next multiple of length; one already on a multiple stays.
// With length 10, 25 gives 34 / 10 * 10 = 30, and 30 gives 39 / 10 * 10 = 30.
Int64 onDefaultGrid(Int64 iet, Int64 length) { return (iet + length - 1) / length * length; }

class MkrdrPacketsTest : public ::testing::Test {
 protected:
  // Stops HDF5 from printing its error stack in this process: the tests read datasets that must
  // not exist, and those expected failures would clutter the output.
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }
  // GoogleTest builds a new fixture object for each test, so no test sees another's files.
  TempDir dir;
};

// The generator's granules on the default grid, dumped, built again from the dump and dumped
// again: the same packets, static headers and APID lists. Built from the packets in the order
// the instrument sent them (the APIDs interleaved, VIIRS groups segmented), the granules are
// the generator's own, byte for byte, trackers and storage included.
TEST_F(MkrdrPacketsTest, GeneratedGranulesComeBackWhole) {
  // More than one granule tests the split of a stream into granules; the single ATMS granule is
  // the one that can also be written with --binary.
  const struct {
    rdrgen::Instrument instrument;
    const char* option;
    int granules;
    int scans;
  } cases[] = {{rdrgen::Instrument::CRIS, "--cris", 2, 1},
               {rdrgen::Instrument::ATMS, "--atms", 1, 3},
               {rdrgen::Instrument::VIIRS, "--viirs", 2, 2}};
  for (const auto& c : cases) {
    const std::string product = rdrgen::productName(c.instrument, false);
    SCOPED_TRACE(product);
    // The rebuilding runs below give no --granule-base, so the generated granules must start on a
    // boundary of the default grid. From any other start, the same packets would be cut into
    // different granules.
    const Int64 start =
        onDefaultGrid(rdrgen::DEFAULT_START_IET, rdrgen::granuleLengthMicros(c.instrument));
    const std::string generated = dir.file("generated.h5");
    ASSERT_EQ(
        run(MKRDR_BIN, {c.option, std::to_string(c.granules), "--scans", std::to_string(c.scans),
                        "--start", std::to_string(start), "--satellite", "N21", generated})
            .status,
        0);
    // Satellite and spare slots are stored in the granules, so they have to match the generated
    // file for reports and bytes to agree.
    const std::vector<std::string> same = {"--product", product,   "--satellite",
                                           "N21",       "--spare", "1"};
    // Inserts the shared options after the first two arguments, so args must begin with
    // "--packets" and its file. The output path stays last: --packets, file, --product and the
    // rest, output.
    auto withSame = [&](std::vector<std::string> args) {
      args.insert(args.begin() + 2, same.begin(), same.end());
      return args;
    };

    // First way round: granex dumps packets in tracker order, APID by APID, not in the order they
    // were sent. Storage may therefore be laid out differently in the rebuilt file, and only
    // packets and reports are compared here.
    const Dump first = dumpOf(dir, generated);
    const std::string dumped = dir.write("first.pkt", first.packets);
    const std::string rebuilt = dir.file("rebuilt.h5");
    const RunResult r = mkrdr(withSame({"--packets", dumped, rebuilt}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Dump second = dumpOf(dir, rebuilt);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole packet streams.
    EXPECT_TRUE(second.packets == first.packets);
    EXPECT_EQ(second.reports, first.reports);

    // Second way round: the shape repeats the options of the command line above, so the library
    // call yields the same granules as the generated file.
    rdrgen::GranuleShape shape;
    shape.instrument = c.instrument;
    shape.scans = c.scans;
    shape.satellite = "N21";
    Bytes sent;
    for (int n = 0; n < c.granules; ++n) {
      // Storage alone, without header, APID list or trackers, is a plain packet stream. Joined
      // over the granules, it leaves mkrdr to find the boundaries from the packet times.
      const Bytes storage = rdrgen::makeGranule(shape, n, 1, start).storage;
      sent.insert(sent.end(), storage.begin(), storage.end());
    }
    const std::string sentFile = dir.write("sent.pkt", sent);
    ASSERT_EQ(mkrdr(withSame({"--packets", sentFile, rebuilt})).status, 0);
    const std::string prefix = rdrgen::granulePathPrefix(c.instrument, false);
    // Whole datasets are compared, so a difference in any header field, tracker or spare slot
    // fails the test.
    for (int n = 0; n < c.granules; ++n) {
      EXPECT_TRUE(rdrh5::readDataset(rebuilt, prefix + std::to_string(n)) ==
                  rdrh5::readDataset(generated, prefix + std::to_string(n)))
          << "granule " << n;
    }
    // One index past the last granule must be absent; an extra granule would go unnoticed by the
    // loop above.
    EXPECT_THROW(rdrh5::readDataset(rebuilt, prefix + std::to_string(c.granules)),
                 std::runtime_error);
    // A binary file holds one granule, with the same bytes as the HDF5 dataset of that granule.
    if (c.granules == 1) {
      const std::string binary = dir.file("rebuilt.bin");
      ASSERT_EQ(mkrdr(withSame({"--packets", sentFile, "--binary", binary})).status, 0);
      EXPECT_TRUE(readFile(binary) == rdrh5::readDataset(generated, prefix + "0"));
    }
  }
}

// A Common RDR structure read back into host-order records.
struct Parsed {
  IngSmdCommon_RdrStaticHeaderType header;
  std::vector<IngSmdCommon_ApidDetailType> apids;
  // Slots of all APIDs in one list, spare ones included. An APID's pktTrackerStartIndex counts
  // from the start of this list.
  std::vector<IngSmdCommon_PktTrackerType> trackers;
  // Everything from apStorageOffset to the end of the granule; tracker offsets count from its
  // first byte.
  Bytes storage;
};

// Copies the bytes out instead of casting a pointer, since pos need not be aligned for T, then
// lets backflip() turn the copy into host order. The whole record must lie within bytes.
template <class T>
T recordAt(const Bytes& bytes, std::size_t pos) {
  T record;
  std::memcpy(&record, bytes.data() + pos, sizeof record);
  backflip(record);
  return record;
}

// Follows the offsets in the header to the APID list, the trackers and the storage. The number of
// trackers is stored nowhere it reads directly: it is the sum of pktsReserved, not pktsReceived,
// because spare slots take room too.
Parsed parse(const Bytes& bytes) {
  Parsed p;
  p.header = recordAt<IngSmdCommon_RdrStaticHeaderType>(bytes, 0);
  std::size_t slots = 0;
  for (UInt32 i = 0; i < p.header.numAPIDs; ++i) {
    p.apids.push_back(recordAt<IngSmdCommon_ApidDetailType>(
        bytes, p.header.apidListOffset + i * sizeof(IngSmdCommon_ApidDetailType)));
    slots += p.apids.back().pktsReserved;
  }
  for (std::size_t i = 0; i < slots; ++i) {
    p.trackers.push_back(recordAt<IngSmdCommon_PktTrackerType>(
        bytes, p.header.pktTrackerOffset + i * sizeof(IngSmdCommon_PktTrackerType)));
  }
  p.storage.assign(bytes.begin() + p.header.apStorageOffset, bytes.end());
  return p;
}

// A stream over the leap second at the end of 2016 on a grid of 10 s from 23:59:54, three
// APIDs interleaved: segments whose group began before the stream, a group inside the leap
// second, a granule boundary hit exactly, an empty grid cell and a last group cut off.
TEST_F(MkrdrPacketsTest, PacketsAreTimedAndFiledOnTheGrid) {
  // The leap second makes this day 86401 s long, so its millisecond count runs on to 86400999.
  const UInt32 DAY = 21549;             // 2016-12-31, ending with 23:59:60
  const Int64 BASE = 1861920030000000;  // 23:59:54
  // The leap second lies inside cell 0, which therefore ends at 00:00:03 by the clock and not at
  // 00:00:04.
  const Int64 LENGTH = 10000000;
  const UInt32 CAL = 515, SCI = 528, ENG = 530;  // ATMS
  // The values of the CCSDS sequence flags: continuation, first, last and unsegmented packet.
  enum { MIDDLE = 0, FIRST = 1, LAST = 2, ALONE = 3 };
  // Expected times and granules are written out by hand, not computed, so that they check mkrdr
  // independently. Example: 00:00:00.25 is 6 s to midnight, 1 s of leap second and 0.25 s after
  // BASE, which gives 1861920037250000. A segment without a time code gets the time of its group's
  // first segment, or of the next group of its APID if that first segment is not in the stream.
  const struct Sent {
    UInt32 apid;
    UInt32 flags;
    UInt32 day, millis, micros;  // the time code, for FIRST and ALONE
    Int64 iet;                   // the time it must be given
    // An index among the granules written, not a grid cell: empty cells get no number.
    int granule;                 // and the granule it must land in
  } sent[] = {
      {SCI, MIDDLE, 0, 0, 0, 1861920031000000, 1},  // the time of the next SCI group
      {SCI, LAST, 0, 0, 0, 1861920031000000, 1},
      {CAL, ALONE, DAY, 86390000, 0, 1861920026000000, 0},  // 23:59:50, the cell before
      {SCI, FIRST, DAY, 86395000, 0, 1861920031000000, 1},  // 23:59:55
      {ENG, ALONE, DAY, 86399500, 0, 1861920035500000, 1},  // 23:59:59.5
      {SCI, MIDDLE, 0, 0, 0, 1861920031000000, 1},
      {CAL, ALONE, DAY, 86400500, 0, 1861920036500000, 1},  // 23:59:60.5
      {SCI, LAST, 0, 0, 0, 1861920031000000, 1},
      {ENG, ALONE, DAY + 1, 250, 0, 1861920037250000, 1},     // 00:00:00.25
      {SCI, FIRST, DAY, 86400900, 123, 1861920036900123, 1},  // 23:59:60.900123
      {SCI, LAST, 0, 0, 0, 1861920036900123, 1},
      {CAL, ALONE, DAY + 1, 2999, 999, 1861920039999999, 1},  // the last microsecond of cell 0
      {ENG, ALONE, DAY + 1, 3000, 0, 1861920040000000, 2},    // 00:00:03, the next cell
      {CAL, ALONE, DAY + 1, 23500, 0, 1861920060500000, 3},   // after an empty cell
      {SCI, FIRST, DAY + 1, 24000, 0, 1861920061000000, 3},
      {SCI, MIDDLE, 0, 0, 0, 1861920061000000, 3},  // and no last segment
  };
  const int GRANULES = 4;
  const UInt32 SPARE = 2;

  Bytes stream;
  std::vector<Bytes> packetOf;
  // Next sequence number of each APID, starting at 0; the trackers must show these numbers again.
  std::map<UInt32, UInt32> count;
  for (const Sent& s : sent) {
    rdrbuild::PacketSpec fields;
    // Segments after the first carry no time code: payload stands where it would be.
    const bool timed = s.flags == FIRST || s.flags == ALONE;
    // Sizes grow by 3 from 20 to 65 bytes and each packet has its own fill byte, so a packet filed
    // in another's place shows up in both size and content.
    fields.withApid(static_cast<int>(s.apid))
        .withSeq(s.flags, count[s.apid]++)
        .withShFlag(timed ? 1 : 0)
        .withSize(20 + packetOf.size() * 3)
        .withFill(static_cast<std::uint8_t>(packetOf.size()));
    if (timed) fields.withTime(s.day, s.millis, s.micros);
    packetOf.push_back(rdrbuild::makePacket(fields));
    stream.insert(stream.end(), packetOf.back().begin(), packetOf.back().end());
  }
  const std::string streamFile = dir.write("leap.pkt", stream);
  const std::vector<std::string> grid = {
      "--product",        "ATMS-SCIENCE-RDR",     "--granule-base", std::to_string(BASE),
      "--granule-length", std::to_string(LENGTH), "--spare",        std::to_string(SPARE)};
  // Shared by the first build and the rebuild from the dump, so that both use the same grid and
  // spare slots.
  auto build = [&](const std::string& packets, const std::string& out) {
    std::vector<std::string> args = {"--packets", packets};
    args.insert(args.end(), grid.begin(), grid.end());
    args.push_back(out);
    // The project's own table, found without LEAP_SECOND_FILENAME.
    return mkrdr(args, {}, {"LEAP_SECOND_FILENAME"});
  };
  const std::string built = dir.file("leap.h5");
  const RunResult r = build(streamFile, built);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string prefix = "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_";
  // Grid cell of each granule, counted from BASE. The packet at 23:59:50 lies in the cell before,
  // -1; nothing falls into cell 2, so granule 3 is cell 3, from BASE + 30 s to BASE + 40 s.
  const Int64 cellOf[GRANULES] = {-1, 0, 1, 3};
  const std::map<UInt32, std::string> names = {{CAL, "CAL"}, {SCI, "SCI"}, {ENG, "ENG_TEMP"}};
  for (int k = 0; k < GRANULES; ++k) {
    SCOPED_TRACE("granule " + std::to_string(k));
    const Parsed g = parse(rdrh5::readDataset(built, prefix + std::to_string(k)));
    // The run names no satellite, so this is the one mkrdr fills in by itself.
    EXPECT_EQ(std::string(g.header.satellite, 3), "J01");
    EXPECT_STREQ(g.header.sensor, "ATMS");
    EXPECT_STREQ(g.header.typeID, "SCIENCE");
    EXPECT_EQ(g.header.startBoundary, BASE + cellOf[k] * LENGTH);
    EXPECT_EQ(g.header.endBoundary, BASE + (cellOf[k] + 1) * LENGTH);
    // The next free position is the end of the storage: no unused room follows the last packet.
    EXPECT_EQ(g.header.nextPktPos, g.storage.size());

    // Storage in stream order; per APID, ascending, the packets in stream order.
    Bytes storage;
    // Indexes into sent. The map's ascending keys give the order expected of the APID list.
    std::map<UInt32, std::vector<std::size_t>> ofApid;
    for (std::size_t i = 0; i < packetOf.size(); ++i) {
      if (sent[i].granule != k) continue;
      storage.insert(storage.end(), packetOf[i].begin(), packetOf[i].end());
      ofApid[sent[i].apid].push_back(i);
    }
    EXPECT_TRUE(g.storage == storage);
    // Fatal, because the loop below steps through g.apids once for each expected APID.
    ASSERT_EQ(g.apids.size(), ofApid.size());
    // The slot number runs on across APIDs. In granule 1, CAL has 2 packets and starts at 0, SCI
    // has 7 and starts at 4, ENG has 2 and starts at 13; with 2 spares each, that makes 17 slots.
    std::size_t a = 0, slot = 0;
    for (const auto& apid : ofApid) {
      const IngSmdCommon_ApidDetailType& entry = g.apids[a++];
      EXPECT_EQ(entry.value, apid.first);
      EXPECT_EQ(entry.name, names.at(apid.first));
      EXPECT_EQ(entry.pktTrackerStartIndex, slot);
      EXPECT_EQ(entry.pktsReceived, apid.second.size());
      // Fatal, because the list of trackers was sized from pktsReserved: with fewer slots than
      // expected, the reads below would run past its end.
      ASSERT_EQ(entry.pktsReserved, apid.second.size() + SPARE);
      for (std::size_t i : apid.second) {
        const IngSmdCommon_PktTrackerType& t = g.trackers[slot++];
        EXPECT_EQ(t.obsTime, sent[i].iet) << "packet " << i;
        EXPECT_EQ(t.size, static_cast<Int32>(packetOf[i].size()));
        EXPECT_EQ(t.fillPercent, 0);
        // Both bounds are fatal, since the comparison below builds iterators from this offset.
        ASSERT_GE(t.offset, 0);
        ASSERT_LE(static_cast<std::size_t>(t.offset) + packetOf[i].size(), g.storage.size());
        EXPECT_TRUE(Bytes(g.storage.begin() + t.offset, g.storage.begin() + t.offset + t.size) ==
                    packetOf[i])
            << "packet " << i;
        // The sequence count is 14 bits wide: the low six bits of byte 2 and all of byte 3. The
        // mask removes the two sequence flags above them.
        EXPECT_EQ(t.sequenceNumber, (packetOf[i][2] & 0x3F) << 8 | packetOf[i][3]);
      }
      // Spare slots directly follow the packets of their own APID, not the end of the whole list.
      for (UInt32 n = 0; n < SPARE; ++n) EXPECT_EQ(g.trackers[slot++].offset, PKT_NOT_RECEIVED);
    }
    EXPECT_EQ(slot, g.trackers.size());
  }
  EXPECT_THROW(rdrh5::readDataset(built, prefix + std::to_string(GRANULES)), std::runtime_error);

  // And the round trip through granex.
  const Dump first = dumpOf(dir, built);
  const std::string rebuilt = dir.file("rebuilt.h5");
  ASSERT_EQ(build(dir.write("first.pkt", first.packets), rebuilt).status, 0);
  const Dump second = dumpOf(dir, rebuilt);
  EXPECT_TRUE(second.packets == first.packets);
  EXPECT_EQ(second.reports, first.reports);
}

// Streams that granex once could not read back whole from what mkrdr made of them: a last
// packet too short for the readers' 14 header bytes, in the HDF5 and the binary form, and idle
// packets, which are left out.
TEST_F(MkrdrPacketsTest, ShortAndIdlePacketsComeBackWhole) {
  enum { MIDDLE = 0, FIRST = 1, LAST = 2, ALONE = 3 };
  // An shFlag of 2 means "choose by flags": a secondary header for FIRST and ALONE, none for the
  // rest; 0 or 1 is taken as given. The sequence number comes from millis, reduced to fit its 14
  // bits.
  auto packet = [](UInt32 apid, UInt32 flags, std::size_t size, UInt32 millis = 0,
                   UInt32 shFlag = 2) {
    const bool timed = flags == FIRST || flags == ALONE;
    return rdrbuild::makePacket(rdrbuild::PacketSpec()
                                    .withApid(static_cast<int>(apid))
                                    .withSeq(flags, millis % 16384)
                                    .withShFlag(shFlag < 2 ? shFlag
                                                : timed    ? 1
                                                           : 0)
                                    .withSize(size)
                                    .withTime(23700, millis, 0)
                                    .withFill(static_cast<std::uint8_t>(size + apid)));
  };
  // The APID that CCSDS reserves for idle packets, all eleven bits set.
  const UInt32 IDLE = 2047;
  // The 7-byte packets are as short as CCSDS allows: a 6-byte primary header and one byte of data.
  // In the second case that packet is last in the stream but second in the dump, since APID 0's
  // packets 0 and 6 come before those of APID 8.
  const struct {
    const char* what;
    std::vector<Bytes> stream;
    std::vector<std::size_t> dumped;  // the indexes of the packets granex dumps, in tracker order
    std::string idle;                 // what mkrdr says of the idle packets
  } cases[] = {
      {"27 bytes: a timed packet and one of 7 bytes",
       {packet(0, FIRST, 20, 1000), packet(0, LAST, 7)},
       {0, 1},
       ""},
      {"the short packet ahead of the others in tracker order",
       {packet(0, FIRST, 20, 1000), packet(8, ALONE, 20, 1200), packet(8, ALONE, 30, 1400),
        packet(8, ALONE, 40, 1600), packet(8, ALONE, 50, 1800), packet(8, ALONE, 60, 2000),
        packet(0, LAST, 7)},
       {0, 6, 1, 2, 3, 4, 5},
       ""},
      {"idle packets",
       {packet(IDLE, ALONE, 7, 0, 0), packet(8, ALONE, 20, 1000), packet(IDLE, ALONE, 100, 0, 0),
        packet(0, ALONE, 20, 2000), packet(IDLE, MIDDLE, 9), packet(0, MIDDLE, 13, 0, 0)},
       {3, 5, 1},
       "3 idle packets (APID 2047) skipped"},
      {"one idle packet",
       {packet(8, ALONE, 20, 1000), packet(IDLE, ALONE, 7, 0, 0)},
       {0},
       "1 idle packet (APID 2047) skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream, dumped;
    for (const Bytes& p : c.stream) stream.insert(stream.end(), p.begin(), p.end());
    for (std::size_t i : c.dumped)
      dumped.insert(dumped.end(), c.stream[i].begin(), c.stream[i].end());
    const std::string in = dir.write("in.pkt", stream);
    for (const char* out : {"out.h5", "out.bin"}) {
      SCOPED_TRACE(out);
      std::vector<std::string> args = {"--packets", in, "--product", "SPACECRAFT-DIARY-RDR"};
      if (std::string(out) == "out.bin") args.push_back("--binary");
      args.push_back(dir.file(out));
      const RunResult made = mkrdr(args);
      ASSERT_EQ(made.status, 0) << made.err;
      // An exact match: without idle packets mkrdr must print nothing, and with them just this one
      // line.
      EXPECT_EQ(made.err, c.idle.empty() ? "" : "mkrdr: " + in + ": " + c.idle + "\n");
      std::vector<std::string> dump = {"-outfile", dir.file("dump.pkt"), dir.file(out)};
      if (std::string(out) == "out.h5") {
        // The HDF5 file is dumped by naming its dataset; a binary file has none to name. Inserted
        // in front, so that the input file stays the last argument.
        dump.insert(dump.begin(),
                    {"-sds", "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_0"});
      }
      const RunResult r = run(GRANEX_BIN, dump);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(readFile(dir.file("dump.pkt")) == dumped);
    }
  }
}

// Whatever stops a run, the output file keeps what it held before.
TEST_F(MkrdrPacketsTest, AStreamThatCannotBeReadWholeWritesNothing) {
  // Flags of 3, a standalone packet, bring a secondary header; other flags leave it out, so such a
  // packet carries no time code.
  auto packet = [](UInt32 apid, UInt32 millis, std::size_t size, UInt32 flags = 3,
                   UInt32 day = 23700) {
    return rdrbuild::makePacket(rdrbuild::PacketSpec()
                                    .withApid(static_cast<int>(apid))
                                    .withSeq(flags, 0)
                                    .withShFlag(flags == 3 ? 1 : 0)
                                    .withSize(size)
                                    .withTime(day, millis, 0));
  };
  auto join = [](std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // With 71 and 393 bytes, a packet after these two starts at offset 464, the number the messages
  // below must name.
  const Bytes a = packet(11, 1000, 71), b = packet(8, 2000, 393);
  Bytes cut = packet(0, 3000, 183);
  // The header still announces 183 bytes. The case that keeps just 4 of them ends before the
  // length field, so its message can give no length.
  cut.resize(100);
  Bytes version1 = packet(11, 4000, 71);
  // The version is the top three bits of the first byte; setting the lowest of them makes it 1.
  version1[0] |= 0x20;
  // One millisecond past 86400999, the last one of a day with a leap second, so out of range on
  // any day.
  const Bytes lateMillis = packet(11, 86401000, 71);
  // 2016-12-31T23:59:60.5: a time the binary reader refuses.
  const Bytes inLeapSecond = packet(11, 86400500, 71, 3, 21549);
  Bytes withoutSecondaryHeader = packet(11, 5000, 71);
  // Clears the secondary header flag, bit 0x08 of the first byte, and leaves the length and other
  // bytes as they were.
  withoutSecondaryHeader[0] &= 0xF7;
  // Can be opened and read but holds just blank lines, unlike the /nonexistent table, which cannot
  // be opened at all.
  const std::string noEntries = dir.write("no-entries.dat", std::string("\n\n"));
  const std::string product = "SPACECRAFT-DIARY-RDR";
  // Status 1 stands for a stream or table that cannot be used, status 2 for options that do not
  // suit the stream. The message is a part of what mkrdr prints, not the whole.
  const struct {
    const char* what;
    Bytes stream;
    std::vector<std::string> options;
    std::vector<std::string> env;
    int status;
    std::string message;
  } cases[] = {
      {"cut short",
       join({a, b, cut}),
       {},
       {LEAP},
       1,
       "packet at byte offset 464 is cut short: 183 bytes long, 100 in the file"},
      {"cut short in its primary header",
       join({a, b, Bytes(cut.begin(), cut.begin() + 4)}),
       {},
       {LEAP},
       1,
       "packet at byte offset 464 is cut short"},
      {"not version 0",
       join({a, version1}),
       {},
       {LEAP},
       1,
       "packet at byte offset 71: CCSDS version 1"},
      {"time code out of range",
       join({a, b, lateMillis}),
       {},
       {LEAP},
       1,
       "packet at byte offset 464: time code out of range"},
      {"segments of an APID that carries no time",
       join({a, packet(8, 0, 50, 0)}),
       {},
       {LEAP},
       1,
       "no packet of APID 8 carries a time code (the first is the packet at byte offset 71)"},
      {"two granules for --binary",
       join({a, packet(11, 21000, 71)}),
       {"--binary"},
       {LEAP},
       2,
       "fill 2 granules and --binary writes one: leave out --binary for an HDF5 file of them "
       "all, or choose a grid that puts them in one granule with --granule-length and "
       "--granule-base"},
      {"unusable leap-second table",
       join({a, b}),
       {},
       {"LEAP_SECOND_FILENAME=/nonexistent"},
       1,
       "leap-second table /nonexistent: "},
      {"leap-second table without entries",
       join({a, b}),
       {},
       {"LEAP_SECOND_FILENAME=" + noEntries},
       1,
       "leap-second table " + noEntries + ": Leap second file has no leap-second entries"},
      {"inside a leap second, for the binary reader",
       inLeapSecond,
       {"--binary"},
       {LEAP},
       1,
       "packet at byte offset 0: the binary reader would refuse its header (timestamp "
       "(milliseconds) = 86400500, inclusive range = 0 to 86399999); an HDF5 file can hold it: "
       "leave out --binary\n"},
      {"standalone without secondary header, for the binary reader",
       join({a, withoutSecondaryHeader}),
       {"--binary"},
       {LEAP},
       1,
       "packet at byte offset 71: the binary reader would refuse its header (SH flag = 0, "
       "inclusive range = 1 to 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.write("in.pkt", c.stream);
    // Written anew for each case, so that a case that did overwrite it cannot affect the next.
    const std::string out = dir.write("out.h5", std::string("what was there"));
    std::vector<std::string> args = {"--packets", in, "--product", product};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    const RunResult r = mkrdr(args, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    const Bytes kept = readFile(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "what was there");
  }

  // An unknown product needs its granule length; the packet file is not the output file.
  const std::string in = dir.write("in.pkt", join({a, b}));
  // The packets are the valid ones from above, so the refusal can only come from the product name.
  const RunResult unknown =
      mkrdr({"--packets", in, "--product", "OMPS-TCSCIENCE-RDR", dir.file("out.h5")});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no granule length is known for OMPS-TCSCIENCE-RDR: give "
                             "--granule-length"),
            std::string::npos)
      << unknown.err;
  // Input and output are the same path here; the last check makes sure the packets are still there
  // after the refusal.
  const RunResult same = mkrdr({"--packets", in, "--product", product, in});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("the output file is the packet file"), std::string::npos) << same.err;
  EXPECT_TRUE(readFile(in) == join({a, b}));
}

}  // namespace

// mkpds end to end: the real diary stream through an RDR and back equal to the real data set
// (data file byte for byte, record on every field packets can tell), a VIIRS stream through an
// RDR and back with its last group incomplete, overlapping and repeated pieces merged in every
// order, two RDR files sharing granules, the record decoder, and inputs refused.
#include <dirent.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CcsdsPacketHeader.h"
#include "JsonRecords.h"
#include "OutputSet.h"
#include "PdsRecord.h"
#include "TestSupport.h"

namespace {

using testsupport::records;

using nlohmann::json;
using testsupport::readFile;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::string LEAP = std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE;
const std::string REAL_DATA = std::string(EDOS_DIR) + "/P1590011AAAAAAAAAAAAAT21099051420501.PDS";
const std::string REAL_RECORD = std::string(EDOS_DIR) + "/P1590011AAAAAAAAAAAAAT21099051420500.PDS";
// The real pair's creation time; its names end in 5 + file number, ours in 0 + file number.
const std::string CREATED = "2021-04-09T05:14:20Z";
const std::string DIARY_DATA = "P1590011AAAAAAAAAAAAAT21099051420001.PDS";
const std::string DIARY_RECORD = "P1590011AAAAAAAAAAAAAT21099051420000.PDS";
const std::size_t DIARY_PACKET = 71;

RunResult mkpds(const std::vector<std::string>& args) { return run(MKPDS_BIN, args, {LEAP}); }
RunResult mkrdr(const std::vector<std::string>& args) { return run(MKRDR_BIN, args, {LEAP}); }

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Bytes slice(const Bytes& b, std::size_t firstPacket, std::size_t endPacket) {
  return Bytes(b.begin() + static_cast<long>(firstPacket * DIARY_PACKET),
               b.begin() + static_cast<long>(endPacket * DIARY_PACKET));
}

// A standalone packet of APID 11 in 20 bytes: with this time code, or, untimed, without a
// secondary header.
Bytes standalone(std::uint32_t seq, bool timed, std::uint32_t millis, std::uint32_t days = 23109,
                 std::uint32_t micros = 0) {
  Bytes b(20, 0xAB);
  ccsds::PacketHeader h{};
  h.shFlag = timed ? 1 : 0;
  h.apid = 11;
  h.seqFlags = ccsds::UNSEGMENTED;
  h.seqCount = seq % 16384;
  h.length = 13;
  h.timeDays = days;
  h.timeMillisec = millis;
  h.timeMicrosec = micros;
  if (timed) {
    ccsds::encode(h, b.data());
  } else {
    ccsds::encodePrimary(h, b.data());
  }
  return b;
}

// The diary packets of b as packets of another APID.
Bytes withApid(Bytes b, std::uint32_t apid) {
  for (std::size_t at = 0; at < b.size(); at += DIARY_PACKET) {
    b[at] = static_cast<std::uint8_t>(0x08 | apid >> 8);
    b[at + 1] = static_cast<std::uint8_t>(apid & 0xFF);
  }
  return b;
}

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

class MkpdsTest : public ::testing::Test {
 protected:
  std::string outDir(const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
    return path;
  }
  // The diary RDR of the real stream's packets [first, end).
  std::string diaryRdr(const std::string& name, std::size_t first, std::size_t end) {
    const std::string packets = dir.write(name + ".dat", slice(readFile(REAL_DATA), first, end));
    const std::string rdr = dir.file(name + ".h5");
    const RunResult r = mkrdr({"--packets", packets, "--product", "SPACECRAFT-DIARY-RDR", rdr});
    EXPECT_EQ(r.status, 0) << r.err;
    return rdr;
  }
  TempDir dir;
};

// The fields packets cannot tell taken from the real record: then the two are equal.
TEST_F(MkpdsTest, RealDiaryStreamThroughAnRdrGivesTheRealDataSet) {
  const std::string rdr = diaryRdr("diary", 0, 7200);
  const std::string out = outDir("out");
  const RunResult r = mkpds({"-o", out, "--created", CREATED, rdr});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{DIARY_RECORD, DIARY_DATA}));
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA), readFile(REAL_DATA));

  const Bytes realBytes = readFile(REAL_RECORD), ourBytes = readFile(out + "/" + DIARY_RECORD);
  const pds::Record real = pds::decodeRecord(realBytes.data(), realBytes.size());
  pds::Record ours = pds::decodeRecord(ourBytes.data(), ourBytes.size());
  EXPECT_EQ(ours.versionMajor, 1u);
  EXPECT_TRUE(ours.sessions.empty());
  EXPECT_EQ(ours.completion, pds::makeCds(23109, 18860000, 0));  // 05:14:20, the creation
  ours.versionMajor = real.versionMajor;
  ours.versionMinor = real.versionMinor;
  ours.sessions = real.sessions;
  ours.firstReceipt = real.firstReceipt;
  ours.lastReceipt = real.lastReceipt;
  ours.completion = real.completion;
  ASSERT_EQ(ours.apids.size(), 1u);
  ours.apids[0].firstReceipt = real.apids[0].firstReceipt;
  ours.apids[0].lastReceipt = real.apids[0].lastReceipt;
  ours.name[33] = '5';
  for (pds::FileEntry& f : ours.files) f.name[33] = '5';
  EXPECT_EQ(ours, real);

  // The data file itself as input gives the same data set.
  const std::string again = outDir("again");
  const RunResult fromPds = mkpds({"-o", again, "--created", CREATED, "--scid", "159", REAL_DATA});
  ASSERT_EQ(fromPds.status, 0) << fromPds.err;
  EXPECT_EQ(readFile(again + "/" + DIARY_DATA), readFile(REAL_DATA));
  EXPECT_EQ(readFile(again + "/" + DIARY_RECORD), readFile(out + "/" + DIARY_RECORD));
}

// A standard stream closed by the caller is never handed to an output file: neither the
// account (standard output closed) nor a message (standard error closed) goes into a data set.
TEST_F(MkpdsTest, ClosedStandardStreamsNeverReachTheDataSet) {
  for (const char* closing : {"2>&-", ">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    const std::string out = outDir(std::string("closed") + std::to_string(std::strlen(closing)));
    const RunResult r =
        run("/bin/sh",
            {"-c", std::string("exec \"$0\" \"$@\" </dev/null ") + closing, MKPDS_BIN, "--json",
             "-o", out, "--created", CREATED, "--scid", "159", REAL_DATA},
            {LEAP});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{DIARY_RECORD, DIARY_DATA}));
    EXPECT_EQ(readFile(out + "/" + DIARY_DATA), readFile(REAL_DATA));
  }
}

// Pieces of the stream that overlap, one given twice, in every order: the stream again, and the
// packets given more than once counted as duplicates.
TEST_F(MkpdsTest, OverlappingAndRepeatedPiecesMergeInAnyOrder) {
  const Bytes stream = readFile(REAL_DATA);
  std::vector<std::string> pieces = {dir.write("a", slice(stream, 0, 3000)),
                                     dir.write("b", slice(stream, 2000, 5000)),
                                     dir.write("c", slice(stream, 4500, 7200)), dir.file("a")};
  std::sort(pieces.begin(), pieces.end());
  int runs = 0;
  do {
    const std::string out = outDir("out" + std::to_string(runs++));
    std::vector<std::string> args = {"-o", out, "--created", CREATED, "--scid", "159", "--json"};
    args.insert(args.end(), pieces.begin(), pieces.end());
    const RunResult r = mkpds(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(readFile(out + "/" + DIARY_DATA), stream);
    const std::vector<json> lines = records(r.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4]["record"], "data_set");
    EXPECT_EQ(lines[4]["apids"][0]["duplicatePackets"], 1000 + 500 + 3000);
    EXPECT_EQ(lines[5]["record"], "summary");
  } while (std::next_permutation(pieces.begin(), pieces.end()));
  EXPECT_EQ(runs, 12);
}

TEST_F(MkpdsTest, TwoRdrFilesSharingGranulesGiveEachPacketOnce) {
  const std::string first = diaryRdr("first", 0, 4000), second = diaryRdr("second", 3000, 7200);
  const std::string out = outDir("out");
  const RunResult r = mkpds({"-o", out, "--created", CREATED, "--json", second, first});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA), readFile(REAL_DATA));
  const std::vector<json> lines = records(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["kind"], "hdf5");
  EXPECT_EQ(lines[2]["scid"], 159);
  EXPECT_EQ(lines[2]["packets"], 7200);
  EXPECT_EQ(lines[2]["apids"][0]["duplicatePackets"], 1000);
  EXPECT_EQ(lines[2]["gaps"], 0);
}

// Inputs are told by content: an HDF5 file behind a 512-byte user block, named like a packet
// file, is read as HDF5.
TEST_F(MkpdsTest, Hdf5AfterAUserBlockIsReadAsHdf5) {
  const std::string rdr = diaryRdr("diary", 0, 200);
  const std::string blocked = dir.file("diary.dat");
  const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
  ASSERT_GE(H5Pset_userblock(fcpl, 512), 0);
  const hid_t to = H5Fcreate(blocked.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
  const hid_t from = H5Fopen(rdr.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(to, 0);
  ASSERT_GE(from, 0);
  EXPECT_GE(H5Ocopy(from, "/All_Data", to, "/All_Data", H5P_DEFAULT, H5P_DEFAULT), 0);
  H5Fclose(from);
  H5Fclose(to);
  H5Pclose(fcpl);

  const std::string out = outDir("out");
  const RunResult r = mkpds({"-o", out, "--created", CREATED, "--json", blocked});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(records(r.out).at(0)["kind"], "hdf5");
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA), slice(readFile(REAL_DATA), 0, 200));
}

// Granules stored as they are are read from the file where they lie; deflated ones are loaded
// again: the same data sets either way, by product and by APID.
TEST_F(MkpdsTest, StoredAndDeflatedGranulesGiveTheSameDataSets) {
  const std::string plain = dir.file("plain.h5"), deflated = dir.file("deflated.h5");
  for (const std::string& file : {plain, deflated}) {
    std::vector<std::string> args = {"--atms", "2", "--cris", "1", "--scans", "1", file};
    if (file == deflated) args.insert(args.begin(), {"--compression", "deflate"});
    ASSERT_EQ(mkrdr(args).status, 0);
  }
  for (const char* by : {"sensor", "apid"}) {
    std::vector<std::vector<Bytes>> sets;
    for (const std::string& file : {plain, deflated}) {
      const std::string out = outDir(std::string(by) + (file == plain ? "-plain" : "-deflated"));
      const RunResult r = mkpds({"-o", out, "--by", by, "--created", CREATED, file});
      ASSERT_EQ(r.status, 0) << r.err;
      sets.emplace_back();
      for (const std::string& name : filesIn(out))
        sets.back().push_back(readFile(out + "/" + name));
    }
    EXPECT_GE(sets[0].size(), 4u);
    EXPECT_EQ(sets[0], sets[1]) << by;
  }
}

// The generator's VIIRS granule as a stream in data-set order, its last packet (a last
// segment) cut off; through an RDR and back it is the same stream, its last group incomplete.
TEST_F(MkpdsTest, ViirsStreamThroughAnRdrWithItsLastGroupIncomplete) {
  const std::string generated = dir.file("viirs.h5");
  ASSERT_EQ(mkrdr({"--viirs", "1", "--scans", "1", generated}).status, 0);
  const std::string first = outDir("first");
  RunResult r = mkpds({"-o", first, "--created", CREATED, "--json", generated});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> lines = records(r.out);
  const std::string name = lines.at(1)["dataFile"];
  EXPECT_EQ(name.substr(0, 22), "P1590826VIIRSSCIENCEAT");
  // VIIRS travels on virtual channel 16, its APIDs listed 826 and 821 first.
  const Bytes recordBytes = readFile(first + "/" + lines.at(1)["recordFile"].get<std::string>());
  const pds::Record record = pds::decodeRecord(recordBytes.data(), recordBytes.size());
  ASSERT_GE(record.apids.size(), 3u);
  EXPECT_EQ(record.apids[0].apid, 826u);
  EXPECT_EQ(record.apids[1].apid, 821u);
  for (const pds::ApidEntry& a : record.apids) {
    EXPECT_EQ(a.vcids, (std::vector<pds::Vcid>{{159, 16}})) << a.apid;
  }
  Bytes stream = readFile(first + "/" + name);

  std::size_t last = 0;
  for (std::size_t at = 0; at < stream.size();
       at += ccsds::packetBytes(ccsds::decodePrimary(stream.data() + at))) {
    last = at;
  }
  const ccsds::PacketHeader cut = ccsds::decodePrimary(stream.data() + last);
  ASSERT_EQ(cut.seqFlags, ccsds::LAST_SEGMENT);
  stream.resize(last);
  const std::string packets = dir.write("viirs.dat", stream);
  const std::string rdr = dir.file("again.h5");
  ASSERT_EQ(mkrdr({"--packets", packets, "--product", "VIIRS-SCIENCE-RDR", rdr}).status, 0);
  const std::string second = outDir("second");
  r = mkpds({"-o", second, "--created", CREATED, "--json", rdr});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(second + "/" + name), stream);
  lines = records(r.out);
  EXPECT_EQ(lines.at(1)["incomplete"], 1);
  for (const json& apid : lines.at(1)["apids"]) {
    EXPECT_EQ(apid["incomplete"], apid["apid"] == cut.apid ? 1 : 0) << apid;
  }
}

// A time code that names no time, and packets without one whose counter comes round: every
// packet written, in the input's order, the code counted and said.
TEST_F(MkpdsTest, GroupsWithoutATimeAreWrittenInInputOrder) {
  Bytes stream = standalone(1, true, 1000);
  append(stream, standalone(2, true, 0xFFFFFFFF, 0xFFFF, 0xFFFF));
  append(stream, standalone(3, true, 3000));
  for (std::uint32_t k = 4; k < 20004; ++k) append(stream, standalone(k, false, 0));
  const std::string input = dir.write("untimed.dat", stream);
  const std::string out = outDir("out");
  const RunResult r = mkpds({"-o", out, "--scid", "159", "--created", CREATED, "--json", input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "mkpds: " + input +
                       ": APID 11: 1 group whose time code names no time, written in input order "
                       "(the first, day 65535 ms 4294967295 us 65535, at byte offset 20)\n");
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA), stream);
  const json apid = records(r.out).at(1)["apids"][0];
  EXPECT_EQ(apid["packets"], 20003);
  EXPECT_EQ(apid["duplicatePackets"], 0);
  EXPECT_EQ(apid.value("invalidTimeCodes", 0), 1);
  EXPECT_EQ(apid["lastUTC"], "2021-04-09T00:00:03.000000Z");
}

// Two inputs whose packet 5 differs give the same data set in either order, and say so.
TEST_F(MkpdsTest, UnequalCopiesGiveTheSameBytesInEitherOrder) {
  const Bytes stream = slice(readFile(REAL_DATA), 0, 100);
  Bytes other = stream;
  other[5 * DIARY_PACKET + 40] ^= 0xFF;
  const std::string a = dir.write("a.dat", stream), b = dir.write("b.dat", other);
  std::vector<Bytes> written;
  for (const auto& inputs : {std::vector<std::string>{a, b}, std::vector<std::string>{b, a}}) {
    const std::string out = outDir("out" + std::to_string(written.size()));
    std::vector<std::string> args = {"-o", out, "--scid", "159", "--created", CREATED};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = mkpds(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 100 duplicate packets, 0 incomplete groups, 0 gaps, 1 groups chosen "
                         "among unequal copies\n"),
              std::string::npos)
        << r.out;
    written.push_back(readFile(out + "/" + DIARY_DATA));
  }
  EXPECT_EQ(written[0], written[1]);
}

// Every packet present but the counter stuck: a repeat each time, no gap in the record, its
// discontinuity count or the account.
TEST_F(MkpdsTest, AStuckCounterMakesNoGaps) {
  Bytes stuck = slice(readFile(REAL_DATA), 0, 300);
  for (std::size_t at = 0; at < stuck.size(); at += DIARY_PACKET) {
    stuck[at + 2] = 0xC0;  // standalone, sequence count 5
    stuck[at + 3] = 5;
  }
  const std::string out = outDir("out");
  const RunResult r = mkpds(
      {"-o", out, "--created", CREATED, "--scid", "159", "--json", dir.write("s.dat", stuck)});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = records(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["packets"], 300);
  EXPECT_EQ(lines[1]["gaps"], 0);
  EXPECT_EQ(lines[1]["apids"][0]["gaps"], json::array());
  EXPECT_EQ(lines[2]["gaps"], 0);
  const Bytes recordBytes = readFile(out + "/" + DIARY_RECORD);
  const pds::Record record = pds::decodeRecord(recordBytes.data(), recordBytes.size());
  EXPECT_EQ(record.discontinuities, 0u);
  ASSERT_EQ(record.apids.size(), 1u);
  EXPECT_TRUE(record.apids[0].gaps.empty());
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA), stuck);
}

// Every APID entry of a record has a virtual channel, as its readers demand: the option's, else
// the tables', for an RDR's product or a packet file's APID; an APID that neither gives one is
// refused before anything is written.
TEST_F(MkpdsTest, EveryApidHasAVirtualChannel) {
  const Bytes diary = slice(readFile(REAL_DATA), 0, 100);
  const std::string rdr = dir.file("np.h5");
  const RunResult made = mkrdr({"--packets", dir.write("np.dat", withApid(diary, 561)), "--product",
                                "OMPS-NPSCIENCE-RDR", rdr});
  ASSERT_EQ(made.status, 0) << made.err;
  const struct {
    std::vector<std::string> inputs;  // "APID" for a packet file of that APID
    std::vector<std::string> options;
    std::map<std::uint32_t, std::uint32_t> vcids;  // per APID of the records; none: refused
    std::string err;
  } cases[] = {
      {{"11"}, {}, {{11, 0}}, ""},
      {{"11"}, {"--vcid", "11:3"}, {{11, 3}}, ""},
      {{"560"}, {}, {{560, 11}}, ""},
      {{rdr}, {}, {{561, 11}}, ""},
      {{"1500"}, {"--vcid", "1500:7"}, {{1500, 7}}, ""},
      {{"1500"},
       {},
       {},
       "mkpds: no virtual channel is known for APID 1500: give it one with --vcid 1500:N\n"},
      {{"1501", "11", "1500"},
       {"--by", "apid"},
       {},
       "mkpds: no virtual channel is known for APIDs 1500, 1501: give each one with --vcid "
       "APID:N\n"},
      {{"1500", "11"}, {"--apid", "11"}, {{11, 0}}, ""},  // 1500 left out: nothing asked
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = outDir("out" + std::to_string(n++));
    std::vector<std::string> args = {"-o", out, "--created", CREATED, "--scid", "159"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const std::string& input : c.inputs) {
      args.push_back(
          input == rdr ? rdr
                       : dir.write(input + ".dat",
                                   withApid(diary, static_cast<std::uint32_t>(std::stoul(input)))));
    }
    SCOPED_TRACE(args.back());
    const RunResult r = mkpds(args);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    std::map<std::uint32_t, std::uint32_t> vcids;
    for (const std::string& name : filesIn(out)) {
      if (name.substr(name.size() - 6) != "00.PDS") continue;
      const Bytes b = readFile(out + "/" + name);
      for (const pds::ApidEntry& a : pds::decodeRecord(b.data(), b.size()).apids) {
        ASSERT_EQ(a.vcids.size(), 1u) << a.apid;
        EXPECT_EQ(a.vcids[0].scid, 159u);
        vcids[a.apid] = a.vcids[0].vcid;
      }
    }
    EXPECT_EQ(vcids, c.vcids);
  }
}

// One granule as a binary file and inside its HDF5 file, of a product the tables do not know and
// whose group's name lacks the dash its static header's sensor holds (OMPS-TC, SCIENCE): one
// product, one data set, the second copy dropped and counted.
TEST_F(MkpdsTest, TheSameGranuleAsBinaryAndInItsHdf5FileMerges) {
  const Bytes packets = withApid(slice(readFile(REAL_DATA), 0, 30), 560);
  const std::string stream = dir.write("tc.dat", packets);
  const std::string h5 = dir.file("tc.h5"), bin = dir.file("tc.bin");
  for (const std::string& output : {h5, bin}) {
    std::vector<std::string> args = {
        "--packets",        stream,      "--product", "OMPS-TC-SCIENCE-RDR",
        "--granule-length", "200000000", output};
    if (output == bin) args.insert(args.begin(), "--binary");
    const RunResult made = mkrdr(args);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const hid_t file = H5Fopen(h5.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  EXPECT_GE(H5Lmove(file, "/All_Data/OMPS-TC-SCIENCE-RDR_All", file,
                    "/All_Data/OMPS-TCSCIENCE-RDR_All", H5P_DEFAULT, H5P_DEFAULT),
            0);
  H5Fclose(file);

  const std::string out = outDir("out");
  const RunResult r = mkpds({"-o", out, "--created", CREATED, "--json", bin, h5});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> lines = records(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2]["product"], "OMPS-TC-SCIENCE-RDR");
  EXPECT_EQ(lines[2]["packets"], 30);
  EXPECT_EQ(lines[2]["duplicatePackets"], 30);
  EXPECT_EQ(readFile(out + "/" + lines[2]["dataFile"].get<std::string>()), packets);
}

TEST_F(MkpdsTest, RecordDecoderPrintsTheRealRecord) {
  RunResult r = mkpds({"--record", REAL_RECORD});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("software version 8.1, type 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SCID 159 APID 11: 7200 packets, 511200 octets, first at offset 0, VCIDs 0"),
            std::string::npos)
      << r.out;
  r = mkpds({"--record", REAL_RECORD, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json record = json::parse(r.out);
  EXPECT_EQ(record["sessions"].size(), 4u);
  EXPECT_EQ(record["firstPacketUTC"], "2021-04-09T00:00:00.007137Z");
  EXPECT_EQ(record["files"][1]["name"], "P1590011AAAAAAAAAAAAAT21099051420501.PDS");
}

// A record is read from a regular file of a record's size at most; its text, whatever bytes
// it holds, is valid JSON.
TEST_F(MkpdsTest, RecordsAreReadWithinBoundsAndToldAsValidJson) {
  const std::string large = dir.file("large.PDS");
  ASSERT_EQ(truncate(dir.write("large.PDS", std::string()).c_str(), 300 << 20), 0);
  const struct {
    std::string file, message;
  } refused[] = {
      {"/dev/zero", "mkpds: /dev/zero: not a regular file: a construction record is a file\n"},
      {large, "mkpds: " + large +
                  ": 314572800 bytes, more than the 268435456 a construction record is read up "
                  "to\n"},
      {dir.file("missing"), "mkpds: " + dir.file("missing") +
                                ": cannot open: No such file or "
                                "directory\n"},
  };
  for (const auto& c : refused) {
    const RunResult r = mkpds({"--record", c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
  Bytes bytes = readFile(REAL_RECORD);
  bytes[4] = 0xFF;    // the record's name
  bytes[300] = 0xC3;  // a file's name, a UTF-8 sequence cut short
  const RunResult r = mkpds({"--record", dir.write("odd.PDS", bytes), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json record = json::parse(r.out);
  EXPECT_EQ(record["name"], "\xEF\xBF\xBD" + std::string("1590011AAAAAAAAAAAAAT21099051420500"));
  EXPECT_EQ(record["files"][0]["name"],
            "P159\xEF\xBF\xBD" + std::string("011AAAAAAAAAAAAAT21099051420500.PDS"));
}

// mkrdr and mkpds name the same things as granex does: one version text, NAME: version X, for
// -v and --version; -o and --output for what they write.
TEST_F(MkpdsTest, VersionAndOutputNamedAsInEveryTool) {
  for (const std::string& tool : {std::string(MKPDS_BIN), std::string(MKRDR_BIN)}) {
    const std::string name = tool == MKPDS_BIN ? "mkpds" : "mkrdr";
    for (const char* option : {"-v", "--version"}) {
      const RunResult r = run(tool, {option});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, name + ": version " GRANEX_VERSION "\n") << option;
    }
  }
  const std::string real = dir.write("real.dat", readFile(REAL_DATA));
  for (const char* option : {"-o", "--output", "--output-dir"}) {
    const std::string out = dir.file(option);
    const RunResult r = mkpds({option, out, "--scid", "159", "--created", CREATED, real});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out + "/" + DIARY_DATA), readFile(REAL_DATA)) << option;
  }
  const std::vector<std::string> diary = {"--packets", real,   "--product", "SPACECRAFT-DIARY-RDR",
                                          "--created", CREATED};
  std::vector<std::string> args = diary;
  args.push_back(dir.file("diary.h5"));
  ASSERT_EQ(mkrdr(args).status, 0);
  for (const char* option : {"-o", "--output"}) {
    const std::string out = dir.file(std::string("diary") + option + ".h5");
    args = diary;
    args.insert(args.end(), {option, out});
    RunResult r = mkrdr(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), readFile(dir.file("diary.h5"))) << option;
    args.push_back(out + "2");
    r = mkrdr(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "mkrdr: more than one output file: " + out + ", " + out + "2\nTry mkrdr --help.\n");
  }
}

// With no delay, progress on a terminal, erased before the account; in a pipe, nothing. How
// long the run takes decides nothing.
TEST_F(MkpdsTest, AnExportShowsProgressOnlyOnATerminal) {
  const std::string real = dir.write("real.dat", readFile(REAL_DATA));
  testsupport::RunOptions options;
  options.setEnv = {LEAP, "MKPDS_PROGRESS_DELAY=0"};
  options.terminalStderr = true;
  const std::vector<std::string> args = {"-o", dir.file("tty"), "--scid", "159", real};
  const RunResult terminal = run(MKPDS_BIN, args, options);
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  const std::string line = "\rmkpds: reading " + real + " (1 of 1): ";
  EXPECT_EQ(terminal.err.substr(0, line.size()), line) << terminal.err;
  EXPECT_EQ(terminal.err.substr(terminal.err.size() - 4), "\r\x1b[K");
  options.terminalStderr = false;
  const RunResult pipe = run(MKPDS_BIN, {"-o", dir.file("pipe"), "--scid", "159", real}, options);
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.err, "");
  EXPECT_EQ(pipe.out.substr(pipe.out.find("  ")), terminal.out.substr(terminal.out.find("  ")));
}

// What mkpds prints but a run's account (its usage, its version, a decoded record) is checked
// as the account is: standard output on a full device is an error.
TEST_F(MkpdsTest, PrintedTextLostToAFullDeviceIsAnError) {
  testsupport::RunOptions full;
  full.setEnv = {LEAP};
  full.stdoutPath = "/dev/full";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"--record", REAL_RECORD}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = run(MKPDS_BIN, args, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkpds: cannot write standard output\n");
  }
}

// Refused inputs and outputs: status 1, the file and the reason named, nothing left behind.
TEST_F(MkpdsTest, BadInputsLeaveNothingBehind) {
  const std::string text = dir.write("notes.txt", std::string("These are not packets.\n"));
  const std::string real = dir.write("real.dat", readFile(REAL_DATA));
  const std::string out = outDir("out");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{real, text},
       1,
       "mkpds: " + text +
           ": not an RDR and not a packet stream: packet at byte offset 0: CCSDS "
           "version 2, not 0"},
      {{real, dir.file("missing")}, 1, dir.file("missing") + ": cannot open: No such file"},
      {{real, dir.path()}, 1, dir.path() + ": a directory"},
      {{"--scid", "159", real, "-o", text}, 1, "cannot write in " + text + ": Not a directory"},
      {{"--scid", "159", real, "-o", text + "/below"},
       1,
       "cannot write in " + text + "/below: Not a directory"},
      {{"--by", "time", real}, 2, "--by needs sensor or apid"},
      {{"--created", "yesterday", real}, 2, "--created: not a UTC time"},
      {{"--vcid", "11", real}, 2, "--vcid takes APID:N, such as 1290:6, not \"11\""},
      {{"--vcid", "11:64", real}, 2, "--vcid needs a number from 0 to 63, not \"64\""},
      {{"--vcid", "11:1", "--vcid", "11:2", real}, 2, "--vcid gives APID 11 two channels"},
      {{"--record", text},
       1,
       text + ": construction record: the header at byte 3 has a spare byte"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-o", out, "--scid", "159"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args[0] == "--record") args = c.args;
    const RunResult r = mkpds(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(out), std::vector<std::string>()) << r.err;
  }
  RunResult r = mkpds({"-o", out, real});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkpds: no input tells its spacecraft: give --scid\n");

  // An existing data set is kept unless --clobber.
  ASSERT_EQ(mkpds({"-o", out, "--scid", "159", "--created", CREATED, real}).status, 0);
  const std::string other = dir.write("half.dat", slice(readFile(REAL_DATA), 0, 100));
  r = mkpds({"-o", out, "--scid", "159", "--created", CREATED, other});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(DIARY_RECORD + " exists: give --clobber"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA), readFile(REAL_DATA));
  EXPECT_EQ(mkpds({"-o", out, "--scid", "159", "--created", CREATED, "--clobber", other}).status,
            0);
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA).size(), 100 * DIARY_PACKET);
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{DIARY_RECORD, DIARY_DATA}));
}

// A file-size limit fails the write, with SIGXFSZ at its default: nothing left behind.
TEST_F(MkpdsTest, AFileSizeLimitFailsTheRunAndLeavesNothing) {
  testsupport::RunOptions limited;
  limited.setEnv = {LEAP};
  limited.fileSizeLimit = 10000;
  limited.fileSizeSignal = true;
  const std::string out = outDir("out");
  const RunResult r = run(MKPDS_BIN, {"-o", out, "--scid", "159", REAL_DATA}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": File too large"), std::string::npos) << r.err;
  EXPECT_EQ(filesIn(out), std::vector<std::string>());
}

// With --clobber, a target taken by a directory fails the run before anything is renamed: the
// data set there stays whole.
TEST_F(MkpdsTest, ClobberChecksEveryTargetBeforeTheFirstRename) {
  const std::string out = outDir("out");
  ASSERT_EQ(mkpds({"-o", out, "--scid", "159", "--created", CREATED, REAL_DATA}).status, 0);
  // The record, renamed after the data file, is a directory now.
  const std::string record = out + "/" + DIARY_RECORD;
  ASSERT_EQ(std::rename(record.c_str(), (out + "/kept").c_str()), 0);
  ASSERT_EQ(mkdir(record.c_str(), 0755), 0);
  const std::string half = dir.write("half.dat", slice(readFile(REAL_DATA), 0, 100));
  const RunResult r = mkpds({"-o", out, "--scid", "159", "--created", CREATED, "--clobber", half});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkpds: cannot write " + record + ": Is a directory\n");
  EXPECT_EQ(readFile(out + "/" + DIARY_DATA), readFile(REAL_DATA));
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{DIARY_RECORD, DIARY_DATA, "kept"}));
}

// A run that SIGKILL ended left its private directory: the next run into the directory
// removes it and says so.
TEST_F(MkpdsTest, TheNextRunRemovesWhatAKilledRunLeft) {
  const std::string out = outDir("out");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputSet set(OutputSet::Style("mkpds", out));
    set.open(out + "/" + DIARY_DATA);
    set.write(reinterpret_cast<const unsigned char*>("partial"), 7);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::vector<std::string> left = filesIn(out);
  ASSERT_EQ(left.size(), 1u);
  const RunResult r = mkpds({"-o", out, "--scid", "159", "--created", CREATED, REAL_DATA});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "mkpds: removed " + out + "/" + left[0] + ", left by mkpds process " +
                       std::to_string(child) + ", which has ended\n");
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{DIARY_RECORD, DIARY_DATA}));
}

// The output directory is made as mkdir -p makes it; a run that fails leaves none of it.
TEST_F(MkpdsTest, MakesTheOutputDirectoryAsMkdirP) {
  const std::string real = dir.write("real.dat", readFile(REAL_DATA));
  const std::string top = dir.file("new");
  RunResult r =
      mkpds({"-o", top + "/a/b", "--scid", "159", "--created", CREATED, real, real + "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(real + "x: cannot open"), std::string::npos) << r.err;
  EXPECT_NE(access(top.c_str(), F_OK), 0);
  r = mkpds({"-o", top + "/a/b/", "--scid", "159", "--created", CREATED, real});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(top + "/a/b"), (std::vector<std::string>{DIARY_RECORD, DIARY_DATA}));
}

// A packet file cut short is read up to its last whole packet: a loss that --strict turns into
// status 3, the data set written all the same.
TEST_F(MkpdsTest, StrictFailsOnAnInputNotReadWhole) {
  Bytes cut = slice(readFile(REAL_DATA), 0, 10);
  cut.resize(cut.size() - 30);
  const std::string input = dir.write("cut.dat", cut);
  for (const bool strict : {false, true}) {
    const std::string out = outDir(strict ? "strict" : "lenient");
    std::vector<std::string> args = {"-o", out, "--scid", "159", "--json", input};
    if (strict) args.push_back("--strict");
    const RunResult r = mkpds(args);
    EXPECT_EQ(r.status, strict ? 3 : 0) << r.err;
    EXPECT_NE(r.err.find("packet at byte offset 639 is cut short: 71 bytes long, 41 in the file"),
              std::string::npos)
        << r.err;
    const std::vector<json> lines = records(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["bytesCutShort"], 41);
    EXPECT_EQ(lines[1]["packets"], 9);
    EXPECT_EQ(lines[2]["lost"], true);
  }
}

// What a scan could not read is told in granex's words and counted as granex counts it: a
// granule skipped is one granule, those left unread after a missing one are granules after a
// gap; --strict fails on either.
TEST_F(MkpdsTest, ScanProblemsInGranexsWordsAndCounts) {
  const struct {
    std::vector<std::string> damage;
    std::uint32_t skipped, afterGaps;
    std::string loss;  // with FILE for the input
  } cases[] = {
      {{"--damage", "missing:2"},
       0,
       1,
       "granule 2 is missing at /All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_ in FILE; "
       "the granules after it are not read"},
      {{"--damage", "bad-header:1"},
       1,
       0,
       "SDS could not be read and will be skipped: "
       "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_1 in FILE: num APIDs = 84, "
       "inclusive range = 0 to 83"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string rdr = dir.file("atms" + std::to_string(n) + ".h5");
    std::vector<std::string> args = {"--atms", "4", "--scans", "1", rdr};
    args.insert(args.begin(), c.damage.begin(), c.damage.end());
    ASSERT_EQ(mkrdr(args).status, 0);
    SCOPED_TRACE(c.damage.back());
    const std::string loss =
        c.loss.substr(0, c.loss.find("FILE")) + rdr + c.loss.substr(c.loss.find("FILE") + 4);
    for (const bool strict : {false, true}) {
      const std::string out = outDir("out" + std::to_string(n++));
      args = {"-o", out, "--json", rdr};
      if (strict) args.push_back("--strict");
      const RunResult r = mkpds(args);
      EXPECT_EQ(r.status, strict ? 3 : 0) << r.err;
      EXPECT_EQ(r.err, "mkpds: " + loss + "\n");
      const json input = records(r.out).at(0);
      EXPECT_EQ(input["granulesSkipped"], c.skipped);
      EXPECT_EQ(input["granulesAfterGaps"], c.afterGaps);
      EXPECT_EQ(input["losses"], json::array({loss}));
    }
    // granex's account of the same scan.
    const RunResult g = run(GRANEX_BIN, {"--json", "--all-products", rdr}, {LEAP});
    const json summary = records(g.out).back();
    EXPECT_EQ(summary["lost"]["granulesSkipped"], c.skipped);
    EXPECT_EQ(summary["lost"]["granulesAfterGaps"], c.afterGaps);
  }
}

// What was given for nothing is warned of, named, and fails --strict: an empty input, one without
// packets but idle ones, an APID or a time range that no packet matches.
TEST_F(MkpdsTest, InputsAndSelectionsGivenForNothingAreWarnedOf) {
  const Bytes diary = slice(readFile(REAL_DATA), 0, 10);
  const std::string real = dir.write("real.dat", diary);
  const std::string empty = dir.write("empty.dat", Bytes());
  const std::string idle = dir.write("idle.dat", withApid(slice(diary, 0, 5), 2047));
  const std::string none = dir.file("none.h5");
  ASSERT_EQ(mkrdr({"--atms", "1", "--scans", "1", "--drop", "100", none}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string warning;
    std::size_t dataSets;
  } cases[] = {
      {{empty, real}, empty + ": the file is empty", 1},
      {{real, idle}, idle + ": no packets but 5 idle ones (APID 2047)", 1},
      {{none}, none + ": no packets", 0},
      {{"--apid", "11", "--apid", "999", real}, "--apid 999: no packet of it in the inputs", 1},
      {{"--from", "2030-01-01T00:00:00Z", real},
       "--from 2030-01-01T00:00:00.000000Z: no packet group of the inputs in the time range",
       0},
      {{"--from", "2021-04-09T00:00:00Z", "--to", "2021-04-09T00:00:00.005000Z", real},
       "--from 2021-04-09T00:00:00.000000Z --to 2021-04-09T00:00:00.005000Z: no packet group of "
       "the inputs in the time range",
       0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    for (const bool strict : {false, true}) {
      const std::string out = outDir("out" + std::to_string(n++));
      std::vector<std::string> args = {"-o", out, "--scid", "159", "--created", CREATED};
      if (strict) args.push_back("--strict");
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = mkpds(args);
      EXPECT_EQ(r.status, strict ? 3 : 0);
      EXPECT_EQ(r.err, "mkpds: " + c.warning + "\n");
      EXPECT_EQ(filesIn(out).size(), 2 * c.dataSets);
    }
  }
  // A selection that matches is no warning.
  const RunResult r = mkpds({"-o", outDir("quiet"), "--scid", "159", "--strict", "--apid", "11",
                             "--from", "2021-04-09T00:00:01Z", real});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Every kind of record, gaps and losses included, through the independent validator.
TEST_F(MkpdsTest, JsonRecordsFollowTheSchema) {
  const Bytes stream = readFile(REAL_DATA);
  Bytes gappy = slice(stream, 0, 100);
  const Bytes after = slice(stream, 105, 200);
  gappy.insert(gappy.end(), after.begin(), after.end());
  gappy.resize(gappy.size() - 3);
  const std::string input = dir.write("gappy.dat", gappy);
  const std::string out = outDir("out");
  std::vector<std::string> outputs;
  const std::vector<std::vector<std::string>> runs = {
      {"-o", out, "--scid", "159", "--created", CREATED, "--json", input, input},
      {"--record", out + "/" + DIARY_RECORD, "--json"},
      {"--record", REAL_RECORD, "--json"}};
  for (const std::vector<std::string>& args : runs) {
    const RunResult r = mkpds(args);
    ASSERT_EQ(r.status, 0) << r.err;
    outputs.push_back(dir.write("run" + std::to_string(outputs.size()) + ".json", r.out));
  }
  const Bytes first = readFile(outputs[0]);
  const std::vector<json> lines = records(std::string(first.begin(), first.end()));
  EXPECT_EQ(lines.at(2)["apids"][0]["gaps"][0]["firstMissing"],
            ccsds::decodePrimary(stream.data() + 100 * DIARY_PACKET).seqCount);
  EXPECT_EQ(lines.at(2)["apids"][0]["gaps"][0]["missed"], 5);
  EXPECT_EQ(lines.at(2)["apids"][0]["gaps"][0]["offset"], 100 * DIARY_PACKET);
  testsupport::expectValidRecords(PYTHON, VALIDATOR, SCHEMA, outputs);
}

}  // namespace

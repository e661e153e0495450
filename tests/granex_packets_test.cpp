// granex --packets end to end: a plain concatenation of CCSDS packets read as the input, with
// the reports that make sense without granules (packet headers, the dump and its APID filter,
// JSON records with offsets in the file, sequence gaps, the per-APID summary, --strict and
// --strict-gaps), a prefix skipped before each packet, and streams that stop being one: a
// packet cut short at the end, bytes that begin no packet. Every run ends cleanly, whatever
// the bytes; the records follow the schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "JsonRecords.h"
#include "TestSupport.h"

namespace {

using testsupport::ofKind;
using testsupport::records;

using nlohmann::json;
using testsupport::RunResult;

const std::string LEAP = "LEAP_SECOND_FILENAME=" + std::string(GRANEX_LEAP_FILE);

// A packet of APID apid and sequence count seq, size bytes in all (at least 7), with a
// secondary header's time code (day 23109, millisecond ms) when size allows one.
std::vector<std::uint8_t> packet(unsigned apid, unsigned seq, std::size_t size,
                                 std::uint32_t ms = 0) {
  std::vector<std::uint8_t> p(size, 0x5A);
  const bool timed = size >= 14;
  p[0] = static_cast<std::uint8_t>((timed ? 0x08 : 0) | (apid >> 8 & 7));
  p[1] = static_cast<std::uint8_t>(apid);
  p[2] = static_cast<std::uint8_t>(0xC0 | (seq >> 8 & 0x3F));
  p[3] = static_cast<std::uint8_t>(seq);
  p[4] = static_cast<std::uint8_t>((size - 7) >> 8);
  p[5] = static_cast<std::uint8_t>(size - 7);
  if (timed) {
    const std::uint8_t code[8] = {0x5A,
                                  0x45,
                                  static_cast<std::uint8_t>(ms >> 24),
                                  static_cast<std::uint8_t>(ms >> 16),
                                  static_cast<std::uint8_t>(ms >> 8),
                                  static_cast<std::uint8_t>(ms),
                                  0,
                                  0};
    std::copy(code, code + 8, p.begin() + 6);
  }
  return p;
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Two APIDs, interleaved: APID 100 counts 0 to 9 with 4 and 5 missing, APID 200 counts on
// from 16380 across the wrap.
std::vector<std::uint8_t> twoApids() {
  std::vector<std::uint8_t> s;
  for (unsigned k = 0; k < 10; ++k) {
    if (k != 4 && k != 5) append(s, packet(100, k, 30 + k, 1000 * k));
    append(s, packet(200, (16380 + k) % 16384, 20, 1000 * k + 1));
  }
  return s;
}

// The lines of text that start with a tab: the record blocks.
std::string blocks(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '\t') out += line + '\n';
  }
  return out;
}

class GranexPackets : public testsupport::SchemaCheckedTest {
 protected:
  GranexPackets() : SchemaCheckedTest(PYTHON, VALIDATOR, SCHEMA) {}
  // The RDR that mkrdr makes of the real APID 11 stream.
  std::string diaryRdr() {
    const std::string rdr = dir.file("diary.h5");
    testsupport::rdrOfStream(MKRDR_BIN, APID11_STREAM, "SPACECRAFT-DIARY-RDR", rdr, {LEAP});
    return rdr;
  }
  RunResult granex(std::vector<std::string> args) {
    return testsupport::run(GRANEX_BIN, args, {LEAP});
  }
  // A --json run, its output kept for the schema's check.
  RunResult jsonRun(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    const RunResult r = granex(args);
    keepRecords(r.out);
    return r;
  }
};

// The real APID 11 stream and the RDR that mkrdr makes of it: every packet header the same,
// as a block of text and as a JSON record, the stream's offsets those of the file.
TEST_F(GranexPackets, HeadersAreThoseOfTheRdrMadeOfTheStream) {
  const std::string rdr = diaryRdr();
  ASSERT_FALSE(HasFailure());
  const RunResult stream = granex({"--packets", "-packet_headers", APID11_STREAM});
  const RunResult granules = granex({"--product", "SPACECRAFT-DIARY-RDR", "-packet_headers", rdr});
  ASSERT_EQ(stream.status, 0) << stream.err;
  EXPECT_EQ(stream.err, "");
  EXPECT_EQ(blocks(stream.out), blocks(granules.out));
  EXPECT_EQ(stream.out.substr(0, stream.out.find('\t')),
            "File : " + std::string(APID11_STREAM) + "\nPacket headers\n");
  EXPECT_NE(stream.out.find("\nTotal number of packets: 7200\n"), std::string::npos);

  const std::vector<json> s = records(jsonRun({"--packets", "-packet_headers", APID11_STREAM}).out);
  const std::vector<json> g =
      ofKind(records(jsonRun({"--product", "SPACECRAFT-DIARY-RDR", "-packet_headers", rdr}).out),
             "packet");
  EXPECT_EQ(s.front(), json::parse(R"({"record":"file","file":")" + std::string(APID11_STREAM) +
                                   R"(","format":"packets"})"));
  const std::vector<json> packets = ofKind(s, "packet");
  ASSERT_EQ(packets.size(), 7200u);
  ASSERT_EQ(g.size(), 7200u);
  for (std::size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].at("offset"), 71 * k);
    json withoutPlace = g[k];
    for (const char* m : {"granule", "trackerIndex", "offset"}) withoutPlace.erase(m);
    json streamRecord = packets[k];
    streamRecord.erase("offset");
    ASSERT_EQ(streamRecord, withoutPlace) << k;
  }
  EXPECT_EQ(s.back().at("packets"), 7200);
  EXPECT_EQ(s.back().at("granulesRead"), 0);
  EXPECT_EQ(s.back().at("lost").at("bytesLost"), 0);
}

// The dump is the stream itself, or its packets of the APIDs asked for; a prefix before each
// packet is not the packet's, and is neither dumped nor counted in the offsets' packets.
TEST_F(GranexPackets, DumpsFiltersAndSkipsPrefixes) {
  const std::vector<std::uint8_t> plain = twoApids();
  std::vector<std::uint8_t> prefixed;
  std::vector<std::size_t> offsets;  // of the packets of APID 100 in the prefixed stream
  for (std::size_t at = 0; at < plain.size();) {
    const std::size_t size = (plain[at + 4] << 8 | plain[at + 5]) + 7u;
    append(prefixed, {0xDE, 0xAD, 0xBE});
    if (plain[at + 1] == 100) offsets.push_back(prefixed.size());
    prefixed.insert(prefixed.end(), plain.begin() + at, plain.begin() + at + size);
    at += size;
  }
  const std::string a = dir.write("a.pkt", plain), b = dir.write("b.pkt", prefixed);
  const std::string all = dir.file("all.pkt"), some = dir.file("some.pkt");

  RunResult r = granex({"--packets", "-outfile", all, a});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "File : " + a +
                       "\nTotal number of packets: 18\nTotal number of packets dumped to file: "
                       "18\n");
  EXPECT_EQ(testsupport::readFile(all), plain);

  r = granex({"--packets", "--skip-header-bytes", "3", "-apid", "100", "-outfile", some, b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Total number of packets dumped to file: 8\n"), std::string::npos);
  std::vector<std::uint8_t> hundred;
  for (std::size_t at : offsets) {
    const std::size_t size = (prefixed[at + 4] << 8 | prefixed[at + 5]) + 7u;
    hundred.insert(hundred.end(), prefixed.begin() + at, prefixed.begin() + at + size);
  }
  EXPECT_EQ(testsupport::readFile(some), hundred);

  const std::vector<json> p = ofKind(
      records(jsonRun({"--packets", "--skip-header-bytes=3", "-apid", "100", "-packet_headers", b})
                  .out),
      "packet");
  ASSERT_EQ(p.size(), offsets.size());
  for (std::size_t k = 0; k < p.size(); ++k) EXPECT_EQ(p[k].at("offset"), offsets[k]);
}

// Gaps and the per-APID account as for granules: where the count skips, by how much, and the
// table of --summary without a product column.
TEST_F(GranexPackets, GapsAndSummaryPerApid) {
  const std::string a = dir.write("a.pkt", twoApids());
  const std::vector<json> r = records(jsonRun({"--packets", "--summary", a}).out);
  const std::vector<json> gaps = ofKind(r, "gap");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].at("apid"), 100);
  EXPECT_EQ(gaps[0].at("seqCountBefore"), 3);
  EXPECT_EQ(gaps[0].at("seqCountAfter"), 6);
  EXPECT_EQ(gaps[0].at("missing"), 2);
  // APID 100's packets 0 to 3 (30 to 33 bytes) and APID 200's first six (20 bytes).
  EXPECT_EQ(gaps[0].at("offset"), 30 + 31 + 32 + 33 + 6 * 20);
  EXPECT_FALSE(gaps[0].contains("granule"));
  const std::vector<json> apids = ofKind(r, "apid_summary");
  ASSERT_EQ(apids.size(), 2u);
  EXPECT_EQ(apids[0].at("packets"), 8);
  EXPECT_EQ(apids[0].at("gaps"), 1);
  EXPECT_EQ(apids[1].at("packets"), 10);
  EXPECT_EQ(apids[1].at("gaps"), 0);  // across the wrap of the count
  EXPECT_FALSE(apids[0].contains("product"));
  EXPECT_EQ(r.back().at("sequenceGaps"), 1);
  EXPECT_EQ(r.back().at("packetsMissing"), 2);

  const RunResult text = granex({"--packets", "--summary", a});
  EXPECT_NE(text.out.find("APID summary (2)\n"), std::string::npos);
  EXPECT_EQ(text.out.find("Product"), std::string::npos);
  EXPECT_EQ(granex({"--packets", "--strict", a}).status, 0);
  const RunResult strict = granex({"--packets", "--strict-gaps", a});
  EXPECT_EQ(strict.status, 3);
  EXPECT_EQ(strict.err,
            "Error: data lost: 2 packets missing in 1 sequence-count gap in " + a + "\n");
}

struct DamageCase {
  const char* what;
  std::size_t prefix;
  std::vector<std::uint8_t> tail;  // after three whole packets of 20 bytes
  std::size_t packetsBefore;       // 3, or 0 when the damage is at the start
  const char* reason;
  bool inPrefix = false;  // the file ends in the prefix: the damage is where the prefix begins
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

std::vector<std::uint8_t> cutPacket(std::size_t keep) {
  std::vector<std::uint8_t> p = packet(100, 3, 20);
  p.resize(keep);
  return p;
}

class GranexPacketDamage : public GranexPackets, public testing::WithParamInterface<DamageCase> {};

// The packets before the damage reported, counted and dumped; a warning naming the file and the
// offset; what follows lost, --strict's status 3; never more than the file holds read.
TEST_P(GranexPacketDamage, EndsTheStreamWithAWarning) {
  const DamageCase& c = GetParam();
  std::vector<std::uint8_t> bytes, dumped;
  for (unsigned k = 0; k < c.packetsBefore; ++k) {
    bytes.insert(bytes.end(), c.prefix, 0xEE);
    append(bytes, packet(100, k, 20));
    append(dumped, packet(100, k, 20));
  }
  const std::size_t at = bytes.size();
  const std::size_t offset = c.inPrefix ? at : at + c.prefix;
  append(bytes, c.tail);
  const std::string in = dir.write("in.pkt", bytes), out = dir.file("out.pkt");
  std::vector<std::string> args = {"--packets", "-outfile", out, in};
  if (c.prefix > 0) args.insert(args.begin(), {"--skip-header-bytes", std::to_string(c.prefix)});

  const RunResult text = granex(args);
  EXPECT_EQ(text.status, 0);
  const std::string lost = std::to_string(bytes.size() - at);
  EXPECT_EQ(text.err, "Warning: packet stream ended early at byte offset " +
                          std::to_string(offset) + " in " + in + "\n   " + c.reason + "; " + lost +
                          " bytes from there on not read\n");
  EXPECT_NE(text.out.find("Total number of packets: " + std::to_string(c.packetsBefore) + "\n"),
            std::string::npos);
  EXPECT_EQ(testsupport::readFile(out), dumped);

  const std::vector<json> r = records(jsonRun(args).out);
  const std::vector<json> damage = ofKind(r, "stream_damage");
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].at("offset"), offset);
  EXPECT_EQ(damage[0].at("reason"), c.reason);
  EXPECT_EQ(damage[0].at("bytesLost").dump(), lost);
  EXPECT_EQ(r.back().at("lost").at("streamsCut"), 1);
  EXPECT_EQ(r.back().at("lost").at("bytesLost").dump(), lost);

  args.insert(args.begin(), "--strict");
  const RunResult strict = granex(args);
  EXPECT_EQ(strict.status, 3);
  EXPECT_NE(strict.err.find("Error: data lost: 1 packet stream ended early or closed (" + lost +
                            " bytes from there on unread) in " + in + "\n"),
            std::string::npos);
}

std::vector<std::uint8_t> withPrefix(std::vector<std::uint8_t> bytes) {
  bytes.insert(bytes.begin(), 4, 0xEE);
  return bytes;
}

const DamageCase kDamage[] = {
    {"CutInItsPrimaryHeader", 0, cutPacket(3), 3,
     "packet at byte offset 60 is cut short: 3 bytes of its 6-byte primary header are in the "
     "file"},
    {"CutAfterItsHeader", 0, cutPacket(17), 3,
     "packet at byte offset 60 is cut short: 20 bytes long, 17 in the file"},
    {"NotAPacketInTheMiddle",
     0,
     {0xE0, 0x64, 0xC0, 0x03, 0x00, 0x0D, 1, 2, 3},
     3,
     "packet at byte offset 60: CCSDS version 7, not 0: not a packet stream, or one that lost "
     "its step"},
    {"NotAPacketAtAll",
     0,
     {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
     0,
     "packet at byte offset 0: CCSDS version 2, not 0: not a packet stream, or one that lost its "
     "step"},
    {"CutInItsPrefix",
     4,
     {0xEE, 0xEE},
     3,
     "the 4-byte prefix at byte offset 72 is cut short: 2 bytes of it are in the file",
     true},
    {"CutAfterItsPrefix", 4, withPrefix(cutPacket(10)), 3,
     "packet at byte offset 76 is cut short: 20 bytes long, 10 in the file"},
};

INSTANTIATE_TEST_SUITE_P(Streams, GranexPacketDamage, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& param) {
                           return std::string(param.param.what);
                         });

// An HDF5 file given as a packet stream: the warning says what it is and how to read it.
TEST_F(GranexPackets, AnRdrGivenAsAStreamIsNamed) {
  const std::string rdr = diaryRdr();
  ASSERT_FALSE(HasFailure());
  const RunResult r = granex({"--packets", rdr});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\n   " + rdr + " is an HDF5 file: read it without --packets\n"),
            std::string::npos)
      << r.err;
}

struct UsageCase {
  std::vector<std::string> args;  // before the input
  std::string message;
};

// The options of granules and of RDR files with --packets, and --packets' own without it.
TEST_F(GranexPackets, OptionsWithoutMeaningForTheInputAreRefused) {
  const std::string in = dir.write("in.pkt", twoApids());
  const auto granules = [](const std::string& option) {
    return "option " + option +
           " reads the granules of an RDR file, and --packets reads a packet stream, which has "
           "none";
  };
  const UsageCase cases[] = {
      {{"--packets", "-static_header"}, granules("-static_header")},
      {{"--packets", "-apid_list"}, granules("-apid_list")},
      {{"--packets", "-packet_trackers"}, granules("-packet_trackers")},
      {{"--packets", "-endian", "little"}, granules("-endian")},
      {{"--packets", "-sds", "/All_Data/X_All/RawApplicationPackets_0"}, granules("-sds")},
      {{"--packets", "--product", "SPACECRAFT-DIARY-RDR"}, granules("--product")},
      {{"--packets", "--all-products"}, granules("--all-products")},
      {{"--packets", "--metadata"}, granules("--metadata")},
      {{"--packets", "--strict-metadata"}, granules("--strict-metadata")},
      {{"--skip-header-bytes", "4"},
       "option --skip-header-bytes reads a packet stream and needs --packets"},
      {{"--packets", "--skip-header-bytes", "x"},
       "option --skip-header-bytes needs a number from 0 to 65535, not \"x\""},
      {{"--packets", "--skip-header-bytes", "65536"},
       "option --skip-header-bytes needs a number from 0 to 65535, not \"65536\""},
  };
  for (const UsageCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(in);
    const RunResult r = granex(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    const std::vector<json> j = records(jsonRun(args).out);
    ASSERT_EQ(j.size(), 2u) << c.message;
    EXPECT_EQ(j[0].at("kind"), "usage");
  }
}

// Whatever the bytes: every prefix of a stream, and bytes that read as packets of any length,
// end the run with status 0 and the packets that lie whole in the file.
TEST_F(GranexPackets, AnyBytesEndTheRunCleanly) {
  std::vector<std::uint8_t> three;
  for (unsigned k = 0; k < 3; ++k) append(three, packet(5, k, 9 + 7 * k));
  for (std::size_t n = 0; n <= three.size(); ++n) {
    const std::string in =
        dir.write("p.pkt", std::vector<std::uint8_t>(three.begin(), three.begin() + n));
    const RunResult r = granex({"--packets", "-packet_headers", in});
    EXPECT_EQ(r.status, 0) << n;
    const std::size_t whole = n >= 9 + 16 + 23 ? 3 : n >= 9 + 16 ? 2 : n >= 9 ? 1 : 0;
    EXPECT_NE(r.out.find("Total number of packets: " + std::to_string(whole) + "\n"),
              std::string::npos)
        << n;
    EXPECT_EQ(r.err.empty(), n == 0 || n == 9 || n == 9 + 16 || n == three.size()) << n;
  }
  std::vector<std::uint8_t> noise(70000);
  std::uint32_t x = 12345;
  for (std::uint8_t& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24) & 0x1F;  // version 0: a long run of "packets"
  }
  const RunResult r = granex({"--packets", "--summary", dir.write("n.pkt", noise)});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

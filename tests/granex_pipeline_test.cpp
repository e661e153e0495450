// What granex gives a pipeline beyond its reports: the per-APID summary (--summary) counted
// against files whose losses are known, every product of a file (--product, --all-products)
// read from files that mkrdr --packets made, and the status that tells loss (--strict) for
// each kind of loss, with clean files still 0.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "JsonRecords.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"

namespace {

using testsupport::records;

using nlohmann::json;
using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::string LEAP = std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE;
const std::string ATMS = "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";

RunResult granex(const std::vector<std::string>& args) {
  return testsupport::run(GRANEX_BIN, args, {LEAP});
}

// What --summary must say of one APID.
struct ApidAccount {
  UInt64 packets = 0, bytes = 0, gaps = 0, missing = 0, repeats = 0;
  Int64 first = -1, last = -1;  // obsTime of the first and last packet
};

// The account of a generated granule, from its tracker list: the packets are the filled
// slots, in slot order, and the sequence numbers the trackers record for them tell the gaps.
std::map<UInt32, ApidAccount> accountOf(const rdrbuild::Granule& g) {
  std::map<UInt32, ApidAccount> accounts;
  for (const IngSmdCommon_ApidDetailType& a : g.apids) {
    ApidAccount& account = accounts[a.value];
    Int32 previous = -1;
    for (UInt32 i = 0; i < a.pktsReserved; ++i) {
      const IngSmdCommon_PktTrackerType& t = g.trackers[a.pktTrackerStartIndex + i];
      if (t.offset == PKT_NOT_RECEIVED) continue;
      if (previous >= 0 && t.sequenceNumber != (previous + 1) % 16384) {
        ++account.gaps;
        account.missing += static_cast<UInt64>((t.sequenceNumber - previous - 1 + 16384) % 16384);
      }
      previous = t.sequenceNumber;
      ++account.packets;
      account.bytes += static_cast<UInt64>(t.size);
      if (account.first < 0) account.first = t.obsTime;
      account.last = t.obsTime;
    }
    if (account.packets == 0) accounts.erase(a.value);
  }
  return accounts;
}

class GranexPipeline : public ::testing::Test {
 protected:
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }
  TempDir dir;
};

// --summary against an ATMS granule that lost a tenth of its packets, as JSON and as text,
// HDF5 and binary; and the counter's arithmetic on a hand-made stream: a repeat, a gap, the
// wrap from 16383 to 0, and an APID whose packets carry no time code.
TEST_F(GranexPipeline, SummaryCountsWhatWasLost) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.dropPercent = 10;
  const rdrbuild::Granule g = rdrgen::makeGranule(shape, 0, 7);
  const std::map<UInt32, ApidAccount> expected = accountOf(g);
  // The generator reserves a slot for every packet sent, lost or not, and one spare: the gaps
  // hold the lost packets but those lost before an APID's first or after its last.
  UInt64 missing = 0, lost = 0;
  for (const auto& a : expected) missing += a.second.missing;
  for (const IngSmdCommon_ApidDetailType& a : g.apids) lost += a.pktsReserved - a.pktsReceived - 1;
  ASSERT_GT(missing, 50u);  // the fixture does lose packets, in many gaps
  EXPECT_LE(missing, lost);
  EXPECT_GE(missing + 10, lost);

  const std::string h5 = dir.file("atms.h5");
  rdrh5::writeH5(h5, {{ATMS + "0", g.bytes()}});
  const std::string bin = dir.write("atms.bin", g.bytes());
  for (const std::string& file : {h5, bin}) {
    SCOPED_TRACE(file);
    const RunResult r = granex({"--json", "--summary", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> apids = records(r.out, "apid_summary");
    ASSERT_EQ(apids.size(), expected.size());
    for (const json& a : apids) {
      const ApidAccount& e = expected.at(a.at("apid").get<UInt32>());
      SCOPED_TRACE(a.dump());
      EXPECT_EQ(a.at("packets").get<UInt64>(), e.packets);
      EXPECT_EQ(a.at("bytes").get<UInt64>(), e.bytes);
      EXPECT_EQ(a.at("gaps").get<UInt64>(), e.gaps);
      EXPECT_EQ(a.at("missing").get<UInt64>(), e.missing);
      EXPECT_EQ(a.at("repeats").get<UInt64>(), 0u);
      EXPECT_EQ(a.at("first").at("time").get<Int64>(), e.first);
      EXPECT_EQ(a.at("last").at("time").get<Int64>(), e.last);
    }
    // The summary record closes the run, after the APIDs.
    EXPECT_EQ(records(r.out, "summary").size(), 1u);
    EXPECT_EQ(r.out.rfind("{\"record\":\"summary\""), r.out.rfind("\n{") + 1);
  }

  // The text table: after the totals, one aligned row per APID, times as UTC text.
  const RunResult text = granex({"--summary", bin});
  ASSERT_EQ(text.status, 0);
  const std::string::size_type table = text.out.find("Total number of packets: ");
  ASSERT_NE(table, std::string::npos);
  std::istringstream lines(text.out.substr(table));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3 + expected.size());
  EXPECT_EQ(rows[1], "APID summary (" + std::to_string(expected.size()) + ")");
  EXPECT_EQ(rows[2].substr(0, 28), "APID  Packets  Bytes  First ");
  for (std::size_t i = 3; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].size(), rows[3].size()) << rows[i];  // aligned: every row as long
    EXPECT_NE(rows[i].find("2023-01-01 00:00:"), std::string::npos) << rows[i];
  }

  const rdrbuild::Granule counted =
      GranuleBuilder()
          .apid(5)
          .packet(PacketSpec().withSeq(3, 16382).withTime(23741, 1000, 0))
          .packet(PacketSpec().withSeq(3, 16383).withTime(23741, 2000, 0))
          .packet(PacketSpec().withSeq(3, 0).withTime(23741, 3000, 0))
          .packet(PacketSpec().withSeq(3, 0).withTime(23741, 4000, 0))
          .packet(PacketSpec().withSeq(3, 4).withTime(23741, 5000, 0))
          .packet(PacketSpec().withSeq(3, 2).withTime(23741, 6000, 0))
          .apid(9)
          .packet(PacketSpec().withSeq(0, 1))  // a continuation segment: no time code
          .build();
  const RunResult r = granex({"--json", "--summary", dir.write("counted.bin", counted.bytes())});
  const std::vector<json> apids = records(r.out, "apid_summary");
  ASSERT_EQ(apids.size(), 2u);
  EXPECT_EQ(apids[0].at("packets"), 6);
  EXPECT_EQ(apids[0].at("repeats"), 1);
  // 0 to 4: 3 missing; 4 to 2 goes back, which the count reads as 16 381 missing.
  EXPECT_EQ(apids[0].at("gaps"), 2);
  EXPECT_EQ(apids[0].at("missing"), 3 + 16381);
  EXPECT_EQ(apids[0].at("first").at("timeUTC"), "2023-01-01T00:00:01.000000Z");
  EXPECT_EQ(apids[0].at("last").at("timeUTC"), "2023-01-01T00:00:06.000000Z");
  EXPECT_FALSE(apids[1].contains("first"));
}

// Without LEAP_SECOND_FILENAME, the reports made for programs carry UTC from the default
// table, while the usage text's reports keep their IET numbers byte for byte, also in a run
// that adds the summary table after them.
TEST_F(GranexPipeline, UtcWithoutSetup) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 1;
  const std::string file = dir.write("atms.bin", rdrgen::makeGranule(shape, 0, 7).bytes());
  auto unset = [](const std::vector<std::string>& args) {
    return testsupport::run(GRANEX_BIN, args, {}, {"LEAP_SECOND_FILENAME"});
  };
  const RunResult js = unset({"--json", "--summary", "-static_header", "-packet_headers", file});
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.err, "");
  const std::vector<json> headers = records(js.out, "static_header");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].at("startBoundaryUTC").get<std::string>().substr(0, 11), "2023-01-01T");
  const std::vector<json> packets = records(js.out, "packet");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets[0].contains("timeUTC")) << packets[0].dump();
  for (const json& a : records(js.out, "apid_summary")) {
    EXPECT_TRUE(a.at("first").contains("timeUTC")) << a.dump();
  }

  const std::vector<std::string> reports = {"-static_header", "-packet_trackers", file};
  const RunResult plain = unset(reports);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("2023-01-01"), std::string::npos);  // IET numbers, as ever
  std::vector<std::string> withSummary = reports;
  withSummary.insert(withSummary.begin(), "--summary");
  const RunResult text = unset(withSummary);
  ASSERT_EQ(text.status, 0);
  ASSERT_GT(text.out.size(), plain.out.size());
  EXPECT_EQ(text.out.substr(0, plain.out.size()), plain.out);
  const std::string table = text.out.substr(plain.out.size());
  EXPECT_NE(table.find("2023-01-01 00:00:"), std::string::npos) << table;
  EXPECT_EQ(table.find(" ms "), std::string::npos) << table;
}

// The granules mkrdr writes in one run continue each other's sequence counts and packet
// times, as one instrument's packets do: a clean file of several granules of every sensor
// shows no gap, while a file that lost packets shows them.
TEST_F(GranexPipeline, MkrdrGranulesContinueTheirSequenceCounts) {
  const std::string clean = dir.file("clean.h5"), lossy = dir.file("lossy.h5");
  for (const auto& made : {std::make_pair(clean, std::vector<std::string>{}),
                           std::make_pair(lossy, std::vector<std::string>{"--drop", "5"})}) {
    std::vector<std::string> args = {"--cris", "3", "--atms", "3", "--viirs", "2", "--scans", "1"};
    args.insert(args.end(), made.second.begin(), made.second.end());
    args.push_back(made.first);
    const RunResult r = testsupport::run(MKRDR_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const RunResult r = granex({"--json", "--summary", "--strict", clean});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(records(r.out, "granule").size(), 8u);
  const std::vector<json> apids = records(r.out, "apid_summary");
  ASSERT_GT(apids.size(), 100u);  // 83 CrIS, 4 ATMS and 28 VIIRS APIDs
  for (const json& a : apids) {
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(a.at("gaps"), 0);
    EXPECT_EQ(a.at("missing"), 0);
    EXPECT_EQ(a.at("repeats"), 0);
    // Times run forward from granule to granule.
    if (a.contains("first")) {
      EXPECT_LE(a["first"].at("time"), a["last"].at("time"));
    }
  }
  UInt64 missing = 0;
  for (const json& a : records(granex({"--json", "--summary", lossy}).out, "apid_summary")) {
    missing += a.at("missing").get<UInt64>();
  }
  EXPECT_GT(missing, 0u);

  const RunResult version = testsupport::run(MKRDR_BIN, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.compare(0, 15, "mkrdr: version "), 0) << version.out;
}

// Each gap of a file that mkrdr --drop made, against the granules the generator makes for the
// same seed, whose dropped packets are known: every gap where the packets of an APID that
// reached the file skip sequence counts, also across granules, in the order the packets come,
// with the counts and times on either side; --strict-gaps makes them loss, --strict does not.
TEST_F(GranexPipeline, GapsAreLocatedAndCountAsLossOnlyWhenAsked) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 2;
  shape.dropPercent = 10;
  const std::string file = dir.file("lossy.h5");
  ASSERT_EQ(testsupport::run(MKRDR_BIN,
                             {"--atms", "3", "--scans", "2", "--drop", "10", "--seed", "5", file})
                .status,
            0);
  struct Last {
    Int32 seq = -1;
    Int64 time = 0;
    int granule = 0;
  };
  std::map<UInt32, Last> last;
  std::vector<json> expected;
  for (int n = 0; n < 3; ++n) {
    const rdrbuild::Granule g = rdrgen::makeGranule(shape, n, 5);
    for (const IngSmdCommon_ApidDetailType& a : g.apids) {
      for (UInt32 i = 0; i < a.pktsReserved; ++i) {
        const IngSmdCommon_PktTrackerType& t = g.trackers[a.pktTrackerStartIndex + i];
        if (t.offset == PKT_NOT_RECEIVED) continue;
        Last& l = last[a.value];
        const Int32 step = (t.sequenceNumber - l.seq + 16384) % 16384;
        if (l.seq >= 0 && step > 1) {
          json gap = {{"record", "gap"},
                      {"product", "ATMS-SCIENCE-RDR"},
                      {"granule", ATMS + std::to_string(n)},
                      {"apid", a.value},
                      {"seqCountBefore", l.seq},
                      {"seqCountAfter", t.sequenceNumber},
                      {"missing", step - 1},
                      {"before", l.time},
                      {"after", t.obsTime}};
          if (l.granule != n) gap["granuleBefore"] = ATMS + std::to_string(l.granule);
          expected.push_back(gap);
        }
        l = Last{t.sequenceNumber, t.obsTime, n};
      }
    }
  }
  ASSERT_GT(expected.size(), 20u);
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                          [](const json& g) { return g.contains("granuleBefore"); }));

  const RunResult r = granex({"--json", file});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> gaps = records(r.out, "gap");
  UInt64 missing = 0;
  for (json& g : gaps) {
    missing += g.at("missing").get<UInt64>();
    g["before"] = g.at("before").at("time");
    g["after"] = g.at("after").at("time");
  }
  EXPECT_EQ(gaps, expected);
  const json summary = records(r.out, "summary").at(0);
  EXPECT_EQ(summary.at("sequenceGaps"), expected.size());
  EXPECT_EQ(summary.at("packetsMissing"), missing);
  EXPECT_FALSE(summary.at("lost").contains("packetsMissing"));

  EXPECT_EQ(granex({"--strict", file}).status, 0);
  const RunResult strict = granex({"--strict-gaps", "--json", file});
  EXPECT_EQ(strict.status, 3);
  EXPECT_EQ(records(strict.out, "summary").at(0).at("lost").at("packetsMissing"), missing);
  EXPECT_EQ(strict.err, "Error: data lost: " + std::to_string(missing) + " packets missing in " +
                            std::to_string(expected.size()) + " sequence-count gaps in " + file +
                            "\n");
}

// Products that share APIDs are counted apart: CrIS science and diagnostic granules, per
// product in the JSON and in the text table's last column.
TEST_F(GranexPipeline, SummaryIsPerProductAndApid) {
  const std::string file = dir.file("cris.h5");
  ASSERT_EQ(testsupport::run(MKRDR_BIN, {"--cris", "2", "--diagnostic", "1", "--scans", "1", file})
                .status,
            0);
  const RunResult r = granex({"--json", "--summary", file});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::map<UInt32, UInt64>> packets;
  for (const json& a : records(r.out, "apid_summary")) {
    packets[a.at("product")][a.at("apid")] = a.at("packets");
  }
  ASSERT_EQ(packets.size(), 2u);
  // One scan: 9 packets per APID of a field of regard band, the scan packet once per granule.
  EXPECT_EQ(packets["CRIS-SCIENCE-RDR"][1289], 2u);
  EXPECT_EQ(packets["CRIS-DIAGNOSTIC-RDR"][1289], 1u);
  EXPECT_EQ(packets["CRIS-SCIENCE-RDR"].size(), packets["CRIS-DIAGNOSTIC-RDR"].size());

  const RunResult text = granex({"--summary", file});
  ASSERT_EQ(text.status, 0);
  const std::string::size_type table = text.out.find("APID summary (");
  ASSERT_NE(table, std::string::npos);
  std::istringstream lines(text.out.substr(table));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  EXPECT_EQ(rows[0], "APID summary (" + std::to_string(rows.size() - 2) + ")");
  EXPECT_EQ(rows[1].substr(rows[1].size() - 7), "Product");
  int science = 0, diagnostic = 0;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    if (rows[i].find("  CRIS-SCIENCE-RDR") != std::string::npos) ++science;
    if (rows[i].find("  CRIS-DIAGNOSTIC-RDR") != std::string::npos) ++diagnostic;
  }
  EXPECT_EQ(science, static_cast<int>(packets["CRIS-SCIENCE-RDR"].size()));
  EXPECT_EQ(diagnostic, static_cast<int>(packets["CRIS-DIAGNOSTIC-RDR"].size()));
}

// The diary and OMPS-like products that a real file carries beside the six standard
// locations, each made with mkrdr --packets from a stream of its own, in one file with a CrIS
// granule: --all-products reads every product in name order, --product the ones named in the
// order given, both past granule 127, while the standard scan reads only CrIS.
TEST_F(GranexPipeline, EveryProductOfAFileInOneRun) {
  // 130 diary packets 20 s apart: 130 granules of the diary's 20-s grid.
  auto stream = [](UInt32 apid, int packets, UInt32 stepMillis, std::size_t size) {
    Bytes bytes;
    for (int n = 0; n < packets; ++n) {
      const UInt32 millis = 1000 + static_cast<UInt32>(n) * stepMillis;
      const Bytes p = rdrbuild::makePacket(PacketSpec()
                                               .withApid(static_cast<int>(apid))
                                               .withSeq(3, static_cast<UInt32>(n))
                                               .withTime(23741, millis, 0)
                                               .withSize(size)
                                               .withFill(static_cast<std::uint8_t>(n)));
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    return bytes;
  };
  const Bytes diary = stream(11, 130, 20000, 71);
  const Bytes omps = stream(560, 12, 3000, 300);
  const std::string diaryStream = dir.write("diary.dat", diary);
  const std::string ompsStream = dir.write("omps.dat", omps);
  const std::string diaryFile = dir.file("diary.h5"), ompsFile = dir.file("omps.h5");
  const std::vector<std::vector<std::string>> builds = {
      {"--packets", diaryStream, "--product", "SPACECRAFT-DIARY-RDR", diaryFile},
      // One granule of an hour: all 12 packets.
      {"--packets", ompsStream, "--product", "OMPS-NPSCIENCE-RDR", "--granule-length", "3600000000",
       ompsFile}};
  for (const std::vector<std::string>& args : builds) {
    const RunResult made = testsupport::run(MKRDR_BIN, args, {LEAP});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // One file of all three products.
  std::vector<rdrh5::Dataset> datasets;
  auto take = [&](const std::string& file, const std::string& product, int granules) {
    const std::string prefix = "/All_Data/" + product + "_All/RawApplicationPackets_";
    for (int n = 0; n < granules; ++n) {
      datasets.emplace_back(prefix + std::to_string(n),
                            rdrh5::readDataset(file, prefix + std::to_string(n)));
    }
  };
  take(diaryFile, "SPACECRAFT-DIARY-RDR", 130);
  take(ompsFile, "OMPS-NPSCIENCE-RDR", 1);
  const rdrbuild::Granule cris =
      GranuleBuilder().apid(1290).packet(PacketSpec().withSize(50)).build();
  datasets.emplace_back(CRIS + "0", cris.bytes());
  const std::string file = dir.file("products.h5");
  rdrh5::writeH5(file, datasets);

  auto concatenation = [](std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes crisPacket(cris.storage.begin(), cris.storage.end());
  const std::string out = dir.file("packets.bin");
  const struct {
    std::vector<std::string> options;
    int granules;
    Bytes packets;
  } cases[] = {
      {{"--all-products"}, 132, concatenation({crisPacket, omps, diary})},
      {{"--product", "SPACECRAFT-DIARY-RDR", "--product", "OMPS-NPSCIENCE-RDR"},
       131,
       concatenation({diary, omps})},
      {{"--product=OMPS-NPSCIENCE-RDR"}, 1, omps},
      {{}, 1, crisPacket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "standard scan" : c.options.front());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-outfile", out, file});
    const RunResult r = granex(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    int granuleLines = 0;
    for (std::string::size_type at = r.out.find("\nGranule : "); at != std::string::npos;
         at = r.out.find("\nGranule : ", at + 1)) {
      ++granuleLines;
    }
    EXPECT_EQ(granuleLines, c.granules);
    EXPECT_NE(r.out.find("Total number of packets dumped to file: "), std::string::npos);
    EXPECT_TRUE(readFile(out) == c.packets);
  }
  const RunResult named = granex({"--product", "SPACECRAFT-DIARY-RDR", file});
  EXPECT_NE(
      named.out.find("Granule : /All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_129\n"),
      std::string::npos);
  // A product the file does not hold reads nothing, and says what the file holds instead.
  const RunResult absent = granex({"--product", "VIIRS-SCIENCE-RDR", file});
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.err.find("   no granules at /All_Data/VIIRS-SCIENCE-RDR_All; datasets under "
                            "/All_Data: CRIS-SCIENCE-RDR_All (1), OMPS-NPSCIENCE-RDR_All (1), "
                            "SPACECRAFT-DIARY-RDR_All (130);"),
            std::string::npos)
      << absent.err;
}

// --strict: each kind of loss makes a run that read granules exit with 3 after its totals,
// with a last line on standard error that counts what was lost; the same runs without it exit
// with 0; a clean file exits with 0 either way, and a run that read nothing keeps status 1.
TEST_F(GranexPipeline, StrictStatusTellsLoss) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 1;
  auto granule = [&](int n, rdrgen::Damage damage = rdrgen::Damage::NONE) {
    return rdrgen::damagedBytes(rdrgen::makeGranule(shape, n, 1), damage);
  };
  auto h5 = [&](const std::string& name, const std::vector<std::pair<int, Bytes>>& granules) {
    std::vector<rdrh5::Dataset> datasets;
    for (const auto& g : granules) datasets.emplace_back(ATMS + std::to_string(g.first), g.second);
    const std::string file = dir.file(name);
    rdrh5::writeH5(file, datasets);
    return file;
  };
  std::vector<std::pair<int, Bytes>> long130;
  for (int n = 0; n < 130; ++n) long130.emplace_back(n, granule(n));
  const struct {
    const char* what;
    std::string file;
    std::string lost;  // empty: nothing lost
    int count;         // what the JSON summary's lost counts add up to
  } cases[] = {
      {"clean", h5("clean.h5", {{0, granule(0)}, {1, granule(1)}}), "", 0},
      {"a granule skipped", h5("skipped.h5", {{0, granule(0)}, {1, {}}, {2, granule(2)}}),
       "1 granule skipped", 1},
      {"a stream ended early",
       h5("ended.h5", {{0, granule(0, rdrgen::Damage::BAD_OFFSET)}, {1, granule(1)}}),
       "1 packet stream ended early or closed", 1},
      {"a stream closed on an invalid header",
       dir.write("closed.bin", granule(0, rdrgen::Damage::BAD_PACKET)),
       "1 packet stream ended early or closed", 1},
      {"granules past 127", h5("long.h5", long130),
       "2 granules past the last granule number left unread", 2},
      {"a gap with granules after it",
       h5("gap.h5", {{0, granule(0)}, {2, granule(2)}, {3, granule(3)}}),
       "2 granules after a gap left unread", 2},
      // Granules past the limit behind a gap are lost to the gap, and counted with it.
      {"a gap with only a granule past 127 after it",
       h5("gap-past.h5", {{0, granule(0)}, {1, granule(1)}, {200, granule(200)}}),
       "1 granule after a gap left unread", 1},
      {"a gap with granules before and past 127 after it",
       h5("gap-both.h5", {{0, granule(0)}, {2, granule(2)}, {3, granule(3)}, {130, granule(130)}}),
       "3 granules after a gap left unread", 3},
      {"several",
       h5("several.h5", {{0, granule(0, rdrgen::Damage::BAD_OFFSET)}, {1, {}}, {3, granule(3)}}),
       "1 granule skipped, 1 packet stream ended early or closed, 1 granule after a gap left "
       "unread",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult plain = granex({c.file});
    const RunResult strict = granex({"--strict", c.file});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(strict.out, plain.out);  // the totals come first, as in any run
    // Whatever is lost is said, with or without --strict.
    EXPECT_EQ(plain.err.empty(), c.lost.empty()) << plain.err;
    if (c.lost.empty()) {
      EXPECT_EQ(strict.status, 0);
      EXPECT_EQ(strict.err, plain.err);
    } else {
      EXPECT_EQ(strict.status, 3);
      EXPECT_EQ(strict.err, plain.err + "Error: data lost: " + c.lost + " in " + c.file + "\n");
    }
    // The JSON summary counts the same losses, with or without --strict.
    const std::vector<json> summary = records(granex({"--json", c.file}).out, "summary");
    ASSERT_EQ(summary.size(), 1u);
    const json& lost = summary[0].at("lost");
    const int total = lost.at("granulesSkipped").get<int>() + lost.at("streamsCut").get<int>() +
                      lost.at("granulesPastLimit").get<int>() +
                      lost.at("granulesAfterGaps").get<int>();
    EXPECT_EQ(total, c.count);
  }
  const RunResult nothing = granex({"--strict", h5("empty.h5", {{0, {}}})});
  EXPECT_EQ(nothing.status, 1);
}

}  // namespace

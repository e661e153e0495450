// granex --json end to end: on generated files of every sensor, on the binary fixtures of the
// seed corpus and on damaged files, every line is one JSON object that a JSON parser takes and
// the records' schema accepts (checked by an independent validator), the records are those
// of the text run of the same file (one per packet, tracker, APID entry, static header and
// granule, the same counts), and standard error, the exit status and the packet file are the
// text run's. Text fields with bytes that are not UTF-8, quotes and control characters still
// make valid JSON.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "JsonReport.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"
#include "TextReport.h"

namespace {

using nlohmann::json;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string LEAP = "LEAP_SECOND_FILENAME=" + std::string(GRANEX_LEAP_FILE);
const std::vector<std::string> REPORTS = {"-static_header", "-apid_list", "-packet_trackers",
                                          "-packet_headers"};

// How often a line starting with prefix occurs in text.
int linesStartingWith(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

// The numbers after prefix on the lines that start with it, in order.
std::vector<long long> numbersAfter(const std::string& text, const std::string& prefix) {
  std::vector<long long> numbers;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      numbers.push_back(std::stoll(line.substr(prefix.size())));
    }
  }
  return numbers;
}

std::vector<json> parseLines(const std::string& text) {
  std::vector<json> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    records.push_back(json::parse(line));  // throws on anything that is not one JSON value
    EXPECT_TRUE(records.back().is_object()) << line;
  }
  return records;
}

class GranexJson : public ::testing::Test {
 protected:
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

  // Runs granex on input with the text reports and again with --json, compares the two, and
  // keeps the JSON output for the schema check. Returns the records.
  std::vector<json> compareWithText(const std::string& input,
                                    const std::vector<std::string>& options = {}) {
    SCOPED_TRACE(input);
    std::vector<std::string> args = options;
    args.insert(args.end(), REPORTS.begin(), REPORTS.end());
    args.insert(args.end(), {"-outfile", dir.file("text.pkt"), input});
    const RunResult text = testsupport::run(GRANEX_BIN, args, {LEAP});
    args.insert(args.begin(), "--json");
    args[args.size() - 2] = dir.file("json.pkt");
    const RunResult js = testsupport::run(GRANEX_BIN, args, {LEAP});

    EXPECT_EQ(js.status, text.status);
    EXPECT_EQ(js.err, text.err);  // standard error keeps its lines for people
    if (text.status == 0) {
      EXPECT_TRUE(testsupport::readFile(dir.file("json.pkt")) ==
                  testsupport::readFile(dir.file("text.pkt")));
    }
    std::vector<json> records;
    EXPECT_NO_THROW(records = parseLines(js.out)) << js.out;
    outputs.push_back(dir.write("out" + std::to_string(outputs.size()) + ".jsonl", js.out));

    std::map<std::string, int> kinds;
    std::vector<long long> granulePackets;
    for (const json& r : records) {
      ++kinds[r.at("record").get<std::string>()];
      if (r["record"] == "granule_end") granulePackets.push_back(r.at("packets"));
    }
    if (records.empty()) {
      ADD_FAILURE() << "no records";
      return records;
    }
    EXPECT_EQ(records.front().at("record"), "file");
    if (std::all_of(input.begin(), input.end(), [](char c) { return c > 0; })) {
      EXPECT_EQ(records.front().at("file"), input);
    }
    EXPECT_EQ(kinds["packet"], linesStartingWith(text.out, "\tVersion number"));
    EXPECT_EQ(kinds["tracker"], linesStartingWith(text.out, "\tFill Percent"));
    EXPECT_EQ(kinds["apid"], linesStartingWith(text.out, "\tPackets received"));
    EXPECT_EQ(kinds["static_header"], linesStartingWith(text.out, "RDR static header"));
    EXPECT_EQ(kinds["granule"], kinds["granule_end"]);
    EXPECT_EQ(granulePackets, numbersAfter(text.out, "Number of packets in this granule: "));
    const int warnings = linesStartingWith(text.err, "Warning: SDS could not be read") +
                         linesStartingWith(text.err, "Warning: granule ") +
                         linesStartingWith(text.err, "Warning: only granules");
    EXPECT_EQ(kinds["skipped"], warnings);
    // The last record sums the run up, whether or not a granule was read.
    EXPECT_EQ(records.back().at("record"), "summary");
    const std::vector<long long> total = numbersAfter(text.out, "Total number of packets: ");
    if (!total.empty()) {
      EXPECT_EQ(records.back().at("packets").get<long long>(), total.front());
    }
    return records;
  }

  // Every output kept so far, through the independent validator.
  void expectSchemaValid() { testsupport::expectValidRecords(PYTHON, VALIDATOR, SCHEMA, outputs); }

  TempDir dir;
  std::vector<std::string> outputs;
};

TEST_F(GranexJson, RecordsMatchTheTextReportsAndTheSchema) {
  using rdrgen::Damage;
  using rdrgen::Instrument;
  // Small granules of every sensor and kind, a few lost packets, one compressed location.
  std::vector<rdrh5::Dataset> datasets;
  for (Instrument instrument : {Instrument::CRIS, Instrument::ATMS, Instrument::VIIRS}) {
    for (bool diagnostic : {false, true}) {
      rdrgen::GranuleShape shape;
      shape.instrument = instrument;
      shape.diagnostic = diagnostic;
      shape.scans = 1;
      shape.dropPercent = 3;
      for (int n = 0; n < 2; ++n) {
        datasets.emplace_back(rdrgen::granulePathPrefix(instrument, diagnostic) + std::to_string(n),
                              rdrgen::makeGranule(shape, n, 5).bytes(),
                              instrument == Instrument::ATMS ? rdrh5::Compression::DEFLATE
                                                             : rdrh5::Compression::NONE);
      }
    }
  }
  const std::string sensors = dir.file("sensors.h5");
  rdrh5::writeH5(sensors, datasets);

  // Every kind of damage the generator makes, each at a granule of its own.
  rdrgen::GranuleShape atms;
  atms.instrument = Instrument::ATMS;
  atms.scans = 2;
  const std::string prefix = rdrgen::granulePathPrefix(Instrument::ATMS, false);
  std::vector<rdrh5::Dataset> damaged;
  const Damage damages[] = {Damage::NONE,       Damage::EMPTY,     Damage::BAD_HEADER,
                            Damage::BAD_OFFSET, Damage::TRUNCATED, Damage::BAD_PACKET,
                            Damage::NONE,       Damage::MISSING,   Damage::NONE};
  for (int n = 0; n < 9; ++n) {
    if (damages[n] == Damage::MISSING) continue;
    damaged.emplace_back(prefix + std::to_string(n),
                         rdrgen::damagedBytes(rdrgen::makeGranule(atms, n, 3), damages[n]));
  }
  const std::string damagedFile = dir.file("damaged.h5");
  rdrh5::writeH5(damagedFile, damaged);

  const std::vector<json> all = compareWithText(sensors);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](const json& r) { return r["record"] == "granule"; }),
      12);
  compareWithText(damagedFile);
  compareWithText(sensors, {"-apid", "528", "1290", "-endian", "big"});
  compareWithText(dir.write("not-hdf5.h5", std::string("<html>not found</html>\n")));
  // The binary fixtures of the readers' seed corpus: sound ones and damaged ones.
  for (const char* name : {"atms-big-endian.bin", "atms-exact-slots-dropped.bin",
                           "atms-bad-header.bin", "atms-bad-offset.bin", "atms-bad-packet.bin",
                           "atms-truncated.bin", "tracker-list-inside-apid-list.bin"}) {
    compareWithText(std::string(CORPUS) + "/" + name);
  }
  compareWithText(std::string(CORPUS) + "/atms-little-endian.bin", {"-endian", "little"});
  expectSchemaValid();
}

// Names, paths and reasons may hold any bytes: quotes, backslashes, control characters and
// bytes that are not UTF-8 come out as valid JSON, each valid character as it was and each
// invalid byte as U+FFFD.
TEST_F(GranexJson, AnyBytesInTextFieldsMakeValidJson) {
  rdrbuild::Granule g = rdrbuild::GranuleBuilder("\xff\"\\\n", "\x01\x1f\x7f", "caf\xc3\xa9")
                            .times(2051222437000000, 2051222468997000)
                            .apid(7, "a\xc3\x28\tb")
                            .packet(rdrbuild::PacketSpec().withSize(40))
                            .build();
  const std::string product = "Q\"\\\xfe";
  const std::string path = "/All_Data/" + product + "_All/RawApplicationPackets_0";
  const std::string file = dir.file("we\"ird\xe9.h5");
  rdrh5::writeH5(file, {{path, g.bytes()}});

  const std::vector<json> records = compareWithText(file, {"--product", product});
  const std::string replacement = "\xef\xbf\xbd";
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0].at("file"), dir.path() + "/we\"ird" + replacement + ".h5");
  EXPECT_EQ(records[1].at("granule"),
            "/All_Data/Q\"\\" + replacement + "_All/RawApplicationPackets_0");
  const json& header = records[2];
  ASSERT_EQ(header.at("record"), "static_header");
  EXPECT_EQ(header.at("satellite"), replacement + "\"\\\n");
  EXPECT_EQ(header.at("sensor"), "\x01\x1f\x7f");
  EXPECT_EQ(header.at("typeID"), "caf\xc3\xa9");
  EXPECT_EQ(header.at("startBoundaryUTC"), "2023-01-01T00:00:00.000000Z");
  EXPECT_EQ(records[3].at("name"), "a" + replacement + "(\tb");
  // The damaged path of a skipped granule, as its warning names it.
  const std::string bad = dir.file("bad\xff.h5");
  rdrh5::writeH5(bad, {{"/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_0", {}}});
  const std::vector<json> skipped = compareWithText(bad);
  ASSERT_GE(skipped.size(), 2u);
  EXPECT_EQ(skipped[1].at("record"), "skipped");
  EXPECT_EQ(skipped[1].at("reason"),
            "HDF5 reports size 0 for dataset /All_Data/CRIS-SCIENCE-RDR_All/"
            "RawApplicationPackets_0");
  expectSchemaValid();
}

// A run's totals add up across granules, and hard links let a small file hold the same granule
// thousands of times over: past 2^32 packets, both reports print the counts as they are, and
// the JSON summary still meets the schema.
TEST_F(GranexJson, RunTotalsPast32BitsAreReportedAsTheyAre) {
  RunTotals totals;
  totals.granulesRead = (Int64(1) << 32) + 1;
  totals.packets = (Int64(1) << 32) + 2;
  totals.dumped = (Int64(1) << 31) + 3;
  totals.bytesDumped = (UInt64(1) << 40) + 4;
  totals.losses.granulesAfterGaps = (Int64(1) << 33) + 5;
  std::ostringstream out, err;
  auto reported = [&](Report& report) {
    out.str("");
    report.totals(totals, nullptr);
    report.flush();
    return out.str();
  };
  TextReport text(out, err, true);
  EXPECT_EQ(reported(text),
            "Total number of packets: 4294967298\n"
            "Total number of packets dumped to file: 2147483651\n");
  JsonReport js(out, err, true);
  const std::string line = reported(js);
  const json summary = json::parse(line);
  EXPECT_EQ(summary.at("granulesRead").get<Int64>(), totals.granulesRead);
  EXPECT_EQ(summary.at("packets").get<Int64>(), totals.packets);
  EXPECT_EQ(summary.at("dumped").get<Int64>(), totals.dumped);
  EXPECT_EQ(summary.at("bytesDumped").get<UInt64>(), totals.bytesDumped);
  EXPECT_EQ(summary.at("lost").at("granulesAfterGaps").get<Int64>(),
            totals.losses.granulesAfterGaps);
  outputs.push_back(dir.write("totals.jsonl", line));
  expectSchemaValid();
}

// A run that fails says why in its records: an error record of its kind, with the text it
// wrote to standard error, just before the summary that closes every run, a refused command
// line and a missing input included.
TEST_F(GranexJson, EveryFailureHasAnErrorRecordBeforeTheSummary) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 1;
  const std::string atms = rdrgen::granulePathPrefix(rdrgen::Instrument::ATMS, false);
  const std::string good = dir.file("good.h5");
  rdrh5::writeH5(good, {{atms + "0", rdrgen::makeGranule(shape, 0, 3).bytes()}});
  const std::string lossy = dir.file("lossy.h5");
  rdrh5::writeH5(lossy, {{atms + "0", rdrgen::makeGranule(shape, 0, 3).bytes()},
                         {atms + "1", std::vector<std::uint8_t>(10, 0)}});
  const std::string offScan = dir.file("diary.h5");
  rdrh5::writeH5(offScan, {{"/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_0",
                            rdrgen::makeGranule(shape, 0, 3).bytes()}});
  const std::string fifo = dir.file("fifo.h5");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string kind;
    int status;
  } cases[] = {
      {{"--bogus", good}, "usage", 1},
      {{"-apid", "x", good}, "usage", 1},
      {{dir.file("absent.h5")}, "missing", 1},
      {{fifo}, "unreadable", 1},
      {{dir.path()}, "unreadable", 1},
      {{dir.write("html.h5", std::string("<html>not found</html>\n"))}, "not_rdr", 1},
      {{dir.write("junk.bin", std::string(100, 'x'))}, "not_rdr", 1},
      {{good + "x"}, "missing", 1},
      {{offScan}, "nothing_read", 1},
      {{"-outfile", dir.file("no/such/dir.pkt"), good}, "output", 1},
      {{"-outfile", good, good}, "output", 1},
      {{"-outfile", "/dev/full", good}, "output", 1},
      {{"--strict", lossy}, "data_lost", 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back() + " " + c.kind);
    const RunResult r = testsupport::run(GRANEX_BIN, args, {LEAP});
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<json> records;
    ASSERT_NO_THROW(records = parseLines(r.out)) << r.out;
    ASSERT_GE(records.size(), 2u) << r.out;
    EXPECT_EQ(records.back().at("record"), "summary");
    const json& error = records[records.size() - 2];
    ASSERT_EQ(error.at("record"), "error") << r.out;
    EXPECT_EQ(error.at("kind"), c.kind);
    // The error's lines are the last the run wrote to standard error.
    const std::string message = error.at("message").get<std::string>() + "\n";
    ASSERT_GE(r.err.size(), message.size());
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    EXPECT_EQ(message.compare(0, 7, "Error: "), 0) << message;
    // Whoever reads the records learns which input failed, unless the command line did.
    if (c.kind != "usage") {
      EXPECT_EQ(records.front().at("record"), "file");
    }
    outputs.push_back(dir.write("fail" + std::to_string(outputs.size()) + ".jsonl", r.out));
  }
  // A clean run has no error record.
  const RunResult clean = testsupport::run(GRANEX_BIN, {"--json", "--strict", good}, {LEAP});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out.find("\"record\":\"error\""), std::string::npos);
  expectSchemaValid();
}

}  // namespace

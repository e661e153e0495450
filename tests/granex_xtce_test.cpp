// granex --xtce end to end: every packet's leaf container and values, as parameters and
// undecoded records in place of packet records and as text; the same values from a packet
// stream and from the RDR made of it; the same records whatever the threads; definitions that
// cannot be used refused before anything is written, naming what is wrong; hostile ones ended
// cleanly; --describe. The records follow the schema.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "JsonRecords.h"
#include "TestSupport.h"
#include "XtceDefinition.h"
#include "XtceTestSupport.h"

namespace {

using testsupport::ofKind;
using testsupport::records;

using nlohmann::json;
using testsupport::RunResult;
using xtcetest::apidContainer;
using xtcetest::document;
using xtcetest::packet;

// An environment assignment that goes to both granex and mkrdr, so the two read the same leap
// second table whatever the caller's environment holds.
const std::string LEAP = "LEAP_SECOND_FILENAME=" + std::string(GRANEX_LEAP_FILE);
// XTCE_DATA is a string literal joined to the path at compile time. This is the definition the
// tests use wherever they decode the real APID 11 stream.
const std::string GEOLOCATION = XTCE_DATA "/jpss/jpss1_geolocation_xtce_v1.xml";

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Any failure of stat counts as absence, so a path that cannot be reached reads as false too.
bool exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

// A definition of every kind of value the records write, for the packets of APID 5 (and of
// APID 6, whose container holds a parameter only when a flag says so).
std::string kinds() {
  // document() takes the types, the parameters and the containers, in that order. U8, the type of
  // EXTRA, is not among the types given here, so it has to come from document() itself. TEMP is
  // calibrated as -10 + 0.5 * raw: raw -3 gives -11.5 and raw 20 gives 0.
  return document(
      "<EnumeratedParameterType name=\"ModeT\"><IntegerDataEncoding sizeInBits=\"8\"/>"
      "<EnumerationList><Enumeration value=\"1\" label=\"SAFE\"/><Enumeration value=\"2\" "
      "label=\"SCIENCE &quot;A&quot;\"/></EnumerationList></EnumeratedParameterType>"
      "<BooleanParameterType name=\"FlagT\"><IntegerDataEncoding sizeInBits=\"8\"/>"
      "</BooleanParameterType>"
      "<StringParameterType name=\"NameT\"><StringDataEncoding><SizeInBits><Fixed><FixedValue>"
      "32</FixedValue></Fixed></SizeInBits></StringDataEncoding></StringParameterType>"
      "<BinaryParameterType name=\"BlobT\"><BinaryDataEncoding><SizeInBits><FixedValue>24"
      "</FixedValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>"
      "<IntegerParameterType name=\"TempT\"><IntegerDataEncoding sizeInBits=\"16\" "
      "encoding=\"twosComplement\"><DefaultCalibrator><PolynomialCalibrator><Term "
      "coefficient=\"-10\" exponent=\"0\"/><Term coefficient=\"0.5\" exponent=\"1\"/>"
      "</PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding></IntegerParameterType>"
      "<FloatParameterType name=\"F32\"><FloatDataEncoding sizeInBits=\"32\"/>"
      "</FloatParameterType>",
      "<Parameter name=\"MODE\" parameterTypeRef=\"ModeT\"/>"
      "<Parameter name=\"FLAG\" parameterTypeRef=\"FlagT\"/>"
      "<Parameter name=\"NAME\" parameterTypeRef=\"NameT\"/>"
      "<Parameter name=\"BLOB\" parameterTypeRef=\"BlobT\"/>"
      "<Parameter name=\"TEMP\" parameterTypeRef=\"TempT\"/>"
      "<Parameter name=\"RATIO\" parameterTypeRef=\"F32\"/>"
      "<Parameter name=\"EXTRA\" parameterTypeRef=\"U8\"/>",
      apidContainer("Kinds", 5,
                    "<ParameterRefEntry parameterRef=\"MODE\"/>"
                    "<ParameterRefEntry parameterRef=\"FLAG\"/>"
                    "<ParameterRefEntry parameterRef=\"NAME\"/>"
                    "<ParameterRefEntry parameterRef=\"BLOB\"/>"
                    "<ParameterRefEntry parameterRef=\"TEMP\"/>"
                    "<ParameterRefEntry parameterRef=\"RATIO\"/>") +
          apidContainer("Optional", 6,
                        "<ParameterRefEntry parameterRef=\"FLAG\"/>"
                        "<ParameterRefEntry parameterRef=\"EXTRA\"><IncludeCondition>"
                        "<Comparison parameterRef=\"FLAG\" value=\"1\" useCalibratedValue="
                        "\"false\"/></IncludeCondition></ParameterRefEntry>"));
}

// APID 5: mode 2, flag 7, "ab" and two NULs (a fixed size without terminator), 0a0b0c, -3 (eng
// -11.5), 1.5f; then mode 9 (no label), flag 0, NaN. APID 6 with and without EXTRA; APID 7, which
// no container takes.
std::vector<std::uint8_t> kindsStream() {
  // The tests expect offsets that follow from these sizes. Each packet has a 6-byte primary
  // header, so the packets are 21, 21, 8, 7 and 9 bytes long and start at 0, 21, 42, 50 and 57.
  // Changing a body moves every offset after it.
  std::vector<std::uint8_t> s;
  append(s, packet(5, {2, 7, 'a', 'b', 0, 0, 0x0a, 0x0b, 0x0c, 0xff, 0xfd, 0x3f, 0xc0, 0, 0}, 1));
  // The bytes 0, 20 are TEMP's raw 20, and 0x7fc00000 is a quiet NaN as a 32-bit float.
  append(s, packet(5, {9, 0, 'x', 'y', 'z', 'w', 1, 2, 3, 0, 20, 0x7f, 0xc0, 0, 0}, 2));
  append(s, packet(6, {1, 42}, 3));
  // FLAG is 0 and the body ends there: EXTRA, were it read in spite of its condition, would lie
  // past the end of the packet.
  append(s, packet(6, {0}, 4));
  append(s, packet(7, {1, 2, 3}, 5));
  return s;
}

// Runs granex in a temporary directory. Output made through jsonRun is handed to keepRecords of
// the base class, which holds the validator and the schema; output made through granex is only
// returned, so a test that wants its records kept must use jsonRun.
class GranexXtce : public testsupport::SchemaCheckedTest {
 protected:
  GranexXtce() : SchemaCheckedTest(PYTHON, VALIDATOR, SCHEMA) {}
  // The RDR that mkrdr makes of the real APID 11 stream.
  std::string diaryRdr() {
    // The path is returned whether or not the RDR could be made, so callers check HasFailure()
    // before they read the file.
    const std::string rdr = dir.file("diary.h5");
    testsupport::rdrOfStream(MKRDR_BIN, APID11_STREAM, "SPACECRAFT-DIARY-RDR", rdr, {LEAP});
    return rdr;
  }
  // The status is left for the caller to check, since many tests expect a run to fail. Only the
  // test of hostile definitions passes a timeout.
  RunResult granex(std::vector<std::string> args, unsigned timeout = 0) {
    testsupport::RunOptions o;
    o.setEnv = {LEAP};
    o.timeoutSeconds = timeout;
    return testsupport::run(GRANEX_BIN, args, o);
  }
  // The arguments are taken by value, so putting --json in front leaves the caller's list as it
  // was, and the same list can serve for a text run too. Records are kept even when the run fails,
  // because a refused run writes records as well.
  RunResult jsonRun(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    const RunResult r = granex(args);
    keepRecords(r.out);
    return r;
  }
};

// Checks the same five packets three ways: as parsed records, as the raw JSON text, where the
// order of members shows, and as text output with and without the packet headers.
TEST_F(GranexXtce, RecordsHoldEachKindOfValue) {
  const std::string def = dir.write("kinds.xml", kinds());
  const std::string in = dir.write("kinds.pkt", kindsStream());
  const std::vector<json> r = records(jsonRun({"--packets", "--xtce", def, in}).out);
  const std::vector<json> p = ofKind(r, "parameters");
  ASSERT_EQ(p.size(), 4u);
  // The primary header's first values in the order the container lists them, which differs from
  // the alphabetical order of the parsed form below.
  const std::string header =
      R"("VERSION":{"raw":0,"eng":0},"TYPE":{"raw":0,"eng":0},"SHF":{"raw":0,"eng":0},)";
  // nlohmann::json keeps an object's members sorted by name, so dump() proves the content of the
  // record but says nothing of the order it was written in. LEN is 14 because CCSDS stores the
  // length of the data field less one, and the body has 15 bytes.
  EXPECT_EQ(p[0].dump(),
            R"({"apid":5,"container":"Kinds","offset":0,"record":"parameters","sequenceCount":1,)"
            R"("values":{"APID":{"eng":5,"raw":5},"BLOB":{"eng":"0a0b0c","raw":"0a0b0c"},)"
            R"("FLAG":{"eng":true,"raw":7},"FLAGS":{"eng":3,"raw":3},"LEN":{"eng":14,"raw":14},)"
            R"("MODE":{"eng":"SCIENCE \"A\"","raw":2},)"
            R"("NAME":{"eng":"ab\u0000\u0000","raw":"ab\u0000\u0000"},)"
            R"("RATIO":{"eng":1.5,"raw":1.5},"SEQ":{"eng":1,"raw":1},"SHF":{"eng":0,"raw":0},)"
            R"("TEMP":{"eng":-11.5,"raw":-3},"TYPE":{"eng":0,"raw":0},)"
            R"("VERSION":{"eng":0,"raw":0}}})");
  // The record as written: its members in order, the values in the row's order.
  const std::string out = granex({"--json", "--packets", "--xtce", def, in}).out;
  // Searches the unparsed output, since parsing would lose the order. The run goes through granex
  // and not jsonRun, as the same records have been kept already.
  EXPECT_NE(out.find(R"({"record":"parameters","apid":5,"sequenceCount":1,"offset":0,)"
                     R"("container":"Kinds","values":{)" +
                     header),
            std::string::npos);
  // The enumeration has labels for 1 and 2 only, so the engineering value of 9 falls back to the
  // raw number.
  EXPECT_EQ(p[1].at("values").at("MODE"), json::parse(R"({"raw":9,"eng":9})"));
  EXPECT_EQ(p[1].at("values").at("FLAG"), json::parse(R"({"raw":0,"eng":false})"));
  EXPECT_EQ(p[1].at("values").at("NAME"), json::parse(R"({"raw":"xyzw","eng":"xyzw"})"));
  // 0.5 * 20 - 10 = 0.
  EXPECT_EQ(p[1].at("values").at("TEMP"), json::parse(R"({"raw":20,"eng":0.0})"));
  // JSON has no number for NaN, so both values are written as the string "NaN".
  EXPECT_EQ(p[1].at("values").at("RATIO"), json::parse(R"({"raw":"NaN","eng":"NaN"})"));
  EXPECT_EQ(p[1].at("offset"), 21);
  EXPECT_EQ(p[2].at("container"), "Optional");
  EXPECT_EQ(p[2].at("values").at("EXTRA"), json::parse(R"({"raw":42,"eng":42})"));
  // A parameter whose condition fails is left out of the values altogether, not written as null.
  EXPECT_FALSE(p[3].at("values").contains("EXTRA"));
  const std::vector<json> u = ofKind(r, "undecoded");
  ASSERT_EQ(u.size(), 1u);
  // The offset is 21 + 21 + 8 + 7 = 57: packets that were decoded and ones that were not share one
  // count of bytes.
  EXPECT_EQ(u[0].dump(), R"({"apid":7,"offset":57,"reason":"no inheritor of container )"
                         R"('CCSDSPacket' matches","record":"undecoded","sequenceCount":5})");
  // The summary is the last record; its 4 decoded and 1 undecoded packets add up to the 5 read.
  EXPECT_EQ(r.back().at("decoded"), 4);
  EXPECT_EQ(r.back().at("undecoded"), 1);
  EXPECT_EQ(r.back().at("packets"), 5);

  const RunResult text = granex({"--packets", "--xtce", def, in});
  EXPECT_EQ(text.status, 0) << text.err;
  const std::string separator = "\t--------------------------------------------------------\n";
  EXPECT_NE(text.out.find("Packet contents\n" + separator +
                          "\tAPID                   = 5\n"
                          "\tSeq count              = 1\n"
                          "\tOffset                 = 0\n"
                          "\tContainer              = Kinds\n"),
            std::string::npos)
      << text.out;
  // The raw value follows in brackets only where it differs from the engineering value: TEMP shows
  // both, while NAME, BLOB, RATIO and EXTRA show one. Strings are escaped as in JSON, so the
  // quotes in the label and the NULs in NAME stay visible.
  for (const char* line :
       {"\tMODE                   = \"SCIENCE \\\"A\\\"\" (raw 2)\n",
        "\tFLAG                   = true (raw 7)\n",
        "\tNAME                   = \"ab\\u0000\\u0000\"\n",
        "\tBLOB                   = \"0a0b0c\"\n", "\tTEMP                   = -11.5 (raw -3)\n",
        "\tRATIO                  = 1.5\n", "\tEXTRA                  = 42\n",
        "\tUndecoded              = no inheritor of container 'CCSDSPacket' matches\n",
        "Total number of packets decoded: 4\nTotal number of packets not decoded: 1\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
  }
  // After the header's block, its contents without the packet's APID again.
  const RunResult headers = granex({"--packets", "-packet_headers", "--xtce", def, in});
  // With the headers printed, the contents follow the header's last line after a separator,
  // without a title of their own.
  EXPECT_NE(headers.out.find("\tLength                 = 14\n" + separator +
                             "\tOffset                 = 0\n\tContainer              = Kinds\n"),
            std::string::npos);
  EXPECT_EQ(headers.out.find("Packet contents"), std::string::npos);
}

// The real APID 11 stream, and the RDR that mkrdr makes of it: the same containers and values
// packet for packet (the offsets are the file's and the granules' own).
TEST_F(GranexXtce, AStreamAndTheRdrMadeOfItDecodeAlike) {
  // Decodes the stream directly and by way of the RDR, then compares the two lists packet by
  // packet, which also requires both to be in the same order.
  const std::string rdr = diaryRdr();
  ASSERT_FALSE(HasFailure());
  const std::vector<json> s = ofKind(
      records(jsonRun({"--packets", "--xtce", GEOLOCATION, APID11_STREAM}).out), "parameters");
  const std::vector<json> all =
      records(jsonRun({"--xtce", GEOLOCATION, "--product", "SPACECRAFT-DIARY-RDR", rdr}).out);
  const std::vector<json> g = ofKind(all, "parameters");
  // Both sizes are asserted before the loop, which indexes g by the length of s and would read
  // past its end if g were shorter.
  ASSERT_EQ(s.size(), 7200u);
  ASSERT_EQ(g.size(), 7200u);
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Every packet of this stream is 71 bytes long, so packet k starts at 71 * k.
    EXPECT_EQ(s[k].at("offset"), 71 * k);
    json a = s[k], b = g[k];
    a.erase("offset");
    b.erase("offset");
    // ASSERT stops at the first packet that differs; one shift in the order would otherwise report
    // thousands of failures.
    ASSERT_EQ(a, b) << k;
  }
  // Each granule that was opened must also have been closed by its end record.
  EXPECT_EQ(ofKind(all, "granule").size(), ofKind(all, "granule_end").size());
  EXPECT_EQ(all.back().at("decoded"), 7200);
}

// The threads that decode change nothing of what is written: the records of a stream with gaps,
// packets no container decodes, an APID filter and a packet cut short at its end, and of an RDR
// of many granules.
TEST_F(GranexXtce, TheRecordsAreTheSameWhateverTheThreads) {
  // Builds a stream that mixes every case whose place in the output could depend on timing, then
  // compares each run byte for byte with a reference run.
  const std::vector<std::uint8_t> real = testsupport::readFile(APID11_STREAM);
  std::vector<std::uint8_t> mixed;
  int others = 0;
  for (std::size_t k = 0; k < 3000; ++k) {
    // Drops packets 13, 110, 207 and so on up to 2923, 31 in all. None is the first or last of the
    // 3000 and no two are neighbours, so each one makes a gap of its own.
    if (k % 97 == 13) continue;  // a gap
    mixed.insert(mixed.end(), real.begin() + static_cast<long>(71 * k),
                 real.begin() + static_cast<long>(71 * (k + 1)));
    // Adds a packet of APID 300 after packets 7, 507, 1007, 1507, 2007 and 2507. None of these is
    // dropped by the line above, so there are 6, and their own sequence counts run on from 0
    // without a gap.
    if (k % 500 == 7) append(mixed, packet(300, {1, 2, 3}, others++));
  }
  // The first 50 of a packet's 71 bytes: the header is whole, but the data ends early.
  mixed.insert(mixed.end(), real.begin(), real.begin() + 50);
  const std::string in = dir.write("mixed.pkt", mixed);
  const std::string rdr = diaryRdr();
  ASSERT_FALSE(HasFailure());
  const std::vector<std::vector<std::string>> runs = {
      {"--packets", "--xtce", GEOLOCATION, in},
      {"--packets", "--summary", "--xtce", GEOLOCATION, "-apid", "11", in},
      {"--xtce", GEOLOCATION, "--product", "SPACECRAFT-DIARY-RDR", rdr},
  };
  std::vector<std::string> outs;
  for (const std::vector<std::string>& args : runs) {
    std::vector<std::string> one = args;
    one.insert(one.begin(), {"--threads", "0"});
    // The reference run alone goes through jsonRun, so each set of records is kept once. The runs
    // below must equal it byte for byte and need no check of their own.
    const RunResult expected = jsonRun(one);
    ASSERT_EQ(expected.status, 0) << expected.err;
    outs.push_back(expected.out);
    for (const char* threads : {"1", "3", "8"}) {
      std::vector<std::string> more = args;
      more.insert(more.begin(), {"--json", "--threads", threads});
      const RunResult r = granex(more);
      EXPECT_EQ(r.out, expected.out) << threads;
      // Messages must not change with the number of threads either, in content or in order.
      EXPECT_EQ(r.err, expected.err) << threads;
    }
  }
  const std::vector<json> first = records(outs[0]);
  EXPECT_EQ(ofKind(first, "gap").size(), 31u);
  EXPECT_EQ(ofKind(first, "undecoded").size(), 7u);  // 6 of APID 300, the one cut short
  // 3000 packets of APID 11 less the 31 dropped; neither the packets of APID 300 nor the piece at
  // the end gives a parameters record.
  EXPECT_EQ(ofKind(first, "parameters").size(), 3000u - 31u);
}

// One case of the table kBad. The field what also becomes part of the test's name.
struct BadDefinition {
  const char* what;
  std::string xml;        // empty: no file
  std::string container;  // for --container, when given
  std::string message;    // what the message says beside the definition's name
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadDefinition. Without it a failure would print the case as raw bytes.
void PrintTo(const BadDefinition& c, std::ostream* os) { *os << c.what; }

class GranexBadDefinition : public GranexXtce, public testing::WithParamInterface<BadDefinition> {};

// Status 1, the message naming the definition and what is wrong with it, no record of a
// packet, and no packet file: the definition is loaded before anything is written.
TEST_P(GranexBadDefinition, IsRefusedBeforeAnythingIsWritten) {
  // Runs the same arguments twice, as text and with --json, and looks for the packet file after
  // each run.
  const BadDefinition& c = GetParam();
  // For an empty xml the path is named but never written, which makes the case of a missing file.
  const std::string def = c.xml.empty() ? dir.file("missing.xml") : dir.write("bad.xml", c.xml);
  const std::string out = dir.file("out.pkt");
  std::vector<std::string> args = {"--packets", "--xtce", def, "-outfile", out, APID11_STREAM};
  if (!c.container.empty()) args.insert(args.begin(), {"--container", c.container});
  const RunResult text = granex(args);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // "Error: ".
  EXPECT_EQ(text.err.rfind("Error: ", 0), 0u) << text.err;
  EXPECT_NE(text.err.find(def), std::string::npos) << text.err;
  EXPECT_NE(text.err.find(c.message), std::string::npos) << text.err;
  EXPECT_FALSE(exists(out));
  const std::vector<json> r = records(jsonRun(args).out);
  // A refused run still writes a complete account: the file, the error of kind "definition" and
  // the summary, with no packet record among them. The size is asserted because the lines below
  // index up to 2.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].at("record"), "file");
  EXPECT_EQ(r[1].at("kind"), "definition");
  EXPECT_EQ(r[2].at("record"), "summary");
  EXPECT_FALSE(exists(out));
}

const BadDefinition kBad[] = {
    {"NoFile", "", "", "cannot read"},
    {"NotXml", "<SpaceSystem name=\"x\">\n<TelemetryMetaData>\n</SpaceSystem>", "",
     "not XML: Start-end tags mismatch at line 3"},
    {"NotXtce", "<html><body/></html>", "",
     "not an XTCE definition: its root element is <html>, not SpaceSystem"},
    {"UndefinedType", document("", "<Parameter name=\"X\" parameterTypeRef=\"NOPE\"/>", ""), "",
     "parameter 'X' has type 'NOPE', which is not defined"},
    {"UndefinedParameter",
     document("", "", apidContainer("T", 5, "<ParameterRefEntry parameterRef=\"NOPE\"/>")), "",
     "container 'T' refers to parameter 'NOPE', which is not defined"},
    {"InheritanceCycle", xtcetest::chain(5, true), "", "inheritance cycle"},
    {"NoSuchContainer", document("", "", apidContainer("T", 5, "")), "NotThere",
     "there is no container 'NotThere' (containers: CCSDSPacket, T)"},
};

INSTANTIATE_TEST_SUITE_P(Definitions, GranexBadDefinition, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadDefinition>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, which binds the field what of every row.
                           return std::string(param.param.what);
                         });

// Hostile definitions end with a clear error or with every packet accounted for, never a
// signal: 20,000 levels of inheritance, a 2^62-bit field, sizes from fields that lie. The limit
// is only a guard against a hang, far above what a run takes.
TEST_F(GranexXtce, HostileDefinitionsEndCleanly) {
  // 22 packets in all: 20 whose bodies are 2500 zeros, so that A is 0, then one with A = 255 and
  // one with A = 1, each with only 3 bytes after A.
  std::vector<std::uint8_t> stream;
  for (int k = 0; k < 20; ++k) append(stream, packet(5, std::vector<std::uint8_t>(2500, 0), k));
  append(stream, packet(5, {255, 1, 2, 3}, 20));
  append(stream, packet(5, {1, 1, 2, 3}, 21));
  const std::string in = dir.write("hostile.pkt", stream);
  const std::string a =
      "<Parameter name=\"A\" parameterTypeRef=\"U8\"/>"
      "<Parameter name=\"X\" parameterTypeRef=\"XT\"/>";
  // A stands before X, so its value has been read by the time the size of X depends on it.
  const std::string ax = apidContainer(
      "T", 5, "<ParameterRefEntry parameterRef=\"A\"/><ParameterRefEntry parameterRef=\"X\"/>");
  // The two chains differ in their flag, which closes the second one into a cycle. The last two
  // size X from A: with a slope of 65536, A = 255 asks for 16,711,680 bits where 24 are left; with
  // slope 8 and intercept -16, A = 0 gives -16 bits, a negative size.
  const std::vector<std::string> definitions = {
      xtcetest::chain(20000, false),
      xtcetest::chain(20000, true),
      document("<BinaryParameterType name=\"XT\"><BinaryDataEncoding><SizeInBits><FixedValue>"
               "4611686018427387904</FixedValue></SizeInBits></BinaryDataEncoding>"
               "</BinaryParameterType>",
               a, ax),
      document(xtcetest::binarySizedByA("slope=\"65536\""), a, ax),
      document(xtcetest::binarySizedByA("slope=\"8\" intercept=\"-16\""), a, ax),
  };
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    const std::string def = dir.write("hostile" + std::to_string(k) + ".xml", definitions[k]);
    const RunResult r = granex({"--json", "--packets", "--xtce", def, in}, 600);
    // Either outcome is accepted, refusal or a finished run; any other status fails the test.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << k << ": status " << r.status << r.err;
    if (r.status == 1) {
      // The message must begin with the definition's path. Only its first 200 characters are shown
      // on failure, as a message about 20,000 containers could be very long.
      EXPECT_EQ(r.err.rfind("Error: " + def + ": ", 0), 0u) << r.err.substr(0, 200);
      continue;
    }
    const std::vector<json> all = records(r.out);
    // Whether a given packet decodes is left open, but none of the 22 may go missing from the
    // counts.
    EXPECT_EQ(all.back().at("decoded").get<int>() + all.back().at("undecoded").get<int>(), 22) << k;
  }
}

// The expected description comes from the xtce library called in this process, so the test ties
// the tool's output to the library's and does not fix the wording.
TEST_F(GranexXtce, DescribesTheDefinition) {
  const xtce::Definition d = xtce::Definition::load(GEOLOCATION);
  const RunResult text = granex({"--xtce", GEOLOCATION, "--describe"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, d.describeText());
  const std::vector<json> r = records(jsonRun({"--describe", "--xtce", GEOLOCATION}).out);
  ASSERT_EQ(r.size(), 2u);
  // The tool's record is the library's JSON with two members added, the kind of record and the
  // path as it was given.
  json expected = json::parse(d.describeJson());
  expected["record"] = "definition";
  expected["file"] = GEOLOCATION;
  EXPECT_EQ(r[0], expected);
  EXPECT_EQ(r[1].at("record"), "summary");
  // A definition without the default root container (CCSDSPacket), and one of its own asked for.
  const std::string ctim = XTCE_DATA "/ctim/ctim_xtce_v1.xml";
  const RunResult other = granex({"--xtce", ctim, "--describe"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, xtce::Definition::load(ctim).describeText());
  // The missing default root matters only when it is asked for by name: describing without
  // --container works, as does naming a container the definition has, while naming CCSDSPacket is
  // refused.
  EXPECT_EQ(granex({"--xtce", ctim, "--container", "CCSDSTelemetryPacket", "--describe"}).status,
            0);
  const RunResult missing = granex({"--xtce", ctim, "--container", "CCSDSPacket", "--describe"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error: " + ctim + ": there is no container 'CCSDSPacket'", 0), 0u)
      << missing.err;

  // Options that contradict each other or lack what they need. The value 65 is the first one above
  // the range that --threads takes.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } usage[] = {
      {{"--describe"}, "option --describe needs --xtce DEF.xml, the definition"},
      {{"--xtce", GEOLOCATION, "--describe", APID11_STREAM},
       "option --describe reads no input, and " + std::string(APID11_STREAM) + " is not an option"},
      {{"--describe", "--xtce", GEOLOCATION, "-outfile", "x.pkt"},
       "option --describe reads no input and cannot be given with -outfile"},
      {{"--describe", "--packets", "--xtce", GEOLOCATION},
       "option --describe reads no input and cannot be given with --packets"},
      {{"--container", "X", APID11_STREAM},
       "option --container names a container of --xtce DEF.xml, which is not given"},
      {{"--threads", "2", APID11_STREAM},
       "option --threads sets the threads that decode with --xtce, which is not given"},
      {{"--xtce", GEOLOCATION, "--threads", "65", APID11_STREAM},
       "option --threads needs a number from 0 to 64, not \"65\""},
      {{"--xtce", APID11_STREAM},
       "option --xtce must be followed by the name of an XTCE definition file"},
  };
  for (const auto& u : usage) {
    const RunResult refused = granex(u.args);
    EXPECT_EQ(refused.status, 1) << u.message;
    // Compares the first line of the message only, so text that follows it is free to change. If
    // there is no line break, find gives npos and substr takes the whole text.
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')), "Error: " + u.message);
  }
}

}  // namespace

// Runs the built granex binary: command line, messages, exit status and the packet file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "RdrBuilder.h"
#include "TestSupport.h"

using rdrbuild::Granule;
using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;
using testsupport::RunResult;

namespace {

// Expected messages are compared whole, so the two spaces, the punctuation and the closing newline
// count. A change of wording in granex has to be made here too.
const std::string kNotEnough =
    "Error: not enough arguments. Specify option -h for usage information\n";
// Expected when -outfile has nothing left to take: in "-outfile f.bin" the last argument is kept
// as the input file, so the option has no value.
const std::string kOutfileError =
    "Error: option -outfile must be followed by the name of the output binary file\n";
// Stands alone when no value follows -apid. When a value is there but does not parse, the rows
// below append a line "   not an APID: " with that value as it was typed.
const std::string kApidError =
    "Error: option -apid must be followed by one or more APIDs in integer format\n";
const std::string kEndianError =
    "Error: option -endian must be followed by either \"big\" or \"little\"\n";
const std::string kSdsError =
    "Error: option -sds must be followed by the full path the SDS in the HDF5 file\n";
// Ends a run in which no granule could be used. The tests append the cause and then inputLine(),
// so the cause of a refused granule shows twice on stderr: under its warning and again under this
// error.
const std::string kNoGranules = "Error: failed to read any granules\n";
// The line that names the input under a message whose own text does not.
std::string inputLine(const std::string& file) { return "   input: " + file + "\n"; }
const std::string kProductError =
    "Error: option --product must be followed by the name of a product, such as "
    "SPACECRAFT-DIARY-RDR\n";

// The raw string opens with a newline, so the expected output starts with an empty line, and it
// closes with one after the last example. Spaces and line ends inside it are part of the
// comparison: -h must print exactly this, and --help must begin with it.
const std::string kUsage = R"(
Usage: granex [options] filename

Dump raw packets or print metadata from a mission-standard HDF5 RDR file or from
a binary file that contains data in the Common Raw Data Record structure format.
Use option "-outfile" to specify that packets are to be dumped. Use option
"-sds" to select a specific granule in an HDF5 file. Otherwise, if "-sds" is
not specified and the input file format is HDF5, the program will look for data
in the standard locations for CrIS, ATMS and VIIRS RDR and diagnostic granules,
starting with granule 0 and incremented the granule number until a granule is not
found. Raw packets from all granules will be dumped to a single file. IET times
in printed output will be converted to human-readable form if the environment
variable LEAP_SECOND_FILENAME is set to indicate the location of a valid leap
second file.

Refer to the JPSS Common Data Format Control Book - External, Vol. 2 for more
information on the Common Raw Data Record structure.

Positional arguments:
   filename                input HDF5 or binary RDR file

Optional arguments:
   -h, -help               print this message and exit
   -v, -version            print program version and exit
   -static_header          print RDR static header to stdout
   -apid_list              print APID list to stdout
   -packet_trackers        print packet trackers to stdout
   -packet_headers         print packet headers to stdout
   -outfile filename       dump raw packets to binary file
   -apid APID1 [APID2...]  restrict packets and packet headers to specified
                           APID(s)
   -endian [big, little]   endianness of data, default is big (should not be
                           needed)
   -sds path               restrict output to a single granule by specifying the
                           full path to an SDS within an HDF5 file. This option
                           has no effect if the file format is not HDF5.

Examples:

1) Dump raw packets for all granules to file (CrIS)
   granex -outfile RCRIS-RNSCA_blah_blah.bin /path/to/RCRIS-RNSCA_blah_blah.h5

2) Dump raw packets for only granule 5 to file (CrIS)
   granex -sds /All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_5 ...
    -outfile RCRIS-RNSCA_blah_blah.bin /path/to/RCRIS-RNSCA_blah_blah.h5

3) Dump engineering packets (APID 1290) for all granules to file (CrIS)
   granex -apid 1290 -outfile RCRIS-RNSCA_blah_blah.bin ...
    /path/to/RCRIS-RNSCA_blah_blah.h5

4) Print the static headers for all granules to screen (VIIRS)
   granex -static_header /path/to/RNSCA-RVIRS_npp_blah_blah.h5

)";

// Both -v and --version must print this one line and nothing else, so a change of version number
// has to be made here as well.
const std::string kVersion = "granex: version 1.0.2\n";

// Runs that end before the input file is looked at.
struct ArgCase {
  // The arguments after the program's name. The last one is taken as the input file, except that
  // help and version are honoured even there.
  std::vector<std::string> args;
  // 0 for help and version, 1 for a refused command line or a missing input file.
  int status;
  // The whole of stdout, empty in the rows that end in an error.
  std::string out;
  // The whole of stderr, empty in the rows for help and version.
  std::string err;
};

// The rows copy the message strings above when the table is initialized. Objects of one source
// file are initialized in the order they are defined, so those strings must stay above the table.
// Single-dash options match when the argument begins with the option's name, which is why -hx is
// help, while -o is too short to be -outfile. In the row with an empty argument after 5, that
// argument is read as another APID and refused, so its message ends in a space.
const ArgCase kArgCases[] = {
    {{}, 1, "", kNotEnough},
    {{"-h"}, 0, kUsage, ""},
    {{"-help"}, 0, kUsage, ""},
    {{"-hx"}, 0, kUsage, ""},
    {{"-v"}, 0, kVersion, ""},
    {{"-version"}, 0, kVersion, ""},
    // Help or version met during the scan wins over everything after it, malformed or not.
    {{"-static_header", "-version", "-apid", "-endian"}, 0, kVersion, ""},
    {{"-apid", "5", "-help", "f.bin"}, 0, kUsage, ""},
    // ...but an error met before it is reported first.
    {{"-o", "-h", "f.bin"}, 1, "", "Error: option not recognized: -o\n"},
    {{"file.h5", "-static_header"}, 1, "", "Error: option not recognized: file.h5\n"},
    {{"-outfile", "f.bin"}, 1, "", kOutfileError},
    {{"-apid", "f.bin"}, 1, "", kApidError},
    // Under the error, the value that failed.
    {{"-apid", "-5", "f.bin"}, 1, "", kApidError + "   not an APID: -5\n"},
    {{"-apid", "5x", "f.bin"}, 1, "", kApidError + "   not an APID: 5x\n"},
    {{"-apid", "99999999999", "f.bin"}, 1, "", kApidError + "   not an APID: 99999999999\n"},
    {{"-apid", " 5", "f.bin"}, 1, "", kApidError + "   not an APID:  5\n"},
    {{"-apid", "5", "", "f.bin"}, 1, "", kApidError + "   not an APID: \n"},
    {{"-endian", "Big", "f.bin"}, 1, "", kEndianError},
    {{"-endian", "f.bin"}, 1, "", kEndianError},
    {{"-sds", "f.bin"}, 1, "", kSdsError},
    {{"-static_header", "-bogus", "-outfile"}, 1, "", "Error: option not recognized: -bogus\n"},
    {{"/no/such/file.bin"}, 1, "", "Error: file does not exist: /no/such/file.bin\n"},
    // Long options: whole words, never prefixes, in a namespace of their own.
    {{"--version"}, 0, kVersion, ""},
    {{"--json", "--version", "-bogus", "f.bin"}, 0, kVersion, ""},
    {{"--bogus", "f.bin"}, 1, "", "Error: option not recognized: --bogus\n"},
    {{"--jso", "f.bin"}, 1, "", "Error: option not recognized: --jso\n"},
    {{"--json=yes", "f.bin"}, 1, "", "Error: option not recognized: --json=yes\n"},
    {{"--apid", "f.bin"},
     1,
     "",
     "Error: option --apid must be followed by an APID in integer format\n"},
    {{"--apid=", "f.bin"},
     1,
     "",
     "Error: option --apid must be followed by an APID in integer format\n"},
    {{"--apid", "-5", "f.bin"},
     1,
     "",
     "Error: option --apid must be followed by an APID in integer format\n   not an APID: -5\n"},
    {{"--apid=5x", "f.bin"},
     1,
     "",
     "Error: option --apid must be followed by an APID in integer format\n   not an APID: 5x\n"},
    {{"--output", "f.bin"},
     1,
     "",
     "Error: option --output must be followed by the name of the output binary file\n"},
    {{"--product", "f.h5"}, 1, "", kProductError},
    {{"--product=", "f.h5"}, 1, "", kProductError},
    {{"--product", "A", "--all-products", "f.h5"},
     1,
     "",
     "Error: options --product and --all-products cannot be given together\n"},
    {{"-sds", "/x", "--all-products", "f.h5"},
     1,
     "",
     "Error: option -sds reads one granule and cannot be given with --product or "
     "--all-products\n"},
    // A value is never read as an option, a long one included.
    {{"-outfile", "--json", "/no/such/file.bin"},
     1,
     "",
     "Error: file does not exist: /no/such/file.bin\n"},
    // The last argument is the input file, whatever it looks like.
    {{"--json"}, 1, "", "Error: file does not exist: --json\n"},
};

// Compares status, stdout and stderr exactly for each row. EXPECT rather than ASSERT lets the
// remaining rows run after a mismatch.
TEST(GranexCli, ArgumentHandling) {
  for (const ArgCase& c : kArgCases) {
    // Brackets around each argument keep empty ones and leading spaces visible in a failure's
    // trace: the row with " 5" shows as [-apid][ 5][f.bin].
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    RunResult r = testsupport::run(GRANEX_BIN, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// --help is the usage text, unchanged, then a section naming every long option; it wins over
// what follows it as -h does.
TEST(GranexCli, HelpIsTheUsageTextThenTheLongOptions) {
  // The first list spells out its type because the element type of the braces is deduced from it;
  // the second, a bare list of strings, is then converted to the same type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-static_header", "--help", "-bogus", "f.bin"}}) {
    const RunResult r = testsupport::run(GRANEX_BIN, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // ASSERT, not EXPECT: compare() also differs when the output is shorter than kUsage, and
    // substr() below would then throw for a start past the end.
    ASSERT_EQ(r.out.compare(0, kUsage.size(), kUsage), 0);
    const std::string more = r.out.substr(kUsage.size());
    for (const char* option : {"--help", "--version", "--json", "--summary", "--product NAME",
                               "--all-products", "--strict"}) {
      // The three spaces in front tie the match to an indented entry, so a mention in running text
      // after a single space does not count. The space behind stops a longer option name from
      // matching.
      EXPECT_NE(more.find(std::string("   ") + option + " "), std::string::npos) << option;
    }
  }
}

// A granule of APIDs 5 (two packets), 7 (one packet and an empty slot) and 9 (one packet).
Granule sampleGranule() {
  // Five tracker slots: 0 and 1 for APID 5, 2 and 3 for APID 7, 4 for APID 9. Slot 3 is reserved
  // but holds no packet, so the packets lie at storage offsets 0, 20, 50 and 75, 89 bytes in
  // total. Tests below rely on slot 2 being APID 7's packet and on APID 5 having two packets where
  // the others have one.
  return GranuleBuilder()
      .apid(5, "A")
      .packet(PacketSpec().withSize(20).withFill(1))
      .packet(PacketSpec().withSize(30).withFill(2))
      .apid(7, "B")
      .packet(PacketSpec().withSize(25).withFill(3))
      .missing()
      .apid(9, "C")
      .packet(PacketSpec().withSize(14))
      .build();
}

// The packet-file bytes of the packets of g whose APID is in apids (all when empty).
std::vector<std::uint8_t> packetsOf(const Granule& g, const std::set<UInt32>& apids = {}) {
  // Builds the expected dump from the granule's own tables, without granex. Offsets and sizes are
  // used unchecked, so g must be an undamaged granule: tests that break a copy still pass the
  // intact one here.
  std::vector<std::uint8_t> bytes;
  // Runs on across the APIDs, since each one's reserved slots follow those of the one before in
  // the tracker table.
  std::size_t slot = 0;
  for (const IngSmdCommon_ApidDetailType& a : g.apids) {
    // The slot advances in the loop header so that the continue below still steps past empty and
    // filtered slots. For {5, 9} in sampleGranule() it takes slots 0, 1 and 4, giving 20 + 30 + 14
    // = 64 bytes.
    for (UInt32 i = 0; i < a.pktsReserved; ++i, ++slot) {
      const IngSmdCommon_PktTrackerType& t = g.trackers[slot];
      // The test for an empty slot comes before the offset is used, because PKT_NOT_RECEIVED is a
      // marker and not a position in the storage.
      if (t.offset == PKT_NOT_RECEIVED || (!apids.empty() && !apids.count(a.value))) continue;
      bytes.insert(bytes.end(), g.storage.begin() + t.offset,
                   g.storage.begin() + t.offset + t.size);
    }
  }
  return bytes;
}

// The stdout of a run over one granule without reports, which is why the granule's numbers serve
// as the totals too. The default of -1 for dumped stands for a run without -outfile.
std::string counts(const std::string& file, int packets, int dumped = -1) {
  std::string s =
      "File : " + file + "\nNumber of packets in this granule: " + std::to_string(packets) + "\n";
  // Zero counts as a dump: a run with -outfile that writes no packet still prints both dump lines,
  // with 0.
  if (dumped >= 0) {
    s += "Number of packets from this granule dumped to file: " + std::to_string(dumped) + "\n";
  }
  s += "Total number of packets: " + std::to_string(packets) + "\n";
  if (dumped >= 0) s += "Total number of packets dumped to file: " + std::to_string(dumped) + "\n";
  return s;
}

// GoogleTest makes a new fixture object for each test, so every test starts from its own
// directory, input file and intact granule.
class GranexRun : public ::testing::Test {
 protected:
  // Writes only the input file. out_ is merely a path at this point, so a packet file found there
  // afterwards came from granex.
  void SetUp() override {
    granule_ = sampleGranule();
    in_ = dir_.write("granule.bin", granule_.bytes());
    out_ = dir_.file("packets.bin");
  }
  RunResult granex(const std::vector<std::string>& args) {
    return testsupport::run(GRANEX_BIN, args);
  }
  // Reads the packet file as it is now, so call it after the run whose output is to be checked.
  std::vector<std::uint8_t> dumped() { return testsupport::readFile(out_); }

  testsupport::TempDir dir_;
  // The intact granule behind in_. Tests that need damage change a copy, so this one stays valid
  // as the source of expected packets.
  Granule granule_;
  std::string in_, out_;
};

// Four packets are expected from five slots: the empty slot of APID 7 is neither counted nor
// reported on stderr.
TEST_F(GranexRun, DumpsEveryPacketInTrackerOrder) {
  RunResult r = granex({"-outfile", out_, in_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, counts(in_, 4, 4));
  EXPECT_EQ(dumped(), packetsOf(granule_));
}

TEST_F(GranexRun, CountsWithoutDumping) {
  RunResult r = granex({in_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, counts(in_, 4));
}

// The granule's own count stays at 4 in each case; only the dumped count and the file's bytes
// follow the filter.
TEST_F(GranexRun, ApidFilterRestrictsOnlyTheDump) {
  struct Case {
    std::vector<std::string> apidArgs;
    std::set<UInt32> apids;
  } cases[] = {
      {{"-apid", "5"}, {5}},
      {{"-apids", "+5"}, {5}},                               // a prefix of -apid; a leading plus
      {{"-apid", "5", "9", "5", "-endian", "big"}, {5, 9}},  // the list ends at an option
      {{"-apid", "7", "-apid", "9"}, {7, 9}},                // values accumulate
      {{"-apid", "1234"}, {}},
      // The long form, the name mkrdr and mkpds give it: one APID an option, beside -apid.
      {{"--apid", "5"}, {5}},
      {{"--apid=7", "-apid", "9", "--apid", "+5"}, {5, 7, 9}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.apidArgs;
    // Appended after the APID options because in_ must be the last argument. The -outfile in front
    // of it also ends an open list of APIDs.
    args.insert(args.end(), {"-outfile", out_, in_});
    SCOPED_TRACE(args[1]);
    RunResult r = granex(args);
    // An empty set means opposite things on the two sides: in a Case no packet passes, as with
    // APID 1234, while packetsOf() takes it as no filter and would return every packet.
    std::vector<std::uint8_t> expected =
        c.apids.empty() ? std::vector<std::uint8_t>{} : packetsOf(granule_, c.apids);
    int expectedCount = 0;
    // APID 5 has two packets in sampleGranule() and 7 and 9 have one each, so {5, 9} gives 3.
    // Changing the sample means changing this line.
    for (UInt32 apid : c.apids) expectedCount += apid == 5 ? 2 : 1;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, counts(in_, 4, expectedCount));
    EXPECT_EQ(dumped(), expected);
  }
}

// -apid_listing begins with -apid as well as with -apid_list and must be read as the longer name:
// -apid would need an APID next, and finding -static_headerX there would end the run with an
// error. The reports this turns on go to stdout, which is not compared here.
TEST_F(GranexRun, LastOutfileAndPrefixOptionsWin) {
  const std::string first = dir_.file("first.bin");
  RunResult r =
      granex({"-outfile", first, "-apid_listing", "-static_headerX", "-outfile", out_, in_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dumped(), packetsOf(granule_));
  EXPECT_EQ(r.err, "");
}

// --output FILE, as mkrdr and mkpds name it, is -outfile FILE.
TEST_F(GranexRun, OutputIsOutfile) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--output", out_, in_}, {"--output=" + out_, in_}}) {
    // Both forms write to the same path, so the file of the first round is removed; otherwise the
    // second could pass on what the first left behind.
    std::remove(out_.c_str());
    RunResult r = granex(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, counts(in_, 4, 4));
    EXPECT_EQ(dumped(), packetsOf(granule_));
  }
}

// The granule holds 3 APIDs. Read in the wrong byte order, 0x00000003 becomes 0x03000000, which is
// the 50331648 in the message and far above the upper limit of 83.
TEST_F(GranexRun, ByteOrderOption) {
  RunResult wrong = granex({"-endian", "little", in_});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "File : " + in_ + "\n");
  EXPECT_EQ(wrong.err,
            "Warning: SDS could not be read and will be skipped: 0\n"
            "   num APIDs = 50331648, inclusive range = 0 to 83\n"
            "   its tables read as valid in the other byte order: try -endian big\n" +
                inputLine(in_) + kNoGranules +
                "   num APIDs = 50331648, inclusive range = 0 to 83\n" + inputLine(in_));

  // Only the reading of the granule's tables changes with the byte order. The packets are expected
  // to be the same bytes as in the big-endian granule, so packetsOf(granule_) serves here too.
  const std::string little = dir_.write("little.bin", granule_.bytes(/*bigEndian=*/false));
  RunResult right = granex({"-endian", "little", "-outfile", out_, little});
  EXPECT_EQ(right.status, 0);
  EXPECT_EQ(dumped(), packetsOf(granule_));
}

// The APID list has to start at 72, right behind the static header, so 73 is the nearest value
// that must be refused. The input is a binary file, for which -sds selects nothing, yet its path
// takes the place of the 0 that otherwise names the granule in the warning.
TEST_F(GranexRun, UnusableGranuleNamesTheSdsPath) {
  Granule bad = granule_;
  bad.header.apidListOffset = 73;
  const std::string file = dir_.write("bad.bin", bad.bytes());
  RunResult r = granex({"-sds", "/Some/Path_3", "-outfile", out_, file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "File : " + file + "\n");
  EXPECT_EQ(r.err,
            "Warning: SDS could not be read and will be skipped: /Some/Path_3\n"
            "   APID list offset = 73, inclusive range = 72 to 72\n" +
                inputLine(file) + kNoGranules +
                "   APID list offset = 73, inclusive range = 72 to 72\n" + inputLine(file));
  EXPECT_NE(access(out_.c_str(), F_OK), 0);  // the failed run leaves no packet file behind
}

TEST_F(GranexRun, InputKindComesFromTheName) {
  // ".h5" anywhere makes it HDF5; ".hdf5" does not.
  const std::string h5 = dir_.write("x.h5.bin", granule_.bytes());
  // The content is a valid binary granule, so the failure can come only from the name. No granule
  // is found, hence the final error without a warning for a skipped one.
  RunResult asH5 = granex({h5});
  EXPECT_EQ(asH5.status, 1);
  EXPECT_EQ(asH5.out, "File : " + h5 + "\n");
  EXPECT_EQ(asH5.err, kNoGranules + "   not an HDF5 file, or a damaged or truncated one: " + h5 +
                          "\n" + inputLine(h5));

  const std::string bin = dir_.write("x.hdf5", granule_.bytes());
  // The same bytes under the other name are read as a binary granule and give the usual four
  // packets.
  EXPECT_EQ(granex({bin}).out, counts(bin, 4));
}

TEST_F(GranexRun, PacketStreamProblemsKeepWhatWasRead) {
  // Slot 2 is damaged while slot 4, APID 9's packet, stays good. The expected count of 2 shows
  // that the stream stops at the first problem instead of skipping it, and that such a stop still
  // leaves the exit status at 0.
  Granule g = granule_;
  g.trackers[2].offset = 100000;  // APID 7's packet lies outside the data
  const std::string file = dir_.write("damaged.bin", g.bytes());
  RunResult r = granex({"-outfile", out_, file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Warning: SDS packet stream ended early: 0 in " + file +
                       "\n"
                       "   Encountered packet tracker: specified packet offset is out of range\n");
  EXPECT_EQ(r.out, counts(file, 2, 2));
  EXPECT_EQ(dumped(), packetsOf(granule_, {5}));

  // The byte changed is the first of the packet's primary header, which holds the version, the
  // type, the secondary header flag and the top three bits of the APID. For APID 7 all of these
  // but the flag are zero already, so writing 0x00 clears just the flag and the APID still reads
  // as 7.
  Granule invalid = granule_;
  invalid.storage[granule_.trackers[2].offset] =
      0x00;  // APID 7's packet loses its secondary header flag
  const std::string file2 = dir_.write("invalid.bin", invalid.bytes());
  RunResult r2 = granex({"-outfile", out_, file2});
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(r2.err,
            "Encountered invalid header: SH flag = 0, inclusive range = 1 to 1\n"
            "Closing packet stream\n" +
                inputLine(file2));
  EXPECT_EQ(r2.out, counts(file2, 2, 2));
}

// Reserved slots that are all empty make a valid granule with nothing in it: the run succeeds and
// prints zeros, unlike a granule whose tables are refused.
TEST_F(GranexRun, GranuleWithoutPackets) {
  const std::string file =
      dir_.write("empty.bin", GranuleBuilder().apid(5).missing(2).build().bytes());
  RunResult r = granex({"-outfile", out_, file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, counts(file, 0, 0));
}

// The three cases fail at different stages, which the expected stdout shows. The first two stop
// after the File line. /dev/full can be opened but refuses writes for lack of space, so the
// granule's own counts are printed before the error and the totals are not.
TEST_F(GranexRun, OutputFileProblemsAreErrors) {
  struct Case {
    std::string output;
    std::string err;
    std::string out;
  } cases[] = {
      // The input itself, however it is spelt: refused before anything is truncated.
      {dir_.path() + "/./granule.bin",
       "Error: output file is the input file: " + dir_.path() + "/./granule.bin\n" + inputLine(in_),
       "File : " + in_ + "\n"},
      {dir_.path() + "/no/such/dir/out.bin",
       "Error: cannot create output file: " + dir_.path() +
           "/no/such/dir/out.bin\n   No such file or directory\n" + inputLine(in_),
       "File : " + in_ + "\n"},
      {"/dev/full", "Error: failed to write output file: /dev/full\n" + inputLine(in_),
       "File : " + in_ +
           "\nNumber of packets in this granule: 4\n"
           "Number of packets from this granule dumped to file: 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    RunResult r = granex({"-outfile", c.output, in_});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
  // Checked after all the runs: the first case named the input as the output, and opening it for
  // writing would have emptied it.
  EXPECT_EQ(testsupport::readFile(in_), granule_.bytes());
}

}  // namespace

namespace {

// Printed before and after each table entry, so two stand in a row between neighbours. Being a
// plain pointer, it can be joined with + only to a std::string on its left; SEP + "text" by itself
// does not compile.
const char* const SEP = "\t--------------------------------------------------------\n";

// Every report of a one-packet granule, options given in the reverse of the print order.
TEST(GranexReports, PrintInFixedOrderWithRawTimesWithoutLeapFile) {
  testsupport::TempDir dir;
  // The expected offsets follow from this layout: a 72-byte header, two APID entries of 32 bytes
  // up to 136, then three trackers of 24 bytes up to 208, where the packets start. Packets of 20
  // and 14 bytes put the next packet position at 34.
  Granule g = GranuleBuilder("NPPX", "VIIRS", "SCIENCE")
                  .times(2051222437000000, 2051222522350000)
                  .apid(7, "ENG")
                  .packet(PacketSpec().withSeq(3, 12).withSize(20), 2051222440000000)
                  .missing()
                  .apid(9, "CAL")
                  .packet(PacketSpec().withSize(14), 5)
                  .build();
  const std::string in = dir.write("g.bin", g.bytes());
  // LEAP_SECOND_FILENAME must not be set for this run, or the times below would come out as text.
  // The -apid 7 filter affects only the packet headers: both APIDs and all three trackers are
  // still listed, and both packets are counted.
  RunResult r = testsupport::run(
      GRANEX_BIN,
      {"-packet_headers", "-packet_trackers", "-apid_list", "-static_header", "-apid", "7", in}, {},
      {"LEAP_SECOND_FILENAME"});
  // One chain of + that has to begin with a std::string, here through in, so that each SEP and
  // literal is appended to a string. The packet's Length of 13 is its 20 bytes less the 6 of the
  // primary header and less one, as CCSDS defines the field.
  const std::string expected = "File : " + in + "\n" + "RDR static header\n" + SEP +
                               "\tSatellite              = NPPX\n"
                               "\tSensor                 = VIIRS\n"
                               "\tType                   = SCIENCE\n"
                               "\tNum APIDs              = 2\n"
                               "\tAPID List Offset       = 72\n"
                               "\tPacket Tracker Offset  = 136\n"
                               "\tAP Storage Pool Offset = 208\n"
                               "\tNext Packet Position   = 34\n"
                               "\tStart Boundary         = 2051222437000000\n"
                               "\tEnd Boundary           = 2051222522350000\n" +
                               SEP + "APID list (2)\n" + SEP +
                               "\tName        = ENG\n"
                               "\tValue                  = 7\n"
                               "\tPacket tracker start Index = 0\n"
                               "\tPackets reserved       = 2\n"
                               "\tPackets received       = 1\n" +
                               SEP + SEP +
                               "\tName        = CAL\n"
                               "\tValue                  = 9\n"
                               "\tPacket tracker start Index = 2\n"
                               "\tPackets reserved       = 1\n"
                               "\tPackets received       = 1\n" +
                               SEP + "Packet trackers (3)\n" + SEP +
                               "\tObs Time               = 2051222440000000\n"
                               "\tSequence Number        = 0\n"
                               "\tSize                   = 20\n"
                               "\tOffset                 = 0\n"
                               "\tFill Percent           = 0\n" +
                               SEP + SEP +
                               "\tObs Time               = 0\n"
                               "\tSequence Number        = 0\n"
                               "\tSize                   = 0\n"
                               "\tOffset                 = -1\n"
                               "\tFill Percent           = 0\n" +
                               SEP + SEP +
                               "\tObs Time               = 5\n"
                               "\tSequence Number        = 1\n"
                               "\tSize                   = 14\n"
                               "\tOffset                 = 20\n"
                               "\tFill Percent           = 0\n" +
                               SEP + "Packet headers\n" + SEP +  // only APID 7 passes the filter
                               "\tVersion number         = 0\n"
                               "\tApid type              = 0\n"
                               "\tSH flag                = 1\n"
                               "\tAPID                   = 7\n"
                               "\tSeq flags              = 3\n"
                               "\tSeq count              = 12\n"
                               "\tLength                 = 13\n" +
                               SEP +
                               "Number of packets in this granule: 2\n"
                               "Total number of packets: 2\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
}

TEST(GranexReports, TimesAsUtcWithALeapFile) {
  testsupport::TempDir dir;
  // The times are microseconds since 1958. From then to 2023-01-01 are 23741 days, or 2051222400
  // seconds; the 37 left over in 2051222437 are the difference between TAI and UTC at that date,
  // so the start boundary is exactly midnight. The first packet is 3 seconds later and the end
  // boundary 85.35 seconds later.
  Granule g = GranuleBuilder()
                  .times(2051222437000000, 2051222522350000)
                  .apid(7)
                  .packet(PacketSpec(), 2051222440000000)
                  .packet(PacketSpec(), -1)
                  .build();
  const std::string in = dir.write("g.bin", g.bytes());
  RunResult r = testsupport::run(GRANEX_BIN, {"-static_header", "-packet_trackers", in},
                                 {std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE});
  // The output is searched for single lines rather than compared whole, as only the form of the
  // times matters here.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\tStart Boundary         = 2023-01-01 00:00:00.000000Z\n"
                       "\tEnd Boundary           = 2023-01-01 00:01:25.350000Z\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\tObs Time               = 2023-01-01 00:00:03.000000Z\n"),
            std::string::npos);
  // A time that has no text is shown raw, the others of the granule still as text.
  EXPECT_NE(r.out.find("\tObs Time               = -1\n"), std::string::npos);

  // An end boundary without text keeps both boundaries raw; so does a leap file that cannot
  // be loaded (which a warning names).
  g.header.endBoundary = -1;
  // Written after the change to endBoundary, under a second name. The start boundary still has a
  // text of its own, but the two are shown in the same form, so it is expected raw as well.
  const std::string in2 = dir.write("g2.bin", g.bytes());
  for (const std::string& leapFile : {std::string(GRANEX_LEAP_FILE), dir.file("missing.dat")}) {
    RunResult raw =
        testsupport::run(GRANEX_BIN, {"-static_header", in2}, {"LEAP_SECOND_FILENAME=" + leapFile});
    EXPECT_NE(raw.out.find("\tStart Boundary         = 2051222437000000\n"
                           "\tEnd Boundary           = -1\n"),
              std::string::npos);
    // The comparison is by content, since leapFile is a std::string. Stderr must be empty with the
    // leap file that loads, so a time without text brings no warning by itself, and must not be
    // empty with the missing one.
    EXPECT_EQ(raw.err.empty(), leapFile == GRANEX_LEAP_FILE);
  }
}

// With no APIDs the two tables print a heading with 0 and no separator lines, and the packet
// header report prints its heading alone. The reports again come in the fixed order, not in that
// of the options.
TEST(GranexReports, HeadingsOfEmptyTablesAndStreams) {
  testsupport::TempDir dir;
  const std::string in = dir.write("g.bin", GranuleBuilder().build().bytes());
  RunResult r =
      testsupport::run(GRANEX_BIN, {"-apid_list", "-packet_trackers", "-packet_headers", in});
  EXPECT_EQ(r.out, "File : " + in +
                       "\nAPID list (0)\nPacket trackers (0)\nPacket headers\n"
                       "Number of packets in this granule: 0\nTotal number of packets: 0\n");
}

}  // namespace

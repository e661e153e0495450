// The two forms of the tool's report, each over the string streams it is given: the text
// form byte for byte as the tool prints it, the JSON form record for record, and the
// warnings and errors of both on the error stream, after the records before them. And the
// scan's problems, as every front end names and words them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GranuleScan.h"
#include "JsonReport.h"
#include "TextReport.h"

namespace {

// Ends in an underscore because a granule's path is this text with its number appended: granule 3
// is LOCATION + "3". Problems carry it bare as their location.
const std::string LOCATION = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";

// Times as IET numbers: no leap-second table is loaded by these tests.
class Reports : public testing::Test {
 protected:
  void SetUp() override { unsetenv("LEAP_SECOND_FILENAME"); }

  // Two streams, so that a test can show that nothing reached the error stream. As fixture members
  // they are new for each test and outlive the report that the test body builds over them.
  std::ostringstream out, err;
};

// The numbers all differ, so a label printed with another field's value shows up in the comparison
// of the text. The boundaries lie 32000000 microseconds apart, a granule of 32 seconds.
IngSmdCommon_RdrStaticHeaderType staticHeader() {
  IngSmdCommon_RdrStaticHeaderType h{};
  std::strncpy(h.satellite, "J01", sizeof h.satellite);
  std::strncpy(h.sensor, "CrIS", sizeof h.sensor);
  std::strncpy(h.typeID, "SCIENCE", sizeof h.typeID);
  h.numAPIDs = 2;
  h.apidListOffset = 72;
  h.pktTrackerOffset = 136;
  h.apStorageOffset = 176;
  h.nextPktPos = 200;
  h.startBoundary = 2051222437000000;
  h.endBoundary = 2051222469000000;
  return h;
}

// The entries agree with the static header's count of 2 and with each other: the first reserves
// one tracker from index 0, so the second starts at index 1. EIGHT has a packet reserved and none
// received, which the report must still list.
std::vector<IngSmdCommon_ApidDetailType> apids() {
  std::vector<IngSmdCommon_ApidDetailType> list(2);
  std::strncpy(list[0].name, "SCIENCE1", sizeof list[0].name);
  list[0].value = 1315;
  list[0].pktTrackerStartIndex = 0;
  list[0].pktsReserved = 1;
  list[0].pktsReceived = 1;
  std::strncpy(list[1].name, "EIGHT", sizeof list[1].name);
  list[1].value = 8;
  list[1].pktTrackerStartIndex = 1;
  list[1].pktsReserved = 1;
  list[1].pktsReceived = 0;
  return list;
}

// A length of 17 stands for a packet of 24 bytes, since the CCSDS length field holds the data
// bytes less one: 6 header bytes + 17 + 1. The places and the summary's byte count in the tests
// rest on that 24. An untimed packet has shFlag 0 and leaves its time fields at zero.
RdrPacketReader::PacketHeader packet(UInt32 apid, UInt32 seqCount, bool timed) {
  RdrPacketReader::PacketHeader h{};
  h.shFlag = timed ? 1 : 0;
  h.apid = apid;
  h.seqFlags = 3;
  h.seqCount = seqCount;
  h.length = 17;
  if (timed) {
    h.timeDays = 23376;
    h.timeMillisec = 1000;
    h.timeMicrosec = 5;
  }
  return h;
}

// For PAST_LIMIT the number is the limit itself and not a granule, so path stays empty and the
// location has to name the place. For the other kinds the path is the location with the number
// appended. unread is the number of granules left unread because of the problem.
ScanProblem problem(ScanProblem::Kind kind, Int32 number, Int32 unread, const std::string& reason) {
  ScanProblem p;
  p.kind = kind;
  p.file = "in.h5";
  p.location = LOCATION;
  p.number = number;
  if (kind != ScanProblem::PAST_LIMIT) p.path = LOCATION + std::to_string(number);
  p.reason = reason;
  p.unread = unread;
  return p;
}

// A granule of an HDF5 input with every record, its counts and the run's totals with the
// APID summary, as the tool prints them.
TEST_F(Reports, TheTextFormPrintsWhatTheToolPrints) {
  // The last argument says that the run dumps packets. It brings in the two "dumped to file"
  // lines, which the next test, passing false, expects to be absent.
  TextReport report(out, err, true);
  report.file("in.h5", true);
  report.granule(LOCATION + "0", true);
  report.staticHeader(staticHeader());
  const std::vector<IngSmdCommon_ApidDetailType> list = apids();
  report.apidList(list.data(), 2);
  // The values are in the order obsTime, sequenceNumber, size, offset, fillPercent, so 24 is the
  // size and the zero after it the offset, as the expected text shows.
  IngSmdCommon_PktTrackerType tracker{2051222437000000, 0, 24, 0, 0};
  report.packetTrackers(&tracker, 1);
  report.packetHeadersBegin();
  // The place holds tracker index, offset and bytes. The text form prints none of them, while the
  // JSON form writes all three into its packet record.
  report.packetHeader(packet(1315, 7, true), PacketPlace{0, 0, 24});
  // The report prints the counts it is handed and does not tally its packetHeader calls: the next
  // test passes 3 packets without giving a single header. The bytes dumped have no line in the
  // text form.
  GranuleCounts counts;
  counts.packets = 1;
  counts.dumped = 1;
  counts.bytesDumped = 24;
  report.granuleEnd(counts);
  // This call adds nothing to either stream in the text form, as the two comparisons at the end
  // show. The JSON form writes a record for the same call.
  report.skipped(problem(ScanProblem::MISSING, 1, 2, ""));
  RunTotals totals;
  totals.granulesRead = 1;
  totals.packets = 1;
  totals.dumped = 1;
  PacketSummary summary;
  // The sequence counts 7 and 9 make one gap with one packet missing, number 8, and no repeat.
  // Both packets count, giving 2 x 24 = 48 bytes, but the second has no time, so the first and
  // last packet times both come from the first packet.
  summary.add(packet(1315, 7, true));
  summary.add(packet(1315, 9, false));
  // The table gets its Product column from the name paired with the APIDs here. It is passed by
  // pointer because a run may have no summary: with nullptr the next test expects no table at all.
  const std::vector<ProductSummary> products = {{"CRIS-SCIENCE-RDR", summary.apids()}};
  report.totals(totals, &products);
  report.flush();
  // The problem is told by its warning only.
  EXPECT_EQ(out.str(), std::string() +
                           "File : in.h5\n"
                           "Granule : " +
                           LOCATION +
                           "0\n"
                           "RDR static header\n"
                           "\t--------------------------------------------------------\n"
                           "\tSatellite              = J01\n"
                           "\tSensor                 = CrIS\n"
                           "\tType                   = SCIENCE\n"
                           "\tNum APIDs              = 2\n"
                           "\tAPID List Offset       = 72\n"
                           "\tPacket Tracker Offset  = 136\n"
                           "\tAP Storage Pool Offset = 176\n"
                           "\tNext Packet Position   = 200\n"
                           "\tStart Boundary         = 2051222437000000\n"
                           "\tEnd Boundary           = 2051222469000000\n"
                           "\t--------------------------------------------------------\n"
                           "APID list (2)\n"
                           "\t--------------------------------------------------------\n"
                           "\tName        = SCIENCE1\n"
                           "\tValue                  = 1315\n"
                           "\tPacket tracker start Index = 0\n"
                           "\tPackets reserved       = 1\n"
                           "\tPackets received       = 1\n"
                           "\t--------------------------------------------------------\n"
                           "\t--------------------------------------------------------\n"
                           "\tName        = EIGHT\n"
                           "\tValue                  = 8\n"
                           "\tPacket tracker start Index = 1\n"
                           "\tPackets reserved       = 1\n"
                           "\tPackets received       = 0\n"
                           "\t--------------------------------------------------------\n"
                           "Packet trackers (1)\n"
                           "\t--------------------------------------------------------\n"
                           "\tObs Time               = 2051222437000000\n"
                           "\tSequence Number        = 0\n"
                           "\tSize                   = 24\n"
                           "\tOffset                 = 0\n"
                           "\tFill Percent           = 0\n"
                           "\t--------------------------------------------------------\n"
                           "Packet headers\n"
                           "\t--------------------------------------------------------\n"
                           "\tVersion number         = 0\n"
                           "\tApid type              = 0\n"
                           "\tSH flag                = 1\n"
                           "\tAPID                   = 1315\n"
                           "\tSeq flags              = 3\n"
                           "\tSeq count              = 7\n"
                           "\tLength                 = 17\n"
                           "\t--------------------------------------------------------\n"
                           "Number of packets in this granule: 1\n"
                           "Number of packets from this granule dumped to file: 1\n"
                           "Total number of packets: 1\n"
                           "Total number of packets dumped to file: 1\n"
                           "APID summary (1)\n"
                           "APID  Packets  Bytes  First packet time       Last packet time        "
                           "Gaps  Missing  Repeats  Product\n"
                           "1315        2     48  day 23376 ms 1000 us 5  day 23376 ms 1000 us 5   "
                           "  1        1        0  CRIS-SCIENCE-RDR\n");
  EXPECT_EQ(err.str(), "");
}

// Without dumping no dumped counts; a binary input names no granule, and a run that read
// nothing prints nothing on standard output.
TEST_F(Reports, TheTextFormLeavesOutWhatTheRunDidNotDo) {
  TextReport report(out, err, false);
  // The false marks a binary input. The granule call below still has to be accepted, but it prints
  // no "Granule :" line.
  report.file("in.dat", false);
  report.granule("0", false);
  GranuleCounts counts;
  counts.packets = 3;
  report.granuleEnd(counts);
  RunTotals totals;
  totals.packets = 3;
  // In the text form the totals line is the last output. nothingRead and error, called after it,
  // add nothing to either stream, whereas the JSON form writes a summary record for the one and an
  // error record for the other.
  report.totals(totals, nullptr);
  report.nothingRead(totals);
  report.error(Failure::NOTHING_READ, "Error: failed to read any granules\n");
  EXPECT_EQ(out.str(),
            "File : in.dat\n"
            "Number of packets in this granule: 3\n"
            "Total number of packets: 3\n");
  EXPECT_EQ(err.str(), "");
}

// Warnings and errors go to the error stream as they are given, after the records before
// them: one stream for both shows the order.
TEST_F(Reports, MessagesFollowTheRecordsBeforeThem) {
  // Both forms are driven through the Report interface with one stream serving as output and error
  // stream, since separate streams could not show which text came first.
  for (bool json : {false, true}) {
    std::ostringstream both;
    std::unique_ptr<Report> report;
    if (json) {
      report.reset(new JsonReport(both, both, false));
    } else {
      report.reset(new TextReport(both, both, false));
    }
    report->file("in.h5", true);
    report->message("Warning: one\n   two\n");
    report->granule(LOCATION + "0", true);
    // The text is read without a flush, so message itself must have brought out the file record
    // before writing the warning. If that record were still held back, find would give npos, the
    // largest value, and the first comparison would fail. A granule record not yet written gives
    // npos too, and that passes as coming after the warning.
    const std::string text = both.str();
    const std::size_t warning = text.find("Warning: one\n   two\n");
    ASSERT_NE(warning, std::string::npos) << json;
    EXPECT_LT(text.find("in.h5"), warning) << json;
    EXPECT_GT(text.find(LOCATION + "0"), warning) << json;
  }
}

// A report stops writing once its stream fails, as a closed pipe fails standard output.
TEST_F(Reports, AFailedStreamIsSeenAndWrittenNoMore) {
  TextReport report(out, err, false);
  EXPECT_TRUE(report.writing());
  // Setting badbit puts the stream in the state a failed write leaves behind, without needing a
  // real pipe. The report has to notice it through writing(), which is how a caller can learn that
  // further work is pointless.
  out.setstate(std::ios_base::badbit);
  report.packetHeader(packet(1, 2, false), PacketPlace{0, 0, 24});
  EXPECT_FALSE(report.writing());
  EXPECT_EQ(out.str(), "");
}

TEST_F(Reports, TheJsonFormWritesOneRecordALine) {
  JsonReport report(out, err, true);
  report.file("in.h5", true);
  report.granule(LOCATION + "0", true);
  // Index 2 and offset 48 fit packets of 24 bytes stored one after another: 2 x 24 = 48. The
  // packet record also names its granule, which the report remembers from the granule call before.
  // The packet is untimed, so its record has no time members.
  report.packetHeader(packet(1315, 7, false), PacketPlace{2, 48, 24});
  for (const ScanProblem& p :
       {problem(ScanProblem::INVALID, 3, 0, "bad \"tables\""),
        problem(ScanProblem::UNREADABLE, 4, 2, "cannot read"),
        problem(ScanProblem::MISSING, 5, 1, ""), problem(ScanProblem::PAST_LIMIT, 128, 7, "")}) {
    // The four problems cover the differences between the records. Quotes in a reason are escaped,
    // an empty reason leaves the member out instead of writing an empty text, and PAST_LIMIT is
    // placed by "location" where the others have "granule".
    report.skipped(p);
  }
  // The newline that ends the message for a terminal is dropped from the JSON value, which keeps
  // the record on one line.
  report.error(Failure::DATA_LOST, "Error: data lost: 1 granule skipped in in.h5\n");
  // The summary shows zero losses although four problems were reported above: its figures come
  // from the RunTotals passed in, not from a count kept by the report.
  report.nothingRead(RunTotals());
  report.flush();
  // Opens the JSON string with its quote but does not close it. The granule number and the closing
  // quote come from the literal after each use; for PAST_LIMIT the quote follows at once.
  const std::string g = "\"" + LOCATION;
  EXPECT_EQ(out.str(),
            "{\"record\":\"file\",\"file\":\"in.h5\",\"format\":\"hdf5\"}\n"
            "{\"record\":\"granule\",\"granule\":" +
                g +
                "0\"}\n"
                "{\"record\":\"packet\",\"granule\":" +
                g +
                "0\",\"trackerIndex\":2,\"offset\":48,"
                "\"bytes\":24,\"versionNumber\":0,\"apidType\":0,\"shFlag\":0,\"apid\":1315,"
                "\"seqFlags\":3,\"seqCount\":7,\"length\":17}\n"
                "{\"record\":\"skipped\",\"kind\":\"invalid\",\"granule\":" +
                g +
                "3\",\"number\":3,"
                "\"reason\":\"bad \\\"tables\\\"\",\"unread\":0}\n"
                "{\"record\":\"skipped\",\"kind\":\"unreadable\",\"granule\":" +
                g +
                "4\",\"number\":4,"
                "\"reason\":\"cannot read\",\"unread\":2}\n"
                "{\"record\":\"skipped\",\"kind\":\"missing\",\"granule\":" +
                g +
                "5\",\"number\":5,"
                "\"unread\":1}\n"
                "{\"record\":\"skipped\",\"kind\":\"past_limit\",\"location\":" +
                g +
                "\",\"number\":128,"
                "\"unread\":7}\n"
                "{\"record\":\"error\",\"kind\":\"data_lost\","
                "\"message\":\"Error: data lost: 1 granule skipped in in.h5\"}\n"
                "{\"record\":\"summary\",\"granulesRead\":0,\"packets\":0,\"dumped\":0,"
                "\"bytesDumped\":0,\"lost\":{\"granulesSkipped\":0,\"streamsCut\":0,"
                "\"granulesPastLimit\":0,\"granulesAfterGaps\":0}}\n");
  // The error went to the output as a record, so that a reader of the JSON finds it in the same
  // stream as the data.
  EXPECT_EQ(err.str(), "");
}

// Each kind of problem by its wire name, the place its record names, and its message in one
// line as the Python module gives it (the tool's warning is its headline and reason).
TEST(ScanProblems, NamedAndWordedOnceForEveryFrontEnd) {
  struct Case {
    ScanProblem problem;
    const char* name;
    const char* placeName;
    std::string place;
    std::string message;
  };
  // This flag adds the closing clause about the other byte order to the message. It comes after
  // the reason and leaves kind and place unchanged.
  ScanProblem invalid = problem(ScanProblem::INVALID, 3, 0, "bad tables");
  invalid.otherByteOrderReads = true;
  // The two stream problems have no location, so their message must be built from path and file
  // alone. The helper has already set the path here, so clearing the location does not change the
  // place. The closed stream gets the plain granule name "0", as a binary input has.
  ScanProblem ended = problem(ScanProblem::ENDED_EARLY, 2, 0, "tracker 4 outside the data");
  ended.location.clear();
  ScanProblem closed = problem(ScanProblem::CLOSED, 0, 0, "invalid header");
  closed.location.clear();
  closed.path = "0";
  // UNREADABLE appears twice because the clause about the granules after it depends on unread:
  // present with 2, absent with 0. MISSING has no reason, so its message ends without a colon.
  // PAST_LIMIT turns its limit of 128 into the last number read, 127.
  const std::vector<Case> cases = {
      {invalid, "invalid", "granule", LOCATION + "3",
       "SDS could not be read and will be skipped: " + LOCATION +
           "3: bad tables; its tables read as valid in the other byte order"},
      {problem(ScanProblem::UNREADABLE, 4, 2, "cannot read"), "unreadable", "granule",
       LOCATION + "4",
       "granule 4 cannot be read at " + LOCATION +
           " in in.h5; the granules after it are not read: cannot read"},
      {problem(ScanProblem::UNREADABLE, 4, 0, "cannot read"), "unreadable", "granule",
       LOCATION + "4", "granule 4 cannot be read at " + LOCATION + " in in.h5: cannot read"},
      {problem(ScanProblem::MISSING, 5, 1, ""), "missing", "granule", LOCATION + "5",
       "granule 5 is missing at " + LOCATION + " in in.h5; the granules after it are not read"},
      {problem(ScanProblem::PAST_LIMIT, 128, 7, ""), "past_limit", "location", LOCATION,
       "only granules 0 to 127 are read at " + LOCATION + " in in.h5"},
      {ended, "ended_early", "granule", LOCATION + "2",
       "SDS packet stream ended early: " + LOCATION + "2 in in.h5: tracker 4 outside the data"},
      {closed, "closed", "granule", "0", "SDS packet stream closed: 0 in in.h5: invalid header"},
  };
  for (const Case& c : cases) {
    // The names are C strings, so their characters are compared and not their addresses.
    EXPECT_STREQ(c.problem.kindName(), c.name);
    EXPECT_STREQ(c.problem.placeName(), c.placeName);
    EXPECT_EQ(c.problem.place(), c.place);
    EXPECT_EQ(c.problem.message(), c.message);
  }
}

// The losses a problem counts as, as --strict and the summary count them.
TEST(ScanProblems, EachCountsAsItsLoss) {
  // INVALID and UNREADABLE each skip one granule, which makes 2. The unread granules behind
  // UNREADABLE and MISSING add up to 2 + 1 = 3; the missing granule itself is not counted as
  // skipped. The 7 of PAST_LIMIT have a count of their own, and the stream that ended early is one
  // cut.
  ScanLosses losses;
  losses.count(problem(ScanProblem::INVALID, 3, 0, "x"));
  losses.count(problem(ScanProblem::UNREADABLE, 4, 2, "x"));
  losses.count(problem(ScanProblem::MISSING, 5, 1, ""));
  losses.count(problem(ScanProblem::PAST_LIMIT, 128, 7, ""));
  losses.count(problem(ScanProblem::ENDED_EARLY, 2, 0, "x"));
  EXPECT_EQ(losses.granulesSkipped, 2);
  EXPECT_EQ(losses.granulesAfterGaps, 3);
  EXPECT_EQ(losses.granulesPastLimit, 7);
  EXPECT_EQ(losses.streamsCut, 1);
}

}  // namespace

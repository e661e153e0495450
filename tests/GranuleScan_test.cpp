// The granule scan on its own: the dataset paths' grammar, the plan each request makes, what an
// input is (how it opens, and what its first bytes say), the steps of a scan over granules
// present, skipped, missing and past the limit with the losses they count, and why a scan that
// read nothing read nothing.
#include "GranuleScan.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The number appended to this prefix picks the granule. The text is what productLocation gives for
// "ATMS-SCIENCE-RDR", so a scan planned for that product finds the datasets these tests write.
const std::string ATMS = "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_";

// One scan keeps the granule small. Callers that write several granules pass the same index here
// as the number that ends the dataset's path.
rdrbuild::Granule atms(int index) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 1;
  return rdrgen::makeGranule(shape, index, 3);
}

// The packets lie back to back with nothing before, between or after them, so the stream ends
// exactly where its last packet does. The packet stream check below depends on that.
Bytes packets(int count) {
  Bytes stream;
  for (int i = 0; i < count; ++i) {
    const Bytes p = rdrbuild::makePacket(rdrbuild::PacketSpec().withApid(11).withSize(71));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  return stream;
}

TEST(GranuleScan, TheProductOfAGranulePath) {
  // The product is what stands between "/All_Data/" and "_All", and it counts only when a dataset
  // name follows the group. A path that lacks one of these parts gives an empty product, not an
  // error.
  const struct {
    const char* path;
    const char* product;
  } cases[] = {
      {"/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_3", "CRIS-SCIENCE-RDR"},
      {"/All_Data/OMPS-NPSCIENCE-RDR_All/RawApplicationPackets_0", "OMPS-NPSCIENCE-RDR"},
      {"/All_Data/X_All/anything", "X"},
      {"0", ""},  // a binary input's one granule
      {"/All_Data/X_All", ""},
      {"/All_Data/X/RawApplicationPackets_0", ""},
      {"/Data_Products/X_All/RawApplicationPackets_0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GranuleScan::productOf(c.path), c.product) << c.path;
  // The two functions must stay inverse: a location ends just before the granule number, and
  // adding one, here with two digits, must lead back to the same product.
  for (const char* product : {"VIIRS-SCIENCE-RDR", "SPACECRAFT-DIARY-RDR"}) {
    const std::string location = GranuleScan::productLocation(product);
    EXPECT_EQ(location, std::string("/All_Data/") + product + "_All/RawApplicationPackets_");
    EXPECT_EQ(GranuleScan::productOf(location + "12"), product);
  }
}

TEST(GranuleScan, EachRequestMakesItsPlan) {
  // The first four requests name files this test never creates, so their plans come from the
  // request alone. Only the request for all products, at the end, needs a real file, since its
  // groups have to be listed.
  ScanRequest binary;
  binary.file = "granule.bin";
  // Set to show that products have no effect on a binary input: the plan still holds the single
  // path "0" and no scan.
  binary.products = {"ignored"};
  GranuleScan::Plan plan = GranuleScan::planFor(binary);
  EXPECT_FALSE(plan.hdf5);
  EXPECT_FALSE(plan.scans());
  EXPECT_EQ(plan.singlePath, "0");

  ScanRequest one;
  one.file = "file.h5";
  one.sdsGiven = true;
  one.sds = ATMS + "4";
  plan = GranuleScan::planFor(one);
  EXPECT_TRUE(plan.hdf5);
  EXPECT_FALSE(plan.scans());
  EXPECT_EQ(plan.singlePath, ATMS + "4");

  ScanRequest products;
  products.file = "file.H5";
  // Given out of name order on purpose: the plan keeps the order of the request, while the groups
  // found for all products below come sorted.
  products.products = {"B-RDR", "A-RDR"};
  plan = GranuleScan::planFor(products);
  EXPECT_EQ(plan.locations, (std::vector<std::string>{GranuleScan::productLocation("B-RDR"),
                                                      GranuleScan::productLocation("A-RDR")}));
  EXPECT_EQ(plan.maxGranules, INT32_MAX);
  EXPECT_EQ(plan.scanned, "/All_Data/B-RDR_All, /All_Data/A-RDR_All");

  ScanRequest standard;
  // The name does not end in ".h5", yet the request still gets the standard HDF5 locations. With
  // no product named, the limit is 128 granules instead of INT32_MAX.
  standard.file = "RATMS.h5.copy";
  plan = GranuleScan::planFor(standard);
  EXPECT_EQ(plan.locations, GranuleScan::standardLocations());
  EXPECT_EQ(plan.locations.size(), 6u);
  EXPECT_EQ(plan.maxGranules, 128);
  EXPECT_EQ(plan.scanned, "the six standard locations");

  // Every /All_Data/*_All group that holds datasets, in name order; other groups are no product.
  TempDir dir;
  const std::string file = dir.file("all.h5");
  // Z is written before A so that the order expected below can't simply be the order of writing.
  rdrh5::writeH5(file, {{"/All_Data/Z-RDR_All/RawApplicationPackets_0", {1}},
                        {"/All_Data/A-RDR_All/RawApplicationPackets_0", {1}},
                        {"/All_Data/Other/data", {1}}});
  ScanRequest all;
  all.file = file;
  all.allProducts = true;
  plan = GranuleScan::planFor(all);
  EXPECT_EQ(plan.locations, (std::vector<std::string>{GranuleScan::productLocation("A-RDR"),
                                                      GranuleScan::productLocation("Z-RDR")}));
  EXPECT_EQ(plan.scanned, "any /All_Data/*_All group");
}

TEST(GranuleScan, HowAnInputOpens) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    GranuleScan::Input input;
    int error;
  } cases[] = {
      {dir.write("file.h5", std::string("x")), GranuleScan::Input::OPENS, 0},
      {dir.file("missing.h5"), GranuleScan::Input::CANNOT_OPEN, ENOENT},
      {dir.path(), GranuleScan::Input::DIRECTORY, 0},
      {fifo, GranuleScan::Input::FIFO, 0},  // told without waiting for a writer
  };
  for (const auto& c : cases) {
    // Starts at 0 for each case; otherwise the ENOENT of the missing file would carry over and
    // spoil the directory and FIFO cases, which expect 0.
    int error = 0;
    EXPECT_EQ(GranuleScan::checkInput(c.path, error), c.input) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

// An HDF5 file is told by its signature, at byte 0 or after a user block of 512 bytes or a
// power of two above; a binary RDR by a static header whose offsets fit the file, in either
// byte order; a packet stream by packets that end where the file does.
TEST(GranuleScan, WhatAnInputIsToldByItsContent) {
  const Bytes signature = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  const struct {
    std::size_t at;
    bool hdf5;
  } places[] = {{0, true},     {512, true},  {1024, true}, {4096, true},
                {1536, false}, {700, false}, {3, false}};
  // Each buffer is zero but for the signature, so only its place decides. 1536 is a multiple of
  // 512 but not a power of two times it, so a search that merely stepped by 512 would wrongly
  // accept it.
  for (const auto& p : places) {
    Bytes bytes(8192, 0);
    std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(p.at));
    rdrpackets::MemorySource source(bytes.data(), bytes.size());
    EXPECT_EQ(GranuleScan::hasHdf5Signature(source), p.hdf5) << p.at;
  }
  // Seven of the eight signature bytes: a source shorter than the signature must give false and
  // not be read past its end.
  rdrpackets::MemorySource tooShort(signature.data(), signature.size() - 1);
  EXPECT_FALSE(GranuleScan::hasHdf5Signature(tooShort));

  // A real file behind a user block, written by the library.
  TempDir dir;
  const std::string blocked = dir.file("blocked.dat");
  const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
  // HDF5 takes only 0 or a power of two from 512 up as a user block size. With 2048 the signature
  // lies at byte 2048, and the file's first bytes say nothing of HDF5.
  ASSERT_GE(H5Pset_userblock(fcpl, 2048), 0);
  const hid_t file = H5Fcreate(blocked.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  // Closed before the file is read back, since the library may hold its data in memory until then.
  H5Fclose(file);
  H5Pclose(fcpl);
  rdrpackets::FileSource onDisk(blocked);
  EXPECT_TRUE(GranuleScan::hasHdf5Signature(onDisk));
  EXPECT_FALSE(GranuleScan::mayBeBinaryRdr(onDisk));

  for (bool bigEndian : {true, false}) {
    const Bytes granule = atms(0).bytes(bigEndian);
    rdrpackets::MemorySource source(granule.data(), granule.size());
    EXPECT_TRUE(GranuleScan::mayBeBinaryRdr(source)) << bigEndian;
    EXPECT_FALSE(GranuleScan::hasHdf5Signature(source));
    // Cut inside the packet storage, its offsets no longer fit.
    rdrpackets::MemorySource cut(granule.data(), 300);
    EXPECT_FALSE(GranuleScan::mayBeBinaryRdr(cut)) << bigEndian;
  }
  const Bytes stream = packets(3);
  rdrpackets::MemorySource streamSource(stream.data(), stream.size());
  EXPECT_FALSE(GranuleScan::mayBeBinaryRdr(streamSource));

  EXPECT_TRUE(GranuleScan::readsAsPacketStream(dir.write("three.dat", stream)));
  // A single packet is refused even though it ends where the file does, so an exact fit alone is
  // not enough. Below, one byte too many spoils the fit of three packets.
  EXPECT_FALSE(GranuleScan::readsAsPacketStream(dir.write("one.dat", packets(1))));
  Bytes trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(GranuleScan::readsAsPacketStream(dir.write("trailing.dat", trailing)));
  EXPECT_FALSE(GranuleScan::readsAsPacketStream(dir.write("granule.bin", atms(0).bytes())));
}

// One step of a scan, flattened for comparison. For a GRANULE, only kind and number carry meaning;
// the other two are copied from a problem the step does not report.
struct Told {
  GranuleScan::Step::Kind kind;
  ScanProblem::Kind problem;  // for a PROBLEM
  Int32 number;
  Int32 unread;
};

// Runs the scan to its end. The END step is not kept, so the sizes checked below count granules
// and problems only.
std::vector<Told> stepsOf(GranuleScan& scan, ScanLosses& losses) {
  std::vector<Told> told;
  for (;;) {
    const GranuleScan::Step step = scan.next();
    if (step.kind == GranuleScan::Step::END) break;
    // The losses are tallied here, by the caller, from the problems the scan reports; a problem
    // not passed on would be missing from the totals.
    if (step.kind == GranuleScan::Step::PROBLEM) losses.count(step.problem);
    told.push_back({step.kind, step.problem.kind,
                    step.kind == GranuleScan::Step::GRANULE ? step.granule : step.problem.number,
                    step.problem.unread});
  }
  return told;
}

// Granule 1 present but empty is skipped and the scan goes on; granule 3 missing ends the
// location with granule 4 left unread; with a limit of 2, granules 2 and 4 lie past it.
TEST(GranuleScan, StepsTellEachGranuleAndWhyALocationEnded) {
  TempDir dir;
  const std::string file = dir.file("atms.h5");
  rdrh5::writeH5(file, {{ATMS + "0", atms(0).bytes()},
                        {ATMS + "1", {}},
                        {ATMS + "2", atms(2).bytes()},
                        {ATMS + "4", atms(4).bytes()}});
  const auto G = GranuleScan::Step::GRANULE, P = GranuleScan::Step::PROBLEM;
  {
    GranuleScan scan(file, GranuleScan::productPlan({"ATMS-SCIENCE-RDR"}), {});
    ScanLosses losses;
    const std::vector<Told> told = stepsOf(scan, losses);
    // Numbers 0 to 3 give one step each. Granule 4 gets none of its own and shows only as the
    // unread count of 1 in the last step.
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0].kind, G);
    EXPECT_EQ(told[0].number, 0);
    EXPECT_EQ(told[1].kind, P);
    EXPECT_EQ(told[1].problem, ScanProblem::INVALID);
    EXPECT_EQ(told[1].number, 1);
    EXPECT_EQ(told[2].kind, G);
    EXPECT_EQ(told[2].number, 2);
    EXPECT_EQ(told[3].kind, P);
    EXPECT_EQ(told[3].problem, ScanProblem::MISSING);
    EXPECT_EQ(told[3].number, 3);
    EXPECT_EQ(told[3].unread, 1);
    // Only granules 0 and 2 count as read. The empty one goes to the skipped total and granule 4
    // to those after a gap, so the two losses stay apart.
    EXPECT_EQ(scan.granulesRead(), 2);
    EXPECT_EQ(losses.granulesSkipped, 1);
    EXPECT_EQ(losses.granulesAfterGaps, 1);
    EXPECT_EQ(losses.granulesPastLimit, 0);
  }
  GranuleScan::Plan limited = GranuleScan::productPlan({"ATMS-SCIENCE-RDR"});
  // Only number 0 is within this limit. The scan stops at number 1 and reports three unread, the
  // stored granules 1, 2 and 4: the empty one counts, the missing 3 does not.
  limited.maxGranules = 1;
  GranuleScan scan(file, limited, {});
  ScanLosses losses;
  const std::vector<Told> told = stepsOf(scan, losses);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].kind, P);
  EXPECT_EQ(told[1].problem, ScanProblem::PAST_LIMIT);
  EXPECT_EQ(told[1].number, 1);
  EXPECT_EQ(told[1].unread, 3);
  EXPECT_EQ(losses.granulesPastLimit, 3);
}

TEST(GranuleScan, WhyAScanReadNothing) {
  TempDir dir;
  const std::string elsewhere = dir.file("elsewhere.h5");
  // This group is not among the six standard ones, so the scan finds nothing to read. That the
  // bytes are an ATMS granule's makes no difference.
  rdrh5::writeH5(elsewhere,
                 {{"/All_Data/OMPS-TELEMETRY-RDR_All/RawApplicationPackets_0", atms(0).bytes()}});
  GranuleScan standard(elsewhere, GranuleScan::standardPlan(elsewhere), {});
  // The scan is run to its end first, so that the reason asked for below covers all six locations.
  while (standard.next().kind != GranuleScan::Step::END) {
  }
  EXPECT_EQ(standard.granulesRead(), 0);
  const GranuleScan::NothingRead why = standard.whyNothingRead();
  EXPECT_EQ(why.reason,
            "no granules at the six standard locations; datasets under /All_Data: "
            "OMPS-TELEMETRY-RDR_All (1)");
  // The reason names only the group and how many datasets it has; this is the full path of the one
  // dataset in it.
  EXPECT_EQ(why.offTheScan, "/All_Data/OMPS-TELEMETRY-RDR_All/RawApplicationPackets_0");

  const std::string text = dir.write("text.h5", std::string("not HDF5 at all"));
  GranuleScan notHdf5(text, GranuleScan::standardPlan(text), {});
  // A file that is not HDF5 makes neither the constructor throw nor the scan report a problem: the
  // first step is already END, and only whyNothingRead tells the cause.
  EXPECT_EQ(notHdf5.next().kind, GranuleScan::Step::END);
  EXPECT_EQ(notHdf5.whyNothingRead().reason,
            "not an HDF5 file, or a damaged or truncated one: " + text);
}

}  // namespace

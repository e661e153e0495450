// granex run end to end on HDF5 RDR files: which granules the scan of the six standard
// locations reads, skips or never reaches, "-sds", compressed granules and files that are not
// HDF5. Each case checks standard output, standard error, the exit status and the bytes of
// the packet file together.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"

namespace {

using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;
using testsupport::TempDir;

const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string CRIS_DIAG = "/All_Data/CRIS-DIAGNOSTIC-RDR_All/RawApplicationPackets_";
const std::string ATMS = "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string ATMS_DIAG = "/All_Data/ATMS-DIAGNOSTIC-RDR_All/RawApplicationPackets_";
const std::string VIIRS = "/All_Data/VIIRS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string VIIRS_DIAG = "/All_Data/VIIRS-DIAGNOSTIC-RDR_All/RawApplicationPackets_";

const std::string NO_GRANULES = "Error: failed to read any granules\n";

std::string at(const std::string& location, int granule) {
  return location + std::to_string(granule);
}

// A granule small enough to write by the hundred. `mark` goes into the payload and the
// sequence counts, so that a packet file shows which granule each packet came from.
rdrbuild::Granule tiny(int mark, int packets = 1) {
  GranuleBuilder b("J01", "CrIS", "SCIENCE");
  b.apid(1289, "EIGHT_S_SCI");
  for (int i = 0; i < packets; ++i) {
    b.packet(PacketSpec()
                 .withSize(16 + i)
                 .withSeq(3, static_cast<UInt32>(mark * 4 + i) & 0x3FFF)
                 .withFill(static_cast<std::uint8_t>(mark)));
  }
  b.missing();
  b.apid(1290, "ENG").packet(PacketSpec().withSize(20).withFill(static_cast<std::uint8_t>(~mark)));
  return b.build();
}

// A granule whose static header fails its check.
rdrbuild::Granule badHeader() {
  rdrbuild::Granule g = tiny(0);
  g.header.apidListOffset = 73;
  return g;
}

UInt32 apidOf(const std::uint8_t* packet) { return (packet[0] & 7u) << 8 | packet[1]; }

// The output granex should give for a list of granules read, in order.
class Expected {
 public:
  Expected(const std::string& file, bool dump, std::set<UInt32> apids = {})
      : dump_(dump), apids_(std::move(apids)), out_("File : " + file + "\n") {}

  void granule(const std::string& path, const rdrbuild::Granule& g) {
    int packets = 0, dumped = 0;
    for (const IngSmdCommon_PktTrackerType& t : g.trackers) {
      if (t.offset == PKT_NOT_RECEIVED) continue;
      ++packets;
      const std::uint8_t* p = g.storage.data() + t.offset;
      if (!apids_.empty() && apids_.count(apidOf(p)) == 0) continue;
      ++dumped;
      bytes_.insert(bytes_.end(), p, p + t.size);
    }
    out_ += "Granule : " + path +
            "\nNumber of packets in this granule: " + std::to_string(packets) + "\n";
    if (dump_) {
      out_ +=
          "Number of packets from this granule dumped to file: " + std::to_string(dumped) + "\n";
    }
    total_ += packets;
    totalDumped_ += dumped;
  }

  std::string out() const {
    std::string s = out_ + "Total number of packets: " + std::to_string(total_) + "\n";
    if (dump_)
      s += "Total number of packets dumped to file: " + std::to_string(totalDumped_) + "\n";
    return s;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  bool dump_;
  std::set<UInt32> apids_;
  std::string out_;
  int total_ = 0, totalDumped_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// The line that names the input under a message whose own text does not; expectRun puts the
// input in place of the mark.
const std::string INPUT_MARK = "\x01input\x01";
const std::string INPUT_LINE = "   input: " + INPUT_MARK + "\n";

std::string skipped(const std::string& path, const std::string& message) {
  return "Warning: SDS could not be read and will be skipped: " + path + "\n   " + message + "\n" +
         INPUT_LINE;
}

std::string noGranules(const std::string& reason) {
  return NO_GRANULES + "   " + reason + "\n" + INPUT_LINE;
}

std::string onlyFirst128(const std::string& location, const std::string& file) {
  return "Warning: only granules 0 to 127 are read at " + location + " in " + file + "\n";
}

class GranexH5Test : public ::testing::Test {
 protected:
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

  // Runs granex with args, then -outfile and the input file, and checks everything it gives.
  void expectRun(std::vector<std::string> args, const std::string& input, const std::string& out,
                 const std::string& err, int status, const std::vector<std::uint8_t>& packets) {
    const std::string packetFile = dir.file("packets.bin");
    unlink(packetFile.c_str());
    args.insert(args.end(), {"-outfile", packetFile, input});
    const testsupport::RunResult r = testsupport::run(GRANEX_BIN, args);
    EXPECT_EQ(r.out, out);
    std::string expectedErr = err;
    for (std::size_t at; (at = expectedErr.find(INPUT_MARK)) != std::string::npos;) {
      expectedErr.replace(at, INPUT_MARK.size(), input);
    }
    EXPECT_EQ(r.err, expectedErr);
    EXPECT_EQ(r.status, status);
    if (status == 0) {
      EXPECT_EQ(testsupport::readFile(packetFile), packets);
    } else {
      // A failed run leaves no packet file behind.
      EXPECT_NE(access(packetFile.c_str(), F_OK), 0);
      EXPECT_TRUE(packets.empty());
    }
  }

  void expectRun(const std::vector<std::string>& args, const std::string& input, const Expected& e,
                 const std::string& err = "") {
    expectRun(args, input, e.out(), err, 0, e.bytes());
  }

  TempDir dir;
};

TEST_F(GranexH5Test, ScansTheSixLocationsInFixedOrderWhateverTheFileOrder) {
  const std::string file = dir.file("all.h5");
  // Written back to front: the scan order must come from the locations, not from the file.
  rdrh5::writeH5(file,
                 {{at(VIIRS_DIAG, 0), tiny(6).bytes()},
                  {at(VIIRS, 0), tiny(5).bytes()},
                  {at(ATMS_DIAG, 0), tiny(4).bytes()},
                  {at(ATMS, 1), tiny(32).bytes()},
                  {at(ATMS, 0), tiny(31).bytes()},
                  {at(CRIS_DIAG, 0), tiny(2).bytes()},
                  {at(CRIS, 0), tiny(1, 3).bytes()},
                  {"/All_Data/OMPS-NPSCIENCE-RDR_All/RawApplicationPackets_0", tiny(9).bytes()}});
  const std::vector<std::pair<std::string, rdrbuild::Granule>> scanOrder = {
      {at(CRIS, 0), tiny(1, 3)},   {at(CRIS_DIAG, 0), tiny(2)}, {at(ATMS, 0), tiny(31)},
      {at(ATMS, 1), tiny(32)},     {at(ATMS_DIAG, 0), tiny(4)}, {at(VIIRS, 0), tiny(5)},
      {at(VIIRS_DIAG, 0), tiny(6)}};
  Expected all(file, true);
  for (const auto& g : scanOrder) all.granule(g.first, g.second);
  expectRun({}, file, all);

  // The APID filter restricts the dump, not the per-granule count.
  Expected eng(file, true, {1290});
  for (const auto& g : scanOrder) eng.granule(g.first, g.second);
  expectRun({"-apid", "1290"}, file, eng);
}

TEST_F(GranexH5Test, AFileOfVIIRSGranulesOnly) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::VIIRS;
  shape.scans = 1;
  const rdrbuild::Granule g0 = rdrgen::makeGranule(shape, 0, 5);
  const rdrbuild::Granule g1 = rdrgen::makeGranule(shape, 1, 5);
  const std::string file = dir.file("viirs.h5");
  rdrh5::writeH5(file, {{at(VIIRS, 0), g0.bytes()}, {at(VIIRS, 1), g1.bytes()}});

  // Segmented groups: middle and last packets carry no secondary header and are dumped too.
  Expected e(file, true);
  e.granule(at(VIIRS, 0), g0);
  e.granule(at(VIIRS, 1), g1);
  expectRun({}, file, e);
  EXPECT_EQ(e.bytes().size(), g0.storage.size() + g1.storage.size());
}

TEST_F(GranexH5Test, GapsEmptyAndBrokenGranules) {
  const std::string file = dir.file("damaged.h5");
  rdrh5::writeH5(file, {// CrIS: 2 is empty and skipped, 3 is read, 4 is missing, 5 is never tried.
                        {at(CRIS, 0), tiny(10).bytes()},
                        {at(CRIS, 1), tiny(11).bytes()},
                        {at(CRIS, 2), {}},
                        {at(CRIS, 3), tiny(13).bytes()},
                        {at(CRIS, 5), tiny(15).bytes()},
                        // ATMS: 0 has a bad static header; 1 follows.
                        {at(ATMS, 0), badHeader().bytes()},
                        {at(ATMS, 1), tiny(21).bytes()},
                        // VIIRS: a gap at 0 hides granule 1.
                        {at(VIIRS, 1), tiny(31).bytes()}});
  Expected e(file, true);
  e.granule(at(CRIS, 0), tiny(10));
  e.granule(at(CRIS, 1), tiny(11));
  e.granule(at(CRIS, 3), tiny(13));
  e.granule(at(ATMS, 1), tiny(21));
  // Granules left unread behind a gap are named; the scan still ends at the gap.
  auto gap = [&file](const std::string& location, int granule) {
    return "Warning: granule " + std::to_string(granule) + " is missing at " + location + " in " +
           file + "; the granules after it are not read\n";
  };
  expectRun({}, file, e,
            skipped(at(CRIS, 2), "HDF5 reports size 0 for dataset " + at(CRIS, 2)) + gap(CRIS, 4) +
                skipped(at(ATMS, 0), "APID list offset = 73, inclusive range = 72 to 72") +
                gap(VIIRS, 0));
}

TEST_F(GranexH5Test, ReadsGranules0To127OfEachLocationAndSaysWhenMoreExist) {
  std::vector<rdrh5::Dataset> datasets;
  auto add = [&](const std::string& location, int count) {
    for (int n = 0; n < count; ++n) datasets.emplace_back(at(location, n), tiny(n).bytes());
  };
  add(CRIS, 200);
  add(ATMS, 128);  // exactly 0 to 127: nothing left unread
  add(VIIRS, 129);
  datasets[200 + 128 + 127].bytes.clear();  // VIIRS 127 is skipped, 128 still exists
  const std::string file = dir.file("long.h5");
  rdrh5::writeH5(file, datasets);

  Expected e(file, true);
  for (const std::string& location : {CRIS, ATMS, VIIRS}) {
    const int last = location == VIIRS ? 126 : 127;
    for (int n = 0; n <= last; ++n) e.granule(at(location, n), tiny(n));
  }
  expectRun({}, file, e,
            onlyFirst128(CRIS, file) +
                skipped(at(VIIRS, 127), "HDF5 reports size 0 for dataset " + at(VIIRS, 127)) +
                onlyFirst128(VIIRS, file));
}

TEST_F(GranexH5Test, SdsReadsExactlyTheGranuleNamed) {
  const std::string omps = "/All_Data/OMPS-NPSCIENCE-RDR_All/RawApplicationPackets_0";
  const std::string file = dir.file("sds.h5");
  rdrh5::writeH5(file, {{at(CRIS, 0), tiny(1).bytes()},
                        {at(CRIS, 1), tiny(2).bytes()},
                        {at(CRIS, 2), tiny(3).bytes()},
                        {at(CRIS, 3), {}},
                        {at(ATMS, 0), tiny(4).bytes()},
                        {at(CRIS, 200), tiny(5).bytes()},
                        {omps, tiny(6, 2).bytes()}});
  const struct {
    std::string sds;
    std::optional<rdrbuild::Granule> read;
    std::string err;
  } cases[] = {
      // Inside a standard location: no other granule or location is tried.
      {at(CRIS, 1), tiny(2), ""},
      // Past the 128 granules of a scan, and outside the six locations.
      {at(CRIS, 200), tiny(5), ""},
      {omps, tiny(6, 2), ""},
      // A missing dataset is no warning; an empty one is.
      {at(CRIS, 4), std::nullopt, noGranules("Failed to open dataset " + at(CRIS, 4))},
      {at(CRIS, 3), std::nullopt,
       skipped(at(CRIS, 3), "HDF5 reports size 0 for dataset " + at(CRIS, 3)) +
           noGranules("HDF5 reports size 0 for dataset " + at(CRIS, 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sds);
    Expected e(file, true);
    if (c.read) {
      e.granule(c.sds, *c.read);
      expectRun({"-sds", c.sds}, file, e, c.err);
    } else {
      expectRun({"-sds", c.sds}, file, "File : " + file + "\n", c.err, 1, {});
    }
  }
}

TEST_F(GranexH5Test, CompressedGranulesDumpAsStored) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 2;
  const rdrbuild::Granule atms = rdrgen::makeGranule(shape, 0, 3);
  const std::string file = dir.file("compressed.h5");
  rdrh5::writeH5(file, {{at(CRIS, 0), tiny(1, 3).bytes(), rdrh5::Compression::DEFLATE},
                        {at(CRIS, 1), tiny(2, 3).bytes(), rdrh5::Compression::SZIP},
                        {at(ATMS, 0), atms.bytes(), rdrh5::Compression::SZIP},
                        {at(ATMS, 1), atms.bytes(), rdrh5::Compression::DEFLATE}});
  ASSERT_EQ(rdrh5::datasetFilters(file, at(ATMS, 0)), std::vector<H5Z_filter_t>{H5Z_FILTER_SZIP});
  Expected e(file, true);
  e.granule(at(CRIS, 0), tiny(1, 3));
  e.granule(at(CRIS, 1), tiny(2, 3));
  e.granule(at(ATMS, 0), atms);
  e.granule(at(ATMS, 1), atms);
  expectRun({}, file, e);
}

TEST_F(GranexH5Test, AFileNamedH5ThatIsNotHdf5ReadsNoGranule) {
  for (const char* name : {"junk.h5", "binary-granule.h5.bin", "EMPTY.H5"}) {
    SCOPED_TRACE(name);
    // A valid binary granule does not help: the name says HDF5.
    const std::string file = std::string(name) == "junk.h5" ? dir.write(name, std::string("junk\n"))
                             : std::string(name) == "EMPTY.H5" ? dir.write(name, std::string())
                                                               : dir.write(name, tiny(1).bytes());
    expectRun({}, file, "File : " + file + "\n",
              noGranules("not an HDF5 file, or a damaged or truncated one: " + file), 1, {});
  }
}

}  // namespace

// granex run end to end on HDF5 files whose structure attacks it: granules that declare far
// more than the file stores, granules whose data lie in other files (a FIFO that never
// delivers among them), and links by the hundred thousand in either link storage format. Each
// is refused or diagnosed with its cause, in little memory, and without stalling: a run that
// hangs is killed by a generous timeout and fails its status check.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "H5Fixture.h"
#include "RdrBuilder.h"
#include "TestSupport.h"

namespace {

using h5fixture::LinkStorage;
using testsupport::RunResult;

const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string NO_GRANULES = "Error: failed to read any granules\n";

// The largest extent a granule may declare: a buffer of 2 GiB, filled by the read.
const hsize_t LARGEST = 2147483647;
// Far below what one such granule costs when it is read, far above what the tool needs for
// any file here, sanitizers included.
const long MEMORY_BOUND_KIB = 256 * 1024;

std::string at(int granule) { return CRIS + std::to_string(granule); }

// /All_Data/G00042_All: groups whose name order is their number order.
std::string groupPath(int n) {
  const std::string digits = std::to_string(n);
  return "/All_Data/G" + std::string(5 - digits.size(), '0') + digits + "_All";
}

std::vector<std::uint8_t> goodGranule() {
  return rdrbuild::GranuleBuilder()
      .apid(7)
      .packet(rdrbuild::PacketSpec().withSize(30))
      .build()
      .bytes();
}

// The line that names the input under a message whose own text does not; expectErr puts the
// input in place of the mark.
const std::string INPUT_MARK = "\x01input\x01";
const std::string INPUT_LINE = "   input: " + INPUT_MARK + "\n";

std::string skipped(const std::string& path, const std::string& why) {
  return "Warning: SDS could not be read and will be skipped: " + path + "\n   " + why + "\n" +
         INPUT_LINE;
}

std::string noGranules(const std::string& why) {
  return NO_GRANULES + "   " + why + "\n" + INPUT_LINE;
}

void expectErr(const RunResult& r, const std::string& input, std::string expected) {
  for (std::size_t at; (at = expected.find(INPUT_MARK)) != std::string::npos;) {
    expected.replace(at, INPUT_MARK.size(), input);
  }
  EXPECT_EQ(r.err, expected);
}

std::string readOnly(const std::string& file, const std::string& path) {
  return "File : " + file + "\nGranule : " + path +
         "\nNumber of packets in this granule: 1\nTotal number of packets: 1\n";
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

  // Every run here is quick and small: checked on each.
  RunResult granex(const std::vector<std::string>& args) {
    testsupport::RunOptions options;
    options.timeoutSeconds = 120;
    options.unsetEnv = {"LEAP_SECOND_FILENAME"};
    // AddressSanitizer holds freed memory back (256 MB of it by default) to catch a use after
    // the free; with a small quarantine the peak measures what the tool holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.setEnv = {"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                      ":quarantine_size_mb=16"};
    const RunResult r = testsupport::run(GRANEX_BIN, args, options);
    EXPECT_GT(r.peakRssKiB, 0);
    EXPECT_LT(r.peakRssKiB, MEMORY_BOUND_KIB);
    return r;
  }

  testsupport::TempDir dir;
};

TEST_F(HostileTest, NoBufferIsAllocatedBeyondWhatTheFileStores) {
  const std::vector<std::uint8_t> good = goodGranule();
  const std::string file = dir.file("hollow.h5");
  {
    h5fixture::File f(file);
    f.bytes(at(0), LARGEST, 1 << 20);  // chunked, never written
    f.bytes(at(1), LARGEST, 0);        // contiguous, its storage allocated at a first write
    // One small chunk written: fill values would make up the rest.
    f.bytes(at(2), LARGEST, 64, std::vector<std::uint8_t>(64, 0xF9));
    f.bytes(at(3), LARGEST, 128, std::vector<std::uint8_t>(128, 0xF9));
    f.bytes(at(4), good.size(), good.size(), good);  // read: the refusals end no scan
  }
  // The chunk index of granule 3 claims 1 GiB for its one chunk of 128 bytes.
  h5fixture::claimChunkSize(file, 128, 1u << 30);
  const std::size_t size = testsupport::readFile(file).size();
  ASSERT_LT(size, 16u * 1024) << "a few KB of file";

  const RunResult r = granex({file});
  const std::string declares = " declares 2147483647 elements but ";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, readOnly(file, at(4)));
  expectErr(r, file,
            skipped(at(0), "dataset " + at(0) + declares + "has no data stored in the file") +
                skipped(at(1), "dataset " + at(1) + declares + "has no data stored in the file") +
                skipped(at(2), "dataset " + at(2) + declares +
                                   "stores only 64 bytes (more than 4096 elements per stored "
                                   "byte)") +
                skipped(at(3), "dataset " + at(3) + declares +
                                   "claims 1073741824 bytes of stored data in a file of " +
                                   std::to_string(size) + " bytes"));
}

TEST_F(HostileTest, NothingInAnotherFileIsOpened) {
  // Opening the FIFO for reading would block until a writer comes: never.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::uint8_t> good = goodGranule();
  const std::string file = dir.file("elsewhere.h5");
  {
    h5fixture::File f(file);
    f.externalLink(at(0), fifo, "/data");
    f.externalStorage(at(1), fifo, 4096);
    f.virtualBytes(at(2), fifo, "/data", 4096);
    f.bytes(at(3), good.size(), good.size(), good);
    f.externalLink("/All_Data/ELSEWHERE_All", fifo, "/All_Data");
  }
  const std::string notFollowed = "external links are not followed: ";
  const RunResult scan = granex({file});
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.out, readOnly(file, at(3)));
  expectErr(
      scan, file,
      skipped(at(0), notFollowed + at(0) + " (an external link to " + fifo + ":/data)") +
          skipped(at(1), "dataset " + at(1) +
                             " keeps its data in an external file, which is not read: " + fifo) +
          skipped(at(2), "dataset " + at(2) +
                             " is a virtual dataset: its data lie in other datasets, which "
                             "are not read"));

  // A path through a group that is an external link names the link.
  const std::string through = "/All_Data/ELSEWHERE_All/RawApplicationPackets_0";
  const std::string why =
      notFollowed + "/All_Data/ELSEWHERE_All (an external link to " + fifo + ":/All_Data)";
  const RunResult sds = granex({"-sds", through, file});
  EXPECT_EQ(sds.status, 1);
  EXPECT_EQ(sds.out, "File : " + file + "\n");
  expectErr(sds, file, skipped(through, why) + noGranules(why));

  // A scan of that location, which takes granule numbers as far as they go, tries only the
  // first: all the others would be refused alike.
  const RunResult product = granex({"--product", "ELSEWHERE", file});
  EXPECT_EQ(product.status, 1);
  expectErr(product, file, skipped(through, why) + noGranules(why));
}

// 100 000 links in one group, in each link storage format: the groups under /All_Data that
// the diagnosis of a file without standard granules counts (each of them one group of 100 000
// datasets, which is counted once), and the granule datasets of one location that the warning
// of a gap looks through. Hard links to one object keep the files small (a few MB); they are
// made in a child process, which leaves this one small.
TEST_F(HostileTest, ManyLinksAreDiagnosedInOnePass) {
  const int LINKS = 100000;
  const std::vector<std::uint8_t> good = goodGranule();
  const std::string groups = dir.file("groups.h5"), granules = dir.file("granules.h5");
  for (LinkStorage links :
       {LinkStorage::SYMBOL_TABLE, LinkStorage::LATEST_FORMAT, LinkStorage::CREATION_ORDER}) {
    SCOPED_TRACE(h5fixture::describe(links));
    ASSERT_EQ(testsupport::inChildProcess([&] {
                h5fixture::File g(groups, links);
                const std::string first = groupPath(0) + "/RawApplicationPackets_0";
                g.bytes(first, good.size(), good.size(), good);
                for (int i = 1; i < LINKS; ++i) {
                  g.hardLink(groupPath(0) + "/RawApplicationPackets_" + std::to_string(i), first);
                }
                for (int i = 1; i < LINKS; ++i) g.hardLink(groupPath(i), groupPath(0));
                h5fixture::File d(granules, links);
                d.bytes(at(1), good.size(), good.size(), good);
                for (int i = 2; i <= LINKS; ++i) d.hardLink(at(i), at(1));
              }),
              "");
    const H5G_storage_type_t storage =
        links == LinkStorage::SYMBOL_TABLE ? H5G_STORAGE_TYPE_SYMBOL_TABLE : H5G_STORAGE_TYPE_DENSE;
    ASSERT_EQ(h5fixture::linkStorageOf(groups, "/All_Data"), storage);
    ASSERT_EQ(h5fixture::linkStorageOf(granules, "/All_Data/CRIS-SCIENCE-RDR_All"), storage);

    const RunResult diagnosed = granex({groups});
    EXPECT_EQ(diagnosed.status, 1);
    const std::string each = " (" + std::to_string(LINKS) + ")";
    expectErr(
        diagnosed, groups,
        noGranules("no granules at the six standard locations; datasets under "
                   "/All_Data: G00000_All" +
                   each + ", G00001_All" + each + ", G00002_All" + each + ", and " +
                   std::to_string(LINKS - 3) +
                   " more groups; read them all with --all-products, one product with --product "
                   "NAME, or one granule with -sds PATH, e.g. -sds " +
                   groupPath(0) + "/RawApplicationPackets_0"));

    const RunResult gap = granex({granules});
    EXPECT_EQ(gap.status, 1);
    expectErr(gap, granules,
              "Warning: granule 0 is missing at " + CRIS + " in " + granules +
                  "; the granules after it are not read\n" +
                  noGranules("Failed to open dataset " + at(0)));
  }
}

// One granule object behind every scanned path, by hard links: a 2 MB file that deflates to
// 2^31 - 1 bytes, refused by the size ceiling before anything is read, and a granule that
// is read (32 MiB of zeros) and refused by its tables, read once however many names it has.
TEST_F(HostileTest, AGranuleObjectIsReadAtMostOnceAndNeverPastTheCeiling) {
  const std::string ATMS = "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_";
  const std::string VIIRS = "/All_Data/VIIRS-SCIENCE-RDR_All/RawApplicationPackets_";
  const std::string file = dir.file("linked.h5");
  {
    h5fixture::File f(file);
    f.deflatedZeros(at(0), LARGEST, 1 << 20);
    f.deflatedZeros(ATMS + "0", 32 << 20, 1 << 20);
    for (int n = 1; n < 128; ++n) {
      f.hardLink(at(n), at(0));
      f.hardLink(ATMS + std::to_string(n), ATMS + "0");
    }
    f.bytes(VIIRS + "0", goodGranule().size(), 0, goodGranule());
  }
  ASSERT_LT(testsupport::readFile(file).size(), 4u << 20);

  const std::string ceiling = "dataset " + at(0) +
                              " declares 2147483647 elements, more than the 268435456 bytes a "
                              "granule may hold";
  const std::string tables = "APID list offset = 0, inclusive range = 72 to 72";
  std::string warnings = skipped(at(0), ceiling);
  for (int n = 1; n < 128; ++n) {
    warnings += skipped(at(n), "the same object as " + at(0) + ": " + ceiling);
  }
  warnings += skipped(ATMS + "0", tables);
  for (int n = 1; n < 128; ++n) {
    warnings += skipped(ATMS + std::to_string(n), "the same object as " + ATMS + "0: " + tables);
  }
  const RunResult r = granex({file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, readOnly(file, VIIRS + "0"));
  expectErr(r, file, warnings);
}

}  // namespace

// Looking into HDF5 files without reading granules: what is taken for an HDF5 file, what
// exists where, which granule numbers a location holds, the same in either link storage
// format and without following external links; and that no question leaves an identifier
// open or HDF5's error printing changed.
#include "H5Query.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <set>
#include <string>
#include <vector>

#include "H5Fixture.h"
#include "H5RdrWriter.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// Path prefixes that end just before the granule number: a test appends the number as text, and
// granuleNumbers takes the prefix itself.
const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string OMPS_NP = "/All_Data/OMPS-NPSCIENCE-RDR_All/RawApplicationPackets_";
const std::string OMPS_TC = "/All_Data/OMPS-TCSCIENCE-RDR_All/RawApplicationPackets_";

// The value of the bytes does not matter, since the tests ask only about names and kinds of
// objects.
const std::vector<std::uint8_t> SOME_BYTES(100, 7);

// Gives each test a file of its own, with well-formed granule names beside names that only
// resemble them.
class H5QueryTest : public ::testing::Test {
 protected:
  // OMPS_TC is written before OMPS_NP, and granule 2 of OMPS_NP before its granule 0, so that
  // answers in name order cannot come from the order of writing.
  void SetUp() override {
    file = dir.file("granules.h5");
    rdrh5::writeH5(file, {{CRIS + "0", SOME_BYTES},
                          {CRIS + "1", SOME_BYTES},
                          {CRIS + "3", {}},  // an empty dataset still exists
                          {CRIS + "10", SOME_BYTES},
                          {CRIS + "01", SOME_BYTES},  // not how the scan writes 1
                          {CRIS + "x", SOME_BYTES},
                          {CRIS + "4294967296", SOME_BYTES},  // beyond Int32
                          {CRIS + "5/inside", SOME_BYTES},    // 5 is a group
                          {OMPS_TC + "0", SOME_BYTES},
                          {OMPS_NP + "2", SOME_BYTES},
                          {OMPS_NP + "0", SOME_BYTES},
                          {"/All_Data/Loose", SOME_BYTES},
                          {"/All_Data/NoDatasets_All/Sub/deeper", SOME_BYTES},
                          {"/Elsewhere/RawApplicationPackets_0", SOME_BYTES}});
  }

  TempDir dir;
  std::string file;
};

TEST_F(H5QueryTest, TellsHdf5FilesFromEverythingElse) {
  EXPECT_TRUE(h5query::isHdf5File(file));

  // Half of the good file, so the truncated copy starts like a real one and only its length gives
  // it away.
  const std::vector<std::uint8_t> whole = testsupport::readFile(file);
  const std::vector<std::uint8_t> head(whole.begin(), whole.begin() + whole.size() / 2);
  const std::string notHdf5[] = {
      dir.write("truncated.h5", head),  // signature and superblock intact, the rest cut off
      dir.write("text.h5", std::string("just text\n")), dir.write("empty.h5", std::string()),
      dir.path(), dir.file("missing.h5")};
  // Each query has to answer "no" or "nothing" for such a name instead of throwing, so a caller
  // need not test the file first.
  for (const std::string& name : notHdf5) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(h5query::isHdf5File(name));
    EXPECT_FALSE(h5query::objectExists(name, CRIS + "0"));
    EXPECT_TRUE(h5query::datasetGroups(name, "/All_Data").empty());
    EXPECT_TRUE(h5query::granuleNumbers(name, CRIS).empty());
  }
}

// A group counts as an object but not as a dataset, as CRIS 5 shows. The last path goes through
// the dataset Loose as if it were a group, which must give false and not an error.
TEST_F(H5QueryTest, ObjectsAndDatasets) {
  const struct {
    std::string path;
    bool object, dataset;
  } cases[] = {
      {CRIS + "0", true, true},
      {CRIS + "3", true, true},
      {CRIS + "5", true, false},
      {"/All_Data", true, false},
      {CRIS + "2", false, false},
      {"/No_Such_Group/RawApplicationPackets_0", false, false},
      {"/All_Data/Loose/x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(h5query::objectExists(file, c.path), c.object);
    EXPECT_EQ(h5query::datasetExists(file, c.path), c.dataset);
  }
}

// Of the eight CRIS names, four remain: "01" and "x" are not numbers as the scan writes them,
// 4294967296 is above the Int32 maximum of 2147483647, and 5 is a group. The empty dataset 3
// stays.
TEST_F(H5QueryTest, GranuleNumbersAreThoseTheScanWouldTry) {
  EXPECT_EQ(h5query::granuleNumbers(file, CRIS), (std::set<Int32>{0, 1, 3, 10}));
  EXPECT_EQ(h5query::granuleNumbers(file, OMPS_NP), (std::set<Int32>{0, 2}));
  EXPECT_TRUE(h5query::granuleNumbers(file, "/All_Data/VIIRS-SCIENCE-RDR_All/Raw_").empty());
  EXPECT_EQ(h5query::granuleNumbers(file, "/Elsewhere/RawApplicationPackets_"), std::set<Int32>{0});
}

TEST_F(H5QueryTest, DatasetGroupsInNameOrderWithTheParentLast) {
  const std::vector<h5query::DatasetGroup> groups = h5query::datasetGroups(file, "/All_Data");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].path, "/All_Data/CRIS-SCIENCE-RDR_All");
  // Datasets are counted whatever their names: 0, 1, 3, 10, 01, x and 4294967296 make seven, where
  // granuleNumbers accepts four. The group 5 is left out.
  EXPECT_EQ(groups[0].datasets, 7);
  EXPECT_EQ(groups[0].firstDataset, CRIS + "0");
  EXPECT_EQ(groups[1].path, "/All_Data/OMPS-NPSCIENCE-RDR_All");
  EXPECT_EQ(groups[1].datasets, 2);
  // First by name, although granule 2 was written before it.
  EXPECT_EQ(groups[1].firstDataset, OMPS_NP + "0");
  EXPECT_EQ(groups[2].path, "/All_Data/OMPS-TCSCIENCE-RDR_All");
  EXPECT_EQ(groups[2].datasets, 1);
  // Datasets right under the parent; a group whose datasets lie deeper is not listed.
  EXPECT_EQ(groups[3].path, "/All_Data");
  EXPECT_EQ(groups[3].datasets, 1);
  EXPECT_EQ(groups[3].firstDataset, "/All_Data/Loose");

  EXPECT_TRUE(h5query::datasetGroups(file, "/No_Such_Group").empty());
  // Only groups directly under the parent are looked at, so the CRIS and OMPS groups, two levels
  // below the root, do not appear. The root holds no dataset itself and so has no entry at the
  // end. The paths must also begin with a single slash.
  const std::vector<h5query::DatasetGroup> root = h5query::datasetGroups(file, "/");
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].path, "/All_Data");
  EXPECT_EQ(root[1].path, "/Elsewhere");
  EXPECT_EQ(root[1].firstDataset, "/Elsewhere/RawApplicationPackets_0");
}

// Groups of more than the 8 links that the newer format keeps in the group's header, so that
// it keeps them in its dense storage; soft links followed, external ones not, although what
// they name would count.
TEST(H5QueryLinksTest, EitherLinkStorageGivesTheSameAnswers) {
  using h5fixture::LinkStorage;
  TempDir dir;
  const std::string other = dir.file("other.h5");
  rdrh5::writeH5(other, {{"/data", SOME_BYTES}, {"/group/data", SOME_BYTES}});
  int made = 0;
  for (LinkStorage links :
       {LinkStorage::SYMBOL_TABLE, LinkStorage::LATEST_FORMAT, LinkStorage::CREATION_ORDER}) {
    SCOPED_TRACE(h5fixture::describe(links));
    const std::string file = dir.file("links" + std::to_string(made++) + ".h5");
    {
      // The inner block ends the writer's life before the queries open the file by name.
      h5fixture::File f(file, links);
      // Out of name order.
      for (int n : {11, 3, 7, 0, 10, 2, 9, 1, 8}) f.bytes(CRIS + std::to_string(n), 4, 4, {1, 2});
      // Four kinds of entry that are not plain datasets: a group (4) and a dangling soft link (6)
      // must not count, while a soft link to a dataset (5) and a second hard link to one (13)
      // must.
      f.group(CRIS + "4");
      f.softLink(CRIS + "5", CRIS + "0");
      f.softLink(CRIS + "6", "/No/Such/Dataset");
      f.hardLink(CRIS + "13", CRIS + "1");
      f.bytes("/All_Data/B_All/b", 4, 4, {1});
      f.bytes("/All_Data/A_All/a", 4, 4, {1});
      for (int n = 0; n < 7; ++n) f.group("/All_Data/Empty" + std::to_string(n) + "_All");
      // A symbol table holds no external link: the library would move its group to the newer
      // format.
      if (links != LinkStorage::SYMBOL_TABLE) {
        // Both targets exist in the other file, so their absence from the answers shows that
        // external links are not followed, not that they are broken.
        f.externalLink(CRIS + "12", other, "/data");
        f.externalLink("/All_Data/Z_All", other, "/group");
      }
    }
    // Checks that the file really has the storage meant. Both groups hold more than 8 links, at
    // least 10 and 13; with fewer, the newer format could stay compact and the dense case would go
    // untested.
    const H5G_storage_type_t storage =
        links == LinkStorage::SYMBOL_TABLE ? H5G_STORAGE_TYPE_SYMBOL_TABLE : H5G_STORAGE_TYPE_DENSE;
    ASSERT_EQ(h5fixture::linkStorageOf(file, "/All_Data"), storage);
    ASSERT_EQ(h5fixture::linkStorageOf(file, "/All_Data/CRIS-SCIENCE-RDR_All"), storage);

    EXPECT_EQ(h5query::granuleNumbers(file, CRIS),
              (std::set<Int32>{0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 13}));
    const std::vector<h5query::DatasetGroup> groups = h5query::datasetGroups(file, "/All_Data");
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].path, "/All_Data/A_All");
    EXPECT_EQ(groups[0].firstDataset, "/All_Data/A_All/a");
    EXPECT_EQ(groups[1].path, "/All_Data/B_All");
    EXPECT_EQ(groups[2].path, "/All_Data/CRIS-SCIENCE-RDR_All");
    // Nine datasets written directly, plus the links 5 and 13.
    EXPECT_EQ(groups[2].datasets, 11);
    EXPECT_EQ(groups[2].firstDataset, CRIS + "0");

    EXPECT_TRUE(h5query::datasetExists(file, CRIS + "5"));
    // The link itself is there, but it leads to no object, and existence is asked of the object.
    EXPECT_FALSE(h5query::objectExists(file, CRIS + "6"));
    EXPECT_FALSE(h5query::objectExists(file, CRIS + "12"));
    EXPECT_FALSE(h5query::objectExists(file, "/All_Data/Z_All/data"));
  }
}

// Stands in for the caller's own error handler and counts how often HDF5 calls it, through the
// pointer registered with it.
herr_t countingHandler(hid_t, void* calls) {
  ++*static_cast<int*>(calls);
  return 0;
}

TEST_F(H5QueryTest, LeavesNothingOpenAndTheCallersErrorHandlerInPlace) {
  int calls = 0;
  ASSERT_GE(H5Eset_auto2(H5E_DEFAULT, countingHandler, &calls), 0);
  const std::string junk = dir.write("junk.h5", std::string("junk"));
  // The good file exercises missing paths and a group asked for as a dataset; the junk file makes
  // the opening itself fail.
  for (const std::string& name : {file, junk}) {
    h5query::isHdf5File(name);
    h5query::objectExists(name, "/No/Such/Path");
    h5query::datasetExists(name, CRIS + "5");
    h5query::datasetGroups(name, "/All_Data");
    h5query::granuleNumbers(name, CRIS);
  }
  EXPECT_EQ(calls, 0) << "HDF5 reported errors while the inspection should have kept quiet";
  H5E_auto2_t handler = nullptr;
  void* data = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &handler, &data);
  // Handler and data pointer must both come back, as a handler restored with other data would
  // count into the wrong place.
  EXPECT_EQ(handler, &countingHandler);
  EXPECT_EQ(data, &calls);
  // The handler points at the local variable calls, so it is removed before the test returns.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // Counts identifiers over all open files in the process, so one leaked by an earlier test in the
  // same run would show here too.
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
}

}  // namespace

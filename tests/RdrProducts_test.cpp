// The products mkrdr files packets under: the known ones with their texts, granule lengths and
// APID names, any other SENSOR-TYPE-RDR name taken apart, and the names refused.
#include "RdrProducts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::messageOf;

TEST(MkrdrProductsTest, NamesGiveTheStaticHeaderTexts) {
  const struct {
    const char* name;
    const char* sensor;
    const char* type;
    Int64 granuleLength;  // 0: not known
    UInt32 apid;          // one APID and its short name ("" for none known)
    const char* apidName;
  } cases[] = {
      {"CRIS-SCIENCE-RDR", "CrIS", "SCIENCE", 31997000, 1315, "NLW1"},
      {"CRIS-DIAGNOSTIC-RDR", "CrIS", "DIAGNOSTIC", 31997000, 1395, "CSW9"},
      {"ATMS-SCIENCE-RDR", "ATMS", "SCIENCE", 31997000, 528, "SCI"},
      {"VIIRS-SCIENCE-RDR", "VIIRS", "SCIENCE", 85350000, 800, "M04"},
      {"VIIRS-SCIENCE-RDR", "VIIRS", "SCIENCE", 85350000, 824, ""},
      {"SPACECRAFT-DIARY-RDR", "SPACECRAFT", "DIARY", 20000000, 11, "DIARY"},
      {"OMPS-NPSCIENCE-RDR", "OMPS-NP", "SCIENCE", 37405000, 609, "NP_RF_CMP"},
      {"OMPS-TELEMETRY-RDR", "OMPS", "TELEMETRY", 40000000, 544, "HK"},
      // Others: the last dash before -RDR parts sensor from type.
      {"OMPS-NP-SCIENCE-RDR", "OMPS-NP", "SCIENCE", 0, 0, ""},
      {"OMPS-TCSCIENCE-RDR", "OMPS", "TCSCIENCE", 0, 1, ""},
      {"A-B-RDR", "A", "B", 0, 0, ""},
      // Exactly as long as the static header's fields.
      {"SENSOR_789012345-TYPE_67890123456-RDR", "SENSOR_789012345", "TYPE_67890123456", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rdrprod::Product p = rdrprod::productNamed(c.name);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.sensor, c.sensor);
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.granuleLength, c.granuleLength);
    EXPECT_EQ(p.apidName(c.apid), c.apidName);
    EXPECT_EQ(p.datasetPathPrefix(),
              std::string("/All_Data/") + c.name + "_All/RawApplicationPackets_");
    for (std::size_t i = 1; i < p.apids.size(); ++i) {
      EXPECT_LT(p.apids[i - 1].value, p.apids[i].value);
    }
  }
  EXPECT_EQ(rdrprod::productNamed("CRIS-SCIENCE-RDR").apids.size(), 83u);
  EXPECT_EQ(rdrprod::productNamed("VIIRS-SCIENCE-RDR").apids.size(), 28u);
  EXPECT_EQ(rdrprod::knownProductNames(),
            "CRIS-SCIENCE-RDR, CRIS-DIAGNOSTIC-RDR, ATMS-SCIENCE-RDR, ATMS-DIAGNOSTIC-RDR, "
            "VIIRS-SCIENCE-RDR, VIIRS-DIAGNOSTIC-RDR, SPACECRAFT-DIARY-RDR, OMPS-NPSCIENCE-RDR, "
            "OMPS-TELEMETRY-RDR");
}

// The products laid out as the real NOAA-20 files lay them out: the grid from the satellites'
// base time, every APID in every granule, the slots reserved per APID, the document of their
// metadata and their ID in file names; the others as before.
TEST(MkrdrProductsTest, ObservedProductsAreLaidOutAsTheRealFiles) {
  const struct {
    const char* name;
    bool observed;
    UInt32 slots;
    const char* documentRef;
    const char* fileId;
    std::vector<UInt32> apids;
  } cases[] = {
      {"SPACECRAFT-DIARY-RDR",
       true,
       21,
       "474-00448-02-08_JPSS-DD-Vol-II-Part-8_0200B.pdf",
       "RNSCA",
       {0, 8, 11}},
      {"OMPS-NPSCIENCE-RDR",
       true,
       1280,
       "474-00448-02-05_JPSS-DD-Vol-II-Part-5_0200B.pdf",
       "RONPS",
       {561, 593, 609, 617}},
      {"OMPS-TELEMETRY-RDR",
       true,
       0,
       "474-00448-02-04_JPSS-DD-Vol-II-Part-4_0200B.pdf",
       "ROLPT",
       {544}},
      {"CRIS-SCIENCE-RDR", false, 0, "", "RCRIS", {}},
      {"CRIS-DIAGNOSTIC-RDR", false, 0, "", "", {}},
      {"A-B-RDR", false, 0, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rdrprod::Product p = rdrprod::productNamed(c.name);
    EXPECT_EQ(p.gridFromBaseTime, c.observed);
    EXPECT_EQ(p.listsEveryApid, c.observed);
    EXPECT_EQ(p.slotsPerApid, c.slots);
    EXPECT_EQ(p.documentRef, c.documentRef);
    EXPECT_EQ(p.fileId, c.fileId);
    if (!c.observed) continue;
    std::vector<UInt32> apids;
    for (const rdrprod::ApidName& a : p.apids) apids.push_back(a.value);
    EXPECT_EQ(apids, c.apids);
  }
}

TEST(MkrdrProductsTest, NamesOfAnotherFormAreRefused) {
  const std::string FORM = "a product is named SENSOR-TYPE-RDR (letters, digits, - and _), not ";
  const std::string LONG =
      "the static header holds a sensor and a type of at most 16 characters each: ";
  // Neither part may be empty: CRIS--RDR leaves no type and -SCIENCE-RDR no sensor. The ending is
  // case-sensitive. A slash is refused; the name goes into the dataset path, where it would add a
  // level. The last two rows have a part of 17 characters, one over the limit.
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"", FORM + "\"\""},
      {"RDR", FORM + "\"RDR\""},
      {"-RDR", FORM + "\"-RDR\""},
      {"CRIS-RDR", FORM + "\"CRIS-RDR\""},  // no type
      {"-SCIENCE-RDR", FORM + "\"-SCIENCE-RDR\""},
      {"CRIS--RDR", FORM + "\"CRIS--RDR\""},
      {"CRIS-SCIENCE", FORM + "\"CRIS-SCIENCE\""},
      {"CRIS-SCIENCE-rdr", FORM + "\"CRIS-SCIENCE-rdr\""},
      {"CRIS SCIENCE-RDR", FORM + "\"CRIS SCIENCE-RDR\""},
      {"CRIS/../SCIENCE-RDR", FORM + "\"CRIS/../SCIENCE-RDR\""},
      {"SENSOR_7890123456-TYPE-RDR", LONG + "SENSOR_7890123456-TYPE-RDR"},
      {"SENSOR-TYPE_678901234567-RDR", LONG + "SENSOR-TYPE_678901234567-RDR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The full text is compared, so rewording a refusal in productNamed means changing FORM or
    // LONG as well.
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { rdrprod::productNamed(c.name); }), c.message);
  }
}

}  // namespace

// What an RDR file says of itself: mkrdr writes every attribute the real NOAA-20 files carry,
// in their places, types, shapes and, where the packets and the product determine them, with
// their values (held to a table of the real files written here: the files themselves may not be
// copied into the project); granex reads them back, finds nothing wrong with what mkrdr wrote,
// and finds each claim that does not hold once a file's attributes are changed.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "H5Handle.h"
#include "H5Open.h"
#include "H5RdrWriter.h"
#include "InfUtil_TimApi.h"
#include "InfUtil_TimCds.h"
#include "JsonRecords.h"
#include "RdrBuilder.h"
#include "RdrMetadata.h"
#include "TestSupport.h"
#include "TimeText.h"

namespace {

using testsupport::records;

using nlohmann::json;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;

// Handed to both tools through granex() and mkrdr() below. Stream loads the same file in this
// process, so the packet times made here and the times the tools work out rest on one table of
// leap seconds.
const std::string LEAP = std::string("LEAP_SECOND_FILENAME=") + GRANEX_LEAP_FILE;

RunResult granex(const std::vector<std::string>& args) { return run(GRANEX_BIN, args, {LEAP}); }
RunResult mkrdr(const std::vector<std::string>& args) { return run(MKRDR_BIN, args, {LEAP}); }

// The records of the runs given, each kept in a file of dir, through the independent
// validator of the schema.
void expectSchemaValid(const TempDir& dir, const std::vector<std::string>& outputs) {
  // One file per run, numbered by its index, so that no output overwrites another: the validator
  // gets the whole list in a single call, after the loop.
  std::vector<std::string> files;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    files.push_back(dir.write("records-" + std::to_string(i) + ".jsonl", outputs[i]));
  }
  testsupport::expectValidRecords(PYTHON, VALIDATOR, SCHEMA, files);
}

// A packet stream of real-looking packets at the IETs given: standalone, with a secondary
// header, of the APID and size given, or a group of a first and a last segment.
class Stream {
 public:
  // Loads the leap seconds before packet() has an IET to convert, so a test needs no setup of its
  // own.
  Stream() { TimeText::instance().load(GRANEX_LEAP_FILE); }
  // Appends one packet, so the order of the calls is the order of the bytes in the stream. The
  // default flags, 3, mark a standalone packet; 1 marks the first segment of a group and 2 the
  // last. Returning the stream lets calls be chained.
  Stream& packet(UInt32 apid, Int64 iet, std::size_t size, UInt32 flags = 3, UInt32 shFlag = 1) {
    UInt64 code = 0;
    // iet2Cds answers 0 on success and leaves the time as one 64-bit code. The code is put into
    // InfUtil_TimCDS whole, through ll, and read back as the days, milliseconds and microseconds
    // that the packet's time field takes.
    EXPECT_EQ(InfUtil_TimApi::getInstance()->iet2Cds(iet, &code), 0);
    InfUtil_TimCDS cds;
    cds.ll = code;
    // Sequence counts run per APID from 0 and rise by one with each packet, segments of a group
    // included: the two OMPS-NP segments get 0 and 1. The mask 0x3FFF keeps the count in its 14
    // bits, so after 16383 it starts again at 0, while the counter itself goes on.
    const std::vector<std::uint8_t> p =
        rdrbuild::makePacket(rdrbuild::PacketSpec()
                                 .withApid(static_cast<int>(apid))
                                 .withSize(size)
                                 .withSeq(flags, seq_[apid & 2047]++ & 0x3FFF)
                                 .withShFlag(shFlag)
                                 .withTime(cds.getDays(), cds.getMillis(), cds.getMicros()));
    bytes_.insert(bytes_.end(), p.begin(), p.end());
    return *this;
  }
  // A reference into the stream, good only as long as the stream lives. The builders below return
  // vectors by value, so the bytes are copied out before their Stream is gone.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  // One counter for each value of the 11-bit APID, starting at zero; the mask 2047 in packet()
  // keeps the index inside these 2048 entries.
  std::vector<UInt32> seq_ = std::vector<UInt32>(2048);
};

// The granules of the real files, rebuilt from packets at their times: five 20 s diary
// granules of 20 packets per APID from IET 1878037334000000, one OMPS-NP granule of a two-
// segment group at 1878037342375000 and later, eight OMPS telemetry packets from
// 1877444714000000.
std::vector<std::uint8_t> diaryPackets() {
  // 100 seconds with one packet of each of three APIDs make five granules of 20 s, with 20 packets
  // per APID in each. The tests count on these numbers: five granules in the aggregate, and 20,
  // 20, 20 as the counts per packet type.
  Stream s;
  const Int64 start = 1878037334000000;
  for (int second = 0; second < 100; ++second) {
    // The half second keeps packets off the granule boundaries. Second 19 gives packets at 19.500,
    // 19.501 and 19.502 s, still inside the first granule; second 20 gives 20.500 s, inside the
    // next. The case that claims an end at 19 s relies on just those three packets lying past it.
    const Int64 t = start + second * 1000000LL + 500000;
    s.packet(0, t, 183).packet(8, t + 1000, 393).packet(11, t + 2000, 71);
  }
  return s.bytes();
}

// Both segments belong to one group, 30 s after the granule's start and so within its 37.405 s
// (1878037342375000 to 1878037379780000). Flags 1 and 2 open and close the group; the final 0 of
// the second call leaves out the secondary header.
std::vector<std::uint8_t> ompsNpPackets() {
  // The last segment carries no secondary header: it takes its group's time.
  return Stream()
      .packet(561, 1878037342375000 + 30000000, 1024, 1)
      .packet(561, 1878037342375000 + 30000000, 330, 2, 0)
      .bytes();
}

// Eight packets 5 s apart, the first 0.647649 s after the granule's start and the last at
// 35.647649 s, so they all fall in the one granule of 40 s that the table expects.
std::vector<std::uint8_t> ompsTelemetryPackets() {
  Stream s;
  for (int i = 0; i < 8; ++i) s.packet(544, 1877444714000000 + 647649 + i * 5000000LL, 992);
  return s.bytes();
}

// An attribute as the file stores it: "str9", "u64" or "f32", its dimensions, its elements as
// text (floats in full).
struct Stored {
  // For text the number is the stored size of an element with its terminator: "J01" is held as
  // str4. An array has one size for its elements, so "DIARY" is str9 beside "CRITICAL" and
  // "ADCS_HKH".
  std::string type;
  std::vector<hsize_t> dims, maxDims;
  std::vector<std::string> values;
};

// Reads type and shape from the file's own description and takes the values along with them,
// without going through granex's readers, so that what mkrdr stored is judged independently of
// them.
Stored storedAttribute(hid_t file, const std::string& object, const std::string& name) {
  Stored s;
  const H5Handle a(H5Aopen_by_name(file, object.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
                   H5Aclose);
  // An attribute that is not there comes back as an empty Stored. Its type "" equals no type in
  // the tables, so holdToTable reports it as a mismatch and goes on to the next row.
  if (!a.valid()) return s;
  const H5Handle type(H5Aget_type(a.get()), H5Tclose), space(H5Aget_space(a.get()), H5Sclose);
  // A scalar attribute has rank 0 and gives empty dims, which differ from the {1, 1} of an array
  // with a single element even though both hold one value.
  const int rank = H5Sget_simple_extent_ndims(space.get());
  s.dims.resize(static_cast<std::size_t>(rank));
  s.maxDims.resize(static_cast<std::size_t>(rank));
  H5Sget_simple_extent_dims(space.get(), s.dims.data(), s.maxDims.data());
  const std::size_t n = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space.get()));
  const std::size_t size = H5Tget_size(type.get());
  if (H5Tget_class(type.get()) == H5T_STRING) {
    EXPECT_EQ(H5Tget_strpad(type.get()), H5T_STR_NULLTERM) << name;
    EXPECT_EQ(H5Tget_cset(type.get()), H5T_CSET_ASCII) << name;
    s.type = "str" + std::to_string(size);
    // Strings of fixed length lie end to end, so element i starts at i * size. strnlen stops at
    // the terminator, or at size if an element has none, and so does not run into the next one.
    std::vector<char> bytes(n * size);
    H5Aread(a.get(), type.get(), bytes.data());
    for (std::size_t i = 0; i < n; ++i) {
      s.values.emplace_back(bytes.data() + i * size, strnlen(bytes.data() + i * size, size));
    }
  } else if (H5Tequal(type.get(), H5T_STD_U64LE) > 0) {
    // H5Tequal answers a negative number on failure, hence the test for more than 0. The stored
    // type has to be the little-endian one exactly; the values are then read in the machine's own
    // byte order.
    s.type = "u64";
    std::vector<UInt64> v(n);
    H5Aread(a.get(), H5T_NATIVE_UINT64, v.data());
    for (UInt64 x : v) s.values.push_back(std::to_string(x));
  } else if (H5Tequal(type.get(), H5T_IEEE_F32LE) > 0) {
    s.type = "f32";
    // Every 32-bit float fits a double exactly, so the text shows the stored value in full:
    // 4.76190185546875, as the table has it, not a version rounded to the digits of a float.
    std::vector<double> v(n);
    H5Aread(a.get(), H5T_NATIVE_DOUBLE, v.data());
    for (double x : v) s.values.push_back(rdrmeta::shortestText(x));
  } else {
    // No row of the tables asks for this type, so an attribute stored in another form fails on its
    // type; its values stay empty.
    s.type = "other";
  }
  return s;
}

// One attribute of the real files: where, its name, how stored, its elements. value false:
// the value is the options' or the real file's own way, and only its type and shape are held.
struct RealAttribute {
  const char* object;
  const char* name;
  const char* type;
  // Needed even where value is false, because their number is also the first dimension that
  // holdToTable expects.
  std::vector<std::string> values;
  bool value;
};

const char* const ROOT = "/";
const char* const DIARY = "/Data_Products/SPACECRAFT-DIARY-RDR";
const char* const DIARY_AGGR = "/Data_Products/SPACECRAFT-DIARY-RDR/SPACECRAFT-DIARY-RDR_Aggr";
const char* const DIARY_GRAN0 = "/Data_Products/SPACECRAFT-DIARY-RDR/SPACECRAFT-DIARY-RDR_Gran_0";
const char* const DIARY_GRAN4 = "/Data_Products/SPACECRAFT-DIARY-RDR/SPACECRAFT-DIARY-RDR_Gran_4";
const char* const NP = "/Data_Products/OMPS-NPSCIENCE-RDR";
const char* const NP_GRAN0 = "/Data_Products/OMPS-NPSCIENCE-RDR/OMPS-NPSCIENCE-RDR_Gran_0";
const char* const TLM_GRAN0 = "/Data_Products/OMPS-TELEMETRY-RDR/OMPS-TELEMETRY-RDR_Gran_0";

// RNSCA-RONPS_j01_d20170706_t1301453_e1302227_b10956_c20170706132647145910_niiu_int.h5:
// the 40 attribute names of its diary in their places, and what its OMPS-NP granule and the
// telemetry granule of ROLPT_j01_d20170629_t1624370_e1625170_b10859_c20170629164629073016 hold
// beyond them.
const RealAttribute REAL_DIARY[] = {
    {ROOT, "Distributor", "str5", {"nii-"}, true},
    {ROOT, "Mission_Name", "str11", {"S-NPP/JPSS"}, true},
    {ROOT, "N_Dataset_Source", "str5", {"nii-"}, true},
    {ROOT, "N_HDF_Creation_Date", "str9", {"20170706"}, true},
    {ROOT, "N_HDF_Creation_Time", "str15", {"132647.145910Z"}, true},
    {ROOT, "Platform_Short_Name", "str4", {"J01"}, true},
    {DIARY, "Instrument_Short_Name", "str11", {"SPACECRAFT"}, true},
    {DIARY, "N_Collection_Short_Name", "str21", {"SPACECRAFT-DIARY-RDR"}, true},
    {DIARY, "N_Dataset_Type_Tag", "str4", {"RDR"}, true},
    {DIARY, "N_Processing_Domain", "str4", {"int"}, true},
    {DIARY_AGGR, "AggregateBeginningDate", "str9", {"20170706"}, true},
    {DIARY_AGGR, "AggregateBeginningGranuleID", "str16", {"J01001800181000"}, true},
    {DIARY_AGGR, "AggregateBeginningOrbitNumber", "u64", {"10956"}, true},
    {DIARY_AGGR, "AggregateBeginningTime", "str15", {"130137.000000Z"}, true},
    {DIARY_AGGR, "AggregateEndingDate", "str9", {"20170706"}, true},
    {DIARY_AGGR, "AggregateEndingGranuleID", "str16", {"J01001800181800"}, true},
    {DIARY_AGGR, "AggregateEndingOrbitNumber", "u64", {"10956"}, true},
    {DIARY_AGGR, "AggregateEndingTime", "str15", {"130317.000000Z"}, true},
    {DIARY_AGGR, "AggregateNumberGranules", "u64", {"5"}, true},
    {DIARY_GRAN0, "Beginning_Date", "str9", {"20170706"}, true},
    {DIARY_GRAN0, "Beginning_Time", "str15", {"130137.000000Z"}, true},
    {DIARY_GRAN0, "Ending_Date", "str9", {"20170706"}, true},
    {DIARY_GRAN0, "Ending_Time", "str15", {"130157.000000Z"}, true},
    {DIARY_GRAN0, "N_Beginning_Orbit_Number", "u64", {"10956"}, true},
    {DIARY_GRAN0, "N_Beginning_Time_IET", "u64", {"1878037334000000"}, true},
    {DIARY_GRAN0, "N_Creation_Date", "str9", {"20170706"}, true},
    {DIARY_GRAN0, "N_Creation_Time", "str15", {"132339.438232Z"}, false},
    {DIARY_GRAN0, "N_Ending_Time_IET", "u64", {"1878037354000000"}, true},
    {DIARY_GRAN0, "N_Granule_ID", "str16", {"J01001800181000"}, true},
    {DIARY_GRAN0, "N_Granule_Status", "str4", {"N/A"}, true},
    {DIARY_GRAN0, "N_Granule_Version", "str3", {"A1"}, true},
    {DIARY_GRAN0, "N_IDPS_Mode", "str4", {"int"}, true},
    {DIARY_GRAN0,
     "N_JPSS_Document_Ref",
     "str48",
     {"474-00448-02-08_JPSS-DD-Vol-II-Part-8_0200B.pdf"},
     true},
    {DIARY_GRAN0, "N_LEOA_Flag", "str3", {"On"}, true},
    {DIARY_GRAN0, "N_Packet_Type", "str9", {"CRITICAL", "ADCS_HKH", "DIARY"}, true},
    {DIARY_GRAN0, "N_Packet_Type_Count", "u64", {"20", "20", "20"}, true},
    {DIARY_GRAN0, "N_Percent_Missing_Data", "f32", {"4.76190185546875"}, true},
    {DIARY_GRAN0, "N_Primary_Label", "str8", {"Primary"}, true},
    {DIARY_GRAN0, "N_Reference_ID", "str40", {"SPACECRAFT-DIARY-RDR:J01001800181000:A1"}, true},
    {DIARY_GRAN0, "N_Software_Version", "str11", {"I2.0.03.00"}, true},
    {DIARY_GRAN4, "N_Granule_ID", "str16", {"J01001800181800"}, true},
    {DIARY_GRAN4, "Ending_Time", "str15", {"130317.000000Z"}, true},
};

// Two files share this table: the first 11 rows are the OMPS-NP granule's, the rest the telemetry
// granule's. The test splits it at 11 by number, so adding or removing an OMPS-NP row means
// changing that number too.
const RealAttribute REAL_OMPS[] = {
    {NP, "Instrument_Short_Name", "str8", {"OMPS-NP"}, true},
    {NP_GRAN0, "N_Beginning_Time_IET", "u64", {"1878037342375000"}, true},
    {NP_GRAN0, "N_Ending_Time_IET", "u64", {"1878037379780000"}, true},
    {NP_GRAN0, "Beginning_Time", "str15", {"130145.375000Z"}, true},
    {NP_GRAN0, "Ending_Time", "str15", {"130222.780000Z"}, true},
    {NP_GRAN0, "N_Granule_ID", "str16", {"J01001800181083"}, true},
    {NP_GRAN0, "N_Reference_ID", "str38", {"OMPS-NPSCIENCE-RDR:J01001800181083:A1"}, true},
    {NP_GRAN0, "N_Packet_Type", "str10", {"NP", "NP_RF", "NP_RF_CMP", "NP_CMP"}, true},
    {NP_GRAN0, "N_Packet_Type_Count", "u64", {"2", "0", "0", "0"}, true},
    {NP_GRAN0,
     "N_JPSS_Document_Ref",
     "str48",
     {"474-00448-02-05_JPSS-DD-Vol-II-Part-5_0200B.pdf"},
     true},
    // Computed its own way: 2 packets in 5,120 slots.
    {NP_GRAN0, "N_Percent_Missing_Data", "f32", {"99.80506896972656"}, false},
    {TLM_GRAN0, "N_Beginning_Time_IET", "u64", {"1877444714000000"}, true},
    {TLM_GRAN0, "N_Ending_Time_IET", "u64", {"1877444754000000"}, true},
    {TLM_GRAN0, "N_Granule_ID", "str16", {"J01001794254800"}, true},
    {TLM_GRAN0, "N_Packet_Type", "str3", {"HK"}, true},
    {TLM_GRAN0, "N_Packet_Type_Count", "u64", {"8"}, true},
    {TLM_GRAN0, "N_Percent_Missing_Data", "f32", {"0"}, true},
};

// The options that give what no packet determines as the real file has it.
const std::vector<std::string> REAL_OPTIONS = {"--satellite",
                                               "J01",
                                               "--orbit",
                                               "10956",
                                               "--distributor",
                                               "nii-",
                                               "--domain",
                                               "int",
                                               "--software-version",
                                               "I2.0.03.00",
                                               "--leoa-flag",
                                               "On",
                                               "--created",
                                               "2017-07-06T13:26:47.145910Z"};

// The product names both the packet file and the RDR file, so a second call for the same product
// in the same dir writes over the first one's files. The path is returned even when mkrdr fails: a
// function that returns a value cannot use ASSERT, so the failure is recorded and the caller goes
// on.
std::string rebuild(const TempDir& dir, const std::string& product,
                    const std::vector<std::uint8_t>& packets) {
  const std::string in = dir.write(product + ".pkt", packets);
  const std::string out = dir.file(product + ".h5");
  std::vector<std::string> args = {"--packets", in, "--product", product};
  args.insert(args.end(), REAL_OPTIONS.begin(), REAL_OPTIONS.end());
  args.push_back(out);
  const RunResult r = mkrdr(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// Holds each row's type and shape in any case, and its values where the row asks for it. ASSERT
// leaves just this function: a file that does not open fails the test, but the caller still goes
// on to its next table.
void holdToTable(const std::string& file, const RealAttribute* table, std::size_t n) {
  const H5Handle f = h5open::file(file);
  ASSERT_TRUE(f.valid()) << file;
  for (std::size_t i = 0; i < n; ++i) {
    const RealAttribute& want = table[i];
    SCOPED_TRACE(std::string(want.object) + " " + want.name);
    const Stored got = storedAttribute(f.get(), want.object, want.name);
    EXPECT_EQ(got.type, want.type);
    // An (n, 1) array, n fixed, as every attribute of the real files.
    EXPECT_EQ(got.dims, (std::vector<hsize_t>{want.values.size(), 1}));
    EXPECT_EQ(got.maxDims, got.dims);
    if (want.value) {
      EXPECT_EQ(got.values, want.values);
    }
  }
}

// Callback of H5Aiterate2, which hands back the vector passed to it as names. The 0 tells HDF5 to
// carry on; a positive result would end the walk early and leave the list short.
herr_t addName(hid_t, const char* name, const H5A_info_t*, void* names) {
  static_cast<std::vector<std::string>*>(names)->push_back(name);
  return 0;
}

// The names of the attributes of an object.
std::vector<std::string> attributeNames(hid_t file, const std::string& object) {
  std::vector<std::string> names;
  const H5Handle o = h5open::object(file, object);
  H5Aiterate2(o.get(), H5_INDEX_NAME, H5_ITER_INC, nullptr, addName, &names);
  return names;
}

// The tables show that the expected attributes are there; the counts and the search through LAYOUT
// then show that nothing else is. The rest follows the references from the described objects to
// the raw data, first through the readers of rdrmeta and then with plain HDF5 calls.
TEST(GranexMetadata, MkrdrWritesTheAttributesOfTheRealFiles) {
  TempDir dir;
  const std::string diary = rebuild(dir, "SPACECRAFT-DIARY-RDR", diaryPackets());
  holdToTable(diary, REAL_DIARY, sizeof REAL_DIARY / sizeof *REAL_DIARY);
  holdToTable(rebuild(dir, "OMPS-NPSCIENCE-RDR", ompsNpPackets()), REAL_OMPS, 11);
  holdToTable(rebuild(dir, "OMPS-TELEMETRY-RDR", ompsTelemetryPackets()), REAL_OMPS + 11,
              sizeof REAL_OMPS / sizeof *REAL_OMPS - 11);

  // No attribute beyond those of the real files, and each of the granules' datasets a
  // reference as theirs are: one element, unlimited, the region its whole granule.
  const H5Handle f = h5open::file(diary);
  // 6, 4, 9 and 21 add up to the 40 names of the real diary. REAL_DIARY lists that many rows for
  // the root, the product, the aggregate and granule 0, so an equal count leaves no room for an
  // extra name there. Granule 4 has two rows of its own and is otherwise held by its count and by
  // LAYOUT.
  const struct {
    const char* object;
    std::size_t attributes;
  } places[] = {{ROOT, 6}, {DIARY, 4}, {DIARY_AGGR, 9}, {DIARY_GRAN0, 21}, {DIARY_GRAN4, 21}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.object);
    const std::vector<std::string> names = attributeNames(f.get(), p.object);
    EXPECT_EQ(names.size(), p.attributes);
    for (const std::string& name : names) {
      // Looks for the name anywhere in LAYOUT; whether it stands on the right object is left to
      // the tables.
      bool inLayout = false;
      for (std::size_t i = 0; i < rdrmeta::LAYOUT_SIZE; ++i)
        inLayout |= name == rdrmeta::LAYOUT[i].name;
      EXPECT_TRUE(inLayout) << name;
    }
  }
  // product() and granule() add what they find wrong to this one list, so the single test for
  // emptiness further down covers both calls.
  std::vector<rdrmeta::Check> checks;
  const rdrmeta::FileMetadata meta(f.get(), diary);
  const rdrmeta::ProductMetadata product = meta.product("SPACECRAFT-DIARY-RDR", checks);
  EXPECT_EQ(product.references, std::vector<std::string>{"/All_Data/SPACECRAFT-DIARY-RDR_All"});
  // The granule is asked for by the path of its raw data, not by its number under /Data_Products.
  // That target is the same path shows that the region reference leads back to it.
  const rdrmeta::GranuleMetadata g =
      meta.granule("/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_4", checks);
  EXPECT_TRUE(g.present);
  EXPECT_EQ(g.target, "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_4");
  EXPECT_TRUE(checks.empty()) << checks.front().message;
  const H5Handle gran(H5Dopen2(f.get(), DIARY_GRAN0, H5P_DEFAULT), H5Dclose);
  const H5Handle space(H5Dget_space(gran.get()), H5Sclose);
  // Single values serve as the arrays here because the dataset has one dimension.
  // H5Sget_simple_extent_dims writes one element per dimension, so a dataset of higher rank would
  // need arrays of that length.
  hsize_t dims = 0, maxDims = 0;
  H5Sget_simple_extent_dims(space.get(), &dims, &maxDims);
  EXPECT_EQ(dims, 1u);
  EXPECT_EQ(maxDims, H5S_UNLIMITED);
  hdset_reg_ref_t ref;
  ASSERT_GE(H5Dread(gran.get(), H5T_STD_REF_DSETREG, H5S_ALL, H5S_ALL, H5P_DEFAULT, &ref), 0);
  const H5Handle region(H5Rget_region(gran.get(), H5R_DATASET_REGION, &ref), H5Sclose);
  // 20 packets each of 183, 393 and 71 bytes make 12940 bytes; the other 1680 of the 14620
  // elements are the part of the granule that is not packets.
  EXPECT_EQ(H5Sget_select_npoints(region.get()), 14620);  // the whole granule, as in the real file
}

// Whatever mkrdr writes, granex's checks find nothing in: generated files of every sensor with
// diagnostic granules and lost packets, and files of packets.
TEST(GranexMetadata, ChecksFindNothingInWhatMkrdrWrites) {
  TempDir dir;
  const std::string generated = dir.file("generated.h5");
  // Generated granules have no real file to be compared with, so here granex judges mkrdr: dropped
  // packets and diagnostic granules must still leave counts, times and references that agree with
  // the data.
  ASSERT_EQ(mkrdr({"--cris", "2", "--atms", "2", "--viirs", "1", "--scans", "1", "--diagnostic",
                   "1", "--drop", "10", generated})
                .status,
            0);
  for (const std::string& file : {generated, rebuild(dir, "SPACECRAFT-DIARY-RDR", diaryPackets()),
                                  rebuild(dir, "OMPS-NPSCIENCE-RDR", ompsNpPackets())}) {
    SCOPED_TRACE(file);
    // With --strict-metadata a failed check ends the run with status 3, and it also writes a
    // warning and a record. Status, stderr, records and the count in the summary are all looked
    // at, so a finding that reached just one of them would still show.
    const RunResult r = granex({"--strict-metadata", "--json", "--all-products", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(records(r.out, "metadata_check").empty());
    const std::vector<json> granules = records(r.out, "granule");
    ASSERT_FALSE(granules.empty());
    for (const json& g : granules) EXPECT_TRUE(g.contains("metadata")) << g.dump();
    // The count must be present and 0. A file whose metadata was not looked at has no
    // metadataChecks at all, as the test of the bounds shows, and at() would then throw.
    EXPECT_EQ(records(r.out, "summary").at(0).at("metadataChecks"), 0);
  }
  // The JSON granule record carries the attributes typed as stored.
  const RunResult r = granex({"--json", "--product", "OMPS-NPSCIENCE-RDR",
                              rebuild(dir, "OMPS-NPSCIENCE-RDR", ompsNpPackets())});
  const json g = records(r.out, "granule").at(0);
  EXPECT_EQ(g.at("metadataObject"), NP_GRAN0);
  // Four elements give a JSON array, while N_Granule_ID, stored as an array of one element, comes
  // out as a plain string.
  EXPECT_EQ(g.at("metadata").at("N_Packet_Type_Count"), json::parse("[2,0,0,0]"));
  EXPECT_EQ(g.at("metadata").at("N_Granule_ID"), "J01001800181083");
  // 2 packets in 5120 slots leave 5118 not received: 100 * 5118 / 5120 = 99.9609375, which a
  // 32-bit float holds exactly. The attribute and the figure granex works out from the granule can
  // therefore be compared without a tolerance. The real file holds 99.80506896972656, which is why
  // its row in REAL_OMPS is not held to its value.
  EXPECT_EQ(g.at("metadata").at("N_Percent_Missing_Data"), 99.9609375);
  EXPECT_EQ(g.at("slotsNotReceivedPercent"), 99.9609375);
  const json p = records(r.out, "product").at(0);
  EXPECT_EQ(p.at("attributes").at("Instrument_Short_Name"), "OMPS-NP");
  EXPECT_EQ(p.at("aggregate").at("AggregateNumberGranules"), 1);
  EXPECT_EQ(records(r.out, "file").at(0).at("attributes").at("Platform_Short_Name"), "J01");
}

// Attribute writes on a file mkrdr made, as another writer's file or a damaged one holds them.
void setText(const std::string& file, const std::string& object, const std::string& name,
             const std::string& value) {
  // The attribute is deleted and made anew because HDF5 cannot change the type or size of an
  // existing one. The handles close in reverse order when the function returns, the file last, so
  // the change is complete before granex opens the file in its own process.
  const H5Handle f = h5open::file(file, H5F_ACC_RDWR);
  H5Adelete_by_name(f.get(), object.c_str(), name.c_str(), H5P_DEFAULT);
  const H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  // One byte more than the text, for the terminator: H5Awrite takes the full size of the type from
  // c_str(), which has that byte.
  H5Tset_size(type.get(), value.size() + 1);
  // A scalar, unlike the (n, 1) arrays that mkrdr writes.
  const H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  const H5Handle a(H5Acreate_by_name(f.get(), object.c_str(), name.c_str(), type.get(), space.get(),
                                     H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   H5Aclose);
  ASSERT_GE(H5Awrite(a.get(), type.get(), value.c_str()), 0);
}

void setNumbers(const std::string& file, const std::string& object, const std::string& name,
                const std::vector<UInt64>& values) {
  const H5Handle f = h5open::file(file, H5F_ACC_RDWR);
  H5Adelete_by_name(f.get(), object.c_str(), name.c_str(), H5P_DEFAULT);
  // Keeps the (n, 1) shape of mkrdr's own arrays, so a case differs by its values, or by their
  // number where that is the claim under test.
  const hsize_t dims[2] = {values.size(), 1};
  const H5Handle space(H5Screate_simple(2, dims, nullptr), H5Sclose);
  const H5Handle a(H5Acreate_by_name(f.get(), object.c_str(), name.c_str(), H5T_STD_U64LE,
                                     space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   H5Aclose);
  ASSERT_GE(H5Awrite(a.get(), H5T_NATIVE_UINT64, values.data()), 0);
}

void remove(const std::string& file, const std::string& object, const std::string& name) {
  // Here the deletion is the whole change, so its result is asserted: a misspelt name would
  // otherwise leave the file as it was.
  const H5Handle f = h5open::file(file, H5F_ACC_RDWR);
  ASSERT_GE(H5Adelete_by_name(f.get(), object.c_str(), name.c_str(), H5P_DEFAULT), 0);
}

// Points object's region reference at another granule.
void refer(const std::string& file, const std::string& object, const std::string& target) {
  const H5Handle f = h5open::file(file, H5F_ACC_RDWR);
  const H5Handle d(H5Dopen2(f.get(), object.c_str(), H5P_DEFAULT), H5Dclose);
  const H5Handle t(H5Dopen2(f.get(), target.c_str(), H5P_DEFAULT), H5Dclose);
  const H5Handle space(H5Dget_space(t.get()), H5Sclose);
  // The selection in this dataspace is what H5Rcreate stores as the region; selecting everything
  // makes the reference cover the whole target, as mkrdr's references do. The reference is well
  // formed, and it is only its target that is wrong.
  H5Sselect_all(space.get());
  hdset_reg_ref_t ref;
  ASSERT_GE(H5Rcreate(&ref, f.get(), target.c_str(), H5R_DATASET_REGION, space.get()), 0);
  // The dataset of a granule holds one element, so H5S_ALL replaces exactly that reference.
  ASSERT_GE(H5Dwrite(d.get(), H5T_STD_REF_DSETREG, H5S_ALL, H5S_ALL, H5P_DEFAULT, &ref), 0);
}

// Each case breaks one claim in a fresh copy of a good file and then follows the finding through
// every way granex reports it: record, warning, error, exit status, and the list after --summary.
// To cover a new claim, add a row with the change, the name of the check and a part of its
// message.
TEST(GranexMetadata, EachClaimThatDoesNotHoldIsFound) {
  const std::string GRAN1 = "/Data_Products/SPACECRAFT-DIARY-RDR/SPACECRAFT-DIARY-RDR_Gran_1";
  const std::string RAW1 = "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_1";
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
    const char* check;
    const char* message;
  } cases[] = {
      {"a count per type",
       [&](const std::string& f) {
         // The granule holds 20 packets of APID 8, the second of the three types, so 19 in the
         // second place is the one count that does not hold.
         setNumbers(f, DIARY_GRAN0, "N_Packet_Type_Count", {20, 19, 20});
       },
       "packet_count", "N_Packet_Type_Count claims 19 packets of APID 8 (ADCS_HKH), "},
      {"counts that are not one per type",
       [&](const std::string& f) {
         setNumbers(f, DIARY_GRAN0, "N_Packet_Type_Count", {20, 20});
       },
       "packet_count", "N_Packet_Type_Count holds 2 counts for 3 packet types"},
      {"an end before the packets end",
       [&](const std::string& f) {
         // One second before the true end, 1878037354000000. The packets of second 19, at 19.500,
         // 19.501 and 19.502 s, now lie at or past the claimed end: the 3 packets of the message.
         setNumbers(f, DIARY_GRAN0, "N_Ending_Time_IET", {1878037353000000});
       },
       "packet_time",
       "3 packets of /All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_0 "
       "lie outside its claimed [IET 1878037334000000, IET 1878037353000000)"},
      {"boundaries other than the static header's",
       [&](const std::string& f) {
         setNumbers(f, DIARY_GRAN0, "N_Beginning_Time_IET", {1878037333000000});
       },
       "boundary", "the static header of"},
      {"a granule ID",
       [&](const std::string& f) { setText(f, DIARY_GRAN0, "N_Granule_ID", "J01001800181001"); },
       "granule_id",
       "N_Granule_ID is \"J01001800181001\", its start IET 1878037334000000 "
       "makes \"J01001800181000\""},
      {"granules that overlap",
       [&](const std::string& f) {
         // Granule 0 ends at 1878037354000000, so a start at 1878037353000000 puts the next
         // granule one second into it.
         setNumbers(f, GRAN1, "N_Beginning_Time_IET", {1878037353000000});
       },
       "sequence", "begins at IET 1878037353000000, before the granule before it"},
      {"the aggregate's count",
       [&](const std::string& f) { setNumbers(f, DIARY_AGGR, "AggregateNumberGranules", {4}); },
       "aggregate", "AggregateNumberGranules is \"4\", the granules read number \"5\""},
      {"the aggregate's end",
       [&](const std::string& f) {
         // The aggregate starts at 13:01:37; 80 s later, at 13:02:57, the fourth granule ends. The
         // fifth ends at 13:03:17, and that is the end the aggregate has to give.
         setText(f, DIARY_AGGR, "AggregateEndingTime", "130257.000000Z");
       },
       "aggregate", "AggregateEndingTime is \"130257.000000Z\", the last granule read"},
      {"an attribute missing", [&](const std::string& f) { remove(f, ROOT, "Mission_Name"); },
       "attribute", "/: attribute Mission_Name is missing"},
      {"an attribute of another type",
       [&](const std::string& f) { setNumbers(f, DIARY, "N_Dataset_Type_Tag", {1}); }, "attribute",
       "attribute N_Dataset_Type_Tag holds integers, not text"},
      {"an attribute of another shape",
       [&](const std::string& f) {
         // Two values make the shape (2, 1) where a single orbit number is expected.
         setNumbers(f, DIARY_GRAN0, "N_Beginning_Orbit_Number", {1, 2});
       },
       "attribute", "attribute N_Beginning_Orbit_Number holds 2 values, not one"},
      {"a reference to another granule",
       [&](const std::string& f) {
         refer(f, GRAN1, "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_2");
       },
       "reference",
       "its region reference leads to "
       "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_2, not to "
       "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_1"},
  };
  TempDir dir;
  const std::string made = rebuild(dir, "SPACECRAFT-DIARY-RDR", diaryPackets());
  // mkrdr runs once and its file is kept in memory. Every case starts by writing these bytes over
  // changed.h5, so no change carries over to the next case.
  const std::vector<std::uint8_t> bytes = testsupport::readFile(made);
  std::vector<std::string> outputs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.write("changed.h5", bytes);
    c.change(file);
    const RunResult strict = granex({"--strict-metadata", "--json", "--all-products", file});
    EXPECT_EQ(strict.status, 3);
    outputs.push_back(strict.out);
    // The change may break more claims than one (a time changes the ID it makes): the one
    // named is among them, as its record, its warning and a line of --summary.
    const std::vector<json> found = records(strict.out, "metadata_check");
    std::string message;
    for (const json& r : found) {
      // The message wanted is a part of the one in the record. The full text is kept, because the
      // warning on stderr and the line of --summary are then compared with it word for word.
      const std::string m = r.at("message");
      if (r.at("check") == c.check && m.find(c.message) != std::string::npos) message = m;
    }
    // The checks that follow need the message, and an empty one would match too easily, so the
    // test stops here if it was not found.
    ASSERT_NE(message, "") << strict.out;
    EXPECT_NE(strict.err.find("Warning: metadata of " + file + ": " + message + "\n"),
              std::string::npos)
        << strict.err;
    // The number of records is used again in the error line, in the summary record and in the
    // heading of --summary, so the four must agree; the error line also changes between "check"
    // and "checks" with it.
    const std::string n = std::to_string(found.size());
    EXPECT_NE(strict.err.find("Error: metadata disagrees: " + n +
                              (found.size() == 1 ? " check" : " checks") +
                              " of the file's metadata failed in " + file + "\n"),
              std::string::npos)
        << strict.err;
    EXPECT_EQ(records(strict.out, "error").at(0).at("kind"), "metadata");
    EXPECT_EQ(records(strict.out, "summary").at(0).at("metadataChecks"), found.size());
    // Without --strict-metadata a warning, and --summary lists it after its table.
    const RunResult text = granex({"--summary", "--all-products", file});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Metadata checks failed (" + n + ")\n"), std::string::npos);
    EXPECT_NE(text.out.find("\t" + std::string(c.check) + ": " + message + "\n"), std::string::npos)
        << text.out;
  }
  // Done after the loop, so that the records of all the cases go through the validator together.
  expectSchemaValid(dir, outputs);
  // A granule whose reference leads elsewhere has no metadata of its own.
  const std::string file = dir.write("changed.h5", bytes);
  // Granule 1's description now leads to raw granule 2. Asked for raw granule 1 by its path,
  // granex must give no metadata, rather than take the description that merely carries the same
  // number.
  refer(file, GRAN1, "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_2");
  const RunResult r = granex({"--json", "-sds", RAW1, file});
  EXPECT_FALSE(records(r.out, "granule").at(0).contains("metadata"));
}

// Attributes the readers refuse or cannot take are named, never read whole: an array past the
// bound, a type not read, text of variable length read; a file without /Data_Products is read
// as before, without a word.
TEST(GranexMetadata, AttributesBeyondTheBoundsAreRefusedBeforeTheyAreRead) {
  TempDir dir;
  const std::string file = dir.file("odd.h5");
  // The raw granule is written first, without any description; the block below then adds a product
  // group with three odd attributes and neither an aggregate nor a granule object, which gives the
  // two "missing" messages.
  const char* const ODD = "/Data_Products/ODD-RDR";
  rdrh5::writeH5(
      file, {{"/All_Data/ODD-RDR_All/RawApplicationPackets_0",
              rdrbuild::GranuleBuilder().apid(1).packet(rdrbuild::PacketSpec()).build().bytes()}});
  {
    // Dense attribute storage, which holds attributes larger than an object header, in the
    // file format that has it.
    const H5Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_V18, H5F_LIBVER_LATEST);
    const H5Handle f(H5Fopen(file.c_str(), H5F_ACC_RDWR, fapl.get()), H5Fclose);
    const H5Handle gcpl(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
    // Both limits at 0 put the attributes into dense storage from the first one on.
    H5Pset_attr_phase_change(gcpl.get(), 0, 0);
    // The parent group has to exist before ODD is made, since the default link creation properties
    // do not make missing groups on the way. The handle is a temporary and closes the group at
    // once.
    H5Handle(H5Gcreate2(f.get(), "/Data_Products", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
             H5Gclose);
    const H5Handle g(H5Gcreate2(f.get(), ODD, H5P_DEFAULT, gcpl.get(), H5P_DEFAULT), H5Gclose);
    // One element past the bound, 65537 against 65536, so a limit that is off by one would show.
    const hsize_t many = rdrmeta::MAX_ELEMENTS + 1;
    const H5Handle big(H5Screate_simple(1, &many, nullptr), H5Sclose);
    const H5Handle a(H5Acreate2(g.get(), "Many", H5T_STD_U8LE, big.get(), H5P_DEFAULT, H5P_DEFAULT),
                     H5Aclose);
    const std::vector<std::uint8_t> zeros(many);
    ASSERT_GE(H5Awrite(a.get(), H5T_NATIVE_UINT8, zeros.data()), 0);
    // A type of 8 bytes with one 64-bit integer at offset 0 has the layout of a plain Int64, so x
    // can be written as it is.
    const H5Handle compound(H5Tcreate(H5T_COMPOUND, 8), H5Tclose);
    H5Tinsert(compound.get(), "x", 0, H5T_NATIVE_INT64);
    const H5Handle one(H5Screate(H5S_SCALAR), H5Sclose);
    const H5Handle c(
        H5Acreate2(g.get(), "Compound", compound.get(), one.get(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose);
    const Int64 x = 1;
    ASSERT_GE(H5Awrite(c.get(), compound.get(), &x), 0);
    const H5Handle vlen(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(vlen.get(), H5T_VARIABLE);
    const H5Handle v(H5Acreate2(g.get(), "Instrument_Short_Name", vlen.get(), one.get(),
                                H5P_DEFAULT, H5P_DEFAULT),
                     H5Aclose);
    // For text of variable length HDF5 takes the address of a pointer to the characters, not the
    // characters themselves, hence &text.
    const char* text = "ODD";
    ASSERT_GE(H5Awrite(v.get(), vlen.get(), &text), 0);
  }
  const RunResult r = granex({"--json", "--product", "ODD-RDR", file});
  EXPECT_EQ(r.status, 0);
  const json p = records(r.out, "product").at(0);
  // Compared as a whole: the attribute that could be read is there, and the two refused ones leave
  // no entry, not even an empty one.
  EXPECT_EQ(p.at("attributes"), json::parse("{\"Instrument_Short_Name\":\"ODD\"}"));
  std::vector<std::string> messages;
  for (const json& c : records(r.out, "metadata_check")) messages.push_back(c.at("message"));
  const std::string odd = std::string(ODD) + ": ";
  // Each message must be among those found, in any order; others may be there too, as the file
  // lacks further attributes.
  for (const std::string& m :
       {odd + "attribute Many holds 65537 elements, more than 65536: not read",
        odd + "attribute Compound is of a compound type, which is not read",
        odd + "attribute N_Dataset_Type_Tag is missing",
        std::string("/: attribute Distributor is missing"),
        std::string(ODD) + "/ODD-RDR_Aggr: missing",
        std::string(ODD) + "/ODD-RDR_Gran_0: missing, so granule "
                           "/All_Data/ODD-RDR_All/RawApplicationPackets_0 has no metadata"}) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end()) << m;
  }
  EXPECT_FALSE(records(r.out, "granule").at(0).contains("metadata"));
  expectSchemaValid(dir, {r.out});

  // Without /Data_Products, the attributes of a file are not looked at.
  const std::string plain = dir.file("plain.h5");
  ASSERT_EQ(mkrdr({"--atms", "1", "--scans", "1", plain}).status, 0);
  {
    const H5Handle h = h5open::file(plain, H5F_ACC_RDWR);
    // Removes the link to the whole description and leaves /All_Data, so the granules can still be
    // read.
    ASSERT_GE(H5Ldelete(h.get(), "/Data_Products", H5P_DEFAULT), 0);
  }
  // Run with --strict-metadata on purpose: status 0 and an empty stderr show that a file without a
  // description is not treated as one whose description fails.
  const RunResult without = granex({"--json", "--strict-metadata", "--summary", plain});
  EXPECT_EQ(without.status, 0);
  EXPECT_EQ(without.err, "");
  EXPECT_FALSE(records(without.out, "file").at(0).contains("attributes"));
  EXPECT_FALSE(records(without.out, "summary").at(0).contains("metadataChecks"));
  EXPECT_TRUE(records(without.out, "product").empty());
}

// The mission's file name, as the real telemetry file is named; refused for a product without a
// file-name ID, and the metadata's options refused where no metadata is written.
TEST(GranexMetadata, MkrdrNamesItsOutputByTheConvention) {
  TempDir dir;
  const std::string in = dir.write("tlm.pkt", ompsTelemetryPackets());
  // --conventional-name is given a directory, and mkrdr makes the file's name itself. No
  // --satellite is given, so the j01 in the name is mkrdr's default.
  const RunResult r = mkrdr({"--packets", in, "--product", "OMPS-TELEMETRY-RDR", "--orbit", "10859",
                             "--distributor", "niiu", "--domain", "int", "--created",
                             "2017-06-29T16:46:29.073016Z", "--conventional-name", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The times are the granule's bounds in tenths of a second, 16:24:37.0 to 16:25:17.0, which is
  // its 40 s; the first packet comes 0.647649 s after that start. b carries the orbit and c the
  // digits of --created down to the microsecond.
  const std::string name =
      dir.path() +
      "/ROLPT_j01_d20170629_t1624370_e1625170_b10859_c20170629164629073016_niiu_int.h5";
  // The path is the first line of stdout, so a caller can learn the name that was chosen.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), name);
  EXPECT_EQ(granex({"--strict-metadata", "--product", "OMPS-TELEMETRY-RDR", name}).status, 0);

  const RunResult unknown =
      mkrdr({"--packets", in, "--product", "OMPS-TCSCIENCE-RDR", "--granule-length", "40000000",
             "--conventional-name", dir.path()});
  // Status 2 stands for options that are refused, here and in the two runs below; a failed
  // metadata check under --strict-metadata gives 3.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no file-name ID is known for OMPS-TCSCIENCE-RDR"), std::string::npos)
      << unknown.err;
  const RunResult binary = mkrdr({"--binary", "--atms", "1", "--orbit", "3", dir.file("a.bin")});
  EXPECT_EQ(binary.status, 2);
  EXPECT_NE(binary.err.find("--orbit does not apply to --binary"), std::string::npos);
  const RunResult created = mkrdr({"--atms", "1", "--created", "yesterday", dir.file("a.h5")});
  EXPECT_EQ(created.status, 2);
  EXPECT_NE(created.err.find("--created needs a UTC time in ISO 8601"), std::string::npos);
}

TEST(GranexMetadata, GranuleIdsCountTenthsOfSecondsFromTheBaseTime) {
  const struct {
    Int64 begin;
    const char* id;
  } cases[] = {
      {1878037334000000, "J01001800181000"},  // the real diary granule
      {1878037342375000, "J01001800181083"},  // the real OMPS-NP granule: truncated
      {1877444714000000, "J01001794254800"},  // the real telemetry granule
      {rdrmeta::BASE_TIME_IET, "J01000000000000"},
      {rdrmeta::BASE_TIME_IET + 99999, "J01000000000000"},
      {rdrmeta::BASE_TIME_IET - 1, ""},  // before the base: none
  };
  // The OMPS-NP granule starts 8.375 s after the diary granule, which is 83.75 tenths, and its ID
  // is 83 higher: the fraction is cut off, not rounded. For the same reason 99999 microseconds
  // after the base still give 0, while one microsecond before it gives an empty ID.
  for (const auto& c : cases) EXPECT_EQ(rdrmeta::granuleId("J01", c.begin), c.id) << c.begin;
}

TEST(GranexMetadata, RawGranulePathsNameTheirProductAndNumber) {
  const struct {
    const char* path;
    bool raw;
    const char* product;
    Int64 number;
  } cases[] = {
      {"/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_12", true, "CRIS-SCIENCE-RDR", 12},
      {"/All_Data/X_All/RawApplicationPackets_0", true, "X", 0},
      {"/All_Data/X_All/RawApplicationPackets_01", false, "", 0},
      {"/All_Data/X_All/RawApplicationPackets_", false, "", 0},
      {"/All_Data/X_All/RawApplicationPackets_1a", false, "", 0},
      {"/All_Data/_All/RawApplicationPackets_1", false, "", 0},
      {"/Other/X_All/RawApplicationPackets_1", false, "", 0},
      {"0", false, "", 0},
  };
  // A number must be digits to the end of the path and without a leading zero, so a granule has
  // one spelling; an empty product name or another root group is refused as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string product;
    Int64 number = 0;
    EXPECT_EQ(rdrmeta::rawGranuleOf(c.path, product, number), c.raw);
    // Product and number are compared for accepted paths alone; the test says nothing about what
    // they hold after a refusal.
    if (c.raw) {
      EXPECT_EQ(product, c.product);
      EXPECT_EQ(number, c.number);
    }
  }
}

TEST(GranexMetadata, ValuesAreWrittenAsStored) {
  rdrmeta::Value f;
  f.kind = rdrmeta::Value::FLOAT;
  // A 32-bit value as Python's float of it reads: the shortest text of its exact value.
  f.floats = {static_cast<float>(100.0f - 60.0f * 100.0f / 63.0f)};
  // 60 packets in 63 slots leave 4.7619047... percent. Computed in 32-bit floats, 6000 / 63
  // becomes 95.23809814453125, and taking that from 100 gives 4.76190185546875, the value in the
  // diary's table. Computing it in doubles would end in other digits.
  EXPECT_EQ(f.json(), "4.76190185546875");
  // JSON has no way to write a NaN, so it becomes null.
  f.floats = {std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(f.json(), "null");
  // Text is the kind a Value starts with, so kind is not set here.
  rdrmeta::Value t;
  t.texts = {"HK"};
  EXPECT_EQ(t.json(), "\"HK\"");
  // One element may be a plain value or an array of one; the flag decides, not the number of
  // elements.
  t.list = true;
  EXPECT_EQ(t.json(), "[\"HK\"]");
  // The byte 0xFF cannot occur in UTF-8, and JSON text has to be valid UTF-8: json() puts the
  // replacement character U+FFFD (EF BF BD) in its place and escapes the quote. text() joins the
  // elements with a comma and leaves both as they are.
  t.texts = {"a\"b", std::string("\xff", 1)};
  EXPECT_EQ(t.json(), "[\"a\\\"b\",\"\xef\xbf\xbd\"]");
  EXPECT_EQ(t.text(), "a\"b, \xff");
  rdrmeta::Value u;
  u.kind = rdrmeta::Value::UINT;
  // The largest 64-bit value, 2^64 - 1: it would turn negative as a signed number and lose digits
  // as a double.
  u.uints = {18446744073709551615ULL};
  EXPECT_EQ(u.json(), "18446744073709551615");
}

}  // namespace

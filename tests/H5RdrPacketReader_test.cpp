// The HDF5 granule reader: how each failure of the constructor is reported and cleaned up,
// compressed and oddly shaped datasets, the read-write round trip, and agreement with the
// binary reader on the same Common RDR structures.
#include "H5RdrPacketReader.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstring>
#include <functional>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BinaryRdrPacketReader.h"
#include "H5Fixture.h"
#include "H5Handle.h"
#include "H5Open.h"
#include "H5RdrWriter.h"
#include "RdrBuilder.h"
#include "RdrGenerator.h"
#include "TestSupport.h"
#include "generated/backflip_libOrcaCommon.h"

namespace {

using rdrbuild::GranuleBuilder;
using rdrbuild::PacketSpec;
using testsupport::messageOf;
using testsupport::TempDir;

const std::string CRIS = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";

// Two APIDs, three packets and one slot that holds none.
rdrbuild::Granule smallGranule() {
  return GranuleBuilder("J01", "CrIS", "SCIENCE")
      .times(2051222437000000LL, 2051222468997000LL)
      .apid(1289, "EIGHT_S_SCI")
      .packet(PacketSpec().withSize(40).withSeq(3, 7).withTime(23741, 1000, 5).withFill(0x11), 1)
      .missing()
      .packet(PacketSpec().withSize(20).withSeq(3, 8).withFill(0x22), 2)
      .apid(1290, "ENG")
      .packet(PacketSpec().withSize(30).withFill(0x33), 3)
      .build();
}

// Open HDF5 objects: files, datasets, groups, types and attributes. Dataspaces are not
// objects of a file, so they are counted apart (spacesLeftOpenBy).
ssize_t openObjects() { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); }

// HDF5 numbers the dataspace identifiers of a process one after another, and its public API
// cannot count them; so the identifiers handed out while f ran lie between two markers, and
// those still valid afterwards were left open.
template <class F>
int spacesLeftOpenBy(F&& f) {
  auto marker = [] {
    const hid_t id = H5Screate(H5S_SCALAR);
    H5Sclose(id);
    return id;
  };
  const hid_t first = marker();
  f();
  const hid_t last = marker();
  EXPECT_LT(last - first, 1000) << "dataspace identifiers are not consecutive";
  int open = 0;
  for (hid_t id = first + 1; id < last && id < first + 1000; ++id) open += H5Iis_valid(id) > 0;
  return open;
}

// What a reader hands out for one packet, reduced to comparable values.
struct Pulled {
  long position;  // from the start of the loaded structure
  std::vector<UInt32> header;
  IngSmdCommon_PktTrackerType tracker;
  std::vector<std::uint8_t> bytes;

  bool operator==(const Pulled& o) const {
    return position == o.position && header == o.header &&
           std::memcmp(&tracker, &o.tracker, sizeof tracker) == 0 && bytes == o.bytes;
  }
};

std::ostream& operator<<(std::ostream& os, const Pulled& p) {
  return os << "{position " << p.position << ", APID " << p.header[3] << ", seq " << p.header[5]
            << ", " << p.bytes.size() << " bytes}";
}

struct Stream {
  std::vector<Pulled> packets;
  std::string endError;  // the range_error that ended the stream, if any
};

Stream drain(RdrPacketReader& reader) {
  Stream s;
  RdrPacketReader::PacketHeader h;
  IngSmdCommon_PktTrackerType t;
  try {
    while (const unsigned char* p = reader.getNextRawPacket(h, t)) {
      s.packets.push_back(Pulled{static_cast<long>(p - reader.getRdrData()),
                                 {h.versionNumber, h.apidType, h.shFlag, h.apid, h.seqFlags,
                                  h.seqCount, h.length, h.timeDays, h.timeMillisec, h.timeMicrosec},
                                 t,
                                 std::vector<std::uint8_t>(p, p + h.length + 7)});
    }
  } catch (const std::range_error& e) {
    s.endError = e.what();
  }
  return s;
}

std::vector<std::uint8_t> concatenated(const Stream& s) {
  std::vector<std::uint8_t> out;
  for (const Pulled& p : s.packets) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

class H5RdrPacketReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

  std::unique_ptr<H5RdrPacketReader> open(
      const std::string& file, const std::string& dataset, bool doBackflip = true,
      RdrPacketReader::AccessMode mode = RdrPacketReader::READ_ONLY) {
    return std::unique_ptr<H5RdrPacketReader>(
        new H5RdrPacketReader(file, dataset, doBackflip, mode));
  }

  TempDir dir;
};

enum class Thrown { RANGE, IO };

TEST_F(H5RdrPacketReaderTest, ConstructorFailuresNameTheCauseAndLeaveNothingOpen) {
  const std::vector<std::uint8_t> good = smallGranule().bytes();
  rdrbuild::Granule badHeader = smallGranule();
  badHeader.header.numAPIDs = 84;
  rdrh5::Dataset text(CRIS + "5", {'a', 'b', 'c'});
  text.type = rdrh5::ElementType::STRING;

  const std::string file = dir.file("granules.h5");
  rdrh5::writeH5(file, {{CRIS + "0", good},
                        {CRIS + "1", {}},
                        {CRIS + "2", badHeader.bytes()},
                        // Ends inside the tracker list.
                        {CRIS + "3", {good.begin(), good.begin() + 150}},
                        {"/All_Data/CRIS-SCIENCE-RDR_All/group/RawApplicationPackets_0", good},
                        text});
  const std::string notHdf5 = dir.write("notes.h5", std::string("not an HDF5 file\n"));
  const std::string absent = dir.file("absent.h5");
  // Refused before a buffer is allocated or another file opened.
  const std::string hostile = dir.file("hostile.h5");
  {
    h5fixture::File f(hostile);
    f.bytes(CRIS + "0", 2147483647, 1 << 20);
    f.externalLink(CRIS + "1", file, CRIS + "0");
    f.externalStorage(CRIS + "2", notHdf5, 17);
    f.virtualBytes(CRIS + "3", file, CRIS + "0", good.size());
  }

  const struct {
    const char* why;
    std::string file, dataset;
    int mode;
    Thrown thrown;
    std::string message;  // empty: the text is the reader's own choice
  } cases[] = {
      {"no such file", absent, CRIS + "0", 0, Thrown::IO, "Failed to open file " + absent},
      {"not HDF5", notHdf5, CRIS + "0", 0, Thrown::IO, "Failed to open file " + notHdf5},
      {"granule number past the last", file, CRIS + "9", 0, Thrown::IO,
       "Failed to open dataset " + CRIS + "9"},
      {"path names a group", file, "/All_Data/CRIS-SCIENCE-RDR_All/group", 0, Thrown::IO,
       "Failed to open dataset /All_Data/CRIS-SCIENCE-RDR_All/group"},
      {"no elements", file, CRIS + "1", 0, Thrown::RANGE,
       "HDF5 reports size 0 for dataset " + CRIS + "1"},
      {"84 APIDs", file, CRIS + "2", 0, Thrown::RANGE, "num APIDs = 84, inclusive range = 0 to 83"},
      {"tracker list past the end", file, CRIS + "3", 0, Thrown::RANGE, ""},
      {"strings do not convert to bytes", file, CRIS + "5", 0, Thrown::IO,
       "Failed to read dataset " + CRIS + "5"},
      {"no data stored", hostile, CRIS + "0", 0, Thrown::RANGE,
       "dataset " + CRIS + "0 declares 2147483647 elements but has no data stored in the file"},
      {"an external link", hostile, CRIS + "1", 0, Thrown::RANGE,
       "external links are not followed: " + CRIS + "1 (an external link to " + file + ":" + CRIS +
           "0)"},
      {"external storage", hostile, CRIS + "2", 0, Thrown::RANGE,
       "dataset " + CRIS + "2 keeps its data in an external file, which is not read: " + notHdf5},
      {"a virtual dataset", hostile, CRIS + "3", 0, Thrown::RANGE,
       "dataset " + CRIS +
           "3 is a virtual dataset: its data lie in other datasets, which are not read"},
      {"bad mode, file absent: refused before the file is touched", absent, CRIS + "0", 2,
       Thrown::IO, "File mode not recognized"},
      {"bad mode, good granule", file, CRIS + "0", 2, Thrown::IO, "File mode not recognized"},
      {"negative mode", file, CRIS + "0", -1, Thrown::IO, "File mode not recognized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ssize_t objectsBefore = openObjects();
    const auto construct = [&] {
      H5RdrPacketReader r(c.file, c.dataset, true,
                          static_cast<RdrPacketReader::AccessMode>(c.mode));
    };
    std::string message;
    // ios_base::failure and range_error are unrelated, so each check also rules out the other.
    EXPECT_EQ(spacesLeftOpenBy([&] {
                message = c.thrown == Thrown::RANGE ? messageOf<std::range_error>(construct)
                                                    : messageOf<std::ios_base::failure>(construct);
              }),
              0);
    EXPECT_EQ(openObjects(), objectsBefore);
    if (c.message.empty()) {
      EXPECT_FALSE(message.empty());
    } else if (c.thrown == Thrown::IO) {
      // ios_base::failure may append the error category to the text.
      EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    } else {
      EXPECT_EQ(message, c.message);
    }
  }

  // The good granule of the same file opens, and its identifiers go with the reader.
  const ssize_t objectsBefore = openObjects();
  EXPECT_EQ(spacesLeftOpenBy([&] {
              auto reader = open(file, CRIS + "0");
              EXPECT_EQ(drain(*reader).packets.size(), 3u);
              EXPECT_EQ(openObjects(), objectsBefore + 2);  // the file and the dataset
            }),
            0);
  EXPECT_EQ(openObjects(), objectsBefore);
}

// However they come about (fill values here), up to 4096 elements per stored byte are read.
TEST_F(H5RdrPacketReaderTest, TheExtentIsBoundByTheDataStored) {
  const std::vector<std::uint8_t> good = smallGranule().bytes();
  const hsize_t stored = good.size();
  const std::string file = dir.file("sparse.h5");
  {
    h5fixture::File f(file);
    // The granule fills the first chunk; the other chunks are never written.
    f.bytes(CRIS + "0", 4096 * stored, stored, good);
    f.bytes(CRIS + "1", 4096 * stored + 1, stored, good);
  }
  EXPECT_EQ(drain(*open(file, CRIS + "0")).packets.size(), 3u);
  EXPECT_EQ(messageOf<std::range_error>([&] { open(file, CRIS + "1"); }),
            "dataset " + CRIS + "1 declares " + std::to_string(4096 * stored + 1) +
                " elements but stores only " + std::to_string(stored) +
                " bytes (more than 4096 elements per stored byte)");
}

// The stored bytes come back the same whatever their layout: those the reader takes straight
// from the file (a contiguous dataset, or a single unfiltered chunk, with or without a user
// block before the HDF5 data, as the real files have) and those it leaves to the library
// (several chunks, a filter). The tables are stored little-endian and read without reversal,
// so the reader's buffer must be the stored bytes exactly.
TEST_F(H5RdrPacketReaderTest, ReadsTheStoredBytesWhateverTheirLayout) {
  const std::vector<std::uint8_t> stored = smallGranule().bytes(/*bigEndian=*/false);
  const hsize_t size = stored.size();
  const struct {
    const char* what;
    hsize_t userBlock;
    hsize_t chunk;  // 0: contiguous
    bool deflate;
    bool direct;  // read straight from the file, outside the library
  } cases[] = {
      {"contiguous", 0, 0, false, true},
      {"contiguous after a user block", 2048, 0, false, true},
      {"one chunk", 0, size, false, true},
      {"one chunk after a user block", 1024, size, false, true},
      {"one larger chunk", 512, size * 3, false, true},
      {"two chunks", 0, size / 2 + 1, false, false},
      {"one compressed chunk", 2048, size, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("layout.h5");
    {
      const H5Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
      ASSERT_GE(H5Pset_userblock(fcpl.get(), c.userBlock), 0);
      const H5Handle f(H5Fcreate(file.c_str(), H5F_ACC_TRUNC, fcpl.get(), H5P_DEFAULT), H5Fclose);
      // Unlimited when chunked, as in the real files: a chunk may then be larger than the data.
      const hsize_t unlimited = H5S_UNLIMITED;
      const H5Handle space(H5Screate_simple(1, &size, c.chunk > 0 ? &unlimited : nullptr),
                           H5Sclose);
      const H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
      if (c.chunk > 0) {
        ASSERT_GE(H5Pset_chunk(dcpl.get(), 1, &c.chunk), 0);
      }
      if (c.deflate) {
        ASSERT_GE(H5Pset_deflate(dcpl.get(), 6), 0);
      }
      const H5Handle d(H5Dcreate2(f.get(), "/granule", H5T_STD_U8LE, space.get(), H5P_DEFAULT,
                                  dcpl.get(), H5P_DEFAULT),
                       H5Dclose);
      ASSERT_TRUE(d.valid());
      ASSERT_GE(H5Dwrite(d.get(), H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, stored.data()),
                0);
    }
    H5RdrPacketReader reader(file, "/granule", false, RdrPacketReader::READ_ONLY);
    const std::vector<std::uint8_t> read(reader.getRdrData(),
                                         reader.getRdrData() + reader.getRdrDataSize());
    EXPECT_TRUE(read == stored);
    EXPECT_EQ(drain(reader).packets.size(), 3u);

    // As a scan reads it: from the file held open, the bytes that lie there as they are left
    // for read(), the others read at once; the same bytes either way.
    const H5GranuleFile held(file);
    ASSERT_TRUE(held.valid());
    H5RdrPacketReader deferred(held, "/granule", false, nullptr, /*deferRead=*/true);
    EXPECT_EQ(deferred.unread(), c.direct);
    deferred.read();
    EXPECT_FALSE(deferred.unread());
    const std::vector<std::uint8_t> again(deferred.getRdrData(),
                                          deferred.getRdrData() + deferred.getRdrDataSize());
    EXPECT_TRUE(again == stored);
    EXPECT_EQ(drain(deferred).packets.size(), 3u);
  }
}

TEST_F(H5RdrPacketReaderTest, AReaderOfAHeldFileOutlivesItAndLeavesNothingOpen) {
  const std::string file = dir.file("held.h5");
  rdrbuild::Granule badHeader = smallGranule();
  badHeader.header.numAPIDs = 84;
  rdrh5::writeH5(file, {{CRIS + "0", smallGranule().bytes()}, {CRIS + "1", badHeader.bytes()}});
  const ssize_t objectsBefore = openObjects();
  EXPECT_EQ(spacesLeftOpenBy([&] {
              std::unique_ptr<H5RdrPacketReader> good, bad;
              {
                const H5GranuleFile held(file);
                good.reset(new H5RdrPacketReader(held, CRIS + "0", true, nullptr, true));
                bad.reset(new H5RdrPacketReader(held, CRIS + "1", true, nullptr, true));
              }
              good->read();
              EXPECT_EQ(drain(*good).packets.size(), 3u);
              // Its tables are checked when it is read, and refused as the constructor would.
              EXPECT_THROW(bad->read(), RefusedTables);
            }),
            0);
  EXPECT_EQ(openObjects(), objectsBefore);
}

// Another thread's run of library calls goes on while this one has given up its holds, however
// many it had; without that the join below would never return.
TEST(LibraryCalls, WithoutLibraryGivesUpEveryHoldOfTheThread) {
  const h5open::LibraryCalls outer;
  const h5open::LibraryCalls inner;
  int ranMeanwhile = 0;
  {
    const h5open::WithoutLibrary reading;
    std::thread other([&] {
      const h5open::LibraryCalls calls;
      ++ranMeanwhile;
    });
    other.join();
  }
  EXPECT_EQ(ranMeanwhile, 1);
}

TEST_F(H5RdrPacketReaderTest, ReadsDeflateAndSzipCompressedGranules) {
  rdrgen::GranuleShape shape;
  shape.instrument = rdrgen::Instrument::ATMS;
  shape.scans = 3;
  const rdrbuild::Granule g = rdrgen::makeGranule(shape, 0, 7);
  const std::string file = dir.file("compressed.h5");
  rdrh5::writeH5(file, {{CRIS + "0", g.bytes(), rdrh5::Compression::NONE},
                        {CRIS + "1", g.bytes(), rdrh5::Compression::DEFLATE},
                        {CRIS + "2", g.bytes(), rdrh5::Compression::SZIP}});
  const std::vector<H5Z_filter_t> filters[] = {{}, {H5Z_FILTER_DEFLATE}, {H5Z_FILTER_SZIP}};

  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    // Otherwise a writer that silently dropped the filter would pass.
    EXPECT_EQ(rdrh5::datasetFilters(file, CRIS + std::to_string(n)), filters[n]);
    auto reader = open(file, CRIS + std::to_string(n));
    Int32 count = 0;
    reader->getApidDetails(count);
    EXPECT_EQ(count, 4);
    const Stream s = drain(*reader);
    EXPECT_EQ(s.endError, "");
    EXPECT_EQ(s.packets.size(), 312u + 3 + 1 + 1);
    EXPECT_EQ(concatenated(s), rdrgen::packetsInTrackerOrder(g));
  }
}

TEST_F(H5RdrPacketReaderTest, ReadWriteModeWritesBackInTheStoredByteOrder) {
  const struct {
    const char* why;
    bool bigEndian;
    rdrh5::Compression compression;
  } cases[] = {
      {"big-endian tables, reversed on load and again on write", true, rdrh5::Compression::NONE},
      {"tables in host order, never reversed", false, rdrh5::Compression::NONE},
      {"compressed", true, rdrh5::Compression::DEFLATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const rdrbuild::Granule g = smallGranule();
    const std::string file = dir.file("rw.h5");
    rdrh5::writeH5(file, {{CRIS + "0", g.bytes(c.bigEndian), c.compression}});
    const bool doBackflip = c.bigEndian;

    // Unchanged: written back byte for byte.
    open(file, CRIS + "0", doBackflip, RdrPacketReader::READ_WRITE).reset();
    EXPECT_EQ(rdrh5::readDataset(file, CRIS + "0"), g.bytes(c.bigEndian));

    // Changes made through the views reach the file, the tables in the stored order.
    {
      auto reader = open(file, CRIS + "0", doBackflip, RdrPacketReader::READ_WRITE);
      reader->getRdrStaticHeader()->endBoundary += 1;
      Int32 count = 0;
      reader->getApidDetails(count)[1].pktsReceived = 9;
      reader->getPacketTrackers(count)[0].obsTime = 0x0102030405060708LL;
      RdrPacketReader::PacketHeader h;
      IngSmdCommon_PktTrackerType t;
      reader->getNextRawPacket(h, t)[20] = 0xEE;
    }
    rdrbuild::Granule changed = g;
    changed.header.endBoundary += 1;
    changed.apids[1].pktsReceived = 9;
    changed.trackers[0].obsTime = 0x0102030405060708LL;
    changed.storage[20] = 0xEE;
    EXPECT_EQ(rdrh5::readDataset(file, CRIS + "0"), changed.bytes(c.bigEndian));
  }
}

TEST_F(H5RdrPacketReaderTest, ReadOnlyModeWritesNothing) {
  const std::string file = dir.file("ro.h5");
  const std::vector<std::uint8_t> bytes = smallGranule().bytes();
  rdrh5::writeH5(file, {{CRIS + "0", bytes}});
  const std::vector<std::uint8_t> before = testsupport::readFile(file);
  {
    auto reader = open(file, CRIS + "0");
    std::memset(reader->getRdrData(), 0x5A, bytes.size());
  }
  EXPECT_EQ(testsupport::readFile(file), before);
}

TEST_F(H5RdrPacketReaderTest, OtherElementTypesAndRanksAreConvertedOrRefused) {
  const rdrbuild::Granule g = smallGranule();
  const std::vector<std::uint8_t> bytes = g.bytes();
  ASSERT_EQ(bytes.size() % 2, 0u);
  const hsize_t half = bytes.size() / 2;
  auto dataset = [&](int n, std::vector<std::uint8_t> b, rdrh5::ElementType type,
                     std::vector<hsize_t> dims, bool scalar = false) {
    rdrh5::Dataset d(CRIS + std::to_string(n), std::move(b));
    d.type = type;
    d.dims = std::move(dims);
    d.scalar = scalar;
    return d;
  };
  const std::string file = dir.file("shapes.h5");
  rdrh5::writeH5(file, {dataset(0, bytes, rdrh5::ElementType::U8, {2, half}),
                        dataset(1, bytes, rdrh5::ElementType::I32, {}),
                        dataset(2, bytes, rdrh5::ElementType::F64, {half, 2}),
                        dataset(3, {0x00}, rdrh5::ElementType::U8, {}, true),
                        dataset(4, {}, rdrh5::ElementType::U8, {0, 8}),
                        dataset(5, bytes, rdrh5::ElementType::STRING, {})});

  // Wider elements holding one byte value each convert to the same bytes; the element count,
  // not the stored size, sizes the buffer, so nothing is read or written past it.
  const Stream expected = drain(*open(file, CRIS + "0"));
  EXPECT_EQ(expected.packets.size(), 3u);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(drain(*open(file, CRIS + std::to_string(n))).packets, expected.packets);
  }
  EXPECT_FALSE(messageOf<std::range_error>([&] { open(file, CRIS + "3"); }).empty());
  EXPECT_EQ(messageOf<std::range_error>([&] { open(file, CRIS + "4"); }),
            "HDF5 reports size 0 for dataset " + CRIS + "4");
  const std::string readFailure = "Failed to read dataset " + CRIS + "5";
  EXPECT_EQ(messageOf<std::ios_base::failure>([&] {
              open(file, CRIS + "5");
            }).substr(0, readFailure.size()),
            readFailure);
}

// The binary reader checks each packet header and ends its stream at one out of range; the
// HDF5 reader does not. Otherwise the two return the same packets and fail the same way.
void expectSameStreams(const Stream& binary, const Stream& h5) {
  ASSERT_LE(binary.packets.size(), h5.packets.size());
  for (std::size_t i = 0; i < binary.packets.size(); ++i) {
    ASSERT_EQ(binary.packets[i], h5.packets[i]) << "packet " << i;
  }
  if (binary.packets.size() < h5.packets.size()) {
    const std::vector<std::uint8_t>& next = h5.packets[binary.packets.size()].bytes;
    EXPECT_THROW(RdrPacketReader::validateHeader(RdrPacketReader::bytesToHeader(next.data())),
                 std::range_error)
        << "the binary reader stopped at a valid packet";
    EXPECT_EQ(binary.endError, "");
  } else {
    EXPECT_EQ(binary.endError, h5.endError);
  }
}

TEST_F(H5RdrPacketReaderTest, AgreesWithTheBinaryReaderOnTheSameStructure) {
  auto generated = [](rdrgen::Instrument instrument, int scans, rdrgen::Damage damage) {
    rdrgen::GranuleShape shape;
    shape.instrument = instrument;
    shape.scans = scans;
    shape.dropPercent = 5;
    return rdrgen::damagedBytes(rdrgen::makeGranule(shape, 3, 11), damage);
  };
  using rdrgen::Damage;
  using rdrgen::Instrument;
  const struct {
    const char* why;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"small, with an unfilled slot", smallGranule().bytes()},
      {"CrIS, one scan, packets lost", generated(Instrument::CRIS, 1, Damage::NONE)},
      {"ATMS, full", generated(Instrument::ATMS, 0, Damage::NONE)},
      {"VIIRS segmented groups", generated(Instrument::VIIRS, 1, Damage::NONE)},
      {"tracker past the storage", generated(Instrument::ATMS, 2, Damage::BAD_OFFSET)},
      {"last packet cut", generated(Instrument::ATMS, 2, Damage::TRUNCATED)},
      {"a packet of CCSDS version 1", generated(Instrument::ATMS, 2, Damage::BAD_PACKET)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string bin = dir.write("granule.bin", c.bytes);
    const std::string h5 = dir.file("granule.h5");
    rdrh5::writeH5(h5, {{CRIS + "0", c.bytes}});
    BinaryRdrPacketReader binaryReader(bin, true);
    testing::internal::CaptureStderr();
    const Stream binary = drain(binaryReader);
    testing::internal::GetCapturedStderr();
    expectSameStreams(binary, drain(*open(h5, CRIS + "0")));
  }
}

TEST_F(H5RdrPacketReaderTest, ReturnsAndGoesOnWhereTheBinaryReaderClosesItsStream) {
  const rdrbuild::Granule g = GranuleBuilder()
                                  .apid(5)
                                  .packet(PacketSpec().withFill(1))
                                  .packet(PacketSpec().withVersion(1).withFill(2))
                                  .packet(PacketSpec().withFill(3))
                                  .build();
  const std::string bin = dir.write("g.bin", g.bytes());
  const std::string h5 = dir.file("g.h5");
  rdrh5::writeH5(h5, {{CRIS + "0", g.bytes()}});

  BinaryRdrPacketReader binaryReader(bin, true);
  testing::internal::CaptureStderr();
  const Stream binary = drain(binaryReader);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Encountered invalid header: version number = 1, inclusive range = 0 to 0\n"
            "Closing packet stream\n   input: " +
                bin + "\n");

  auto reader = open(h5, CRIS + "0");
  testing::internal::CaptureStderr();
  const Stream h5Stream = drain(*reader);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(binary.packets.size(), 1u);
  ASSERT_EQ(h5Stream.packets.size(), 3u);
  EXPECT_EQ(h5Stream.packets[1].header[0], 1u);
  EXPECT_EQ(concatenated(h5Stream), g.storage);

  // The cursor starts over after a reset, here as in the binary reader.
  reader->resetPacketStream();
  EXPECT_EQ(drain(*reader).packets, h5Stream.packets);
}

TEST_F(H5RdrPacketReaderTest, NeverReadsPastATruncatedGranule) {
  const std::vector<std::uint8_t> full = smallGranule().bytes();
  std::vector<rdrh5::Dataset> prefixes;
  for (std::size_t n = 0; n < full.size(); ++n) {
    prefixes.emplace_back(CRIS + std::to_string(n),
                          std::vector<std::uint8_t>(full.begin(), full.begin() + n));
  }
  const std::string file = dir.file("prefixes.h5");
  rdrh5::writeH5(file, prefixes);

  // Every prefix is refused, by the constructor or by the cursor, and always as a range
  // error; under the address sanitizer an overread would end the test here.
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<H5RdrPacketReader> reader;
    try {
      reader = open(file, CRIS + std::to_string(n));
    } catch (const std::range_error&) {
      continue;
    }
    const Stream s = drain(*reader);
    EXPECT_NE(s.endError, "");
    EXPECT_LT(s.packets.size(), 3u);
  }
}

// A dataset of 2^31 elements or more does not fit the reader's size: refused before its buffer
// is allocated, and with every identifier closed. Chunked and never written, it takes no space.
TEST_F(H5RdrPacketReaderTest, RefusesDatasetsTooLargeForItsSize) {
  const std::string file = dir.file("huge.h5");
  {
    H5Handle f(H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    const hsize_t dims[1] = {2147483648ULL}, maxDims[1] = {H5S_UNLIMITED}, chunk[1] = {1 << 20};
    H5Handle space(H5Screate_simple(1, dims, maxDims), H5Sclose);
    H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    ASSERT_GE(H5Pset_chunk(dcpl.get(), 1, chunk), 0);
    H5Handle lcpl(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    ASSERT_GE(H5Pset_create_intermediate_group(lcpl.get(), 1), 0);
    H5Handle d(H5Dcreate2(f.get(), (CRIS + "0").c_str(), H5T_STD_U8LE, space.get(), lcpl.get(),
                          dcpl.get(), H5P_DEFAULT),
               H5Dclose);
    ASSERT_TRUE(d.valid());
  }
  const ssize_t objectsBefore = openObjects();
  EXPECT_EQ(spacesLeftOpenBy([&] {
              EXPECT_EQ(messageOf<std::range_error>([&] { open(file, CRIS + "0"); }),
                        "granule size of 2147483648 bytes is outside the readable range 0 to "
                        "2147483647");
            }),
            0);
  EXPECT_EQ(openObjects(), objectsBefore);
}

// Destroyed after use, in either mode, a reader leaves no identifier open: the write-back of
// read-write mode included.
TEST_F(H5RdrPacketReaderTest, DestroyedReadersLeaveNoIdentifierOpen) {
  const std::string file = dir.file("modes.h5");
  rdrh5::writeH5(file, {{CRIS + "0", smallGranule().bytes()}});
  for (RdrPacketReader::AccessMode mode :
       {RdrPacketReader::READ_ONLY, RdrPacketReader::READ_WRITE}) {
    SCOPED_TRACE(mode);
    const ssize_t objectsBefore = openObjects();
    EXPECT_EQ(spacesLeftOpenBy([&] {
                auto reader = open(file, CRIS + "0", true, mode);
                EXPECT_EQ(drain(*reader).packets.size(), 3u);
              }),
              0);
    EXPECT_EQ(openObjects(), objectsBefore);
  }
  EXPECT_EQ(rdrh5::readDataset(file, CRIS + "0"), smallGranule().bytes());
}

}  // namespace

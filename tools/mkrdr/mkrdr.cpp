// mkrdr: writes synthetic RDR files to try granex on, deterministic for a given seed.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "RdrGenerator.h"

namespace {

const char USAGE[] =
    "Usage: mkrdr [options] OUTPUT\n"
    "\n"
    "Writes a synthetic RDR file: by default a mission-standard HDF5 file whose granules\n"
    "are byte datasets at /All_Data/<SENSOR>-SCIENCE-RDR_All/RawApplicationPackets_N\n"
    "(and -DIAGNOSTIC-RDR_All), or with --binary one Common RDR structure as a plain\n"
    "file. Packet counts, sizes, APIDs, segmentation and times follow the real\n"
    "instruments; the same options and seed always give the same bytes.\n"
    "\n"
    "Options:\n"
    "  --sample                the sample granex's \"make run\" uses: 3 CrIS granules of\n"
    "                          one scan, 3 full ATMS granules and 2 VIIRS granules of\n"
    "                          one scan, deflate-compressed (other options ignored)\n"
    "  --cris N                N CrIS science granules (a full one: 3,677 packets)\n"
    "  --atms N                N ATMS science granules (a full one: 1,268 packets)\n"
    "  --viirs N               N VIIRS science granules (a full one: 26,256 segmented\n"
    "                          packets, about 90 MB)\n"
    "  --diagnostic N          also N diagnostic granules per sensor chosen above\n"
    "  --scans N               scans per granule, for smaller granules (full: CrIS 4,\n"
    "                          ATMS 12, VIIRS 48)\n"
    "  --exact-slots           reserve exactly one tracker slot per packet received\n"
    "                          (default: one spare slot per APID, at offset -1)\n"
    "  --drop PERCENT          lose about this share of the packets; their slots stay\n"
    "                          reserved at offset -1\n"
    "  --compression KIND      none (default), deflate or szip\n"
    "  --seed N                seed of payloads, segment sizes and sequence counts\n"
    "                          (default 1)\n"
    "  --start IET             start of granule 0, microseconds since 1958 with leap\n"
    "                          seconds (default 2051222437000000, 2023-01-01T00:00:00Z;\n"
    "                          at least 1861920037000000, 2017-01-01)\n"
    "  --satellite ID          satellite of the static headers (default J01)\n"
    "  --damage KIND:N         damage granule N of every sensor and kind written; KIND is\n"
    "                          empty (no elements), missing (not written), bad-header\n"
    "                          (84 APIDs), bad-offset (a tracker past the storage),\n"
    "                          truncated (data end inside the last packet) or bad-packet\n"
    "                          (CCSDS version 1); may be given more than once\n"
    "  --binary                write granule 0 of the one sensor chosen as a binary\n"
    "                          Common RDR file instead of HDF5\n"
    "  --little-endian         store the tables little-endian (granex -endian little)\n"
    "  -h, --help              print this text and exit\n"
    "\n"
    "Examples:\n"
    "  mkrdr --cris 15 cris.h5                   a 15-granule CrIS file\n"
    "  mkrdr --viirs 1 --scans 4 --compression szip viirs.h5\n"
    "  mkrdr --atms 4 --damage empty:2 --damage missing:3 atms.h5\n"
    "  mkrdr --binary --atms 1 atms.bin\n";

struct Options {
  bool sample = false;
  std::map<rdrgen::Instrument, int> granules;
  int diagnostic = 0;
  int scans = 0;
  bool exactSlots = false;
  int dropPercent = 0;
  rdrh5::Compression compression = rdrh5::Compression::NONE;
  std::uint64_t seed = 1;
  Int64 start = rdrgen::DEFAULT_START_IET;
  std::string satellite = "J01";
  std::map<int, rdrgen::Damage> damage;
  bool binary = false;
  bool littleEndian = false;
  std::string output;
};

long long number(const std::string& option, const std::string& text, long long lo, long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
    throw std::invalid_argument(option + " needs a number from " + std::to_string(lo) + " to " +
                                std::to_string(hi) + ", not \"" + text + "\"");
  }
  return v;
}

// Returns false when help was asked for.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") return false;
    if (arg == "--sample") {
      o.sample = true;
    } else if (arg == "--cris") {
      o.granules[rdrgen::Instrument::CRIS] = static_cast<int>(number(arg, value(), 0, 100000));
    } else if (arg == "--atms") {
      o.granules[rdrgen::Instrument::ATMS] = static_cast<int>(number(arg, value(), 0, 100000));
    } else if (arg == "--viirs") {
      o.granules[rdrgen::Instrument::VIIRS] = static_cast<int>(number(arg, value(), 0, 100000));
    } else if (arg == "--diagnostic") {
      o.diagnostic = static_cast<int>(number(arg, value(), 0, 100000));
    } else if (arg == "--scans") {
      o.scans = static_cast<int>(number(arg, value(), 1, 48));
    } else if (arg == "--exact-slots") {
      o.exactSlots = true;
    } else if (arg == "--drop") {
      o.dropPercent = static_cast<int>(number(arg, value(), 0, 100));
    } else if (arg == "--compression") {
      const std::string kind = value();
      if (kind == "none") {
        o.compression = rdrh5::Compression::NONE;
      } else if (kind == "deflate") {
        o.compression = rdrh5::Compression::DEFLATE;
      } else if (kind == "szip") {
        o.compression = rdrh5::Compression::SZIP;
      } else {
        throw std::invalid_argument("--compression is none, deflate or szip, not " + kind);
      }
    } else if (arg == "--seed") {
      o.seed = static_cast<std::uint64_t>(number(arg, value(), 0, 1LL << 62));
    } else if (arg == "--start") {
      o.start = number(arg, value(), rdrgen::EARLIEST_START_IET, 1LL << 62);
    } else if (arg == "--satellite") {
      o.satellite = value();
    } else if (arg == "--damage") {
      const std::string damage = value();
      const std::string::size_type colon = damage.rfind(':');
      if (colon == std::string::npos) throw std::invalid_argument("--damage takes KIND:N");
      o.damage[static_cast<int>(number(arg, damage.substr(colon + 1), 0, 100000))] =
          rdrgen::parseDamage(damage.substr(0, colon));
    } else if (arg == "--binary") {
      o.binary = true;
    } else if (arg == "--little-endian") {
      o.littleEndian = true;
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg);
    } else if (o.output.empty()) {
      o.output = arg;
    } else {
      throw std::invalid_argument("more than one output file: " + o.output + ", " + arg);
    }
  }
  if (o.output.empty()) throw std::invalid_argument("no output file given");
  return true;
}

void useSample(Options& o) {
  const std::string output = o.output;
  o = Options();
  o.output = output;
  o.sample = true;
  o.granules = {
      {rdrgen::Instrument::CRIS, 3}, {rdrgen::Instrument::ATMS, 3}, {rdrgen::Instrument::VIIRS, 2}};
  o.compression = rdrh5::Compression::DEFLATE;
}

rdrgen::GranuleShape shapeFor(const Options& o, rdrgen::Instrument instrument, bool diagnostic) {
  rdrgen::GranuleShape shape;
  shape.instrument = instrument;
  shape.diagnostic = diagnostic;
  shape.scans = o.scans;
  if (o.sample && instrument != rdrgen::Instrument::ATMS) shape.scans = 1;
  shape.spareSlots = !o.exactSlots;
  shape.dropPercent = o.dropPercent;
  shape.satellite = o.satellite;
  return shape;
}

rdrgen::Damage damageOf(const Options& o, int granule) {
  auto d = o.damage.find(granule);
  return d == o.damage.end() ? rdrgen::Damage::NONE : d->second;
}

void writeBinary(const Options& o) {
  if (o.granules.size() != 1 || o.granules.begin()->second < 1) {
    throw std::invalid_argument("--binary writes one granule: choose exactly one sensor");
  }
  const rdrgen::Instrument instrument = o.granules.begin()->first;
  const rdrbuild::Granule g =
      rdrgen::makeGranule(shapeFor(o, instrument, false), 0, o.seed, o.start);
  const std::vector<std::uint8_t> bytes = rdrgen::damagedBytes(g, damageOf(o, 0), !o.littleEndian);
  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + o.output);
  std::cout << o.output << ": " << rdrgen::sensorName(instrument) << " granule, " << bytes.size()
            << " bytes\n";
}

void writeHdf5(const Options& o) {
  if (o.granules.empty()) {
    throw std::invalid_argument("nothing to write: give --cris, --atms, --viirs or --sample");
  }
  // Written location by location, so that one granule at a time is in memory.
  rdrh5::writeH5(o.output, {});
  for (const auto& chosen : o.granules) {
    for (bool diagnostic : {false, true}) {
      const int count = diagnostic ? (chosen.second > 0 ? o.diagnostic : 0) : chosen.second;
      if (count == 0) continue;
      const std::string prefix = rdrgen::granulePathPrefix(chosen.first, diagnostic);
      std::size_t packets = 0, bytes = 0;
      for (int n = 0; n < count; ++n) {
        const rdrgen::Damage damage = damageOf(o, n);
        if (damage == rdrgen::Damage::MISSING) continue;
        const rdrbuild::Granule g =
            rdrgen::makeGranule(shapeFor(o, chosen.first, diagnostic), n, o.seed, o.start);
        rdrh5::Dataset d(prefix + std::to_string(n),
                         rdrgen::damagedBytes(g, damage, !o.littleEndian), o.compression);
        for (const auto& a : g.apids) packets += a.pktsReceived;
        bytes += d.bytes.size();
        rdrh5::appendH5(o.output, {d});
      }
      std::cout << prefix << "0 to " << count - 1 << ": " << packets << " packets, " << bytes
                << " bytes before compression\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // HDF5 would print its own error stack next to ours.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Options o;
  try {
    if (!parse(argc, argv, o)) {
      std::cout << USAGE;
      return 0;
    }
    if (o.sample) useSample(o);
    if (o.binary) {
      writeBinary(o);
    } else {
      writeHdf5(o);
    }
  } catch (const std::invalid_argument& e) {
    std::cerr << "mkrdr: " << e.what() << "\nTry mkrdr --help.\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mkrdr: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

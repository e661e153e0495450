// mkrdr: writes synthetic RDR files to try granex on, deterministic for a given seed, and RDR
// files of real packets read from a file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "H5RdrWriter.h"
#include "InfUtil_TimApi.h"
#include "OptionNumber.h"
#include "OutputSet.h"
#include "PacketStream.h"
#include "Progress.h"
#include "RdrGenerator.h"
#include "RdrMetadata.h"
#include "RdrMetadataWriter.h"
#include "TimeText.h"
#include "ToolMain.h"

namespace {

// Turns a command line into one output file along one of three routes, chosen in run(). parse()
// fills an Options and checks that the options fit together; then writeFromPackets() files real
// packets into granules, writeBinary() writes a single generated structure, or writeHdf5()
// generates granules for each sensor chosen. The HDF5 routes share an order: fix the settings and
// the path, open a temporary through OutputSet, write the datasets one granule at a time while
// collecting a GranuleRecord of each, write the metadata from those records, close the writer,
// commit, and report on standard output last. Failures travel as exceptions to run(), which turns
// them into a message and an exit status.
const char USAGE[] =
    "Usage: mkrdr [options] OUTPUT\n"
    "       mkrdr --packets FILE --product NAME [options] OUTPUT\n"
    "       (or -o OUTPUT, --output OUTPUT among the options)\n"
    "\n"
    "Writes a synthetic RDR file: by default a mission-standard HDF5 file whose granules\n"
    "are byte datasets at /All_Data/<SENSOR>-SCIENCE-RDR_All/RawApplicationPackets_N\n"
    "(and -DIAGNOSTIC-RDR_All), or with --binary one Common RDR structure as a plain\n"
    "file. Packet counts, sizes, APIDs, segmentation and times follow the real\n"
    "instruments; the same options, seed and --created always give the same bytes.\n"
    "\n"
    "OUTPUT is written under a temporary name beside it (OUTPUT.mkrdr-XXXXXX) and\n"
    "renamed when whole: a run that fails or is interrupted leaves OUTPUT as it was.\n"
    "A FIFO, a device or a symbolic link is written through instead, never replaced.\n"
    "On a terminal, a run of more than a second shows its progress on standard error\n"
    "(MKRDR_PROGRESS_DELAY names another whole number of seconds; 0 shows it at once).\n"
    "\n"
    "With --packets it writes the real packets of FILE instead: a plain concatenation\n"
    "of CCSDS packets, such as a level-0 file or what granex -outfile wrote. Each\n"
    "packet is timed by the CDS time code of its secondary header, and the segments of\n"
    "a group by their first segment, so that a group stays in one granule (a group cut\n"
    "off at the end of FILE is kept as it is). The packets are filed into granules on\n"
    "a fixed grid and each granule is written at\n"
    "/All_Data/<NAME>_All/RawApplicationPackets_N, N from 0 in time order for the\n"
    "granules that hold packets: its APIDs in ascending order, each APID's packets in\n"
    "the order of FILE, the packet storage in the order of FILE. Time codes are read\n"
    "with the leap-second table named by LEAP_SECOND_FILENAME, or else with the\n"
    "project's own. Idle packets (APID 2047) are left out and counted on standard\n"
    "error. A packet shorter than the 14 header bytes a reader takes is followed by\n"
    "zero bytes at the end of the packet storage. FILE is read twice, never held\n"
    "whole (a pipe is). A packet cut short at the end of FILE is an error, and so is,\n"
    "with --binary, a packet whose header the binary reader would refuse (a time in a\n"
    "leap second, no secondary header on a standalone packet); then nothing is\n"
    "written.\n"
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
    "                          Common RDR file instead of HDF5; with --packets, the one\n"
    "                          granule the packets fill (refused if they fill more)\n"
    "  --little-endian         store the tables little-endian (granex -endian little)\n"
    "  -o, --output OUTPUT     the file to write (with --conventional-name the\n"
    "                          directory), as OUTPUT given alone names it\n"
    "  -h, --help              print this text and exit\n"
    "  -v, --version           print mkrdr's version and exit\n"
    "\n"
    "The granules' metadata (HDF5 files): every attribute of /Data_Products and the\n"
    "root group that real files carry, in their places, types and shapes. What the\n"
    "granules determine comes from them (packet types and counts, begin and end IET\n"
    "with their dates and times, granule and reference IDs, N_Percent_Missing_Data\n"
    "as 100 - received * 100 / reserved slots, the aggregate's count, IDs and times),\n"
    "the rest from these options (with --binary they do not apply):\n"
    "  --created TIME          N_HDF_Creation_* and N_Creation_*, UTC in ISO 8601\n"
    "                          (2017-07-06T13:26:47.145910Z; default now)\n"
    "  --orbit N               every orbit number (default 0)\n"
    "  --distributor NAME      Distributor and N_Dataset_Source (default mkrdr)\n"
    "  --domain NAME           N_Processing_Domain and N_IDPS_Mode (default dev)\n"
    "  --software-version TEXT N_Software_Version (default mkrdr-" MKRDR_VERSION
    ")\n"
    "  --document-ref TEXT     N_JPSS_Document_Ref (default: the product's where known,\n"
    "                          else N/A)\n"
    "  --granule-version TEXT  N_Granule_Version (default A1)\n"
    "  --leoa-flag TEXT        N_LEOA_Flag (default Off)\n"
    "  --conventional-name     OUTPUT is a directory: the file is named there by the\n"
    "                          mission's convention, IDS_SAT_dYYYYMMDD_tHHMMSSS_\n"
    "                          eHHMMSSS_bORBIT_cCREATION_DISTRIBUTOR_DOMAIN.h5 (known\n"
    "                          products only), and the name printed\n"
    "Written as they stand: Mission_Name S-NPP/JPSS, N_Dataset_Type_Tag RDR,\n"
    "N_Granule_Status N/A, N_Primary_Label Primary; Platform_Short_Name\n"
    "is --satellite, Instrument_Short_Name the product's sensor.\n"
    "\n"
    "Options of --packets (with --satellite, --binary and the metadata's; the others\n"
    "do not apply):\n"
    "  --packets FILE          read the packets of FILE instead of making them up\n"
    "  --product NAME          the product, as the dataset paths name it:\n"
    "                          CRIS-SCIENCE-RDR, ATMS-SCIENCE-RDR, VIIRS-SCIENCE-RDR,\n"
    "                          their DIAGNOSTIC kin, SPACECRAFT-DIARY-RDR,\n"
    "                          OMPS-NPSCIENCE-RDR, OMPS-TELEMETRY-RDR, or any other\n"
    "                          SENSOR-TYPE-RDR; it gives the static headers' sensor\n"
    "                          and type, and the APIDs' short names where known\n"
    "  --granule-length US     granule length in microseconds (default: CrIS and ATMS\n"
    "                          31997000, VIIRS 85350000, SPACECRAFT-DIARY 20000000,\n"
    "                          OMPS-NPSCIENCE 37405000, OMPS-TELEMETRY 40000000;\n"
    "                          needed for any other product)\n"
    "  --granule-base IET      where the grid starts, microseconds since 1958 with leap\n"
    "                          seconds (default 0; for SPACECRAFT-DIARY and the OMPS\n"
    "                          products the satellites' base time 1698019234000000):\n"
    "                          granule k covers\n"
    "                          [base + k * length, base + (k + 1) * length)\n"
    "  --spare N               unfilled tracker slots per APID beyond its packets, at\n"
    "                          offset -1 (default 0); SPACECRAFT-DIARY reserves at\n"
    "                          least 21 slots per APID and OMPS-NPSCIENCE 1280, and\n"
    "                          both list each of their APIDs in every granule\n"
    "\n"
    "Examples:\n"
    "  mkrdr --cris 15 cris.h5                   a 15-granule CrIS file\n"
    "  mkrdr --viirs 1 --scans 4 --compression szip viirs.h5\n"
    "  mkrdr --atms 4 --damage empty:2 --damage missing:3 atms.h5\n"
    "  mkrdr --binary --atms 1 atms.bin\n"
    "  mkrdr --packets diary.dat --product SPACECRAFT-DIARY-RDR diary.h5\n"
    "  mkrdr --packets np.pkt --product OMPS-NPSCIENCE-RDR --orbit 10956 np.h5\n"
    "  mkrdr --cris 2 --created 2023-01-01T00:00:00Z --conventional-name .\n"
    "\n"
    "Round trip: packets out of an RDR file with granex and back in with mkrdr. The\n"
    "granules of cris.h5 start on the default grid (a multiple of 31997000) and\n"
    "reserve one spare slot per APID, so the two dumps hold the same bytes, and\n"
    "granex -static_header -apid_list reports the same of both files:\n"
    "  mkrdr --cris 3 --start 2051222463864000 cris.h5\n"
    "  granex -outfile cris.pkt cris.h5\n"
    "  mkrdr --packets cris.pkt --product CRIS-SCIENCE-RDR --spare 1 cris2.h5\n"
    "  granex -outfile cris2.pkt cris2.h5        cris2.pkt equals cris.pkt\n";

// The command line as parsed, before any default that depends on the product or the clock is
// filled in. The members' initial values serve as the documented defaults, and useSample() relies
// on that when it resets everything by assigning a fresh Options.
struct Options {
  bool sample = false;
  bool version = false;  // --version: print it and exit
  // Keyed by instrument, so the products are written in the order of the enumeration's values,
  // whatever the order on the command line. An instrument given with 0 still has an entry here,
  // which counts towards the size writeBinary() tests.
  std::map<rdrgen::Instrument, int> granules;
  int diagnostic = 0;
  // 0 means that --scans was not given; the option's own lower limit is 1, so the two cannot be
  // confused.
  int scans = 0;
  bool exactSlots = false;
  int dropPercent = 0;
  rdrh5::Compression compression = rdrh5::Compression::NONE;
  std::uint64_t seed = 1;
  Int64 start = rdrgen::DEFAULT_START_IET;
  // The satellite of both the static headers and the metadata: metadataSettings() copies it over
  // the one in Settings, so setting metadata.satellite directly has no effect.
  std::string satellite = "J01";
  // Damage by granule number, with no sensor in the key: an entry for 2 applies to granule 2 of
  // every product generated. A number given twice keeps the later kind.
  std::map<int, rdrgen::Damage> damage;
  bool binary = false;
  bool littleEndian = false;
  std::string output;
  // --packets
  std::string packets;
  std::string product;
  Int64 granuleLength = 0;  // 0: the product's
  Int64 granuleBase = 0;
  UInt32 spare = 0;
  // the metadata
  rdrmetawrite::Settings metadata;
  // Kept as text because reading it takes the leap-second table, which is not loaded while options
  // are parsed; metadataSettings() converts it. Empty means the current time.
  std::string created;
  bool conventionalName = false;
  // Needed beside the values because a value equal to its default does not tell whether the user
  // asked for it: --granule-base 0 must override a product's own base, and an option of the wrong
  // mode is refused even when it repeats the default. OUTPUT and -o are not recorded here.
  std::set<std::string> given;  // the options on the command line
};

// Options that belong to one mode only.
const std::vector<std::string> GENERATOR_ONLY = {
    "--sample", "--cris",        "--atms",         "--viirs",       "--diagnostic",
    "--scans",  "--exact-slots", "--drop",         "--compression", "--seed",
    "--start",  "--damage",      "--little-endian"};
// An option in neither this list nor GENERATOR_ONLY is accepted in both modes, as --satellite and
// --binary are, so a new option that one mode ignores has to be entered in the matching list to be
// refused in the other.
const std::vector<std::string> PACKETS_ONLY = {"--product", "--granule-length", "--granule-base",
                                               "--spare"};
// Options of the metadata, which a binary file does not hold.
const std::vector<std::string> METADATA = {
    "--created",          "--orbit",        "--distributor",     "--domain",
    "--software-version", "--document-ref", "--granule-version", "--conventional-name"};

// The match is exact and case-sensitive: "Deflate" is refused like any unknown kind.
rdrh5::Compression compressionOf(const std::string& kind) {
  if (kind == "none") return rdrh5::Compression::NONE;
  if (kind == "deflate") return rdrh5::Compression::DEFLATE;
  if (kind == "szip") return rdrh5::Compression::SZIP;
  throw std::invalid_argument("--compression is none, deflate or szip, not " + kind);
}

// --damage KIND:N
void addDamage(const std::string& arg, const std::string& damage, Options& o) {
  // Split at the last colon: "empty:2" gives the kind "empty" and the granule number 2. An
  // argument without a colon is refused first, since the substr() calls below need a valid
  // position.
  const std::string::size_type colon = damage.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("--damage takes KIND:N");
  o.damage[static_cast<int>(optionNumber(arg, damage.substr(colon + 1), 0, 100000))] =
      rdrgen::parseDamage(damage.substr(0, colon));
}

// The text of a metadata option: printable ASCII, as the files' attributes are, without the
// '_' and '/' that would break a conventional file name.
std::string textOption(const std::string& option, const std::string& text) {
  // The range test covers blanks, control characters and DEL at once, and bytes above 127 fail it
  // whether char is signed or not. A '/' would turn part of a conventional file name into a
  // directory.
  bool ok = !text.empty() && text.size() <= 80;
  for (char c : text) ok = ok && c > ' ' && c < 127 && c != '/';
  if (!ok) {
    throw std::invalid_argument(option + " needs 1 to 80 printable ASCII characters without " +
                                "blanks or /, not \"" + text + "\"");
  }
  return text;
}

// Sets the option arg, whose value value() takes from the command line; false when mkrdr has
// no such option.
bool setOption(const std::string& arg, const std::function<std::string()>& value, Options& o) {
  // value() moves parse()'s index on by one argument, so a branch must call it exactly once if its
  // option takes a value and not at all if it is a flag. A call in the --binary branch, for
  // instance, would swallow the OUTPUT that follows.
  if (arg == "--sample") {
    o.sample = true;
  } else if (arg == "--cris") {
    // The limits passed to optionNumber() here and below all fit the type the result is cast to.
    // The assignment replaces an earlier count, so of --cris 2 --cris 5 the 5 stands.
    o.granules[rdrgen::Instrument::CRIS] = static_cast<int>(optionNumber(arg, value(), 0, 100000));
  } else if (arg == "--atms") {
    o.granules[rdrgen::Instrument::ATMS] = static_cast<int>(optionNumber(arg, value(), 0, 100000));
  } else if (arg == "--viirs") {
    o.granules[rdrgen::Instrument::VIIRS] = static_cast<int>(optionNumber(arg, value(), 0, 100000));
  } else if (arg == "--diagnostic") {
    o.diagnostic = static_cast<int>(optionNumber(arg, value(), 0, 100000));
  } else if (arg == "--scans") {
    o.scans = static_cast<int>(optionNumber(arg, value(), 1, 48));
  } else if (arg == "--exact-slots") {
    o.exactSlots = true;
  } else if (arg == "--drop") {
    o.dropPercent = static_cast<int>(optionNumber(arg, value(), 0, 100));
  } else if (arg == "--compression") {
    o.compression = compressionOf(value());
  } else if (arg == "--seed") {
    o.seed = static_cast<std::uint64_t>(optionNumber(arg, value(), 0, 1LL << 62));
  } else if (arg == "--start") {
    o.start = optionNumber(arg, value(), rdrgen::EARLIEST_START_IET, 1LL << 62);
  } else if (arg == "--satellite") {
    o.satellite = value();
  } else if (arg == "--damage") {
    addDamage(arg, value(), o);
  } else if (arg == "--binary") {
    o.binary = true;
  } else if (arg == "--little-endian") {
    o.littleEndian = true;
  } else if (arg == "--packets") {
    o.packets = value();
  } else if (arg == "--product") {
    o.product = value();
  } else if (arg == "--granule-length") {
    o.granuleLength = optionNumber(arg, value(), 1, 1LL << 40);
  } else if (arg == "--granule-base") {
    o.granuleBase = optionNumber(arg, value(), 0, 1LL << 62);
  } else if (arg == "--spare") {
    o.spare = static_cast<UInt32>(optionNumber(arg, value(), 0, 100000));
  } else if (arg == "--created") {
    o.created = value();
  } else if (arg == "--orbit") {
    o.metadata.orbit = static_cast<std::uint64_t>(optionNumber(arg, value(), 0, 1LL << 62));
  } else if (arg == "--distributor") {
    o.metadata.distributor = textOption(arg, value());
  } else if (arg == "--domain") {
    o.metadata.domain = textOption(arg, value());
  } else if (arg == "--software-version") {
    o.metadata.softwareVersion = textOption(arg, value());
  } else if (arg == "--document-ref") {
    o.metadata.documentRef = textOption(arg, value());
  } else if (arg == "--granule-version") {
    o.metadata.granuleVersion = textOption(arg, value());
  } else if (arg == "--leoa-flag") {
    o.metadata.leoaFlag = textOption(arg, value());
  } else if (arg == "--conventional-name") {
    o.conventionalName = true;
  } else {
    // Left to the caller to report, so that parse() has one place for unknown options.
    return false;
  }
  return true;
}

// Both the bare argument and -o come through here, so giving the output both ways is refused even
// when the two names agree. An empty name leaves output empty and is caught by checkModeOptions().
void setOutput(const std::string& arg, Options& o) {
  if (!o.output.empty()) {
    throw std::invalid_argument("more than one output file: " + o.output + ", " + arg);
  }
  o.output = arg;
}

// An output is named, and every option given belongs to the mode chosen, with what that mode
// needs.
void checkModeOptions(const Options& o) {
  // Later code depends on this check: outputPath() looks at the last character of the output name.
  if (o.output.empty()) throw std::invalid_argument("no output file given");
  const bool packets = o.given.count("--packets") > 0;
  // The list to search is the other mode's: with --packets the generator's options are refused,
  // without it those that describe a packet stream. The first offender in list order is named, not
  // the first on the command line.
  for (const std::string& option : packets ? GENERATOR_ONLY : PACKETS_ONLY) {
    if (o.given.count(option) == 0) continue;
    throw std::invalid_argument(option +
                                (packets ? " does not apply to --packets" : " needs --packets"));
  }
  if (packets && o.product.empty()) throw std::invalid_argument("--packets needs --product");
  // The binary route does not call metadataSettings(), so these options would otherwise be dropped
  // without a word.
  for (const std::string& option : METADATA) {
    if (o.binary && o.given.count(option) > 0) {
      throw std::invalid_argument(option + " does not apply to --binary, which writes no metadata");
    }
  }
}

// Returns false when help was asked for.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Hands out the argument after the current one and advances i, which the loop's own increment
    // then steps past. For "--cris 3 out.h5", i is 1 at --cris, becomes 2 on reading "3", and the
    // next turn finds out.h5 at 3. The next argument is taken as it is, even if it starts with a
    // dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    // Help and version take effect where they stand: an invalid option before them is still
    // reported, and whatever follows them is not looked at.
    if (arg == "-h" || arg == "--help") return false;
    if (arg == "-v" || arg == "--version") {
      o.version = true;
      // Returning here skips checkModeOptions(), so --version works without an output file. The
      // caller has to test o.version before it uses anything else.
      return true;
    }
    if (arg.empty() || arg[0] != '-') {
      setOutput(arg, o);
      continue;
    }
    if (arg == "-o" || arg == "--output") {
      setOutput(value(), o);
      continue;
    }
    o.given.insert(arg);
    if (!setOption(arg, value, o)) throw std::invalid_argument("unknown option " + arg);
  }
  // Done after the loop because options may come in any order: --spare may stand before the
  // --packets that makes it valid.
  checkModeOptions(o);
  return true;
}

// Reduces the options to the sample's fixed recipe. What survives has to be copied out before the
// reset below; a field added to Options goes back to its default here unless it is carried over
// the same way.
void useSample(Options& o) {
  const std::string output = o.output;
  const rdrmetawrite::Settings metadata = o.metadata;
  const bool conventionalName = o.conventionalName;
  // This also clears binary, so run() goes on to writeHdf5() even when --binary was given with
  // --sample. It empties the set of given options too, which is harmless since the mode checks
  // that read it are over.
  o = Options();
  o.output = output;
  o.metadata = metadata;
  o.conventionalName = conventionalName;
  o.sample = true;
  o.granules = {
      {rdrgen::Instrument::CRIS, 3}, {rdrgen::Instrument::ATMS, 3}, {rdrgen::Instrument::VIIRS, 2}};
  o.compression = rdrh5::Compression::DEFLATE;
}

// The shape is the same for every granule of a product; number, seed and start go to makeGranule()
// separately, and damage is applied to the finished granule afterwards.
rdrgen::GranuleShape shapeFor(const Options& o, rdrgen::Instrument instrument, bool diagnostic) {
  rdrgen::GranuleShape shape;
  shape.instrument = instrument;
  shape.diagnostic = diagnostic;
  shape.scans = o.scans;
  // The sample cuts CrIS and VIIRS to one scan to stay small, while ATMS keeps the 0 that
  // useSample() left in scans, which gives the full granules the usage text promises.
  if (o.sample && instrument != rdrgen::Instrument::ATMS) shape.scans = 1;
  shape.spareSlots = !o.exactSlots;
  shape.dropPercent = o.dropPercent;
  shape.satellite = o.satellite;
  return shape;
}

// A find() rather than operator[], which would need a mutable Options and would insert an entry
// for each granule asked about.
rdrgen::Damage damageOf(const Options& o, int granule) {
  auto d = o.damage.find(granule);
  return d == o.damage.end() ? rdrgen::Damage::NONE : d->second;
}

// What a write reports on standard output once the file is whole.
std::string locationReport(const std::string& prefix, std::size_t granules, std::size_t packets,
                           std::size_t bytes) {
  // granules must be at least 1, because the subtraction is unsigned and 0 would wrap to a huge
  // number. Both callers see to it: writeHdf5() skips products with a count of 0 and
  // writeFromPackets() refuses a stream without packets. For 3 granules the text runs from the
  // prefix's 0 "to 2".
  return prefix + "0 to " + std::to_string(granules - 1) + ": " + std::to_string(packets) +
         " packets, " + std::to_string(bytes) + " bytes before compression\n";
}

// The HDF5 writer's failures as the output's: the temporary file's name means nothing to the
// user.
template <class F>
void writingTo(const std::string& output, F write) {
  // Only WriteError is reworded; an exception of another type, such as one gatherGranule() raises
  // about the packet file, passes through as it was thrown. The writer's close() belongs inside
  // the callable too, so that a failure to finish the file is reported the same way.
  try {
    write();
  } catch (const rdrh5::WriteError& e) {
    throw std::runtime_error("cannot write " + output + ": " + e.reason());
  }
}

// OUTPUT written under a temporary name beside it and renamed over it once whole and on disk,
// or written through when it is a FIFO, a device or a symbolic link.
const OutputSet::Style OUTPUT_STYLE("mkrdr", "", /*syncEach=*/true, /*writeThroughOthers=*/true);

// One Common RDR structure as a plain file.
void writeBinaryFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     const std::string& sensor, Progress& progress) {
  // The bytes are complete before this function is entered, so a failure to build the granule
  // happens before any output is opened.
  OutputSet out(OUTPUT_STYLE);
  out.open(path);
  out.write(bytes.data(), bytes.size());
  out.commit();
  // Progress is cleared before anything is printed, so that the report does not land on the same
  // terminal line. The report follows commit() so that it speaks of a file already in place.
  progress.clear();
  std::cout << path << ": " << sensor << " granule, " << bytes.size() << " bytes\n";
}

void writeBinary(const Options& o, Progress& progress) {
  // The test counts map entries, not sensors with granules: --cris 0 --atms 1 makes two entries
  // and is refused. A count above 1 is accepted, but granule 0 alone is written.
  if (o.granules.size() != 1 || o.granules.begin()->second < 1) {
    throw std::invalid_argument("--binary writes one granule: choose exactly one sensor");
  }
  const rdrgen::Instrument instrument = o.granules.begin()->first;
  writeBinaryFile(
      o.output,
      rdrgen::damagedBytes(rdrgen::makeGranule(shapeFor(o, instrument, false), 0, o.seed, o.start),
                           damageOf(o, 0), !o.littleEndian),
      rdrgen::sensorName(instrument), progress);
}

// LEAP_SECOND_FILENAME, or the table shipped with mkrdr.
InfUtil_TimApi& timeService() {
  // The reference returned here is what the rest of the program passes around for time
  // conversions, so require() has run before any of them. metadataSettings() takes that reference
  // as a parameter, and its use of TimeText likewise comes after the call.
  TimeText::instance().require();
  return *InfUtil_TimApi::getInstance();
}

// The metadata's settings: the options, with the creation time read or now.
rdrmetawrite::Settings metadataSettings(const Options& o, InfUtil_TimApi& time) {
  // Starts from a copy, so the Options stay as parsed. The result is fixed once per run, which
  // gives the file name and every attribute the same creation time.
  rdrmetawrite::Settings s = o.metadata;
  s.satellite = o.satellite;
  if (s.softwareVersion.empty()) s.softwareVersion = "mkrdr-" MKRDR_VERSION;
  if (o.created.empty()) {
    // Without --created two otherwise equal runs differ in their metadata, since the clock is read
    // here. With it, isoToIet() fills s.created in the condition below.
    s.created = time.ietNow();
  } else if (!TimeText::instance().isoToIet(o.created, s.created)) {
    throw std::invalid_argument(
        "--created needs a UTC time in ISO 8601 "
        "(2017-07-06T13:26:47.145910Z), not \"" +
        o.created + "\"");
  }
  return s;
}

// Where the file goes: OUTPUT, or with --conventional-name the directory OUTPUT and the name
// the products' first and last granules give it.
std::string outputPath(const Options& o, const std::vector<rdrprod::Product>& products,
                       const std::vector<rdrmetawrite::GranuleRecord>& ends,
                       const rdrmetawrite::Settings& s) {
  // Without --conventional-name the records are not looked at. With it, just the begin of the
  // first and the end of the last are meaningful: the callers pass two placeholders, because the
  // name is needed to open the file and the real records exist only after it is written.
  if (!o.conventionalName) return o.output;
  const std::string name = rdrmetawrite::conventionalName(products, ends, s);
  // A slash is added only where the directory lacks one: "." gives "./NAME" and "out/" gives
  // "out/NAME".
  return o.output + (o.output.back() == '/' ? "" : "/") + name;
}

void writeHdf5(const Options& o, Progress& progress) {
  if (o.granules.empty()) {
    throw std::invalid_argument("nothing to write: give --cris, --atms, --viirs or --sample");
  }
  // Refused before anything is written.
  for (const auto& chosen : o.granules) {
    // Science and diagnostic granules are checked separately because their counts differ. The
    // diagnostic check is made on the same condition as the writing below: the sensor must have at
    // least one science granule.
    rdrgen::requireTimeCodes(chosen.first, false, chosen.second, o.start);
    if (chosen.second > 0) rdrgen::requireTimeCodes(chosen.first, true, o.diagnostic, o.start);
  }
  const rdrmetawrite::Settings settings = metadataSettings(o, timeService());
  // The products in the order written, and the first one's grid for a conventional name.
  std::vector<rdrprod::Product> products;
  // Two entries, so that the first product's start goes in the front one and its end in the back
  // one.
  std::vector<rdrmetawrite::GranuleRecord> ends(2);
  for (const auto& chosen : o.granules) {
    for (bool diagnostic : {false, true}) {
      // Diagnostic granules accompany a sensor that has science granules: --cris 2 --viirs 0
      // --diagnostic 3 gives 2 CrIS science and 3 CrIS diagnostic granules and nothing for VIIRS.
      // The writing loop further down repeats this rule and must stay identical to it.
      const int count = diagnostic ? (chosen.second > 0 ? o.diagnostic : 0) : chosen.second;
      if (count == 0) continue;
      // Later products do not widen the span. With --cris 3 --diagnostic 2 the end is the start
      // plus three CrIS granule lengths, taken from the planned count, so a granule left out by
      // --damage does not change the name.
      if (products.empty()) {
        ends[0].begin = o.start;
        ends[1].end = o.start + count * rdrgen::granuleLengthMicros(chosen.first);
      }
      products.push_back(rdrprod::productNamed(rdrgen::productName(chosen.first, diagnostic)));
    }
  }
  const std::string path = outputPath(o, products, ends, settings);
  OutputSet out(OUTPUT_STYLE);
  // The HDF5 library writes to this name itself; messages use path instead.
  const std::string temporary = out.open(path);
  std::string reports;
  writingTo(path, [&]() {
    // Declared inside the callable so that the writer is gone before commit() puts the file under
    // its final name.
    rdrh5::Writer writer(temporary);
    std::vector<std::vector<rdrmetawrite::GranuleRecord>> records;
    for (const auto& chosen : o.granules) {
      for (bool diagnostic : {false, true}) {
        const int count = diagnostic ? (chosen.second > 0 ? o.diagnostic : 0) : chosen.second;
        if (count == 0) continue;
        const std::string product = rdrgen::productName(chosen.first, diagnostic);
        const std::string prefix = rdrgen::granulePathPrefix(chosen.first, diagnostic);
        std::size_t packets = 0, bytes = 0;
        // One list per product, added after the count test just as products was filled, so that
        // records[p] belongs to products[p] at the end. It is added even if damage then leaves out
        // every granule.
        records.emplace_back();
        for (int n = 0; n < count; ++n) {
          if (progress.due()) {
            progress.show("mkrdr: writing " + path + ": " + product + " granule " +
                          std::to_string(n + 1) + " of " + std::to_string(count));
          }
          const rdrgen::Damage damage = damageOf(o, n);
          // The granule's number is not reused: --cris 3 --damage missing:1 leaves datasets 0 and
          // 2, and the records keep those numbers although they sit at positions 0 and 1.
          if (damage == rdrgen::Damage::MISSING) continue;
          // One granule at a time, and its bytes only while they are written.
          rdrbuild::Granule g =
              rdrgen::makeGranule(shapeFor(o, chosen.first, diagnostic), n, o.seed, o.start);
          // This and recordOf() have to come before the Dataset below, which moves the granule
          // away.
          for (const auto& a : g.apids) packets += a.pktsReceived;
          // The metadata tells what the granule holds before any damage.
          records.back().push_back(rdrmetawrite::recordOf(g, n));
          const rdrh5::Dataset d(prefix + std::to_string(n),
                                 rdrgen::damagedBytes(std::move(g), damage, !o.littleEndian),
                                 o.compression);
          bytes += d.bytes.size();
          writer.write(d);
        }
        reports += locationReport(prefix, static_cast<std::size_t>(count), packets, bytes);
      }
    }
    // The metadata comes after all datasets because the granules' region references point into
    // them, and writeProduct() expects them to exist.
    rdrmetawrite::writeRoot(writer, settings);
    for (std::size_t p = 0; p < products.size(); ++p) {
      rdrmetawrite::writeProduct(writer, products[p], settings, records[p]);
    }
    writer.close();
  });
  // Reached only if the writer closed without an exception. The reports were held back until now
  // so that a run that fails prints no line about granules written.
  out.commit();
  progress.clear();
  if (o.conventionalName) std::cout << path << '\n';
  std::cout << reports;
}

// What --packets reads, planned.
struct PlannedStream {
  // References throughout: writeFromPackets() owns the objects and builds this as a temporary for
  // a single call, so it must not be stored beyond that call.
  rdrpackets::ByteSource& source;
  const rdrpackets::StreamPlan& plan;
  InfUtil_TimApi& time;
  const rdrpackets::GranuleSettings& settings;
  const rdrpackets::Rules& rules;
};

void writePacketGranules(const Options& o, const PlannedStream& s, Progress& progress) {
  // Errors of a stream that no longer is what planning read name the stream.
  auto gather = [&](std::size_t k) {
    // The stream is read a second time here, after planning, and may have changed or become
    // unreadable in between. The prefix gives the user the packet file's name, which the reader's
    // message need not contain.
    try {
      return rdrpackets::gatherGranule(s.source, s.plan, k, s.time, s.settings, s.rules);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(o.packets + ": " + e.what());
    }
  };
  if (o.binary) {
    // Granule 0 is the whole plan, as writeFromPackets() has refused more than one. gather() runs
    // before writeBinaryFile() opens the output, so a read error leaves the output untouched.
    writeBinaryFile(o.output, gather(0).bytes(), s.settings.product.sensor, progress);
    return;
  }
  const rdrmetawrite::Settings settings = metadataSettings(o, s.time);
  const rdrpackets::Grid& grid = s.settings.grid;
  std::vector<rdrmetawrite::GranuleRecord> ends(2);
  // The name's times are the grid's boundaries, not the packets' own times. front() and back()
  // need a plan that holds granules, which the caller's check for packets provides.
  ends[0].begin = grid.startOf(s.plan.granules.front().cell);
  // The end of a cell is the start of the next. If packets fill cells 10, 11 and 14, the datasets
  // are numbered 0 to 2, and the name spans the start of cell 10 to the start of cell 15.
  ends[1].end = grid.startOf(s.plan.granules.back().cell + 1);
  const std::string path = outputPath(o, {s.settings.product}, ends, settings);
  const std::string prefix = s.settings.product.datasetPathPrefix();
  const std::size_t count = s.plan.granules.size();
  std::size_t bytes = 0;
  OutputSet out(OUTPUT_STYLE);
  const std::string temporary = out.open(path);
  writingTo(path, [&]() {
    rdrh5::Writer writer(temporary);
    std::vector<rdrmetawrite::GranuleRecord> records;
    for (std::size_t k = 0; k < count; ++k) {
      if (progress.due()) {
        progress.show("mkrdr: writing " + path + ": granule " + std::to_string(k + 1) + " of " +
                      std::to_string(count));
      }
      // One granule is held at a time, so memory follows the largest granule rather than the
      // packet file, unless that came through a pipe. k is the position in the plan and becomes
      // the dataset's number; the grid cell may be far larger.
      const rdrbuild::Granule g = gather(k);
      records.push_back(rdrmetawrite::recordOf(g, static_cast<Int64>(k)));
      // No compression argument is passed, in line with --compression being refused together with
      // --packets.
      const rdrh5::Dataset d(prefix + std::to_string(k), g.bytes());
      bytes += d.bytes.size();
      writer.write(d);
    }
    rdrmetawrite::writeRoot(writer, settings);
    rdrmetawrite::writeProduct(writer, s.settings.product, settings, records);
    // Closed here rather than left to the destructor, so that an error while finishing the file is
    // raised inside writingTo() and stops the run before commit().
    writer.close();
  });
  out.commit();
  progress.clear();
  if (o.conventionalName) std::cout << path << '\n';
  std::cout << locationReport(prefix, count, s.plan.packets, bytes);
}

void writeFromPackets(const Options& o, Progress& progress) {
  rdrpackets::GranuleSettings settings;
  settings.satellite = o.satellite;
  settings.product = rdrprod::productNamed(o.product);
  settings.spare = o.spare;
  // Asks whether the option was given instead of whether its value is non-zero: 0 is a legal base,
  // and --granule-base 0 must be able to replace the base time of a product that has one.
  settings.grid.base = o.given.count("--granule-base") > 0 ? o.granuleBase
                       : settings.product.gridFromBaseTime ? rdrmeta::BASE_TIME_IET
                                                           : 0;
  // Here 0 can stand for "not given", since the option's lower limit is 1. With CrIS's 31997000
  // and base 0, the start 2051222463864000 of the usage text's round trip is exactly 64106712
  // lengths, so that granule begins on a cell boundary and its packets are not split over two.
  settings.grid.length = o.granuleLength > 0 ? o.granuleLength : settings.product.granuleLength;
  // A product without a known length leaves 0 here, and the grid cannot divide time into cells of
  // no length.
  if (settings.grid.length <= 0) {
    throw std::invalid_argument(
        "no granule length is known for " + o.product +
        ": give --granule-length (known products: " + rdrprod::knownProductNames() + ")");
  }
  rdrpackets::FileSource file(o.packets);
  struct stat out;
  // Comparing device and inode recognises the packet file under another spelling of its path or
  // through a link, which comparing names would miss. A failing stat(), as for an output that does
  // not exist yet, lets the run go on.
  if (stat(o.output.c_str(), &out) == 0 &&
      static_cast<unsigned long long>(out.st_dev) == file.device() &&
      static_cast<unsigned long long>(out.st_ino) == file.inode()) {
    throw std::invalid_argument("the output file is the packet file " + o.packets);
  }
  InfUtil_TimApi& time = timeService();
  // A pipe cannot be read twice: its bytes are kept.
  std::vector<std::uint8_t> kept;
  // The source points into kept's buffer, so kept is declared first and thereby destroyed last,
  // and it must not be changed once the pointer has been taken.
  std::unique_ptr<rdrpackets::MemorySource> memory;
  rdrpackets::ByteSource* source = &file;
  if (!file.seekable()) {
    kept = file.readAll();
    memory = std::make_unique<rdrpackets::MemorySource>(kept.data(), kept.size());
    source = memory.get();
  }
  rdrpackets::Rules rules;
  // Passed to planning so that a packet the binary reader would refuse stops the run here, before
  // any output is opened. The same rules go on to gatherGranule() for the second reading.
  rules.binaryReader = o.binary;
  rdrpackets::StreamPlan plan;
  try {
    const std::size_t size = source->size();
    plan = rdrpackets::planStream(*source, time, settings.grid, rules, [&](std::size_t offset) {
      // The size test guards the division for an empty source. The percentage is truncated: offset
      // 45 of 90 shows 50, offset 89 shows 98.
      if (size > 0 && progress.due()) {
        progress.show("mkrdr: reading " + o.packets + ": " + std::to_string(offset * 100 / size) +
                      "%");
      }
    });
  } catch (const std::runtime_error& e) {
    // std::invalid_argument is not a runtime_error, so one thrown while planning would pass this
    // handler unchanged and end as a usage error in run().
    throw std::runtime_error(o.packets + ": " + e.what());
  }
  // Said before the checks below, so the count of skipped packets appears even when the run then
  // ends for lack of packets. It goes to standard error, apart from the report on standard output.
  if (plan.idle > 0) {
    progress.clear();
    std::cerr << "mkrdr: " << o.packets << ": " << plan.idle << " idle packet"
              << (plan.idle == 1 ? "" : "s") << " (APID 2047) skipped\n";
  }
  if (plan.packets == 0) throw std::runtime_error(o.packets + ": no packets");
  // Planning has counted the granules without writing any, so this can be refused while the output
  // is still untouched. It is an invalid_argument because the remedy lies in the options.
  if (o.binary && plan.granules.size() > 1) {
    throw std::invalid_argument(
        "the packets of " + o.packets + " fill " + std::to_string(plan.granules.size()) +
        " granules and --binary writes one: leave out --binary for an HDF5 file of them all, or "
        "choose a grid that puts them in one granule with --granule-length and --granule-base");
  }
  // source is either the file or the copy in memory; from here on the two are treated alike.
  writePacketGranules(o, {*source, plan, time, settings, rules}, progress);
}

// 0 when everything printed on standard output reached it; else 1, said on standard error
// with the system's reason (a full device, a closed pipe with SIGPIPE ignored), as granex
// says it. The output file is whole by then and stays.
int standardOutputStatus() {
  // Cleared first because a successful call need not reset errno, and an old value would be taken
  // for the reason of this failure. The value after the flush is saved at once, before later calls
  // can overwrite it.
  errno = 0;
  std::cout.flush();
  int error = errno;
  // Both layers are checked: the stream's state, then the C buffer beneath it. ferror() also
  // catches a write that failed earlier, when the last flush had nothing left to send.
  if (std::cout && std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  // A newer errno from fflush() replaces the saved one. If neither call left a reason, as when the
  // stream had failed before this function was entered, the message falls back on EIO.
  if (errno != 0) error = errno;
  std::cerr << "mkrdr: cannot write standard output: " << std::strerror(error != 0 ? error : EIO)
            << '\n';
  return 1;
}

// Runs mkrdr; the status to exit with.
int run(int argc, char** argv) {
  // A signal removes the temporary: OUTPUT stays as it was.
  const SignalCleanup cleanup;
  Options o;
  Progress progress("MKRDR_PROGRESS_DELAY");
  try {
    if (!parse(argc, argv, o)) {
      std::cout << USAGE;
      // Help and version also end with the status of standard output, so a script that sends them
      // to a full device sees the failure.
      return standardOutputStatus();
    }
    if (o.version) {
      std::cout << "mkrdr: version " MKRDR_VERSION "\n";
      return standardOutputStatus();
    }
    // Has to come before the choice of route, because it resets the fields that the choice reads.
    if (o.sample) useSample(o);
    if (!o.packets.empty()) {
      writeFromPackets(o, progress);
    } else if (o.binary) {
      writeBinary(o, progress);
    } else {
      writeHdf5(o, progress);
    }
  } catch (const std::invalid_argument& e) {
    // This handler stands before the one for std::exception, its base class, which would otherwise
    // take these as well. By the convention used throughout, invalid_argument means the command
    // line is at fault: status 2 and a hint at --help.
    progress.clear();
    std::cerr << "mkrdr: " << e.what() << "\nTry mkrdr --help.\n";
    return 2;
  } catch (const std::exception& e) {
    // Failures while running, such as unreadable input or a failed write, give status 1 without
    // the hint, as the options were not the problem.
    progress.clear();
    std::cerr << "mkrdr: " << e.what() << '\n';
    return 1;
  }
  // Reached after the output file has been committed, so a status of 1 from here concerns the
  // report alone.
  return standardOutputStatus();
}

}  // namespace

int main(int argc, char** argv) { return runTool(run, argc, argv); }

// granex: dumps the raw CCSDS packets of an RDR file (a mission-standard HDF5 file or a
// binary Common RDR structure) to one binary file and prints the granules' metadata.
#include <fcntl.h>
#include <hdf5.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BinaryRdrPacketReader.h"
#include "Debug.h"
#include "H5Handle.h"
#include "H5Query.h"
#include "H5RdrPacketReader.h"
#include "RdrPacketReader.h"
#include "RdrRecordText.h"

namespace {

const std::string PROG_NAME = "granex";
const std::string VERSION = "1.0.2";

const std::string CRIS_RDR_SEARCH_PATH = "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string CRIS_DIAG_SEARCH_PATH =
    "/All_Data/CRIS-DIAGNOSTIC-RDR_All/RawApplicationPackets_";
const std::string ATMS_RDR_SEARCH_PATH = "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string ATMS_DIAG_SEARCH_PATH =
    "/All_Data/ATMS-DIAGNOSTIC-RDR_All/RawApplicationPackets_";
const std::string VIIRS_RDR_SEARCH_PATH = "/All_Data/VIIRS-SCIENCE-RDR_All/RawApplicationPackets_";
const std::string VIIRS_DIAG_SEARCH_PATH =
    "/All_Data/VIIRS-DIAGNOSTIC-RDR_All/RawApplicationPackets_";

const Int32 HDF5_MAX_GRANULES = 128;

// clang-format off
void printUsageSynopsis() {
  std::cout << "\n"
      "Usage: " << PROG_NAME << " [options] filename\n"
      "\n"
      "Dump raw packets or print metadata from a mission-standard HDF5 RDR file or from\n"
      "a binary file that contains data in the Common Raw Data Record structure format.\n"
      "Use option \"-outfile\" to specify that packets are to be dumped. Use option\n"
      "\"-sds\" to select a specific granule in an HDF5 file. Otherwise, if \"-sds\" is\n"
      "not specified and the input file format is HDF5, the program will look for data\n"
      "in the standard locations for CrIS, ATMS and VIIRS RDR and diagnostic granules,\n"
      "starting with granule 0 and incremented the granule number until a granule is not\n"
      "found. Raw packets from all granules will be dumped to a single file. IET times\n"
      "in printed output will be converted to human-readable form if the environment\n"
      "variable LEAP_SECOND_FILENAME is set to indicate the location of a valid leap\n"
      "second file.\n"
      "\n"
      "Refer to the JPSS Common Data Format Control Book - External, Vol. 2 for more\n"
      "information on the Common Raw Data Record structure.\n"
      "\n";
}

void printUsageArguments() {
  std::cout <<
      "Positional arguments:\n"
      "   filename                input HDF5 or binary RDR file\n"
      "\n"
      "Optional arguments:\n"
      "   -h, -help               print this message and exit\n"
      "   -v, -version            print program version and exit\n"
      "   -static_header          print RDR static header to stdout\n"
      "   -apid_list              print APID list to stdout\n"
      "   -packet_trackers        print packet trackers to stdout\n"
      "   -packet_headers         print packet headers to stdout\n"
      "   -outfile filename       dump raw packets to binary file\n"
      "   -apid APID1 [APID2...]  restrict packets and packet headers to specified\n"
      "                           APID(s)\n"
      "   -endian [big, little]   endianness of data, default is big (should not be\n"
      "                           needed)\n"
      "   -sds path               restrict output to a single granule by specifying the\n"
      "                           full path to an SDS within an HDF5 file. This option\n"
      "                           has no effect if the file format is not HDF5.\n"
      "\n";
}

void printUsageExamples() {
  std::cout <<
      "Examples:\n"
      "\n"
      "1) Dump raw packets for all granules to file (CrIS)\n"
      "   " << PROG_NAME << " -outfile RCRIS-RNSCA_blah_blah.bin /path/to/RCRIS-RNSCA_blah_blah.h5\n"
      "\n"
      "2) Dump raw packets for only granule 5 to file (CrIS)\n"
      "   " << PROG_NAME << " -sds /All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_5 ...\n"
      "    -outfile RCRIS-RNSCA_blah_blah.bin /path/to/RCRIS-RNSCA_blah_blah.h5\n"
      "\n"
      "3) Dump engineering packets (APID 1290) for all granules to file (CrIS)\n"
      "   " << PROG_NAME << " -apid 1290 -outfile RCRIS-RNSCA_blah_blah.bin ...\n"
      "    /path/to/RCRIS-RNSCA_blah_blah.h5\n"
      "\n"
      "4) Print the static headers for all granules to screen (VIIRS)\n"
      "   " << PROG_NAME << " -static_header /path/to/RNSCA-RVIRS_npp_blah_blah.h5\n"
      "\n";
}
// clang-format on

void printUsage() {
  printUsageSynopsis();
  printUsageArguments();
  printUsageExamples();
  std::cout << std::flush;
}

void printVersion() { std::cout << PROG_NAME << ": version " << VERSION << std::endl; }

struct Options {
  bool printStaticHeader = false;
  bool printApidList = false;
  bool printPacketTrackers = false;
  bool printPacketHeaders = false;
  bool dumpPackets = false;
  std::string outputFileName;
  bool apidFilterOn = false;
  std::set<Int32> apidSet;
  bool littleEndian = false;
  bool sdsGiven = false;
  std::string sdsFullPath;
  std::string filename;
};

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

int fail(const std::string& message) {
  std::cout.flush();
  std::cerr << "Error: " << message << std::endl;
  return EXIT_FAILURE;
}

// Where the option scan stands: the arguments, the index of the argument being read and the
// index of the last one, which always names the input file.
struct ArgScan {
  const std::vector<std::string>& args;
  std::size_t i;
  std::size_t last;
  bool hasValue() const { return i + 1 < last; }
  const std::string& next() const { return args[i + 1]; }
  const std::string& take() { return args[++i]; }
};

const int CONTINUE = -1;

int parseApids(ArgScan& scan, Options& opt) {
  const char* apidError = "option -apid must be followed by one or more APIDs in integer format";
  if (!scan.hasValue() || startsWith(scan.next(), "-")) return fail(apidError);
  while (scan.hasValue() && !startsWith(scan.next(), "-")) {
    try {
      opt.apidSet.insert(boost::lexical_cast<Int32>(scan.take()));
    } catch (const boost::bad_lexical_cast&) {
      return fail(apidError);
    }
  }
  opt.apidFilterOn = true;
  return CONTINUE;
}

// The options that take values. Prefix matching: "-apids" is "-apid", and the order of the
// tests in parseOption decides between options that share a prefix.
int parseValueOption(ArgScan& scan, Options& opt) {
  const std::string& arg = scan.args[scan.i];
  if (startsWith(arg, "-outfile")) {
    if (!scan.hasValue()) {
      return fail("option -outfile must be followed by the name of the output binary file");
    }
    opt.outputFileName = scan.take();
    opt.dumpPackets = true;
  } else if (startsWith(arg, "-apid")) {
    return parseApids(scan, opt);
  } else if (startsWith(arg, "-endian")) {
    if (!scan.hasValue() || (scan.next() != "big" && scan.next() != "little")) {
      return fail("option -endian must be followed by either \"big\" or \"little\"");
    }
    opt.littleEndian = scan.take() == "little";
  } else if (startsWith(arg, "-sds")) {
    if (!scan.hasValue()) {
      return fail("option -sds must be followed by the full path the SDS in the HDF5 file");
    }
    opt.sdsFullPath = scan.take();
    opt.sdsGiven = true;
  } else {
    return fail("option not recognized: " + arg);
  }
  return CONTINUE;
}

int parseOption(ArgScan& scan, Options& opt) {
  const std::string& arg = scan.args[scan.i];
  if (startsWith(arg, "-packet_headers")) {
    opt.printPacketHeaders = true;
  } else if (startsWith(arg, "-apid_list")) {
    opt.printApidList = true;
  } else if (startsWith(arg, "-static_header")) {
    opt.printStaticHeader = true;
  } else if (startsWith(arg, "-packet_trackers")) {
    opt.printPacketTrackers = true;
  } else {
    return parseValueOption(scan, opt);
  }
  return CONTINUE;
}

// Parses the command line into options. Returns CONTINUE when the run goes on, otherwise the
// exit status of a run that ends here (help, version or an argument error).
int parseCommandLine(const std::vector<std::string>& args, Options& opt) {
  if (args.empty()) {
    return fail("not enough arguments. Specify option -h for usage information");
  }
  ArgScan scan{args, 0, args.size() - 1};
  std::string slot = args[scan.last];
  for (; scan.i < scan.last; ++scan.i) {
    // Help or version ends the scan and wins over everything after it.
    if (startsWith(args[scan.i], "-h") || startsWith(args[scan.i], "-v")) {
      slot = args[scan.i];
      break;
    }
    const int status = parseOption(scan, opt);
    if (status != CONTINUE) return status;
  }
  if (startsWith(slot, "-h")) {
    printUsage();
    return EXIT_SUCCESS;
  }
  if (startsWith(slot, "-v")) {
    printVersion();
    return EXIT_SUCCESS;
  }
  opt.filename = slot;
  return CONTINUE;
}

bool isHdf5Name(const std::string& filename) {
  return filename.find(".h5") != std::string::npos || filename.find(".H5") != std::string::npos;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The packet file. Trackers list packets APID by APID while the storage holds them in arrival
// order, so consecutive packets of a dump rarely lie side by side: rather than copy each one
// into a stream buffer, or write each with a system call of its own, the packets are gathered
// as pointers into the granule's buffer and written IOV_MAX at a time with one writev. What is
// gathered points into the reader's buffer: flush() before the reader goes.
class PacketFile {
 public:
  explicit PacketFile(const std::string& name) : name_(name) { pending_.reserve(MAX_GATHER); }
  ~PacketFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  bool open() {
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
  }
  // Gathers one packet, joined to the one before when they are adjacent in memory; writes the
  // gathered packets when the list is full. False when that write fails.
  bool add(const unsigned char* data, std::size_t size) {
    if (!pending_.empty()) {
      iovec& last = pending_.back();
      if (static_cast<const unsigned char*>(last.iov_base) + last.iov_len == data) {
        last.iov_len += size;
        return true;
      }
      if (pending_.size() == MAX_GATHER && !flush()) return false;
    }
    pending_.push_back(iovec{const_cast<unsigned char*>(data), size});
    return true;
  }
  bool flush();
  bool close() {
    const bool flushed = flush();
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && flushed;
  }
  const std::string& name() const { return name_; }

 private:
  static constexpr std::size_t MAX_GATHER = IOV_MAX;
  std::string name_;
  int fd_ = -1;
  std::vector<iovec> pending_;
};

// Writes everything gathered, resuming after short writes and interrupted calls. The list is
// empty afterwards, whether the write succeeded or not.
bool PacketFile::flush() {
  iovec* iov = pending_.data();
  int count = static_cast<int>(pending_.size());
  bool ok = true;
  while (count > 0) {
    const ssize_t n = ::writev(fd_, iov, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    std::size_t done = static_cast<std::size_t>(n);
    for (; count > 0 && done >= iov->iov_len; ++iov, --count) done -= iov->iov_len;
    if (count > 0) {
      iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  pending_.clear();
  return ok;
}

// Writes a granule's gathered packets before its reader, and with it the buffer they point
// into, is destroyed, also when an exception leaves the granule.
struct FlushBeforeReaderGoes {
  PacketFile* out;
  ~FlushBeforeReaderGoes() {
    if (out != nullptr) out->flush();
  }
};

// Which granule datasets a run tries: each location with the granule numbers 0 up to
// maxGranules - 1 appended, or the "-sds" path exactly as typed. A binary input is the one
// granule of the empty location, named "0" in messages.
struct GranulePlan {
  bool hdf5 = false;
  std::vector<std::string> locations;
  Int32 maxGranules = 1;

  bool scans() const { return maxGranules > 1; }
  static std::string path(const Options& opt, const std::string& location, Int32 granule) {
    return opt.sdsGiven ? opt.sdsFullPath : location + boost::lexical_cast<std::string>(granule);
  }
};

GranulePlan planGranules(const Options& opt) {
  GranulePlan plan;
  plan.hdf5 = isHdf5Name(opt.filename);
  if (plan.hdf5 && !opt.sdsGiven) {
    plan.locations = {CRIS_RDR_SEARCH_PATH,  CRIS_DIAG_SEARCH_PATH, ATMS_RDR_SEARCH_PATH,
                      ATMS_DIAG_SEARCH_PATH, VIIRS_RDR_SEARCH_PATH, VIIRS_DIAG_SEARCH_PATH};
    plan.maxGranules = HDF5_MAX_GRANULES;
  } else {
    plan.locations = {""};
  }
  return plan;
}

// Packets seen and dumped, for one granule and for the run.
struct Counts {
  Int32 packets = 0;
  Int32 dumped = 0;
};

// What a run carries from granule to granule.
struct RunState {
  RunState(const Options& o, const GranulePlan& p, PacketFile* f) : opt(o), plan(p), out(f) {}
  const Options& opt;
  const GranulePlan& plan;
  PacketFile* out;  // null without -outfile
  Int32 granulesRead = 0;
  Counts total;
  std::string lastFailure;  // why the latest granule attempt found nothing to read
  std::string reason;       // the first failure worth naming should no granule be read
  bool leapFileChecked = false;
};

// The message of a reader failure. A stream failure's text ends in that of its error code
// (": iostream error"), which tells nothing about the granule.
std::string failureText(const std::exception& e) {
  std::string text = e.what();
  const auto* failure = dynamic_cast<const std::ios_base::failure*>(&e);
  if (failure == nullptr) return text;
  const std::string code = ": " + failure->code().message();
  if (text.size() > code.size() &&
      text.compare(text.size() - code.size(), code.size(), code) == 0) {
    text.erase(text.size() - code.size());
  }
  return text;
}

void noteFailure(RunState& run, const std::string& message) {
  if (run.reason.empty()) run.reason = message;
}

// The reader of one granule, in the byte order given. Throws std::range_error for a granule
// that is present but unusable, another std::exception for one that cannot be read at all.
std::unique_ptr<RdrPacketReader> makeReader(const RunState& run, const std::string& sdsPath,
                                            bool doBackflip) {
  if (!run.plan.hdf5) {
    return std::unique_ptr<RdrPacketReader>(
        new BinaryRdrPacketReader(run.opt.filename, doBackflip));
  }
  return std::unique_ptr<RdrPacketReader>(
      new H5RdrPacketReader(run.opt.filename, sdsPath, doBackflip, RdrPacketReader::READ_ONLY));
}

std::unique_ptr<RdrPacketReader> openGranule(const RunState& run, const std::string& sdsPath) {
  std::unique_ptr<RdrPacketReader> reader = makeReader(run, sdsPath, !run.opt.littleEndian);
  if (run.plan.hdf5) std::cout << "Granule : " << sdsPath << '\n';
  return reader;
}

// A granule refused in the byte order asked for, tried once more in the other one.
bool readsInOtherByteOrder(const RunState& run, const std::string& sdsPath) {
  try {
    makeReader(run, sdsPath, run.opt.littleEndian);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void skipGranule(RunState& run, const std::string& sdsPath, const std::string& message) {
  std::cerr << "Warning: SDS could not be read and will be skipped: " << sdsPath << "\n   "
            << message << std::endl;
  if (readsInOtherByteOrder(run, sdsPath)) {
    std::cerr << "   its tables read as valid in the other byte order: try -endian "
              << (run.opt.littleEndian ? "big" : "little") << std::endl;
  }
  noteFailure(run, message);
}

// Times are printed raw when the leap-second file cannot be loaded; say so once, before the
// first report that prints times.
void warnOfUnusableLeapFile(RunState& run) {
  if (run.leapFileChecked || !(run.opt.printStaticHeader || run.opt.printPacketTrackers)) return;
  run.leapFileChecked = true;
  const std::string problem = leapSecondFileProblem();
  if (problem.empty()) return;
  std::cerr << "Warning: leap-second file cannot be used, times are printed as IET numbers: "
            << leapSecondFileName() << "\n   " << problem << std::endl;
}

// The reports that open a granule, in a fixed order whatever the order of the options.
void printGranuleReports(RdrPacketReader& reader, const Options& opt) {
  if (opt.printStaticHeader) {
    std::cout << "RDR static header\n";
    std::cout << *reader.getRdrStaticHeader();
  }
  if (opt.printApidList) {
    Int32 count = 0;
    const IngSmdCommon_ApidDetailType* apids = reader.getApidDetails(count);
    std::cout << "APID list (" << count << ")\n";
    for (Int32 i = 0; i < count; ++i) std::cout << apids[i];
  }
  if (opt.printPacketTrackers) {
    Int32 count = 0;
    const IngSmdCommon_PktTrackerType* trackers = reader.getPacketTrackers(count);
    std::cout << "Packet trackers (" << count << ")\n";
    writeTrackers(std::cout, trackers, count);
  }
  if (opt.printPacketHeaders) std::cout << "Packet headers\n";
}

// Pulls every packet of a granule: the packet-header report and the dump of those passing the
// APID filter. Returns false when the packet file cannot be written.
bool pullPackets(RdrPacketReader& reader, const RunState& run, const std::string& sdsPath,
                 Counts& counts) {
  const Options& opt = run.opt;
  RdrPacketReader::PacketHeader header;
  IngSmdCommon_PktTrackerType tracker;
  try {
    for (unsigned char* packet = reader.getNextRawPacket(header, tracker); packet != nullptr;
         packet = reader.getNextRawPacket(header, tracker)) {
      ++counts.packets;
      if (opt.apidFilterOn && opt.apidSet.count(static_cast<Int32>(header.apid)) == 0) continue;
      if (opt.printPacketHeaders) std::cout << header;
      if (run.out == nullptr) continue;
      // The reader guarantees that the whole packet lies inside its buffer.
      if (!run.out->add(packet, std::size_t(header.length) + 7)) return false;
      ++counts.dumped;
    }
  } catch (const std::range_error& e) {
    std::cerr << "Warning: SDS packet stream ended early: " << sdsPath << "\n   " << e.what()
              << std::endl;
  }
  return true;
}

// How one granule attempt ends for the scan of its location.
enum class Outcome {
  NEXT,             // read or skipped: try the next granule number
  END_OF_LOCATION,  // no such granule: the location ends here
  WRITE_FAILED,     // the packet file cannot be written: the run ends
};

// The counts that close a granule. Its gathered packets are written after them, so that a
// packet file that fails only there still shows what the granule held; standard output is
// flushed at the end of every granule.
bool endGranule(RunState& run, const Counts& counts) {
  std::cout << "Number of packets in this granule: " << counts.packets << '\n';
  run.total.packets += counts.packets;
  if (run.out != nullptr) {
    std::cout << "Number of packets from this granule dumped to file: " << counts.dumped << '\n';
    run.total.dumped += counts.dumped;
  }
  const bool written = run.out == nullptr || run.out->flush();
  std::cout.flush();
  return written;
}

// One granule: its reader, reports, packets and counts.
Outcome processGranule(RunState& run, const std::string& sdsPath) {
  std::unique_ptr<RdrPacketReader> reader;
  try {
    reader = openGranule(run, sdsPath);
  } catch (const std::range_error& e) {
    skipGranule(run, sdsPath, e.what());
    return Outcome::NEXT;
  } catch (const std::exception& e) {
    run.lastFailure = failureText(e);
    return Outcome::END_OF_LOCATION;
  }
  ++run.granulesRead;
  warnOfUnusableLeapFile(run);
  const FlushBeforeReaderGoes flushFirst{run.out};
  printGranuleReports(*reader, run.opt);
  Counts counts;
  if (!pullPackets(*reader, run, sdsPath, counts)) return Outcome::WRITE_FAILED;
  return endGranule(run, counts) ? Outcome::NEXT : Outcome::WRITE_FAILED;
}

// The scan of a location ended at granule `end` (or after the last number it may try): says
// so when granules that exist there are left unread.
void explainScanEnd(RunState& run, const std::string& location, Int32 end) {
  const std::string& filename = run.opt.filename;
  const Int32 limit = run.plan.maxGranules;
  const std::set<Int32> numbers = h5query::granuleNumbers(filename, location);
  if (end == limit) {
    // Granule numbers stop at 127; say so rather than drop the rest of a long file silently.
    if (!numbers.empty() && *numbers.rbegin() >= limit) {
      std::cerr << "Warning: only granules 0 to " << limit - 1 << " are read at " << location
                << std::endl;
    }
    return;
  }
  const auto next = numbers.upper_bound(end);
  const bool moreFollow = next != numbers.end() && *next < limit;
  if (h5query::objectExists(filename, location + std::to_string(end))) {
    std::cerr << "Warning: granule " << end << " cannot be read at " << location
              << (moreFollow ? "; the granules after it are not read" : "") << "\n   "
              << run.lastFailure << std::endl;
    noteFailure(run, run.lastFailure);
  } else if (moreFollow) {
    std::cerr << "Warning: granule " << end << " is missing at " << location
              << "; the granules after it are not read" << std::endl;
    noteFailure(run, run.lastFailure);
  }
}

// Scans one location granule by granule. Returns false when the packet file cannot be written.
bool scanLocation(RunState& run, const std::string& location) {
  Int32 granule = 0;
  for (; granule < run.plan.maxGranules; ++granule) {
    const Outcome outcome = processGranule(run, run.plan.path(run.opt, location, granule));
    if (outcome == Outcome::WRITE_FAILED) return false;
    if (outcome == Outcome::END_OF_LOCATION) break;
  }
  if (run.plan.hdf5 && run.plan.scans()) explainScanEnd(run, location, granule);
  return true;
}

// For a readable HDF5 file in which the scan found nothing: the granule datasets it holds
// elsewhere, and how to read one.
std::string datasetsOffTheScan(const std::string& filename) {
  const std::string root = "/All_Data";
  const std::vector<h5query::DatasetGroup> groups = h5query::datasetGroups(filename, root);
  if (groups.empty()) {
    return "no granules at the six standard locations, and no datasets under " + root;
  }
  std::ostringstream line;
  line << "no granules at the six standard locations; datasets under " << root << ": ";
  const std::size_t shown = std::min<std::size_t>(groups.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& path = groups[i].path;
    line << (i > 0 ? ", " : "") << (path == root ? path : path.substr(root.size() + 1)) << " ("
         << groups[i].datasets << ")";
  }
  if (groups.size() > shown) {
    const std::size_t more = groups.size() - shown;
    line << ", and " << more << (more == 1 ? " more group" : " more groups");
  }
  line << "; read one with -sds PATH, e.g. -sds " << groups.front().firstDataset;
  return line.str();
}

// Why a run read no granule at all.
std::string noGranulesReason(const RunState& run) {
  const std::string& filename = run.opt.filename;
  if (run.plan.hdf5 && !h5query::isHdf5File(filename)) {
    return "not an HDF5 file, or a damaged or truncated one: " + filename;
  }
  if (!run.reason.empty()) return run.reason;
  if (!run.plan.scans()) return run.lastFailure;
  return datasetsOffTheScan(filename);
}

int failNoGranules(const RunState& run) {
  const int status = fail("failed to read any granules");
  std::cerr << "   " << noGranulesReason(run) << std::endl;
  return status;
}

int writeFailed(const PacketFile& out) {
  return fail("failed to write output file: " + out.name());
}

// Opens the packet file of -outfile; returns the exit status of a run that ends here, or
// CONTINUE.
int openPacketFile(const Options& opt, std::unique_ptr<PacketFile>& out) {
  if (!opt.dumpPackets) return CONTINUE;
  if (sameFile(opt.filename, opt.outputFileName)) {
    return fail("output file is the input file: " + opt.outputFileName);
  }
  out.reset(new PacketFile(opt.outputFileName));
  if (!out->open()) return fail("cannot create output file: " + opt.outputFileName);
  return CONTINUE;
}

enum class Input { OPENS, CANNOT_OPEN, FIFO };

// Whether the input opens for reading. Opened without blocking: a FIFO would have the tool
// wait for a writer, here and again in the readers, and what it carries is no granule file.
Input checkInput(const std::string& filename) {
  const int fd = open(filename.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return Input::CANNOT_OPEN;
  struct stat info;
  const bool fifo = fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
  close(fd);
  return fifo ? Input::FIFO : Input::OPENS;
}

// Keeps an HDF5 input open for the whole run. Each granule's reader opens and closes the file
// itself; while this handle holds it, those opens share one open file and its metadata cache
// instead of reading the superblock and group tables again for every granule. A file that
// does not open here gets an invalid handle and its readers report why. The HDF5 library's
// own error printing is off from here on: every failure is reported by the tool.
H5Handle holdFileOpen(const GranulePlan& plan, const std::string& filename) {
  if (!plan.hdf5) return H5Handle(-1, H5Fclose);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  return H5Handle(H5Fopen(filename.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
}

// The run after the command line: input check, packet file, granule loop and totals.
int dumpGranules(const Options& opt) {
  switch (checkInput(opt.filename)) {
    case Input::CANNOT_OPEN:
      return fail("file does not exist: " + opt.filename);
    case Input::FIFO:
      return fail("file is a FIFO and cannot be read: " + opt.filename);
    case Input::OPENS:
      break;
  }
  const GranulePlan plan = planGranules(opt);
  std::cout << "File : " << opt.filename << '\n';
  std::unique_ptr<PacketFile> out;
  const int status = openPacketFile(opt, out);
  if (status != CONTINUE) return status;

  const H5Handle sharedFile = holdFileOpen(plan, opt.filename);
  RunState run(opt, plan, out.get());
  for (const std::string& location : plan.locations) {
    if (!scanLocation(run, location)) return writeFailed(*out);
  }
  if (out && !out->close()) return writeFailed(*out);
  if (run.granulesRead == 0) return failNoGranules(run);
  std::cout << "Total number of packets: " << run.total.packets << '\n';
  if (out) std::cout << "Total number of packets dumped to file: " << run.total.dumped << '\n';
  return EXIT_SUCCESS;
}

// Standard output is written in large blocks, not line by line; no line is lost or
// reordered for it. std::cerr is tied to std::cout, so standard output is flushed before
// anything reaches standard error (also the readers' messages); it is flushed at the end of
// each granule, by exit after main returns, and by std::terminate through
// flushThenTerminate. A terminal keeps the C library's line buffering.
const std::size_t STDOUT_BUFFER_BYTES = std::size_t(1) << 18;
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void flushThenTerminate() {
  std::fflush(stdout);
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void bufferStandardOutput() {
  static char buffer[STDOUT_BUFFER_BYTES];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  previousTerminate = std::set_terminate(flushThenTerminate);
}

}  // namespace

int main(int argc, char* argv[]) {
  bufferStandardOutput();
  Options opt;
  const int status = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), opt);
  if (status != CONTINUE) return status;
  return dumpGranules(opt);
}

#include "Options.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

#include "OptionNumber.h"
#include "Remote.h"

// A const at namespace scope is private to its source file unless declared extern first; the
// declarations in Options.h give these two external linkage, so that include has to stay.
const std::string PROG_NAME = "granex";
const std::string VERSION = "1.0.2";

namespace {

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

// Numbered 1 to 4, and printLongOptions goes on from 5: an example added here shifts the numbers
// there.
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

void printLongOptions() {
  std::cout <<
      "Long options (beyond the options above, which they leave as they are):\n"
      "   --help                  print this message, with the long options, and exit\n"
      "   --version               print program version and exit\n"
      "   --json                  write the reports to stdout as JSON Lines, one object\n"
      "                           per line, instead of text (see granex(1) and\n"
      "                           share/granex/granex-records.schema.json)\n"
      "   --summary               after the totals, per product and APID: packets,\n"
      "                           bytes, first and last packet time, sequence-count\n"
      "                           gaps, packets missing and repeats\n"
      "   --product NAME          scan the granules of /All_Data/NAME_All from 0 upward,\n"
      "                           without limit, instead of the standard locations (may\n"
      "                           be given more than once)\n"
      "   --all-products          scan every /All_Data/*_All group, in name order\n"
      "   --apid N                restrict packets and packet headers to APID N, as\n"
      "                           -apid does (may be given more than once)\n"
      "   --output FILE           dump raw packets to the binary file FILE, as -outfile\n"
      "                           does\n"
      "   --strict                exit with status 3 when the run read granules but lost\n"
      "                           data: a granule skipped, a packet stream ended early,\n"
      "                           granules left unread\n"
      "   --strict-gaps           as --strict, and packets missing from an APID's\n"
      "                           sequence counts count as lost data too\n"
      "   --metadata              print what an HDF5 file says of itself: the attributes\n"
      "                           of its root group, of each product read and its\n"
      "                           aggregate, and of each granule's /Data_Products object\n"
      "                           after the granule's counts; and check its packets\n"
      "                           against them, as --json and --summary do (a warning\n"
      "                           for each claim that does not hold)\n"
      "   --strict-metadata       exit with status 3 when a check of the file's metadata\n"
      "                           failed: packet counts per type, packet times, the\n"
      "                           granule's boundaries and ID, the granules' order, the\n"
      "                           aggregate, or metadata that cannot be read\n"
      "   --s3-endpoint URL       send s3:// requests to URL (path-style: URL/BUCKET/KEY)\n"
      "                           instead of the bucket's AWS endpoint\n"
      "   --url-timeout SECONDS   give up on a request when the server sends nothing for\n"
      "                           SECONDS (default 60)\n"
      "   --url-min-rate BYTES_PER_S\n"
      "                           give up on a request that falls more than the\n"
      "                           timeout's SECONDS behind BYTES_PER_S bytes a\n"
      "                           second (default 1024; 0: no least rate)\n"
      "   --url-retries N         try a request N more times after a 5xx status, a\n"
      "                           broken connection or an answer that does not hold what\n"
      "                           was asked for, waiting 0.25 s, 0.5 s, 1 s, ... (default\n"
      "                           3)\n"
      "   --packets               read the input as a plain concatenation of CCSDS\n"
      "                           packets (a level-0 or PDS data file, what -outfile\n"
      "                           writes) instead of an RDR file; the packet headers,\n"
      "                           the dump, its APIDs, JSON, the summary and the strict\n"
      "                           options work on it, offsets in the file\n"
      "   --skip-header-bytes N   with --packets: N bytes that are not the packet's\n"
      "                           before each packet (some ground systems' prefix)\n"
      "   --xtce DEF.xml          decode every packet with this XTCE definition: its\n"
      "                           leaf container and each parameter's raw and\n"
      "                           engineering value (with --json, parameters and\n"
      "                           undecoded records in place of packet records)\n"
      "   --container NAME        with --xtce: decode from this container, not from\n"
      "                           CCSDSPacket\n"
      "   --describe              with --xtce and no input: print the definition's\n"
      "                           containers and parameters, and exit\n"
      "   --threads N             with --xtce --json: decode in N threads beside the one\n"
      "                           that reads and writes (default: one per further core,\n"
      "                           at most 4; 0: in that one)\n"
      "\n"
      "The input may be a URL, read without downloading the file (a local file of that\n"
      "exact name still wins): http://HOST/PATH, https://HOST/PATH, or s3://BUCKET/KEY,\n"
      "read from https://BUCKET.s3.amazonaws.com/KEY (or the endpoint of AWS_REGION).\n"
      "Requests are anonymous; those of s3:// URLs are signed when AWS_ACCESS_KEY_ID and\n"
      "AWS_SECRET_ACCESS_KEY are set (with AWS_SESSION_TOKEN when set), and a user and\n"
      "password in an http(s) URL (http://USER:PASSWORD@HOST/PATH) go as Basic\n"
      "authentication, in the clear over http://; the password is printed as ***.\n"
      "GRANEX_S3_ENDPOINT, GRANEX_URL_TIMEOUT, GRANEX_URL_MIN_RATE and GRANEX_URL_RETRIES\n"
      "set what the four options above set.\n"
      "\n"
      "Examples:\n"
      "\n"
      "5) Every packet header of every product as JSON, failing on any loss\n"
      "   " << PROG_NAME << " --strict --all-products --json -packet_headers file.h5\n"
      "\n"
      "6) Per-APID counts, sequence gaps and times of the spacecraft diary\n"
      "   " << PROG_NAME << " --summary --product SPACECRAFT-DIARY-RDR file.h5\n"
      "\n"
      "7) The same of a file in a public bucket, without downloading it\n"
      "   " << PROG_NAME << " --summary --product SPACECRAFT-DIARY-RDR s3://bucket/path/file.h5\n"
      "\n"
      "8) Every product's metadata, failing when the packets disagree with it\n"
      "   " << PROG_NAME << " --strict-metadata --metadata --all-products file.h5\n"
      "\n"
      "9) Every packet of a level-0 file decoded as JSON, its parameters by name\n"
      "   " << PROG_NAME << " --packets --xtce defs.xml --json file.dat\n"
      "\n"
      "10) The containers and parameters of a definition\n"
      "   " << PROG_NAME << " --xtce defs.xml --describe\n"
      "\n";
}
// clang-format on

void printUsage() {
  printUsageSynopsis();
  printUsageArguments();
  printUsageExamples();
  // The sections only append to std::cout; this one flush writes them out.
  std::cout << std::flush;
}

// The usage of -h with the long options added after it; a section added to printUsage has to be
// added here too.
void printHelp() {
  printUsageSynopsis();
  printUsageArguments();
  printUsageExamples();
  printLongOptions();
  std::cout << std::flush;
}

void printVersion() { std::cout << PROG_NAME << ": version " << VERSION << std::endl; }

// compare() cuts the range to the length of s, so an s shorter than the prefix, even an empty one,
// is simply unequal: "-" does not start with "-h".
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Where the option scan stands: the arguments, the index of the argument being read and the
// index of the last one, which always names the input file.
struct ArgScan {
  // A reference: the vector has to outlive the scan, and what next() and take() return points into
  // it, so it stays valid when i moves.
  const std::vector<std::string>& args;
  std::size_t i;
  std::size_t last;
  // Keeps the input name from being taken as a value. For "-outfile a.bin in.h5", last is 2 and at
  // i = 0 the test 1 < 2 holds; for "-outfile in.h5", last is 1 and 1 < 1 fails, so the option is
  // refused for want of a value.
  bool hasValue() const { return i + 1 < last; }
  // Looks ahead without moving; ask hasValue() first.
  const std::string& next() const { return args[i + 1]; }
  // Leaves i on the value just taken, not past it: the ++ of the loop in parseCommandLine then
  // steps to the next option.
  const std::string& take() { return args[++i]; }
};

// The -apid error, and under it the value that failed, when there is one.
int apidError(const std::string* value) {
  // One message, one write: the line of the usage text and under it the value.
  return fail("option -apid must be followed by one or more APIDs in integer format" +
              (value != nullptr ? "\n   not an APID: " + *value : std::string()));
}

// Takes values up to the next argument with a leading dash or up to the input name: "-apid 1289
// 1290 -outfile out.bin in.h5" gives 1289 and 1290 and leaves i on 1290. A negative number ends
// the list like an option does. A second -apid adds to the same set, where duplicates collapse.
int parseApids(ArgScan& scan, Options& opt) {
  if (!scan.hasValue()) return apidError(nullptr);
  // At least one value is required, so a dash right after -apid is an error that quotes that
  // argument, while the same dash after a first APID just ends the list.
  if (startsWith(scan.next(), "-")) return apidError(&scan.next());
  while (scan.hasValue() && !startsWith(scan.next(), "-")) {
    const std::string& value = scan.take();
    try {
      // The whole text has to be a decimal number that fits: "12x" throws. APIDs inserted before a
      // bad one stay in the set, but the filter is not switched on and the run ends.
      opt.apidSet.insert(boost::lexical_cast<Int32>(value));
    } catch (const boost::bad_lexical_cast&) {
      return apidError(&value);
    }
  }
  opt.apidFilterOn = true;
  return CONTINUE;
}

bool isHelp(const std::string& arg) { return arg == "--help"; }
bool isVersion(const std::string& arg) { return arg == "--version"; }

// The value of the long option being read: after its "=", else the next argument (none when
// that is the input's).
std::string longValue(ArgScan& scan, std::string::size_type equals) {
  if (equals != std::string::npos) return scan.args[scan.i].substr(equals + 1);
  return scan.hasValue() ? scan.take() : std::string();
}

// A long option: matched whole, never by prefix, its value in the next argument or after
// "=". Help and version are taken before the scan reaches here.
int parseLongOption(ArgScan& scan, Options& opt) {
  const std::string& arg = scan.args[scan.i];
  const std::string::size_type equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  if (name == "--product") {
    const std::string product = longValue(scan, equals);
    if (product.empty()) {
      return fail(
          "option --product must be followed by the name of a product, such as "
          "SPACECRAFT-DIARY-RDR");
    }
    opt.request.products.push_back(product);
    return CONTINUE;
  }
  if (name == "--xtce" || name == "--container" || name == "--skip-header-bytes" ||
      name == "--threads") {
    const std::string value = longValue(scan, equals);
    if (name == "--xtce") {
      if (value.empty()) {
        return fail("option --xtce must be followed by the name of an XTCE definition file");
      }
      opt.xtce = value;
    } else if (name == "--container") {
      if (value.empty()) {
        return fail("option --container must be followed by the name of a container");
      }
      opt.container = value;
      opt.containerGiven = true;
    } else if (name == "--threads") {
      try {
        opt.threads = static_cast<int>(optionNumber("option --threads", value, 0, 64));
      } catch (const std::invalid_argument& e) {
        return fail(e.what());
      }
    } else {
      try {
        opt.skipHeaderBytes =
            static_cast<std::size_t>(optionNumber("option --skip-header-bytes", value, 0, 65535));
      } catch (const std::invalid_argument& e) {
        return fail(e.what());
      }
      opt.skipHeaderBytesGiven = true;
    }
    return CONTINUE;
  }
  if (name == "--apid" || name == "--output") {
    const std::string value = longValue(scan, equals);
    if (name == "--output") {
      if (value.empty()) {
        return fail("option --output must be followed by the name of the output binary file");
      }
      opt.outputFileName = value;
      opt.dumpPackets = true;
      return CONTINUE;
    }
    // As -apid takes them: no value that begins with "-".
    try {
      if (startsWith(value, "-")) throw boost::bad_lexical_cast();
      opt.apidSet.insert(boost::lexical_cast<Int32>(value));
    } catch (const boost::bad_lexical_cast&) {
      return fail("option --apid must be followed by an APID in integer format" +
                  (value.empty() ? std::string() : "\n   not an APID: " + value));
    }
    opt.apidFilterOn = true;
    return CONTINUE;
  }
  if (name == "--s3-endpoint" || name == "--url-timeout" || name == "--url-retries" ||
      name == "--url-min-rate") {
    const std::string value = longValue(scan, equals);
    if (name == "--s3-endpoint") {
      if (value.empty()) {
        return fail(
            "option --s3-endpoint must be followed by a URL, such as http://127.0.0.1:9000");
      }
      opt.s3Endpoint = value;
      opt.s3EndpointGiven = true;
    } else if (name == "--url-timeout") {
      opt.urlTimeout = remote::parseCount(value);
      if (opt.urlTimeout <= 0) {
        return fail("option --url-timeout must be followed by a number of seconds above 0");
      }
    } else if (name == "--url-min-rate") {
      opt.urlMinRate = remote::parseCount(value);
      if (opt.urlMinRate < 0) {
        return fail(
            "option --url-min-rate must be followed by a number of bytes a second (0 or more)");
      }
    } else {
      opt.urlRetries = remote::parseCount(value);
      if (opt.urlRetries < 0) {
        return fail("option --url-retries must be followed by a count of retries (0 or more)");
      }
    }
    return CONTINUE;
  }
  if (equals == std::string::npos) {
    if (arg == "--json") {
      opt.json = true;
      return CONTINUE;
    }
    if (arg == "--summary") {
      opt.summary = true;
      return CONTINUE;
    }
    if (arg == "--strict") {
      opt.strict = true;
      return CONTINUE;
    }
    if (arg == "--strict-gaps") {
      opt.strict = true;
      opt.strictGaps = true;
      return CONTINUE;
    }
    if (arg == "--metadata") {
      opt.metadata = true;
      return CONTINUE;
    }
    if (arg == "--strict-metadata") {
      opt.strictMetadata = true;
      return CONTINUE;
    }
    if (arg == "--all-products") {
      opt.request.allProducts = true;
      return CONTINUE;
    }
    if (arg == "--packets") {
      opt.packets = true;
      return CONTINUE;
    }
    if (arg == "--describe") {
      opt.describe = true;
      return CONTINUE;
    }
  }
  return fail("option not recognized: " + arg);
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
    opt.request.littleEndian = scan.take() == "little";
    opt.endianGiven = true;
  } else if (startsWith(arg, "-sds")) {
    if (!scan.hasValue()) {
      return fail("option -sds must be followed by the full path the SDS in the HDF5 file");
    }
    opt.request.sds = scan.take();
    opt.request.sdsGiven = true;
  } else if (startsWith(arg, "--")) {
    return parseLongOption(scan, opt);
  } else {
    return fail("option not recognized: " + arg);
  }
  return CONTINUE;
}

// Tries the plain flags before the options with values. "-apid_list" also begins with "-apid", so
// with the order reversed it would be read as -apid and would swallow the arguments after it as
// APIDs.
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

// The first option given of those listed, by name; null when none is.
const char* firstGiven(const std::vector<std::pair<bool, const char*>>& options) {
  for (const auto& o : options) {
    if (o.first) return o.second;
  }
  return nullptr;
}

// Options that contradict each other.
int checkCombinations(const Options& opt) {
  if (opt.request.allProducts && !opt.request.products.empty()) {
    return fail("options --product and --all-products cannot be given together");
  }
  if (opt.request.sdsGiven && (opt.request.allProducts || !opt.request.products.empty())) {
    return fail(
        "option -sds reads one granule and cannot be given with --product or "
        "--all-products");
  }
  if (opt.describe) {
    if (opt.xtce.empty()) return fail("option --describe needs --xtce DEF.xml, the definition");
    const char* input = firstGiven({{opt.packets, "--packets"},
                                    {opt.printStaticHeader, "-static_header"},
                                    {opt.printApidList, "-apid_list"},
                                    {opt.printPacketTrackers, "-packet_trackers"},
                                    {opt.printPacketHeaders, "-packet_headers"},
                                    {opt.dumpPackets, "-outfile"},
                                    {opt.apidFilterOn, "-apid"},
                                    {opt.endianGiven, "-endian"},
                                    {opt.request.sdsGiven, "-sds"},
                                    {!opt.request.products.empty(), "--product"},
                                    {opt.request.allProducts, "--all-products"},
                                    {opt.summary, "--summary"},
                                    {opt.strict, "--strict"},
                                    {opt.metadata, "--metadata"},
                                    {opt.strictMetadata, "--strict-metadata"},
                                    {opt.skipHeaderBytesGiven, "--skip-header-bytes"}});
    if (input != nullptr) {
      return fail(std::string("option --describe reads no input and cannot be given with ") +
                  input);
    }
  }
  if (opt.containerGiven && opt.xtce.empty()) {
    return fail("option --container names a container of --xtce DEF.xml, which is not given");
  }
  if (opt.threads >= 0 && opt.xtce.empty()) {
    return fail("option --threads sets the threads that decode with --xtce, which is not given");
  }
  if (opt.skipHeaderBytesGiven && !opt.packets) {
    return fail("option --skip-header-bytes reads a packet stream and needs --packets");
  }
  if (opt.packets) {
    const char* granules = firstGiven({{opt.printStaticHeader, "-static_header"},
                                       {opt.printApidList, "-apid_list"},
                                       {opt.printPacketTrackers, "-packet_trackers"},
                                       {opt.endianGiven, "-endian"},
                                       {opt.request.sdsGiven, "-sds"},
                                       {!opt.request.products.empty(), "--product"},
                                       {opt.request.allProducts, "--all-products"},
                                       {opt.metadata, "--metadata"},
                                       {opt.strictMetadata, "--strict-metadata"}});
    if (granules != nullptr) {
      return fail(std::string("option ") + granules +
                  " reads the granules of an RDR file, and --packets reads a packet stream, " +
                  "which has none");
    }
  }
  return CONTINUE;
}

}  // namespace

namespace {
// One text for the whole process, empty until the first fail() and replaced by each later one.
std::string lastFailureText;
}

int fail(const std::string& message) {
  // Puts the output printed so far ahead of the error when both streams go to the same place.
  std::cout.flush();
  lastFailureText = "Error: " + message + "\n";
  std::cerr << lastFailureText << std::flush;
  // Differs from CONTINUE, so a parser can write "return fail(...)" and the scan stops there.
  return EXIT_FAILURE;
}

// A reference to the shared text, which the next fail() changes; copy it to keep it.
const std::string& lastFailure() { return lastFailureText; }

namespace {

// --describe reads no input: then the last argument is an option too.
bool describing(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--describe") != args.end();
}

}  // namespace

bool jsonAsked(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const auto end = describing(args) ? args.end() : args.end() - 1;
  return std::find(args.begin(), end, "--json") != end;
}

int parseCommandLine(const std::vector<std::string>& args, Options& opt) {
  if (args.empty()) {
    return fail("not enough arguments. Specify option -h for usage information");
  }
  const bool noInput = describing(args);
  ArgScan scan{args, 0, noInput ? args.size() : args.size() - 1};
  std::string slot = noInput ? std::string() : args[scan.last];
  for (; scan.i < scan.last; ++scan.i) {
    // Help or version ends the scan and wins over everything after it.
    const std::string& arg = args[scan.i];
    if (startsWith(arg, "-h") || startsWith(arg, "-v") || isHelp(arg) || isVersion(arg)) {
      slot = arg;
      break;
    }
    if (noInput && !startsWith(arg, "-")) {
      return fail("option --describe reads no input, and " + arg + " is not an option");
    }
    const int status = parseOption(scan, opt);
    if (status != CONTINUE) return status;
  }
  if (isHelp(slot)) {
    printHelp();
    return EXIT_SUCCESS;
  }
  if (startsWith(slot, "-h")) {
    printUsage();
    return EXIT_SUCCESS;
  }
  if (startsWith(slot, "-v") || isVersion(slot)) {
    printVersion();
    return EXIT_SUCCESS;
  }
  const int status = checkCombinations(opt);
  if (status != CONTINUE) return status;
  opt.request.file = slot;
  return CONTINUE;
}

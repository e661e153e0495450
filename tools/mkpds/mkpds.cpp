// mkpds: Level-0 production data sets (a data file and its construction record) from RDR files
// and packet files, time-ordered and without duplicates.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GranuleMemory.h"
#include "InfUtil_TimApi.h"
#include "Inf_Exception.h"
#include "OptionNumber.h"
#include "OutputSet.h"
#include "PdsReport.h"
#include "PdsRun.h"
#include "Progress.h"
#include "Remote.h"
#include "TimeText.h"
#include "ToolMain.h"

namespace {

// Printed unchanged by --help. The limits and option names quoted here are enforced separately in
// parse() and addVcid(), so a change on one side needs the same change on the other: "0 to 63" for
// a channel, for instance, is the range addVcid() passes to optionNumber().
const char USAGE[] =
    "Usage: mkpds [options] INPUT...\n"
    "       mkpds --record FILE [--json]\n"
    "\n"
    "Writes Level-0 production data sets (PDS) from RDR files and packet files: per\n"
    "data set a data file (P...01.PDS) holding its packets in time order, each packet\n"
    "once, and its construction record (P...00.PDS) listing per APID the counts, the\n"
    "first and last times and every sequence gap.\n"
    "\n"
    "INPUT is told by its content: an HDF5 RDR file (every /All_Data/*_All product;\n"
    "the signature at byte 0 or after a user block), a binary Common RDR file whose\n"
    "tables validate, or else a packet stream (a PDS data file, or any plain\n"
    "concatenation of CCSDS packets), which must parse as packets from its first\n"
    "byte. Packets travel in groups (a standalone packet, or a first segment up to its\n"
    "last segment); a group's time is its first packet's time code. Groups are written\n"
    "in time order, at equal times APIDs 826, 821, then ascending; a group equal to\n"
    "another in APID, time and first sequence count is written once, the most\n"
    "complete copy. The same inputs in any order give the same bytes.\n"
    "\n"
    "Every file is written under a temporary name in the output directory and renamed\n"
    "when all are whole: a run that fails leaves nothing behind. On a terminal, a run of\n"
    "more than a second shows its progress on standard error (MKPDS_PROGRESS_DELAY names\n"
    "another whole number of seconds; 0 shows it at once).\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR        where the data sets go (default .), made as mkdir -p\n"
    "                          makes it when it does not exist\n"
    "  --output-dir DIR        the same as --output\n"
    "  --by sensor|apid        one data set per instrument product and one per APID of\n"
    "                          the spacecraft diary and other housekeeping (sensor,\n"
    "                          the default), or one per APID (apid)\n"
    "  --apid N                only APID N; may be given more than once\n"
    "  --from TIME             only groups at or after TIME (UTC, ISO 8601:\n"
    "                          2021-04-09T00:00:00Z)\n"
    "  --to TIME               only groups before TIME\n"
    "  --scid N                the spacecraft ID of names and records (default from\n"
    "                          the RDRs' satellite: NPP 157, J01 159, J02 177, J03 178,\n"
    "                          J04 179; needed when only packet files are given)\n"
    "  --vcid APID:N           the virtual channel N (0 to 63) of APID's packets in the\n"
    "                          records, over the tables' (diary 0, ATMS 1, CrIS 6,\n"
    "                          OMPS 11, VIIRS 16); may be given once per APID. An APID\n"
    "                          that neither gives a channel is refused\n"
    "  --created TIME          the creation time of names and records (UTC, ISO 8601;\n"
    "                          default now): given, the output is reproducible\n"
    "  --clobber               replace data sets of the same names (without it they\n"
    "                          are refused before anything is written)\n"
    "  --test                  set the test flag of the construction records\n"
    "  --json                  the account as JSON Lines on standard output: an input\n"
    "                          record per input, a data_set record per data set, then\n"
    "                          a summary\n"
    "  --strict                exit with status 3 when an input could not be read\n"
    "                          whole (a granule skipped, granules left unread after a\n"
    "                          missing one, a granule's packet stream ended early, a\n"
    "                          packet file cut short), or was given for nothing (an\n"
    "                          input empty or without packets, a selection by\n"
    "                          APID or time that no packet matches), each warned of;\n"
    "                          gaps in the data are reported, not failures\n"
    "  --s3-endpoint URL       where the requests of s3://BUCKET/KEY inputs go, as\n"
    "                          URL/BUCKET/KEY, in place of AWS\n"
    "  --url-timeout SECONDS   the longest a request waits for a silent server\n"
    "                          (default 60)\n"
    "  --url-min-rate BYTES_PER_S\n"
    "                          the least rate of a request, which may lag behind it by\n"
    "                          the timeout at most (default 1024; 0: none)\n"
    "  --url-retries N         the retries of a request after a 5xx status, a broken\n"
    "                          connection or an answer short of what was asked for\n"
    "                          (default 3)\n"
    "  --record FILE           print the construction record FILE decoded (any EDOS\n"
    "                          construction record), as text or with --json as one\n"
    "                          JSON object\n"
    "  -h, --help              print this text and exit\n"
    "  -v, --version           print the version and exit\n"
    "\n"
    "What packets cannot tell, the records hold as: no session, receipt times and\n"
    "Reed-Solomon corrections zero, no fill; the completion time is the creation time.\n"
    "\n"
    "An INPUT may be a URL (http://, https://, s3://BUCKET/KEY), read as granex reads\n"
    "one; GRANEX_S3_ENDPOINT, GRANEX_URL_TIMEOUT, GRANEX_URL_MIN_RATE and\n"
    "GRANEX_URL_RETRIES set what the four options above set.\n"
    "\n"
    "Exit status: 0 done, 1 an input or an output failed (nothing written), 2 a usage\n"
    "error (as in mkrdr; granex's usage errors are 1), 3 with --strict an input was\n"
    "not read whole (the data sets are written).\n"
    "\n"
    "Examples:\n"
    "  mkpds -o pds RNSCA-RVIRS_j01_*.h5        VIIRS science and the diary APIDs\n"
    "  mkpds --scid 159 --by apid diary-*.dat   hourly packet files merged per APID\n"
    "  mkpds --record P1590011AAAAAAAAAAAAAT21099051420500.PDS\n";

// What the command line said, before anything is opened or converted. parse() fills it; run() and
// urlSettings() then complete settings from the other fields, so settings is ready for
// pdsexport::run() only after both have done their part.
struct Options {
  pdsexport::Settings settings;
  std::vector<std::string> inputs;
  // Kept as text because converting a time needs the time service, which run() fetches only after
  // parse(), so that --help and --version do without it. An empty string means the option was not
  // given.
  std::string from, to, created, record;
  bool json = false, strict = false, help = false, version = false;
  // The URL options, over the environment's; -1 (and not given): not given.
  std::string s3Endpoint;
  // A flag is enough here because parse() refuses an empty URL; it lets urlSettings() tell an
  // endpoint from the command line from one the environment named.
  bool s3EndpointGiven = false;
  long long urlTimeout = -1, urlMinRate = -1, urlRetries = -1;
};

// The most a count of the URL options may be, as the environment's variables take them.
const long long URL_COUNT_MAX = 999999999;

// --vcid APID:N, once per APID.
void addVcid(const std::string& arg, const std::string& value,
             std::map<std::uint32_t, std::uint32_t>& vcids) {
  // Splits at the first colon: "1290:6" gives APID 1290 and channel 6. The APID's upper limit 2047
  // is the largest value of the 11-bit field in a CCSDS packet header.
  const std::string::size_type colon = value.find(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument(arg + " takes APID:N, such as 1290:6, not \"" + value + "\"");
  }
  const auto apid = static_cast<std::uint32_t>(optionNumber(arg, value.substr(0, colon), 0, 2047));
  const auto vcid = static_cast<std::uint32_t>(optionNumber(arg, value.substr(colon + 1), 0, 63));
  // emplace() leaves an existing entry alone, so after a failed insertion vcids[apid] is still the
  // earlier channel. Repeating 1290:6 is therefore accepted, while 1290:6 followed by 1290:7 is
  // refused, whichever comes first.
  if (!vcids.emplace(apid, vcid).second && vcids[apid] != vcid) {
    throw std::invalid_argument(arg + " gives APID " + std::to_string(apid) + " two channels");
  }
}

// Walks the arguments once and throws std::invalid_argument for a usage error, which run() turns
// into exit status 2. An option given twice keeps its last value, except --apid and --vcid, which
// collect.
void parse(int argc, char** argv, Options& o) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop doesn't see
    // it again. Call it at most once per option. The value isn't examined: in "-o --json" the
    // directory is "--json".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    // A lone "-" and an empty argument count as inputs, not options. After "--" every argument
    // does, which lets an input's name begin with a dash.
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      o.inputs.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "-v" || arg == "--version") {
      o.version = true;
    } else if (arg == "-o" || arg == "--output" || arg == "--output-dir") {
      o.settings.outputDir = value();
    } else if (arg == "--s3-endpoint") {
      o.s3Endpoint = value();
      if (o.s3Endpoint.empty()) {
        throw std::invalid_argument(arg + " needs a URL, such as http://127.0.0.1:9000");
      }
      o.s3EndpointGiven = true;
    } else if (arg == "--url-timeout") {
      o.urlTimeout = optionNumber(arg, value(), 1, URL_COUNT_MAX);
    } else if (arg == "--url-min-rate") {
      o.urlMinRate = optionNumber(arg, value(), 0, URL_COUNT_MAX);
    } else if (arg == "--url-retries") {
      o.urlRetries = optionNumber(arg, value(), 0, URL_COUNT_MAX);
    } else if (arg == "--by") {
      const std::string by = value();
      // Checked before the comparison below, which would otherwise read a misspelt word as sensor.
      if (by != "sensor" && by != "apid") {
        throw std::invalid_argument("--by needs sensor or apid, not \"" + by + "\"");
      }
      o.settings.byApid = by == "apid";
    } else if (arg == "--apid") {
      o.settings.apids.insert(static_cast<std::uint32_t>(optionNumber(arg, value(), 0, 2047)));
    } else if (arg == "--from") {
      o.from = value();
    } else if (arg == "--to") {
      o.to = value();
    } else if (arg == "--scid") {
      o.settings.scid = optionNumber(arg, value(), 0, 255);
    } else if (arg == "--vcid") {
      addVcid(arg, value(), o.settings.vcids);
    } else if (arg == "--created") {
      o.created = value();
    } else if (arg == "--clobber") {
      o.settings.clobber = true;
    } else if (arg == "--test") {
      o.settings.test = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--strict") {
      o.strict = true;
    } else if (arg == "--record") {
      o.record = value();
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  // Help and version need no input, so they skip the checks of the whole. The loop has still seen
  // every argument by now: an unknown option beside --help remains a usage error.
  if (o.help || o.version) return;
  if (!o.record.empty() && !o.inputs.empty()) {
    throw std::invalid_argument("--record reads one record and takes no INPUT");
  }
  if (o.record.empty() && o.inputs.empty()) throw std::invalid_argument("no INPUT given");
}

// require() has to succeed before the API's instance is handed out. run() calls this once, ahead
// of every conversion of a time, and passes the reference on.
InfUtil_TimApi& timeService() {
  TimeText::instance().require();
  return *InfUtil_TimApi::getInstance();
}

// Puts the option's name before the parser's message, as in "--from: ...", since the text alone
// doesn't say which of the three time options was wrong. The exception stays a
// std::invalid_argument, so run() still reports a usage error.
std::int64_t utcOption(const std::string& option, const std::string& text, InfUtil_TimApi& time) {
  try {
    return pdsexport::parseUtc(text, time);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(option + ": " + e.what());
  }
}

// The requests' settings for URL inputs, as granex takes them: the environment's, the options
// over them. A variable that names no usable value fails a run that has a URL to read.
void urlSettings(Options& o) {
  bool url = false;
  for (const std::string& input : o.inputs) url = url || remote::isUrl(input);
  // Without a URL among the inputs the environment isn't consulted at all, so a bad GRANEX_
  // variable can't fail a run over local files.
  if (!url) return;
  std::string problem;
  remote::Settings r = remote::environmentSettings(problem);
  if (!problem.empty()) throw pdsexport::InputError(problem);
  if (o.s3EndpointGiven) r.s3Endpoint = o.s3Endpoint;
  // The tests differ because the ranges in parse() do: a timeout starts at 1, while 0 is a real
  // choice for the rate and the retries, and -1 marks each as not given. The casts lose nothing
  // even where long has 32 bits, as URL_COUNT_MAX is below 2147483647.
  if (o.urlTimeout > 0) r.timeoutSeconds = static_cast<long>(o.urlTimeout);
  if (o.urlMinRate >= 0) r.minRate = static_cast<long>(o.urlMinRate);
  if (o.urlRetries >= 0) r.retries = static_cast<long>(o.urlRetries);
  o.settings.url = r;
}

// 0 once what was printed has reached standard output; a full device or a closed pipe (with
// SIGPIPE ignored) is the run's error, whatever was printed.
int shown() {
  // Output may sit in the stream's buffer until now, so a failed write may show only after the
  // flush; testing the stream before it could miss the failure.
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write standard output");
  return 0;
}

// Reads, decodes and prints the one file of --record. Failures of the first two steps become
// pdsexport::InputError, so that a bad record isn't reported as a usage error.
void printRecord(const Options& o) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = pds::readRecordFile(o.record);
  } catch (const pds::RecordFileError& e) {
    throw pdsexport::InputError(e.what());
  }
  pds::Record record;
  try {
    record = pds::decodeRecord(bytes.data(), bytes.size());
  } catch (const std::runtime_error& e) {
    // The decoder sees only bytes and can't name the file, so the path is added here.
    throw pdsexport::InputError(o.record + ": " + e.what());
  }
  pdstext::printRecord(std::cout, o.record, record, o.json);
}

// Carries a run from the arguments to its exit status. Each stage relies on the one before:
// parsing, the time service, the settings, the output directory, the export, then the account.
// Failures travel as exceptions to the handlers at the end, which alone choose between status 1
// and 2.
int run(int argc, char** argv) {
  Options o;
  // Declared outside the try block, like o, because the handlers clear the progress display and
  // need the inputs to hide passwords in messages.
  Progress progress("MKPDS_PROGRESS_DELAY");
  try {
    parse(argc, argv, o);
    if (o.help) {
      std::cout << USAGE;
      return shown();
    }
    if (o.version) {
      std::cout << "mkpds: version " << MKPDS_VERSION << '\n';
      return shown();
    }
    InfUtil_TimApi& time = timeService();
    if (!o.record.empty()) {
      printRecord(o);
      return shown();
    }
    pdsexport::Settings& s = o.settings;
    if (!o.from.empty())
      s.range.from = pdsexport::ietToCds(utcOption("--from", o.from, time), time);
    // The upper limit carries a flag of its own, as an absent --to must mean no limit and not some
    // time. The start has no flag: without --from the range keeps the value it was made with.
    if (!o.to.empty()) {
      s.range.to = pdsexport::ietToCds(utcOption("--to", o.to, time), time);
      s.range.toGiven = true;
    }
    // Read once for the whole run, so there is a single creation time however long the export
    // takes. With --created the clock isn't read, which is what makes the output reproducible.
    s.createdIet = o.created.empty() ? time.ietNow() : utcOption("--created", o.created, time);
    urlSettings(o);
    s.versionMajor = MKPDS_VERSION_MAJOR;
    s.versionMinor = MKPDS_VERSION_MINOR;
    // granex's policy: one kept mapping for the granules of both passes.
    const std::unique_ptr<GranuleBuffers> buffers = makeGranuleBuffers();
    // A borrowed pointer: the unique_ptr above owns the buffers and must outlive the export, as it
    // does by being declared in the same block before it.
    s.buffers = buffers.get();
    s.progress = &progress;
    // A signal removes what is not whole: the tool's choice. What a run that no handler saw
    // end (SIGKILL) left behind goes now.
    const SignalCleanup cleanup;
    // Comes before the search for stale files and before the OutputSet, which both work in this
    // directory. The cleanup object above is declared earlier still, so it is destroyed after both
    // dir and out.
    pdsexport::OutputDirectory dir(s.outputDir);
    // These messages go to standard error, as do the losses, notes and warnings below, so that
    // standard output holds the account alone and --json stays readable line by line.
    for (const OutputSet::Stale& stale : OutputSet::removeStale(s.outputDir, "mkpds")) {
      std::cerr << "mkpds: removed " << stale.path << ", left by mkpds process " << stale.pid
                << ", which has ended\n";
    }
    OutputSet out(OutputSet::Style("mkpds", s.outputDir));
    const pdsexport::Result result = pdsexport::run(o.inputs, s, time, out);
    // Reached only when the export returned without throwing. An exception skips it, and dir is
    // then destroyed without having been told to keep the directory.
    dir.keep();
    // Clears the progress display before other text goes to the terminal, so that the messages
    // don't run into it. Each handler below does the same first.
    progress.clear();
    for (const pdsexport::InputAccount& in : result.inputs) {
      for (const std::string& loss : in.losses) {
        std::cerr << "mkpds: " << remote::shownIn(loss, in.path) << '\n';
      }
      for (const std::string& note : in.notes) {
        std::cerr << "mkpds: " << remote::shownIn(note, in.path) << '\n';
      }
    }
    // Warnings belong to no single input, so any of the inputs may be named in them and shownIn()
    // gets the whole list; the loops above pass just the path concerned.
    for (const std::string& warning : result.warnings) {
      std::cerr << "mkpds: " << remote::shownIn(warning, o.inputs) << '\n';
    }
    pdstext::printRun(std::cout, result, o.json);
    // Called for its exception: when the account can't be written, the run ends with status 1 and
    // the choice between 0 and 3 below isn't reached.
    shown();
    // A warning is enough for status 3 under --strict, even when no input lost anything. Without
    // --strict the same run ends with 0, its messages already printed.
    return o.strict && (result.lost() || !result.warnings.empty()) ? 3 : 0;
  } catch (const std::invalid_argument& e) {
    progress.clear();
    std::cerr << "mkpds: " << e.what() << "\nTry mkpds --help.\n";
    return 2;
  } catch (const std::exception& e) {
    progress.clear();
    // An input's URL with its password hidden.
    std::cerr << "mkpds: " << remote::shownIn(e.what(), o.inputs) << '\n';
    return 1;
  } catch (const Inf_Exception& e) {
    progress.clear();
    std::cerr << "mkpds: " << e.getErrorString() << '\n';
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) { return runTool(run, argc, argv); }

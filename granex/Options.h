// granex's command line: the single-dash options of the usage text, matched by prefix and
// scanned up to the last argument, which names the input file; and the GNU-style long
// options, a namespace no single-dash option can match, for what granex does beyond them.
#ifndef GRANEX_OPTIONS_H
#define GRANEX_OPTIONS_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "GranuleScan.h"
#include "Typedefs.h"

extern const std::string PROG_NAME;
extern const std::string VERSION;

struct Options {
  bool printStaticHeader = false;
  bool printApidList = false;
  bool printPacketTrackers = false;
  bool printPacketHeaders = false;
  bool dumpPackets = false;
  std::string outputFileName;
  bool apidFilterOn = false;
  std::set<Int32> apidSet;
  // The input file, and -endian, -sds, --product and --all-products.
  ScanRequest request;

  // Long options.
  bool json = false;            // --json
  bool summary = false;         // --summary
  bool strict = false;          // --strict
  bool strictGaps = false;      // --strict-gaps (sets strict too)
  bool metadata = false;        // --metadata
  bool strictMetadata = false;  // --strict-metadata
  std::string s3Endpoint;       // --s3-endpoint URL
  bool s3EndpointGiven = false;
  long urlTimeout = -1;  // --url-timeout SECONDS (-1: not given)
  long urlRetries = -1;  // --url-retries N (-1: not given)
  long urlMinRate = -1;  // --url-min-rate BYTES_PER_S (-1: not given)
  bool packets = false;  // --packets: the input is a plain concatenation of CCSDS packets
  std::size_t skipHeaderBytes = 0;  // --skip-header-bytes N: before each packet of the stream
  bool skipHeaderBytesGiven = false;
  std::string xtce;  // --xtce DEF.xml: the definition the packets are decoded with
  std::string container = "CCSDSPacket";  // --container NAME: the root container
  bool containerGiven = false;
  bool describe = false;     // --describe: the definition told, no input read
  int threads = -1;          // --threads N: those that decode beside the reading one (-1: by cores)
  bool endianGiven = false;  // -endian, which a packet stream has no tables for
};

// What parseCommandLine returns when the run goes on.
const int CONTINUE = -1;

// Parses the arguments after the program name into opt. Returns CONTINUE when the run goes
// on, otherwise the exit status of a run that ends here (help, version or an argument error,
// which it has printed).
int parseCommandLine(const std::vector<std::string>& args, Options& opt);

// "Error: " and the message on standard error (standard output flushed first); returns 1.
int fail(const std::string& message);

// The text the last fail() wrote, lines and newlines as they went to standard error.
const std::string& lastFailure();

// Whether the arguments ask for --json, whatever else they hold: the records a refused
// command line still gives. The last argument names the input, never an option.
bool jsonAsked(const std::vector<std::string>& args);

#endif  // GRANEX_OPTIONS_H

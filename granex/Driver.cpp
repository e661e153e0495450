#include "Driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <type_traits>

#include "ContentsPipeline.h"
#include "Debug.h"
#include "GranuleMemory.h"
#include "GranuleScan.h"
#include "H5Query.h"
#include "JsonReport.h"
#include "PacketCursor.h"
#include "PacketFile.h"
#include "PacketSummary.h"
#include "RdrMetadata.h"
#include "Remote.h"
#include "TextReport.h"
#include "XtceDecoder.h"
#include "XtceDefinition.h"

namespace {

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Loads the default leap-second table (the installed one, or in a build tree the source's)
// when LEAP_SECOND_FILENAME is unset and no table is loaded yet: the reports made for programs
// (--json, --summary) carry UTC without any setup. The usage text's reports keep their rule:
// without the variable, IET numbers. A default that cannot be loaded leaves times as numbers.
void loadDefaultLeapTable() {
  if (leapfile::fromEnvironment() == nullptr) TimeText::instance().ensure();
}

// The packets of one product: its per-APID account, and where each APID's last packet lay.
// Products that share APIDs (CrIS science and diagnostic) are counted apart.
struct ProductAccount {
  explicit ProductAccount(const std::string& name) : product(name) {}
  std::string product;
  PacketSummary summary;
  std::array<const std::string*, 2048> lastGranule{};
};

class Run {
 public:
  Run(const Options& opt, StandardOutput& output)
      : opt_(opt), output_(output), name_(remote::shown(opt.request.file)) {}
  int go();

 private:
  std::string reachInput();
  void configureRequests(std::string& problem);
  int loadDefinition();
  int describe();
  int scanInput();
  int streamInput();
  int readStream(rdrpackets::ByteSource& source);
  void streamEnded(rdrpackets::ByteSource& source, const rdrpackets::StreamDamage& damage);
  int openPacketFile();
  GranuleScan::Plan plan() const;
  void warnOfUnusableLeapFile();
  bool timesReported() const;
  void granule(GranuleScan::Step& step);
  void granuleReports(RdrPacketReader& reader);
  void skipped(const ScanProblem& problem);
  void locationEnded(const ScanProblem& problem);
  std::string kindHint() const;
  std::string inputLine() const { return "   input: " + name_ + "\n"; }
  // Text for the person or the records: the input's password, when its URL holds one, hidden.
  std::string hidden(const std::string& text) const {
    return remote::shownIn(text, opt_.request.file);
  }
  void tell(const std::string& lines) { report_->message(hidden(lines)); }
  int outputFailed(const std::string& reason);
  int nothingRead(const GranuleScan& scan);
  Failure whyNothingRead() const;
  int fail(Failure kind, const std::string& message, const std::string& more = "");
  int finish();
  std::string lossLine() const;

  const Options& opt_;
  StandardOutput& output_;
  const std::string name_;  // the input as it is printed
  std::unique_ptr<Report> report_;
  std::unique_ptr<PacketFile> out_;
  void countPacket(const RdrPacketReader::PacketHeader& h, const std::string& granule,
                   Int64 offset);
  // One packet of a granule or stream, past the metadata's tally: the APID filter, the counts,
  // the reports, the contents and the dump. False when the run cannot go on (a write failed).
  // Decoding: --xtce, the packet's contents decoded.
  template <bool Decoding>
  bool packet(const unsigned char* packet, const RdrPacketReader::PacketHeader& h,
              const PacketPlace& place, const std::string& granule, GranuleCounts& counts);
  void decode(const unsigned char* packet, std::size_t size, const RdrPacketReader::PacketHeader& h,
              Int64 offset);
  // The packets are counted per product and APID (--summary) and their sequence-count gaps
  // told (--json) or counted as loss (--strict-gaps).
  bool counting() const { return opt_.summary || opt_.json || opt_.strictGaps; }

  // The file's metadata, read with --json, --metadata, --summary and --strict-metadata from
  // an HDF5 file that has /Data_Products; and its checks.
  bool readsMetadata() const {
    return opt_.json || opt_.metadata || opt_.summary || opt_.strictMetadata;
  }
  // Whether it is reported: the JSON records always carry it, the text only with --metadata.
  bool showsMetadata() const { return opt_.json || opt_.metadata; }
  void metadataChecks(const std::vector<rdrmeta::Check>& checks);
  void granuleMetadataChecks(RdrPacketReader& reader);
  void aggregateChecks();
  struct ProductMetadataState {
    rdrmeta::ProductMetadata metadata;
    rdrmeta::GranuleChecks checks;
  };
  // The metadata state of a granule's product, met for the first time here or before; null for
  // a path outside /All_Data or a file without metadata.
  ProductMetadataState* productStateOf(const std::string& path);
  std::unique_ptr<rdrmeta::FileMetadata> meta_;
  std::deque<std::pair<std::string, ProductMetadataState>> productMeta_;  // in the order read
  ProductMetadataState* productState_ = nullptr;  // the current granule's product
  rdrmeta::GranuleMetadata granuleMeta_;          // the current granule's
  rdrmeta::PacketTally tally_;
  std::vector<rdrmeta::Check> failedChecks_;  // for --summary

  std::deque<std::unique_ptr<ProductAccount>> products_;  // in the order first read
  ProductAccount* account_ = nullptr;                     // the current granule's
  std::deque<std::string> granulePaths_;                  // each granule read, kept in place
  RunTotals totals_;
  bool fileReported_ = false;
  bool leapFileChecked_ = false;
  bool writeFailed_ = false;
  std::unique_ptr<remote::Input> input_;  // a URL input, held for the run
  // --xtce: the definition, loaded before anything else is done, and its decoder.
  std::unique_ptr<xtce::Definition> definition_;
  std::unique_ptr<xtce::Decoder> decoder_;
  // With --json, the decoding and the records in threads of their own (--threads).
  std::unique_ptr<ContentsPipeline> pipeline_;
  void finishContents();
  // Whether each packet's header is reported: in text with -packet_headers, and in JSON unless
  // the packet's contents record replaces it (set once the definition is loaded).
  bool headers_ = false;
};

GranuleScan::Plan Run::plan() const { return GranuleScan::planFor(opt_.request); }

bool Run::timesReported() const {
  return opt_.printStaticHeader || opt_.printPacketTrackers || opt_.summary ||
         (opt_.json && opt_.printPacketHeaders);
}

// Times are printed raw when the leap-second file cannot be loaded; say so once, before the
// first report that prints times.
void Run::warnOfUnusableLeapFile() {
  if (leapFileChecked_ || !timesReported()) return;
  leapFileChecked_ = true;
  const std::string problem = leapSecondFileProblem();
  if (problem.empty()) return;
  tell("Warning: leap-second file cannot be used for " + name_ +
       ", times are printed as IET numbers: " + leapSecondFileName() + "\n   " + problem + "\n");
}

// The reports that open a granule, in a fixed order whatever the order of the options.
void Run::granuleReports(RdrPacketReader& reader) {
  if (opt_.printStaticHeader) report_->staticHeader(*reader.getRdrStaticHeader());
  if (opt_.printApidList) {
    Int32 count = 0;
    const IngSmdCommon_ApidDetailType* apids = reader.getApidDetails(count);
    report_->apidList(apids, count);
  }
  if (opt_.printPacketTrackers) {
    Int32 count = 0;
    const IngSmdCommon_PktTrackerType* trackers = reader.getPacketTrackers(count);
    report_->packetTrackers(trackers, count);
  }
  if (opt_.printPacketHeaders) report_->packetHeadersBegin();
}

// One granule: reports, packets and counts. Its gathered packets are written after its counts,
// so that a packet file that fails only there still shows what the granule held, and after
// standard output is flushed, which happens at the end of every granule.
void Run::granule(GranuleScan::Step& step) {
  RdrPacketReader& reader = *step.reader;
  if (counting()) {
    const std::string product = GranuleScan::productOf(step.path);
    if (account_ == nullptr || account_->product != product) {
      account_ = nullptr;
      for (const auto& p : products_) {
        if (p->product == product) account_ = p.get();
      }
      if (account_ == nullptr) {
        products_.emplace_back(new ProductAccount(product));
        account_ = products_.back().get();
      }
    }
    granulePaths_.push_back(step.path);
  }
  std::unique_ptr<GranuleMetadataReport> metadata;
  if (meta_) {
    productState_ = productStateOf(step.path);
    std::vector<rdrmeta::Check> checks;
    granuleMeta_ = productState_ != nullptr && productState_->metadata.present
                       ? meta_->granule(step.path, checks)
                       : rdrmeta::GranuleMetadata();
    metadataChecks(checks);
    rdrmeta::GranuleChecks::startTally(granuleMeta_, tally_);
    Int32 trackers = 0;
    const IngSmdCommon_PktTrackerType* t = reader.getPacketTrackers(trackers);
    metadata.reset(
        new GranuleMetadataReport{&granuleMeta_, rdrmeta::missingSlotsPercent(t, trackers)});
  }
  report_->granule(step.path, GranuleScan::isHdf5Name(opt_.request.file),
                   showsMetadata() ? metadata.get() : nullptr);
  warnOfUnusableLeapFile();
  granuleReports(reader);
  if (decoder_ && !opt_.printPacketHeaders) report_->packetContentsBegin();
  if (pipeline_) pipeline_->begin();
  const bool tallying = meta_ && granuleMeta_.present;

  GranuleCounts counts;
  const unsigned char* data = reader.getRdrData();
  const std::string& path = counting() ? granulePaths_.back() : step.path;
  // The loop without a test for the contents unless they are decoded: the reports' own loop is
  // as it was (make bench, the reports against their floors).
  const auto walk = [&](auto decoding) {
    return eachPacket(
        reader, [&](const unsigned char* packet, const RdrPacketReader::PacketHeader& h,
                    const IngSmdCommon_PktTrackerType& tracker) {
          ++counts.packets;
          if (tallying) {
            tally_.add(h.apid, ccsds::carriesTimeCode(h), h.timeDays, h.timeMillisec,
                       h.timeMicrosec, tracker.obsTime, reader.getPacketTrackerIndex());
          }
          // The reader guarantees that the whole packet lies inside its buffer. Its tracker's index
          // is asked for only when a header's report needs it.
          return this->packet<decltype(decoding)::value>(
              packet, h,
              PacketPlace{headers_ ? reader.getPacketTrackerIndex() : -1, packet - data,
                          static_cast<UInt32>(ccsds::packetBytes(h))},
              path, counts);
        });
  };
  counts.stream = decoder_ ? walk(std::true_type()) : walk(std::false_type());
  finishContents();
  if (writeFailed_ || !report_->writing()) return;
  if (counts.stream.end == GranuleStream::ENDED_EARLY) {
    const ScanProblem cut = streamProblem(opt_.request.file, step, counts.stream);
    tell("Warning: " + cut.headline() + "\n   " + cut.reason + "\n");
  }
  totals_.losses.count(counts.stream);
  report_->granuleEnd(counts);
  if (metadata) {
    if (opt_.metadata && !opt_.json) report_->granuleMetadata(*metadata);
    if (tallying) granuleMetadataChecks(reader);
  }
  totals_.packets += counts.packets;
  totals_.dumped += counts.dumped;
  totals_.bytesDumped += counts.bytesDumped;
  // Standard output first: a run that cannot report leaves the packet file as it was.
  report_->flush();
  if (output_.failed()) return;
  if (out_ && !out_->flush()) writeFailed_ = true;
}

// The packet loop's body for granules and packet streams alike. Benchmark: make bench (dump,
// -packet_headers, --json -packet_headers, and the XTCE tool figure).
template <bool Decoding>
inline bool Run::packet(const unsigned char* packet, const RdrPacketReader::PacketHeader& h,
                        const PacketPlace& place, const std::string& granule,
                        GranuleCounts& counts) {
  if (opt_.apidFilterOn && opt_.apidSet.count(static_cast<Int32>(h.apid)) == 0) return true;
  if (account_ != nullptr) countPacket(h, granule, place.offset);
  if (headers_) {
    report_->packetHeader(h, place);
    // With SIGPIPE ignored, a closed pipe shows here: stop at its first failure.
    if (!report_->writing()) return false;
  }
  if (Decoding) {
    decode(packet, place.bytes, h, place.offset);
    if (!report_->writing()) return false;
  }
  if (!out_) return true;
  if (!out_->add(packet, place.bytes)) {
    writeFailed_ = true;
    return false;
  }
  ++counts.dumped;
  counts.bytesDumped += place.bytes;
  return true;
}

// The records of the pipeline's packets written out, and their counts taken.
void Run::finishContents() {
  if (!pipeline_) return;
  const ContentsPipeline::Counts counts = pipeline_->finish();
  totals_.decoded += counts.decoded;
  totals_.undecoded += counts.undecoded;
}

// A packet's contents, reported and counted; or handed to the pipeline's threads.
void Run::decode(const unsigned char* packet, std::size_t size,
                 const RdrPacketReader::PacketHeader& h, Int64 offset) {
  if (pipeline_) {
    pipeline_->add(packet, size, h.apid, h.seqCount, offset);
    return;
  }
  const xtce::Result& r = decoder_->decode(packet, size);
  if (r.decoded()) {
    ++totals_.decoded;
  } else {
    ++totals_.undecoded;
  }
  report_->contents(PacketContents{h.apid, h.seqCount, offset, *decoder_, r, headers_});
}

// One packet into its product's account; a step of its APID's sequence count past the next is
// a gap, told where it is: the packets before and after it, their granules and times (in a
// packet stream, the offset of the packet after it).
// Benchmark: make bench (--summary, --json -packet_headers).
inline void Run::countPacket(const RdrPacketReader::PacketHeader& h, const std::string& granule,
                             Int64 offset) {
  PacketSummary& summary = account_->summary;
  const PacketSummary::Apid& before = summary.of(h.apid);
  const std::string*& lastGranule = account_->lastGranule[h.apid & 2047];
  if (before.packets > 0) {
    const UInt32 step = (h.seqCount - before.lastSeqCount) & 0x3FFF;
    if (step > 1) {
      ++totals_.sequenceGaps;
      totals_.packetsMissing += step - 1;
      const bool timedAfter = ccsds::carriesTimeCode(h);
      report_->gap(
          SequenceGap{&account_->product, lastGranule, &granule, h.apid, before.lastSeqCount,
                      h.seqCount, step - 1, before.timed, timedAfter, before.last,
                      PacketSummary::TimeCode{h.timeDays, h.timeMillisec, h.timeMicrosec}, offset});
    }
  }
  summary.add(h);
  lastGranule = &granule;
}

Run::ProductMetadataState* Run::productStateOf(const std::string& path) {
  std::string product;
  Int64 number = 0;
  if (!meta_ || !rdrmeta::rawGranuleOf(path, product, number)) return nullptr;
  for (auto& p : productMeta_) {
    if (p.first == product) return &p.second;
  }
  productMeta_.emplace_back(product, ProductMetadataState());
  ProductMetadataState* state = &productMeta_.back().second;
  std::vector<rdrmeta::Check> checks;
  state->metadata = meta_->product(product, checks);
  if (showsMetadata()) report_->product(state->metadata);
  metadataChecks(checks);
  return state;
}

// Each check that failed: a warning, a metadata_check record, a line of --summary.
void Run::metadataChecks(const std::vector<rdrmeta::Check>& checks) {
  for (const rdrmeta::Check& c : checks) {
    tell("Warning: metadata of " + name_ + ": " + c.message + "\n");
    report_->metadataCheck(c);
    failedChecks_.push_back(c);
    ++totals_.metadataChecks;
  }
}

// The granule's claims against its packets, once they are all counted.
void Run::granuleMetadataChecks(RdrPacketReader& reader) {
  Int32 count = 0;
  const IngSmdCommon_ApidDetailType* apids = reader.getApidDetails(count);
  std::vector<rdrmeta::Check> checks;
  productState_->checks.granule(granuleMeta_, *reader.getRdrStaticHeader(), apids, count, tally_,
                                checks);
  metadataChecks(checks);
}

// The aggregates of the products whose granules were all scanned (not one -sds granule).
void Run::aggregateChecks() {
  if (!meta_ || !plan().scans()) return;
  std::vector<rdrmeta::Check> checks;
  for (const auto& p : productMeta_) p.second.checks.aggregate(p.second.metadata, checks);
  metadataChecks(checks);
}

// What the input looks like when it is read as a binary Common RDR structure and fails.
std::string Run::kindHint() const {
  if (GranuleScan::isHdf5Name(opt_.request.file)) return "";
  const std::string& file = opt_.request.file;
  if (h5query::isHdf5File(file)) {
    return "   " + file + " is an HDF5 file, read as a binary Common RDR structure because " +
           "its name holds no .h5; give it a name that does (ln -s FILE FILE.h5) to read it " +
           "as HDF5\n";
  }
  if (GranuleScan::readsAsPacketStream(file)) {
    return "   " + file + " is a stream of CCSDS packets, not a Common RDR structure; " +
           "mkrdr --packets makes an RDR file of them\n";
  }
  return "";
}

// A granule present but unusable: the scan's warning, with the tool's advice.
void Run::skipped(const ScanProblem& problem) {
  std::string message = "Warning: " + problem.headline() + "\n   " + problem.reason + "\n";
  if (problem.otherByteOrderReads) {
    message += std::string("   its tables read as valid in the other byte order: try -endian ") +
               (opt_.request.littleEndian ? "big" : "little") + "\n";
  }
  message += kindHint();
  tell(message + inputLine());
  totals_.losses.count(problem);
  report_->skipped(problem);
  // Present though unusable: its metadata still counts among its product's granules.
  ProductMetadataState* state = productStateOf(problem.path);
  if (state != nullptr && state->metadata.present) {
    std::vector<rdrmeta::Check> checks;
    state->checks.unread(meta_->granule(problem.path, checks));
    metadataChecks(checks);
  }
}

// A location whose scan ended with granules unread: a gap, a granule that cannot be read, or
// granules past the last number tried.
void Run::locationEnded(const ScanProblem& problem) {
  const std::string because =
      problem.kind == ScanProblem::UNREADABLE ? "   " + problem.reason + "\n" : "";
  tell("Warning: " + problem.headline() + "\n" + because);
  totals_.losses.count(problem);
  report_->skipped(problem);
  ProductMetadataState* state = productStateOf(problem.location + "0");
  if (state != nullptr) state->checks.incomplete();
}

// A run that ends in failure: the message on standard error, in one write, and with --json
// the file (if not yet told), an error record with the same text and the closing summary, so
// that a pipeline finds every failed input in the records alone.
int Run::fail(Failure kind, const std::string& message, const std::string& more) {
  // A message whose first line does not end in the input's name gets a line that names it.
  const std::string ending = ": " + name_;
  const std::string told = hidden(message);
  const bool named = told.size() >= ending.size() &&
                     told.compare(told.size() - ending.size(), ending.size(), ending) == 0;
  // --describe reads no input to name.
  const bool input = !opt_.describe;
  const std::string text =
      "Error: " + told + "\n" + hidden(more) + (named || !input ? "" : inputLine());
  if (opt_.json && report_ && !output_.failed()) {
    if (!fileReported_ && input) {
      if (opt_.packets) {
        report_->packetStream(name_);
      } else {
        report_->file(name_, plan().hdf5);
      }
    }
    fileReported_ = true;
    report_->error(kind, text);
    report_->nothingRead(totals_);
  }
  report_->message(text);
  return EXIT_FAILURE;
}

// Standard output failed: no record can tell it.
int Run::outputFailed(const std::string& reason) {
  tell("Error: cannot write standard output: " + reason + "\n" + inputLine());
  return EXIT_FAILURE;
}

// Why a scan read nothing: the input is no RDR at all, or it is one whose scan found no
// granule it could read.
Failure Run::whyNothingRead() const {
  struct stat info;
  if (stat(opt_.request.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return Failure::UNREADABLE;
  if (plan().hdf5 && h5query::isHdf5File(opt_.request.file)) return Failure::NOTHING_READ;
  return Failure::NOT_RDR;
}

int Run::nothingRead(const GranuleScan& scan) {
  const GranuleScan::NothingRead why = scan.whyNothingRead();
  const std::string advice = why.offTheScan.empty()
                                 ? ""
                                 : "; read them all with --all-products, one product with "
                                   "--product NAME, or one granule with -sds PATH, e.g. -sds " +
                                       why.offTheScan;
  return fail(whyNothingRead(), "failed to read any granules", "   " + why.reason + advice + "\n");
}

// "2 granules skipped, 1 packet stream cut short": what --strict reports as lost.
std::string Run::lossLine() const {
  const ScanLosses& l = totals_.losses;
  std::ostringstream line;
  const char* separator = "";
  auto count = [&](Int64 n, const char* one, const char* many, const char* what) {
    if (n == 0) return;
    line << separator << n << ' ' << (n == 1 ? one : many) << ' ' << what;
    separator = ", ";
  };
  count(l.granulesSkipped, "granule", "granules", "skipped");
  count(l.streamsCut, "packet stream", "packet streams", "ended early or closed");
  if (totals_.bytesLost > 0) {
    line << " (" << totals_.bytesLost << (totals_.bytesLost == 1 ? " byte" : " bytes")
         << " from there on unread)";
  }
  count(l.granulesPastLimit, "granule", "granules", "past the last granule number left unread");
  count(l.granulesAfterGaps, "granule", "granules", "after a gap left unread");
  if (totals_.gapsLost && totals_.packetsMissing > 0) {
    line << separator << totals_.packetsMissing
         << (totals_.packetsMissing == 1 ? " packet" : " packets") << " missing in "
         << totals_.sequenceGaps
         << (totals_.sequenceGaps == 1 ? " sequence-count gap" : " sequence-count gaps");
  }
  return line.str();
}

// The end of a run that read granules: the totals, and under --strict, when data was lost,
// the error that says so (its record before the summary, which closes every run).
int Run::finish() {
  aggregateChecks();
  std::string lost;
  const bool mismatched = opt_.strictMetadata && totals_.metadataChecks > 0;
  const std::string mismatches = std::to_string(totals_.metadataChecks) + " check" +
                                 (totals_.metadataChecks == 1 ? "" : "s") +
                                 " of the file's metadata failed";
  if (opt_.strict && (totals_.losses.any() || (opt_.strictGaps && totals_.packetsMissing > 0))) {
    lost = "Error: data lost: " + lossLine() + " in " + name_ + "\n" +
           (mismatched ? "   and " + mismatches + "\n" : "");
    report_->error(Failure::DATA_LOST, lost);
  } else if (mismatched) {
    lost = "Error: metadata disagrees: " + mismatches + " in " + name_ + "\n";
    report_->error(Failure::METADATA, lost);
  }
  std::vector<ProductSummary> summary;
  // Only now, after the granules' reports: a text run's -static_header and -packet_trackers
  // stay as the variable makes them, and only the summary's times are in UTC.
  if (opt_.summary) loadDefaultLeapTable();
  for (const auto& p : products_) summary.push_back(ProductSummary{p->product, p->summary.apids()});
  report_->totals(totals_, opt_.summary ? &summary : nullptr);
  if (opt_.summary && !failedChecks_.empty()) report_->metadataChecks(failedChecks_);
  const std::string problem = output_.close();
  if (!problem.empty()) return outputFailed(problem);
  if (lost.empty()) return EXIT_SUCCESS;
  report_->message(lost);
  return EXIT_DATA_LOST;
}

// The settings of a URL's requests, from the environment and the options; problem says what
// of the environment cannot be used.
void Run::configureRequests(std::string& problem) {
  remote::Settings settings = remote::environmentSettings(problem);
  if (!problem.empty()) return;
  if (opt_.s3EndpointGiven) settings.s3Endpoint = opt_.s3Endpoint;
  if (opt_.urlTimeout > 0) settings.timeoutSeconds = opt_.urlTimeout;
  if (opt_.urlRetries >= 0) settings.retries = opt_.urlRetries;
  if (opt_.urlMinRate >= 0) settings.minRate = opt_.urlMinRate;
  remote::configure(settings);
}

// A URL input: the settings of its requests, and its first request, which tells whether it
// can be read at all before anything is written. Empty when it can.
std::string Run::reachInput() {
  std::string problem;
  configureRequests(problem);
  if (!problem.empty()) return problem;
  // A binary Common RDR structure is read whole anyway: its first request fetches all of it.
  input_.reset(new remote::Input(opt_.request.file, !GranuleScan::isHdf5Name(opt_.request.file)));
  return input_->problem();
}

// The definition of --xtce and the decoder from its root container, before anything else is
// read or written: a definition that cannot be used leaves no record of a packet, and no file.
int Run::loadDefinition() {
  totals_.decoding = !opt_.describe;
  try {
    definition_.reset(new xtce::Definition(xtce::Definition::load(opt_.xtce)));
    // --describe decodes nothing: a definition without the default root is described too (a
    // --container given must be one of its containers all the same).
    if (opt_.describe) {
      if (opt_.containerGiven) definition_->container(opt_.container);
      return CONTINUE;
    }
    decoder_.reset(new xtce::Decoder(*definition_, opt_.container));
  } catch (const xtce::Error& e) {
    return fail(Failure::DEFINITION, e.what());
  }
  // The threads beside this one: one per further core, a few at most (make bench, the XTCE
  // tool figure: more than 4 gain nothing against the writing of the records).
  unsigned threads = opt_.threads >= 0 ? static_cast<unsigned>(opt_.threads) : 0;
  if (opt_.threads < 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    threads = cores > 1 ? std::min(cores - 1, 4u) : 0;
  }
  if (opt_.json && threads > 0 && !opt_.describe) {
    pipeline_.reset(new ContentsPipeline(*definition_, opt_.container, threads, *report_));
  }
  return CONTINUE;
}

// --describe: the definition told, and with --json the summary that closes every run.
int Run::describe() {
  report_->definition(*definition_);
  if (opt_.json) report_->nothingRead(RunTotals());
  const std::string problem = output_.close();
  if (!problem.empty()) {
    report_->message("Error: cannot write standard output: " + problem + "\n");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

int Run::go() {
  if (opt_.json) {
    report_.reset(new JsonReport(std::cout, std::cerr, opt_.dumpPackets));
  } else {
    report_.reset(new TextReport(std::cout, std::cerr, opt_.dumpPackets));
  }
  if (!opt_.xtce.empty()) {
    const int status = loadDefinition();
    if (status != CONTINUE) return status;
    if (opt_.describe) return describe();
  }
  headers_ = opt_.printPacketHeaders && !(opt_.json && decoder_);
  if (remote::isUrl(opt_.request.file)) {
    if (opt_.packets) {
      // A packet stream is read in blocks of ranged requests, each where the cursor stands.
      std::string problem;
      configureRequests(problem);
      if (!problem.empty()) return fail(Failure::UNREADABLE, problem);
      try {
        return streamInput();
      } catch (const remote::Failure& e) {
        return fail(Failure::UNREADABLE, e.what());
      }
    }
    const std::string problem = reachInput();
    if (!problem.empty()) return fail(Failure::UNREADABLE, problem);
    try {
      return scanInput();
    } catch (const remote::Failure& e) {
      return fail(Failure::UNREADABLE, e.what());
    }
  }
  int error = 0;
  switch (GranuleScan::checkInput(opt_.request.file, error)) {
    case GranuleScan::Input::CANNOT_OPEN:
      // The name exists, or a part of it does, but cannot be opened: say why.
      if (error == ENOENT)
        return fail(Failure::MISSING, "file does not exist: " + opt_.request.file);
      return fail(Failure::UNREADABLE, "file does not exist: " + opt_.request.file,
                  "   " + std::string(std::strerror(error)) + "\n");
    case GranuleScan::Input::FIFO:
      return fail(Failure::UNREADABLE, "file is a FIFO and cannot be read: " + opt_.request.file);
    case GranuleScan::Input::DIRECTORY:  // the reader says why it holds no granule
      if (opt_.packets) {
        return fail(Failure::UNREADABLE,
                    "file is a directory, not a packet stream: " + opt_.request.file);
      }
      break;
    case GranuleScan::Input::OPENS:
      break;
  }
  return opt_.packets ? streamInput() : scanInput();
}

// The packet file of -outfile, created (or opened) once the input is known to be readable.
int Run::openPacketFile() {
  if (!opt_.dumpPackets) return CONTINUE;
  if (sameFile(opt_.request.file, opt_.outputFileName)) {
    return fail(Failure::OUTPUT, "output file is the input file: " + opt_.outputFileName);
  }
  out_.reset(new PacketFile(opt_.outputFileName));
  if (!out_->open()) {
    const int openError = errno;
    return fail(Failure::OUTPUT, "cannot create output file: " + opt_.outputFileName,
                "   " + std::string(std::strerror(openError)) + "\n");
  }
  return CONTINUE;
}

// --packets: the input read as one stream of packets, from its first byte to its last or to
// where it stops being one, in blocks: a packet at a time in memory, however long the stream.
int Run::streamInput() {
  if (opt_.json) loadDefaultLeapTable();
  std::unique_ptr<rdrpackets::FileSource> source;
  try {
    source.reset(new rdrpackets::FileSource(opt_.request.file));
  } catch (const std::runtime_error& e) {
    return fail(Failure::UNREADABLE, e.what());
  }
  report_->packetStream(name_);
  fileReported_ = true;
  totals_.stream = true;
  const int status = openPacketFile();
  if (status != CONTINUE) return status;
  totals_.gapsCounted = counting();
  totals_.gapsLost = opt_.strictGaps;
  if (counting()) {
    products_.emplace_back(new ProductAccount(""));
    account_ = products_.back().get();
  }
  warnOfUnusableLeapFile();
  if (opt_.printPacketHeaders) {
    report_->packetHeadersBegin();
  } else if (decoder_) {
    report_->packetContentsBegin();
  }
  try {
    const int read = readStream(*source);
    if (read != CONTINUE) return read;
  } catch (const remote::Failure&) {
    throw;
  } catch (const std::runtime_error& e) {
    // The source names no stream: its reads' failures are the system's.
    return fail(Failure::UNREADABLE, "cannot read " + opt_.request.file + ": " + e.what());
  }
  if (out_ && !out_->keep()) {
    return fail(Failure::OUTPUT, "failed to write output file: " + out_->name());
  }
  return finish();
}

// The packets of the stream through the packet loop, then what ended it.
int Run::readStream(rdrpackets::ByteSource& source) {
  rdrpackets::PacketCursor cursor(source, 0, rdrpackets::PacketCursor::WHOLE, opt_.skipHeaderBytes);
  if (pipeline_) pipeline_->begin();
  rdrpackets::RawPacket p;
  rdrpackets::StreamDamage damage;
  GranuleCounts counts;
  static const std::string noGranule;
  try {
    for (;;) {
      // The packets gathered for the packet file point into the cursor's buffer, which its
      // next block moves.
      if (out_ && cursor.mayMove() && !out_->flush()) writeFailed_ = true;
      if (writeFailed_) break;
      if (!cursor.next(p, damage)) break;
      // The header as the RDR readers decode it, from 14 bytes: those of a shorter packet
      // followed by zeros, as mkrdr stores such a packet.
      unsigned char head[ccsds::TIMED_HEADER_BYTES] = {};
      std::memcpy(head, p.bytes, std::min(p.size, sizeof head));
      const RdrPacketReader::PacketHeader h = ccsds::decode(head);
      ++totals_.packets;
      const PacketPlace place{-1, static_cast<Int64>(p.offset), static_cast<UInt32>(p.size)};
      if (!(decoder_ ? packet<true>(p.bytes, h, place, noGranule, counts)
                     : packet<false>(p.bytes, h, place, noGranule, counts))) {
        break;
      }
      if (output_.failed()) break;
    }
  } catch (...) {
    // A read that failed: the records so far go out before the error's.
    finishContents();
    throw;
  }
  finishContents();
  // What is gathered for the packet file lies in the cursor's buffer, which goes with it.
  if (out_ && !writeFailed_ && !out_->flush()) writeFailed_ = true;
  totals_.dumped = counts.dumped;
  totals_.bytesDumped = counts.bytesDumped;
  if (writeFailed_) return fail(Failure::OUTPUT, "failed to write output file: " + out_->name());
  if (output_.failed()) return outputFailed(output_.reason());
  if (!report_->writing()) return outputFailed(output_.reason());
  if (damage.kind != rdrpackets::StreamDamage::NONE) streamEnded(source, damage);
  report_->flush();
  if (output_.failed()) return outputFailed(output_.reason());
  return CONTINUE;
}

// Where the stream stopped being one: the warning, its record, what is lost from there on, and
// with --xtce a packet cut short, as a packet no container decodes.
void Run::streamEnded(rdrpackets::ByteSource& source, const rdrpackets::StreamDamage& damage) {
  const std::size_t size = source.size();
  totals_.bytesLost = size > damage.position ? size - damage.position : 0;
  ++totals_.losses.streamsCut;
  std::string hint;
  if (damage.position == 0 && damage.kind == rdrpackets::StreamDamage::NOT_A_PACKET) {
    if (GranuleScan::hasHdf5Signature(source)) {
      hint = "   " + name_ + " is an HDF5 file: read it without --packets\n";
    } else if (GranuleScan::mayBeBinaryRdr(source)) {
      hint = "   " + name_ + " may be a binary Common RDR structure: read it without --packets\n";
    }
  }
  tell("Warning: packet stream ended early at byte offset " + std::to_string(damage.offset) +
       " in " + name_ + "\n   " + damage.reason + "; " + std::to_string(totals_.bytesLost) +
       (totals_.bytesLost == 1 ? " byte" : " bytes") + " from there on not read\n" + hint);
  // The packet cut short in its place among the packets' records, then where the stream ended.
  const ccsds::PacketHeader& h = damage.header;
  if (decoder_ && damage.kind == rdrpackets::StreamDamage::CUT_SHORT && damage.headerWhole &&
      (!opt_.apidFilterOn || opt_.apidSet.count(static_cast<Int32>(h.apid)) > 0)) {
    xtce::Result cut;
    cut.reason = xtce::Reason::CutShort;
    cut.container = decoder_->root();
    ++totals_.undecoded;
    report_->contents(PacketContents{h.apid, h.seqCount, static_cast<Int64>(damage.offset),
                                     *decoder_, cut, false});
  }
  report_->streamDamage(static_cast<Int64>(damage.offset), damage.reason, totals_.bytesLost);
}

int Run::scanInput() {
  // Before the first record, so that every time of a --json run has its UTC.
  if (opt_.json) loadDefaultLeapTable();
  const GranuleScan::Plan plan = this->plan();
  const std::unique_ptr<GranuleBuffers> buffers = makeGranuleBuffers();
  GranuleScan::Settings settings;
  settings.doBackflip = !opt_.request.littleEndian;
  settings.buffers = buffers.get();
  GranuleScan scan(opt_.request.file, plan, settings);
  if (readsMetadata() && plan.hdf5 && scan.file() >= 0) {
    meta_.reset(new rdrmeta::FileMetadata(scan.file(), name_));
    if (!meta_->present()) meta_.reset();
  }
  totals_.metadataRead = meta_ != nullptr;
  report_->file(name_, plan.hdf5, meta_ && showsMetadata() ? &meta_->root() : nullptr);
  fileReported_ = true;
  if (meta_) metadataChecks(meta_->rootChecks());
  const int status = openPacketFile();
  if (status != CONTINUE) return status;
  totals_.gapsCounted = counting();
  totals_.gapsLost = opt_.strictGaps;

  // Each step, and the reader it may hold, goes before the next is asked for: one granule in
  // memory at a time, in the buffer kept from granule to granule.
  for (;;) {
    GranuleScan::Step step = scan.next();
    if (step.kind == GranuleScan::Step::END) break;
    if (step.kind == GranuleScan::Step::GRANULE) {
      granule(step);
    } else if (step.problem.kind == ScanProblem::INVALID) {
      skipped(step.problem);
    } else {
      locationEnded(step.problem);
    }
    totals_.granulesRead = scan.granulesRead();
    if (writeFailed_) return fail(Failure::OUTPUT, "failed to write output file: " + out_->name());
    if (output_.failed()) return outputFailed(output_.reason());
  }
  // A run that read nothing leaves the packet file as it was (or absent).
  if (scan.granulesRead() == 0) return nothingRead(scan);
  totals_.granulesRead = scan.granulesRead();
  if (out_ && !out_->keep()) {
    return fail(Failure::OUTPUT, "failed to write output file: " + out_->name());
  }
  return finish();
}

}  // namespace

int runGranex(const Options& opt, StandardOutput& output) { return Run(opt, output).go(); }

void reportRefusedCommandLine(const std::string& message) {
  JsonReport report(std::cout, std::cerr, false);
  report.error(Failure::USAGE, message);
  report.nothingRead(RunTotals());
  report.flush();
}

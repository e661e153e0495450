// What a run tells, told to one interface with two forms: the text of the usage text's
// options, line for line, and JSON Lines (--json). The driver decides what is reported and in
// which order; a report decides only how it reads, and writes it: the records to the output
// stream it is given, the warnings and errors for the person at the terminal to its error
// stream.
#ifndef GRANEX_REPORT_H
#define GRANEX_REPORT_H

#include <ostream>
#include <string>
#include <vector>

#include "GranuleScan.h"
#include "IngSmdCommon_GenericRDRStructs.h"
#include "PacketSummary.h"
#include "RdrMetadata.h"
#include "RdrPacketReader.h"
#include "StandardOutput.h"
#include "XtceDecoder.h"

// Where a packet lies: what the text report leaves out.
struct PacketPlace {
  Int32 trackerIndex;  // its slot in the granule's tracker list
  Int64 offset;        // its first byte, counted from the start of the granule's data
  UInt32 bytes;        // the whole packet, primary header included
};

// The counts that close a granule.
struct GranuleCounts {
  Int32 packets = 0;  // every packet pulled
  Int32 dumped = 0;   // written to the packet file
  UInt64 bytesDumped = 0;
  GranuleStream stream;  // how its packet stream ended
};

// The counts that close a run: 64-bit, as they add up across granules (hard links can have a
// small file count the same granule many times over).
struct RunTotals {
  Int64 granulesRead = 0;
  Int64 packets = 0;
  Int64 dumped = 0;
  UInt64 bytesDumped = 0;
  ScanLosses losses;  // what --strict reports
  // Sequence-count gaps, counted in --json and --summary runs; loss under --strict-gaps.
  bool gapsCounted = false;
  bool gapsLost = false;
  UInt64 sequenceGaps = 0;
  UInt64 packetsMissing = 0;
  // The checks of the file's metadata that failed, when it was read.
  bool metadataRead = false;
  UInt64 metadataChecks = 0;
  // A packet stream (--packets): the bytes from where it ended early to the end of the file.
  bool stream = false;
  UInt64 bytesLost = 0;
  // With --xtce: the packets decoded down to a leaf container, and those not decoded.
  bool decoding = false;
  UInt64 decoded = 0;
  UInt64 undecoded = 0;
};

// The per-APID account of one product (the NAME of /All_Data/NAME_All; empty for a binary
// input or a -sds path elsewhere).
struct ProductSummary {
  std::string product;
  std::vector<PacketSummary::Apid> apids;
};

// Where the sequence count of an APID skips: the packets before and after the gap.
struct SequenceGap {
  const std::string* product;
  const std::string* granuleBefore;  // the granule of the packet before the gap
  const std::string* granule;        // the granule of the packet after it
  UInt32 apid;
  UInt32 seqCountBefore, seqCountAfter;
  UInt32 missing;
  bool timedBefore, timedAfter;  // the time codes below hold values
  PacketSummary::TimeCode before, after;
  Int64 offset = 0;  // in a packet stream, which has no granules: the packet after the gap's
};

// A packet decoded with --xtce: which packet, and what the decoder made of it (its leaf
// container and row, or why it is not decoded).
struct PacketContents {
  UInt32 apid;
  UInt32 seqCount;
  Int64 offset;  // as in PacketPlace, or in the file of a packet stream
  xtce::Decoder& decoder;
  const xtce::Result& result;
  bool afterHeader;  // the packet's header was reported just before
};

// What a granule's metadata report holds: its NAME_Gran_N and the share of its packet slots
// that hold no packet, beside its claim N_Percent_Missing_Data.
struct GranuleMetadataReport {
  const rdrmeta::GranuleMetadata* metadata;
  double slotsNotReceivedPercent;
};

// Why a run failed: the kind its error record (--json) names.
enum class Failure {
  USAGE,         // the command line was refused
  MISSING,       // the input does not exist
  UNREADABLE,    // the input exists but cannot be opened or read
  NOT_RDR,       // the input was read but holds no RDR: not HDF5, damaged, not a structure
  NOTHING_READ,  // an RDR file whose scan read no granule
  OUTPUT,        // the packet file cannot be made or written
  DATA_LOST,     // --strict: the run read granules but lost data
  METADATA,      // --strict-metadata: the file's metadata disagrees with its packets
  DEFINITION,    // --xtce: the definition cannot be used, or has no --container of that name
};

class Report {
 public:
  // Records go to out, messages to err. Standard output (std::cout) is written through
  // StandardOutput's fast path. dumping: whether the run dumps packets, which makes the
  // reports give dumped counts.
  Report(std::ostream& out, std::ostream& err, bool dumping)
      : out_(out), err_(err), dumping_(dumping) {}
  virtual ~Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // attributes: the root group's, for a file whose metadata is reported; else null.
  virtual void file(const std::string& name, bool hdf5, const rdrmeta::Attributes* attributes) = 0;
  void file(const std::string& name, bool hdf5) { file(name, hdf5, nullptr); }
  // metadata: the granule's, when the file's metadata is reported; else null.
  virtual void granule(const std::string& path, bool hdf5,
                       const GranuleMetadataReport* metadata) = 0;
  void granule(const std::string& path, bool hdf5) { granule(path, hdf5, nullptr); }
  // A product's metadata, before its first granule.
  virtual void product(const rdrmeta::ProductMetadata& product) = 0;
  // The granule's metadata once its counts are told.
  virtual void granuleMetadata(const GranuleMetadataReport&) {}
  // A claim of the file that does not hold; its warning is a message of its own.
  virtual void metadataCheck(const rdrmeta::Check&) {}
  // After the totals of a --summary run of a file with metadata: every check that failed.
  virtual void metadataChecks(const std::vector<rdrmeta::Check>&) {}
  virtual void staticHeader(const IngSmdCommon_RdrStaticHeaderType& h) = 0;
  virtual void apidList(const IngSmdCommon_ApidDetailType* apids, Int32 count) = 0;
  virtual void packetTrackers(const IngSmdCommon_PktTrackerType* trackers, Int32 count) = 0;
  // The input read as a packet stream (--packets), instead of file(): its first record.
  virtual void packetStream(const std::string& name) = 0;
  // Where a packet stream ended early, before its end: its byte offset, why, and the bytes
  // from there to the end of the file; its warning is a message of its own.
  virtual void streamDamage(Int64 /*offset*/, const std::string& /*reason*/, UInt64 /*bytesLost*/) {
  }
  // Before the granule's first packet header.
  virtual void packetHeadersBegin() = 0;
  // Before the granule's (or the stream's) first packet contents, when no header precedes them.
  virtual void packetContentsBegin() {}
  // A packet's contents (--xtce): after its header when headers are reported. With --json its
  // record replaces the packet record. Benchmark: make bench (the XTCE tool figure).
  virtual void contents(const PacketContents& c) = 0;
  // The definition of --xtce, for --describe.
  virtual void definition(const xtce::Definition& d) = 0;
  // Benchmark: make bench (-packet_headers, --json -packet_headers).
  virtual void packetHeader(const RdrPacketReader::PacketHeader& h, const PacketPlace& place) = 0;
  virtual void granuleEnd(const GranuleCounts& counts) = 0;
  // A granule, or granules, the scan could not read (INVALID, UNREADABLE, MISSING,
  // PAST_LIMIT); its warning is a message of its own.
  virtual void skipped(const ScanProblem& problem) = 0;
  // A sequence-count gap, told where the packet after it is reached.
  virtual void gap(const SequenceGap&) {}
  // The end of a run that read at least one granule; summary is null without --summary.
  virtual void totals(const RunTotals& totals, const std::vector<ProductSummary>* summary) = 0;
  // The end of a run that read no granule.
  virtual void nothingRead(const RunTotals& totals) = 0;
  // Why the run fails, with the text of its message; before the totals. The message itself
  // is written with message().
  virtual void error(Failure, const std::string& /*message*/) {}

  // A warning's or an error's lines on the error stream, in one write, after the records
  // before them: the messages of runs that share standard error (xargs -P, a batch log)
  // never interleave, and each follows what it is about.
  void message(const std::string& lines) {
    out_.flush();
    err_ << lines << std::flush;
  }
  // Writes out the records so far: at the end of each granule and of the run.
  void flush() { out_.flush(); }
  // While text is given (not null), the records are appended to it instead of written: a
  // ContentsPipeline places them among the records its threads write, in order. records()
  // writes those, capturing or not.
  void capture(std::string* text) { capture_ = text; }
  void records(const char* text, std::size_t n) { StandardOutput::write(out_, text, n); }
  // Whether the records still reach their stream (a closed pipe fails it); cheap enough to
  // ask after every record.
  bool writing() const { return !out_.fail(); }

 protected:
  bool dumping() const { return dumping_; }
  std::ostream& out() { return out_; }
  // The bytes of a record. Benchmark: make bench (-packet_headers, --json -packet_headers).
  void write(const char* text, std::size_t n) {
    if (capture_ != nullptr) {
      capture_->append(text, n);
      return;
    }
    StandardOutput::write(out_, text, n);
  }
  // Room for a record of at most n bytes, written in place and handed over with taken(its
  // end): in standard output's own buffer when the records go there, else in a line of the
  // report's that taken() writes to the stream. Benchmark: make bench (-packet_headers,
  // --json -packet_headers, --json -packet_trackers).
  char* room(std::size_t n) {
    OutputBuffer* const b = capture_ == nullptr ? StandardOutput::buffer(out_) : nullptr;
    if (b != nullptr && n <= b->capacity()) {
      char* const at = b->room(n);
      if (b->error() != 0) out_.setstate(std::ios_base::badbit);
      direct_ = b;
      return at;
    }
    direct_ = nullptr;
    if (line_.size() < n) line_.resize(n);
    return line_.data();
  }
  void taken(const char* end) {
    if (direct_ != nullptr) {
      direct_->taken(end);
    } else {
      write(line_.data(), static_cast<std::size_t>(end - line_.data()));
    }
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool dumping_;
  OutputBuffer* direct_ = nullptr;  // where the record in room() is written
  std::vector<char> line_;          // a record on its way to any other stream
  std::string* capture_ = nullptr;  // see capture()
};

#endif  // GRANEX_REPORT_H

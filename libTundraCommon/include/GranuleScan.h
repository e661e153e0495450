// The granules of one RDR file, one at a time, as every front end reads them: the plan (which
// granule paths are tried, in which order, and when trying stops), the readers, and why each
// location ended and what was left unread, each as one ScanProblem. The tool prints what the
// scan tells; the Python module collects it; mkpds lists it.
//
//   GranuleScan scan(file, GranuleScan::standardPlan(file), settings);
//   for (;;) {
//     GranuleScan::Step step = scan.next();  // the step before it, and its reader, are gone
//     if (step.kind == GranuleScan::Step::END) break;
//     if (step.kind == GranuleScan::Step::GRANULE) {
//       const GranuleStream end = eachPacket(*step.reader, [&](...) { ... });
//     }
//   }
//   if (scan.granulesRead() == 0) std::cerr << scan.whyNothingRead().reason;
//
// At most one reader of the scan is alive at a time when the caller destroys each step's
// reader before asking for the next step (not `step = scan.next()`, which makes the next
// reader while the last one still holds its granule); the granule buffers rely on it. An HDF5 input
// is held open for the scan's life, so that the readers' own opens share its metadata cache.
// HDF5's error printing is off during the scan's calls.
#ifndef GRANULESCAN_H
#define GRANULESCAN_H

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "GranuleBuffers.h"
#include "H5Handle.h"
#include "H5Open.h"
#include "H5RdrPacketReader.h"
#include "RdrPacketReader.h"

// What a front end asks a scan to read, whatever its command line or arguments call it: one
// granule path, the products named, every product, or else the standard locations.
struct ScanRequest {
  std::string file;
  bool sdsGiven = false;
  std::string sds;                    // with sdsGiven: the one granule path read
  std::vector<std::string> products;  // read in the order given
  bool allProducts = false;
  bool littleEndian = false;  // the tables are little-endian, not as the missions store them
};

// One thing a scan could not read, in the order it happened: a granule skipped, a location
// that ended with granules unread, or a granule's packet stream cut short. Every front end
// tells these: the tool on standard error and as JSON `skipped` records (the last two kinds
// in the `stream` of `granule_end`), the Python module as granex.Problem, mkpds in its losses.
struct ScanProblem {
  enum Kind {
    INVALID,      // a granule present but unusable: skipped, the scan went on
    UNREADABLE,   // a granule that exists but cannot be read: its location ended there
    MISSING,      // a granule that does not exist while later ones do: its location ended there
    PAST_LIMIT,   // granule numbers past the location's limit, never tried
    ENDED_EARLY,  // a granule's packet stream ended at a tracker or packet outside its data
    CLOSED,       // a binary granule's packet stream closed on an invalid header
  };
  static const int KINDS = CLOSED + 1;

  Kind kind = INVALID;
  std::string file;      // as it is printed: a URL's password hidden (remote::shown)
  std::string location;  // the location scanned; empty for a granule read alone
  Int32 number = 0;      // the granule's number; for PAST_LIMIT the limit, the first not tried
  std::string path;      // the granule's path; empty for PAST_LIMIT
  std::string reason;    // the reader's message; empty for MISSING and PAST_LIMIT
  Int32 unread = 0;      // granules of the location left unread after it, past the limit too
  bool otherByteOrderReads = false;  // INVALID: its tables read as valid in the other order

  // The kind's name on the wire, in the JSON records and the Python module: "invalid",
  // "unreadable", "missing", "past_limit", "ended_early", "closed".
  const char* kindName() const;
  // What the problem is about, as the records name it: the location for PAST_LIMIT
  // ("location"), else the granule's path ("granule").
  const char* placeName() const { return kind == PAST_LIMIT ? "location" : "granule"; }
  const std::string& place() const { return kind == PAST_LIMIT ? location : path; }
  // The message without its reason: "granule 3 is missing at LOCATION in FILE; ...".
  std::string headline() const;
  // The message in one line: the headline, then the reason after ": ", and for INVALID what
  // the other byte order made of its tables.
  std::string message() const;
};

class GranuleScan {
 public:
  // Which granule paths a scan tries: each location with the granule numbers 0 up to
  // maxGranules - 1 appended, or one granule path as it stands.
  struct Plan {
    bool hdf5 = false;
    std::vector<std::string> locations;  // path prefixes such as /All_Data/X_All/Raw..._
    Int32 maxGranules = 1;               // granule numbers tried per location
    std::string singlePath;              // the path of the one granule when not scanning
    std::string scanned;                 // what the locations are, for the reason of no granule

    bool scans() const { return !locations.empty(); }
  };

  // The standard locations, in the order they are scanned.
  static const std::vector<std::string>& standardLocations();
  static const Int32 STANDARD_MAX_GRANULES = 128;
  // The location of a product's granules: /All_Data/NAME_All/RawApplicationPackets_.
  static std::string productLocation(const std::string& product);
  // The product of a granule path: "CRIS-SCIENCE-RDR" of
  // /All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_3; empty for a path elsewhere (a
  // binary input's "0", a -sds path outside /All_Data).
  static std::string productOf(const std::string& path);

  // Whether a file name makes an HDF5 input: it holds ".h5" or ".H5" anywhere.
  static bool isHdf5Name(const std::string& filename);
  // Whether the first bytes of the file, up to a bound, read as consecutive CCSDS packets of
  // version 0 that end exactly where the file ends (or where the bound stops the walk): the
  // stream of a level-0 file or of a dump, not a Common RDR structure, whose first byte (the
  // satellite's name) makes no version 0. Every front end's hint for such a file rests on it.
  static bool readsAsPacketStream(const std::string& filename);
  // The six standard locations, granules 0 to 127 each (an HDF5 file), or the one granule of
  // a binary file, named "0".
  static Plan standardPlan(const std::string& filename);
  // One granule path as it stands (HDF5), or the one granule of a binary file under that name.
  static Plan singlePlan(const std::string& filename, const std::string& path);
  // The granules of the products named, each from 0 upward without limit, in the order given.
  static Plan productPlan(const std::vector<std::string>& products);
  // Every /All_Data/*_All group of the file that holds datasets, in name order, as products.
  static Plan allProductsPlan(const std::string& filename);
  // The plan a front end's request makes: one granule with sds (given, or for a binary file),
  // else every product, else those named, else the standard locations.
  static Plan planFor(const ScanRequest& request);

  // How an input opens for reading. Opened without blocking: a FIFO would have a reader wait
  // for a writer, and what it carries is no granule file. error: errno, for CANNOT_OPEN.
  enum class Input { OPENS, CANNOT_OPEN, FIFO, DIRECTORY };
  static Input checkInput(const std::string& filename, int& error);
  // What an input is, told by its content, whatever its name: the HDF5 signature at byte 0 or
  // after a user block (512, 1024, 2048 ... bytes).
  static bool hasHdf5Signature(rdrpackets::ByteSource& source);
  // Whether the static header at the start could begin a Common RDR structure of the source's
  // size, in either byte order: asked before a reader loads the whole file, which a long packet
  // file is not to be.
  static bool mayBeBinaryRdr(rdrpackets::ByteSource& source);

  struct Settings {
    bool doBackflip = true;             // the tables are big-endian, as stored by the missions
    GranuleBuffers* buffers = nullptr;  // where the readers' buffers come from (null: new[])
  };

  // One thing the scan has to tell, in the order it happens.
  struct Step {
    enum Kind {
      GRANULE,  // a granule was read: reader holds it
      PROBLEM,  // a granule skipped (the scan goes on at the next number), or a location that
                // ended leaving granules that exist unread: problem says which
      END,      // nothing more
    };
    Kind kind = END;
    std::string path;                         // GRANULE: the granule's path
    Int32 granule = 0;                        // GRANULE: its number
    std::unique_ptr<RdrPacketReader> reader;  // GRANULE
    ScanProblem problem;                      // PROBLEM: INVALID, UNREADABLE, MISSING, PAST_LIMIT
  };

  // The input must exist and open for reading (a URL: be held by a remote::Input). The
  // constructor and next() throw remote::Failure when a URL's requests fail.
  GranuleScan(const std::string& filename, const Plan& plan, const Settings& settings);
  ~GranuleScan();
  GranuleScan(const GranuleScan&) = delete;
  GranuleScan& operator=(const GranuleScan&) = delete;

  Step next();
  // A reader of an earlier step that the caller is done with, freed in the scan's next run of
  // HDF5 calls (before the next granule is read, or when the scan ends) rather than in a run
  // of its own (h5open::LibraryCalls): threads that read other files wait half as often.
  void retire(std::unique_ptr<RdrPacketReader> reader) { retired_ = std::move(reader); }

  const Plan& plan() const { return plan_; }
  // The HDF5 input as the scan holds it open, for what else is read of the file (its
  // attributes); invalid (negative) for a binary input or a file that did not open.
  hid_t file() const { return file_ && file_->valid() ? file_->get() : -1; }
  Int64 granulesRead() const { return granulesRead_; }
  // Why the scan read no granule at all: the first failure worth naming, or what the file
  // holds instead, in a line of the scan's own terms. When granule datasets lie outside the
  // locations scanned, offTheScan names the first, for each front end's advice on reading it.
  struct NothingRead {
    std::string reason;
    std::string offTheScan;
  };
  // Meaningful once next() has returned END.
  NothingRead whyNothingRead() const;

 private:
  // A granule object that was refused, or could not be read: what its first name found.
  struct Refusal {
    std::string path;
    bool present = false;  // refused as present but unusable (SKIPPED), else unreadable
    std::string reason;
    bool otherByteOrderReads = false;
  };

  // location: empty for the one granule of a plan that does not scan.
  Step tryGranule(const std::string& location, Int32 number, const std::string& path);
  // The step of a granule whose object was refused under another name, without reading it:
  // step, the granule's INVALID problem, with the refusal's reason, or END.
  Step refusedBefore(Step step, const Refusal& refusal);
  // unread: the reader when its granule's bytes are still to be read (H5RdrPacketReader's
  // deferRead), else null.
  std::unique_ptr<RdrPacketReader> makeReader(const std::string& path, bool doBackflip,
                                              H5RdrPacketReader*& unread) const;
  // The step that tells why the current location ended at granule `end`, if it left any
  // granule unread; END when it did not.
  Step explainLocationEnd(const std::string& location, Int32 end);
  void noteFailure(const std::string& message);
  // A URL whose requests failed (after their retries) ends the scan with remote::Failure: its
  // granules are not missing, they cannot be reached.
  void throwIfUnreachable() const;
  NothingRead datasetsOffTheScan() const;

  std::string filename_;
  Plan plan_;
  Settings settings_;
  std::unique_ptr<H5GranuleFile> file_;       // HDF5 input: held open, its readers made from it
  std::unique_ptr<RdrPacketReader> retired_;  // see retire()
  std::unique_ptr<h5open::Lookups> lookups_;  // HDF5 input
  // The granule objects refused so far, by object key: hard links can give one object every
  // granule path of the scan, and each would be read (at up to the size ceiling) again.
  std::map<std::string, Refusal> refused_;
  std::size_t location_ = 0;  // index in plan_.locations
  Int32 granule_ = 0;         // next number to try there
  bool behindLink_ = false;   // the location lies behind an external link
  bool finished_ = false;
  Int64 granulesRead_ = 0;
  std::string lastFailure_;  // why the latest granule attempt found nothing to read
  std::string reason_;       // the first failure worth naming should no granule be read
};

// How a granule's packet stream ended.
struct GranuleStream {
  enum End {
    WHOLE,        // every packet was pulled
    ENDED_EARLY,  // a tracker or packet lay outside the data (the reader threw)
    CLOSED,       // the binary reader refused a header and closed the stream
  };
  End end = WHOLE;
  std::string reason;  // the reader's message, empty for WHOLE
};

// Pulls every packet of the granule, from where its cursor stands, calling
// f(packet, header, tracker) for each: packet points to its header + data, length + 7 bytes,
// in the reader's buffer. f returns false to stop early (the stream then counts as WHOLE).
// The packet loop of every report and dump; benchmark: make bench (dump, -packet_headers).
template <class F>
GranuleStream eachPacket(RdrPacketReader& reader, F&& f) {
  GranuleStream stream;
  RdrPacketReader::PacketHeader header;
  IngSmdCommon_PktTrackerType tracker;
  try {
    for (const unsigned char* packet = reader.getNextRawPacket(header, tracker); packet != nullptr;
         packet = reader.getNextRawPacket(header, tracker)) {
      if (!f(packet, static_cast<const RdrPacketReader::PacketHeader&>(header),
             static_cast<const IngSmdCommon_PktTrackerType&>(tracker))) {
        return stream;
      }
    }
  } catch (const std::range_error& e) {
    stream.end = GranuleStream::ENDED_EARLY;
    stream.reason = e.what();
    return stream;
  }
  if (!reader.getClosingReason().empty()) {
    stream.end = GranuleStream::CLOSED;
    stream.reason = reader.getClosingReason();
  }
  return stream;
}

// The problem of a granule's packet stream cut short (ENDED_EARLY or CLOSED); stream.end
// must not be WHOLE.
ScanProblem streamProblem(const std::string& file, const GranuleScan::Step& granule,
                          const GranuleStream& stream);

// What a scan lost: the counts of the tool's --strict and JSON summary, and of the Python
// module's lost. 64-bit, as they add up across locations.
struct ScanLosses {
  Int64 granulesSkipped = 0;    // present but unusable, or existing but unreadable
  Int64 streamsCut = 0;         // packet streams that ended early or were closed
  Int64 granulesPastLimit = 0;  // past the last granule number a location may try
  Int64 granulesAfterGaps = 0;  // after a missing or unreadable granule (past the limit too)

  void count(const ScanProblem& problem);
  // A granule's packet stream.
  void count(const GranuleStream& stream) {
    if (stream.end != GranuleStream::WHOLE) ++streamsCut;
  }
  bool any() const {
    return granulesSkipped + streamsCut + granulesPastLimit + granulesAfterGaps > 0;
  }
};

#endif  // GRANULESCAN_H

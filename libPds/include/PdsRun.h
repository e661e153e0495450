// A run of mkpds: its inputs (RDR files, HDF5 or binary, and packet files) indexed group by
// group (src/PdsIndexer.h), the plan of each data set (src/PdsDataSets.h), and its files
// written from the inputs' bytes (src/PdsSources.h) through the output set it is handed, all
// under temporary names in the output directory, renamed only when every one is whole. The
// tool and the Python module's granex.pds.export both run it; PdsReport.h tells its account.
//
//   pdsexport::Settings settings;  // from the options
//   pdsexport::OutputDirectory dir(settings.outputDir);
//   OutputSet out(OutputSet::Style("mkpds", settings.outputDir));
//   const pdsexport::Result result = pdsexport::run(inputs, settings, timeService, out);
//   dir.keep();
//
// No input is held whole: the index keeps one entry per group; the bytes are copied from the
// inputs afterwards, read where they lie in blocks (a packet file, a binary RDR, an HDF5 granule
// stored as it is), an HDF5 granule stored otherwise loaded again when its groups are copied
// (one granule in memory at a time: the groups of a data set come in time order, so each such
// granule is loaded about once per data set). A URL input is read once: what the index pass
// fetches is kept in the spill (src/PdsSpill.h), and copied from there.
#ifndef PDSRUN_H
#define PDSRUN_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "GranuleBuffers.h"
#include "InfUtil_TimApi.h"
#include "OutputSet.h"
#include "PacketGroups.h"
#include "PdsName.h"
#include "PdsRecord.h"
#include "Progress.h"
#include "Remote.h"

namespace pdsexport {

// An input that cannot be used: status 1. The message names the file and the reason.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// APIDs to be written that no table and no setting gives a virtual channel: status 1, before
// anything is written. The message names them and how the tool gives one (--vcid APID:N).
class NoVcid : public InputError {
 public:
  explicit NoVcid(std::vector<std::uint32_t> apids);
  const std::vector<std::uint32_t>& apids() const { return apids_; }
  // The message with another front end's way of giving a channel: giving("1500") is
  // "--vcid 1500:N" for the tool, and giving("APID") the form for several.
  static std::string message(const std::vector<std::uint32_t>& apids,
                             const std::function<std::string(const std::string&)>& giving);

 private:
  std::vector<std::uint32_t> apids_;
};

// The output directory, and those above it that do not exist, made as mkdir -p makes them and
// removed again (those still empty) unless kept: a run that fails leaves nothing behind. Made
// before the run's output set, so that the set is gone before them. Throws std::runtime_error
// "cannot write in DIR: REASON" when one cannot be made, or a name that exists is not a
// directory (nor a link to one).
class OutputDirectory {
 public:
  explicit OutputDirectory(const std::string& dir);
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  // The run succeeded: what was made stays.
  void keep() { kept_ = true; }

 private:
  void make(const std::string& part, const std::string& dir);
  std::vector<std::string> made_;
  bool kept_ = false;
};

struct Settings {
  std::string outputDir = ".";
  bool byApid = false;            // --by apid; else one data set per instrument product
  std::set<std::uint32_t> apids;  // --apid; empty: all
  pds::TimeRange range;           // --from, --to, as CDS codes
  std::int64_t scid = -1;         // --scid; -1: from the inputs
  // --vcid: the virtual channel (0 to 63) of an APID's packets, over the tables'.
  std::map<std::uint32_t, std::uint32_t> vcids;
  std::int64_t createdIet = 0;  // --created or now
  bool clobber = false;
  bool test = false;                                 // the record's test flag
  std::uint32_t versionMajor = 0, versionMinor = 0;  // of the software, for the record
  // The requests' settings for inputs given as URLs (remote::ThreadSettings for the run);
  // none: the process's (remote::settings()).
  std::optional<remote::Settings> url;
  // Where the run tells how far it is (null: nowhere); must outlive the run.
  Progress* progress = nullptr;
  // Where the readers' granule buffers come from (null: new[]); must outlive the run.
  GranuleBuffers* buffers = nullptr;
};

// What one input gave and lost.
struct InputAccount {
  std::string path;
  std::string kind;           // "hdf5", "binary" or "packets"
  std::uint64_t packets = 0;  // indexed, idle packets and APIDs left out not counted
  std::uint64_t idle = 0;     // idle packets (APID 2047) left out
  std::uint32_t granules = 0;
  // Losses, the scan's counted as granex counts them (ScanLosses): granules skipped (present
  // but unusable, or unreadable), granules left unread after a gap, granule streams cut, a
  // packet file cut short.
  std::uint32_t granulesSkipped = 0;
  std::uint32_t granulesAfterGaps = 0;
  std::uint32_t streamsCut = 0;
  std::uint64_t bytesCutShort = 0;  // at the end of a packet file, in a packet cut short
  std::vector<std::string> losses;  // what was lost, in words: a scan's in ScanProblem's
  // What was kept but not as it came, in words: groups whose time code names no time.
  std::vector<std::string> notes;
  // Not told in the records: whether the input is an empty file, and the packets it held,
  // idle ones and those left out included.
  bool empty = false;
  std::uint64_t found = 0;
  bool lost() const {
    return granulesSkipped + granulesAfterGaps + streamsCut > 0 || bytesCutShort > 0;
  }
};

// One data set written.
struct DataSet {
  std::string product;               // "VIIRS-SCIENCE-RDR", or "APID 11"
  std::string dataFile, recordFile;  // names in the output directory
  pds::Record record;
  std::map<std::uint16_t, pds::ApidTally> tallies;  // per APID
};

struct Result {
  std::vector<InputAccount> inputs;
  std::vector<DataSet> dataSets;
  // What the run was given for nothing, in words: an input that is empty or holds no packet,
  // an APID of the selection (--apid) of which no input holds a packet, a time range (--from,
  // --to) that holds no group. Not losses: --strict fails on them all the same.
  std::vector<std::string> warnings;
  bool lost() const {
    for (const InputAccount& i : inputs) {
      if (i.lost()) return true;
    }
    return false;
  }
};

// Writes the data sets through out, an output set whose private directory lies in
// settings.outputDir (OutputSet::Style("mkpds", settings.outputDir)); whether a signal removes
// its files is the caller's choice (SignalCleanup). Throws InputError for an input that cannot
// be read or is no RDR and no packet stream, or when no SCID is known or the inputs disagree on
// it, NoVcid for APIDs without a virtual channel; std::runtime_error when an output exists (and
// settings.clobber is off) or cannot be written. Nothing is left in the output directory then. The
// time service must have its leap-second table loaded.
Result run(const std::vector<std::string>& inputs, const Settings& settings,
           InfUtil_TimApi& timeService, OutputSet& out);

// The SCID of a static header's satellite text (NPP, J01 to J04); -1 for another.
std::int64_t scidOfSatellite(const std::string& satellite);

// Reads UTC ISO 8601 text (2021-04-09T05:14:20Z, fractions of a second allowed, the Z
// optional). Throws std::invalid_argument naming the text.
std::int64_t parseUtc(const std::string& text, InfUtil_TimApi& timeService);
// The CDS code of an IET.
pds::CdsTime ietToCds(std::int64_t iet, InfUtil_TimApi& timeService);

}  // namespace pdsexport

#endif  // PDSRUN_H

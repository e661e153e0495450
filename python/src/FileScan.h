// What the Python module reads, without anything of Python: one file's granule scan as the
// tool runs it (GranuleScan), what it lost on the way in the tool's terms, the granules it
// read as objects that any number of Python objects may share, and each granule's packets as
// records of one flat table. The binding (register_file.cpp) calls these with the interpreter
// lock released.
#ifndef PYGRANEX_FILESCAN_H
#define PYGRANEX_FILESCAN_H

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "GranuleBuffers.h"
#include "GranuleScan.h"
#include "PacketSummary.h"
#include "RdrMetadata.h"
#include "RdrPacketReader.h"
#include "RecordMembers.h"
#include "Remote.h"

namespace pygranex {

// An input that cannot be opened or read at all. error is the errno behind it, 0 for none.
struct InputError : std::runtime_error {
  InputError(const std::string& message, int errorNumber)
      : std::runtime_error(message), error(errorNumber) {}
  int error;
};

// What the scan could not read, in the order it happened, as the tool tells it.
typedef ScanProblem Problem;

// What a scan lost, counted as the tool's --strict counts it.
typedef ScanLosses Losses;

// The time of a packet, or of a time code, that has none: numpy's NaT as an int64.
const Int64 NO_TIME = INT64_MIN;

// The IETs of time codes, with the time service asked once per day rather than once per
// packet (a call takes its process-wide lock, and costs more than the rest of a packet's
// record): within a day of exactly 86 400 s, one into which no leap second is inserted and
// from which none is skipped, a code's IET is that of its day's start plus its offset. To be
// used with a leap-second table loaded and held (TimeText::reading()).
class TimeCodes {
 public:
  bool iet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet);

 private:
  static const UInt32 MILLIS_PER_DAY = 86400000;
  UInt32 day_ = UINT32_MAX;
  Int64 start_ = 0;
  bool plain_ = false;
};

// A packet's row of a packet table, its trackerIndex aside: the fields of its header h, the
// packet at offset; its time code and IET where it carries one (the IET with times only, else
// NO_TIME), 0 and NO_TIME where it does not. Called for every packet of a table; benchmark:
// make bench (python_bench.py, packet_table() of the granules and of a stream).
void fillPacketRecord(PacketRecord& r, const RdrPacketReader::PacketHeader& h, Int64 offset,
                      TimeCodes* times);

// While it lives, the requests of this thread take the settings of a call's keywords, when it
// gave any (remote::ThreadSettings); else those of the environment.
class UrlScope {
 public:
  explicit UrlScope(const std::optional<remote::Settings>& settings) {
    if (settings) scope_.emplace(*settings);
  }

 private:
  std::optional<remote::ThreadSettings> scope_;
};

// What an HDF5 file says of itself (its root's, products' and granules' attributes), read when
// first asked for, from a handle of its own on the file: a loop that reads granules does not
// pay for their attributes (each granule's are some twenty HDF5 reads, and each file's a few
// dozen, made one thread at a time, which would make threads that read other files wait;
// thread_bench.py of make bench guards this), and a granule keeps its way to them after its
// file is closed. Its methods are safe from any thread. What is wrong with the metadata, a
// scan that checks it tells (FileScan's checkMetadata).
class MetadataSource {
 public:
  MetadataSource(std::string file, std::optional<remote::Settings> url)
      : file_(std::move(file)), url_(std::move(url)) {}
  ~MetadataSource();
  MetadataSource(const MetadataSource&) = delete;
  MetadataSource& operator=(const MetadataSource&) = delete;

  // Whether the file has /Data_Products; false too when it cannot be opened again.
  bool present();
  // The root group's attributes, and every product's metadata, as the tool reads them.
  rdrmeta::Attributes root();
  std::vector<rdrmeta::ProductMetadata> products();
  // The metadata of the raw granule at path, as the tool reads it; not present when its
  // product has none.
  rdrmeta::GranuleMetadata granule(const std::string& path);

 private:
  // Opens the file and reads its root and products, once; with mutex_ held.
  void read();

  std::mutex mutex_;
  const std::string file_;
  const std::optional<remote::Settings> url_;
  bool read_ = false;
  std::unique_ptr<H5GranuleFile> handle_;
  std::unique_ptr<rdrmeta::FileMetadata> meta_;  // null: no /Data_Products
  std::vector<rdrmeta::ProductMetadata> products_;
};

// A granule that was read, kept as long as anything views it.
//
// An HDF5 granule can be let go of: its reader, and with it its buffer, is freed, and read
// again from the file when the granule is next used. The iteration of a file lets the
// granule it returned before go when nothing but the caller's loop variable holds it, so that
// a loop over a file holds one granule, not two (python_bench.py's peak memory guards this).
struct GranuleData {
  // Declared before the reader, so that it outlives the reader's buffer.
  std::shared_ptr<GranuleBuffers> buffers;
  std::unique_ptr<RdrPacketReader> reader;  // null while let go; use loaded()
  std::string file;
  std::string path;
  bool doBackflip = true;
  bool hdf5 = false;
  std::optional<remote::Settings> url;  // the requests' settings of its file's open()
  Int32 number = 0;
  Int32 packets = 0;     // in the packet stream, up to where it ended
  GranuleStream stream;  // how it ended
  // Its NAME_Gran_N, when the file has /Data_Products (metadata.present when its region
  // reference leads to the granule): read by the scan that checks it, else by metadataOf().
  rdrmeta::GranuleMetadata metadata;
  bool metadataRead = false;
  // Where metadataOf() reads it; null for a binary granule.
  std::shared_ptr<MetadataSource> metadataSource;
  std::mutex cursor;  // the reader's packet cursor

  // The reader, read again first when the granule was let go. Throws std::runtime_error when
  // the file no longer holds the granule as it was read.
  RdrPacketReader& loaded();
  // Its metadata, read on first use.
  const rdrmeta::GranuleMetadata& metadataOf();
  // Takes the reader, and with it its buffer, from an HDF5 granule, for the caller to free
  // (null for a binary granule, or one let go already); nothing may use the reader then.
  std::unique_ptr<RdrPacketReader> letGo();

  // Writes the granule's packets, in the tool's order, into out (room for `packets`); times
  // says whether a leap-second table is loaded (then held by the caller) to give IETs.
  void fillPackets(PacketRecord* out, bool times);
  // Calls f(packet, header) for each of the granule's packets, in the tool's order, up to the
  // count its first walk found (a stream that closed on an invalid header is not closed, and
  // reported on standard error, again); packet points into the reader's buffer, length + 7
  // bytes.
  template <class F>
  void forEachPacket(F&& f) {
    if (packets == 0) return;
    loaded();
    const std::lock_guard<std::mutex> lock(cursor);
    reader->resetPacketStream();
    Int32 walked = 0;
    eachPacket(*reader, [&](const unsigned char* packet, const RdrPacketReader::PacketHeader& h,
                            const IngSmdCommon_PktTrackerType&) {
      f(packet, h);
      return ++walked < packets;
    });
  }

 private:
  std::mutex loading_;   // reader, between threads that use a granule let go
  std::mutex metadata_;  // metadata, between threads that ask for it
  Int32 bytes_ = 0;      // the granule's size, and its static header, as first read
  IngSmdCommon_RdrStaticHeaderType header_{};
};

// Throws InputError when the input cannot be opened, is a FIFO or a directory, or (with
// hdf5Name) has an HDF5 name without being an HDF5 file. A URL is checked by FileScan, which
// holds it.
void checkInput(const std::string& file, bool hdf5Name = true);

// For a scan that read nothing: what the input looks like when a name without .h5 had it read
// as a binary Common RDR structure (an HDF5 file, a stream of CCSDS packets), as advice in
// Python's terms; "" when it is neither, or a URL.
std::string inputHint(const std::string& file);

class FileScan {
 public:
  // Checks the input (checkInput; a URL: its first request, InputError with the reason when it
  // fails) and plans the scan as the tool does. next() throws remote::Failure when a URL's
  // requests fail later. A URL's requests take url's settings, when given. With
  // checkMetadata, each granule's metadata is read as it is, and its packets checked against
  // it (takeChecks()); else no check is made, and a granule's metadata is read when it is
  // asked for (GranuleData::metadataOf()).
  explicit FileScan(const ScanRequest& request, std::optional<remote::Settings> url = {},
                    bool checkMetadata = false);

  // The next granule read, its packet stream walked; null at the end. Each problem met on
  // the way, the granule's own stream included, is appended to problems. With a summary,
  // each packet whose APID `wanted` holds (all when it is empty) is added to it.
  std::shared_ptr<GranuleData> next(std::vector<Problem>& problems,
                                    PacketSummary* summary = nullptr,
                                    const std::vector<bool>* wanted = nullptr);

  // A granule's reader the caller is done with (GranuleData::letGo), freed in the scan's next
  // run of HDF5 calls (GranuleScan::retire).
  void retire(std::unique_ptr<RdrPacketReader> reader) { scan_->retire(std::move(reader)); }

  bool hdf5() const { return scan_->plan().hdf5; }
  Int64 granulesRead() const { return scan_->granulesRead(); }
  Int64 packets() const { return packets_; }
  const Losses& losses() const { return losses_; }
  // Why nothing was read, once next() returned null without a granule, with the advice for a
  // file whose granules lie outside the locations scanned in open()'s terms; whether a granule
  // was present but invalid then (the reason is that granule's).
  std::string whyNothingRead() const;
  bool sawInvalid() const { return sawInvalid_; }

  // What an HDF5 file says of itself, read when asked for; null for a binary file.
  const std::shared_ptr<MetadataSource>& metadata() const { return metadataSource_; }
  // With checkMetadata, the checks of the metadata that failed since the last call, in the
  // tool's order: the root group's first, a product's before its first granule, each
  // granule's once its packets are counted, the aggregates' at the end of a scan of whole
  // products.
  std::vector<rdrmeta::Check> takeChecks();

 private:
  // The metadata of a granule read, and the checks of its packets against it.
  void readMetadata(GranuleData& granule, const GranuleScan::Step& step);
  void checkMetadata(GranuleData& granule);
  void unreadMetadata(const Problem& problem);
  // Sets product_ to the product of a raw granule path, met now or before, and tells its
  // checks once; false for another path.
  bool productOf(const std::string& path);

  ScanRequest request_;
  std::optional<remote::Settings> url_;
  bool checkMetadata_ = false;
  std::shared_ptr<MetadataSource> metadataSource_;
  std::shared_ptr<GranuleBuffers> buffers_;
  std::unique_ptr<remote::Input> input_;  // a URL, held while its scan lives
  std::unique_ptr<GranuleScan> scan_;
  Int64 packets_ = 0;
  Losses losses_;
  bool sawInvalid_ = false;
  bool finished_ = false;
  std::unique_ptr<rdrmeta::FileMetadata> meta_;  // with checkMetadata
  std::vector<rdrmeta::ProductMetadata> products_;
  std::vector<std::vector<rdrmeta::Check>> productChecks_;  // told at each product's first granule
  std::vector<bool> productSeen_;
  std::vector<rdrmeta::GranuleChecks> granuleChecks_;  // per product
  std::size_t product_ = 0;                            // the current granule's, in products_
  rdrmeta::PacketTally tally_;
  std::vector<rdrmeta::Check> checks_;
};

}  // namespace pygranex

#endif  // PYGRANEX_FILESCAN_H

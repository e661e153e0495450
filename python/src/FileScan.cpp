/*
 * Runs one file's granule scan and turns its steps into shared GranuleData objects, problems and
 * metadata checks. The FileScan constructor checks the input and plans the scan; each next() then
 * pulls steps until one yields a granule, whose packets it walks once to count them. Metadata is
 * either checked during that walk or left to a MetadataSource shared by the granules, which reads
 * it on first request. An HDF5 granule can give up its reader through letGo() and gets it back
 * from the file in loaded(). Granules and MetadataSource lock their own state, while FileScan has
 * no lock, so its calls must not overlap.
 */
#include "FileScan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CcsdsPacketHeader.h"
#include "Debug.h"
#include "H5Query.h"
#include "H5RdrPacketReader.h"

namespace pygranex {

namespace {

// The tool's policy for one thread of readers (KeptGranuleBuffers), shared here by the
// granules of one file, which Python may free in any thread while another reads the next.
class SharedGranuleBuffers : public GranuleBuffers {
 public:
  unsigned char* acquire(std::size_t size) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_.acquire(size);
  }
  void release(unsigned char* block, std::size_t size) noexcept override {
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_.release(block, size);
  }

 private:
  std::mutex mutex_;
  KeptGranuleBuffers kept_;
};

}  // namespace

bool TimeCodes::iet(UInt32 days, UInt32 millis, UInt32 micros, Int64& iet) {
  // Codes outside the ordinary range of a day, such as one within an inserted leap second, go to
  // timeCodeToIet() below.
  if (millis < MILLIS_PER_DAY && micros < 1000) {
    if (days != day_) {
      // Set before the conversions, so a day that fails or is not plain is remembered too, and is
      // not tested again for its next packet. The initial UINT32_MAX is paired with plain_ =
      // false, so even that day number gets a right answer.
      day_ = days;
      Int64 next = 0;
      // Plain means that the next day starts exactly 86,400,000,000 microseconds later.
      plain_ = timeCodeToIet(days, 0, 0, start_) && timeCodeToIet(days + 1, 0, 0, next) &&
               next - start_ == Int64(MILLIS_PER_DAY) * 1000;
    }
    if (plain_) {
      // IETs count microseconds: millis 1500 and micros 250 add 1,500,250 to the day's start.
      iet = start_ + Int64(millis) * 1000 + micros;
      return true;
    }
  }
  return timeCodeToIet(days, millis, micros, iet);
}

void fillPacketRecord(PacketRecord& r, const RdrPacketReader::PacketHeader& h, Int64 offset,
                      TimeCodes* times) {
  r.offset = offset;
  r.bytes = static_cast<UInt32>(ccsds::packetBytes(h));
  r.versionNumber = static_cast<UInt8>(h.versionNumber);
  r.apidType = static_cast<UInt8>(h.apidType);
  r.shFlag = static_cast<UInt8>(h.shFlag);
  r.apid = static_cast<UInt16>(h.apid);
  r.seqFlags = static_cast<UInt8>(h.seqFlags);
  r.seqCount = static_cast<UInt16>(h.seqCount);
  r.length = static_cast<UInt16>(h.length);
  // Stays so when the packet has no time code, when times is null, or when the conversion fails.
  r.time = NO_TIME;
  if (ccsds::carriesTimeCode(h)) {
    r.timeDays = static_cast<UInt16>(h.timeDays);
    r.timeMillisec = h.timeMillisec;
    r.timeMicrosec = static_cast<UInt16>(h.timeMicrosec);
    Int64 iet = NO_TIME;
    if (times != nullptr && times->iet(h.timeDays, h.timeMillisec, h.timeMicrosec, iet)) {
      r.time = iet;
    }
  } else {
    // Written out so that the row does not keep what its memory held before.
    r.timeDays = 0;
    r.timeMillisec = 0;
    r.timeMicrosec = 0;
  }
}

// The lock makes threads that need the same released granule wait for one reload. The new reader
// is stored after the comparison succeeds, so a failure leaves the granule released and a later
// call tries again.
RdrPacketReader& GranuleData::loaded() {
  const std::lock_guard<std::mutex> lock(loading_);
  if (reader) return *reader;
  // A reload may happen long after open() returned, in any thread, so the granule brings its own
  // request settings.
  const UrlScope requests(url);
  std::unique_ptr<RdrPacketReader> again;
  try {
    again.reset(
        new H5RdrPacketReader(file, path, doBackflip, RdrPacketReader::READ_ONLY, buffers.get()));
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read granule " + path + " of " + file + " again: " + e.what());
  }
  // Compares against what letGo() noted, the data size and the static header; a change confined to
  // other bytes of the same size goes unnoticed.
  if (again->getRdrDataSize() != bytes_ ||
      std::memcmp(again->getRdrStaticHeader(), &header_, sizeof header_) != 0) {
    throw std::runtime_error("granule " + path + " of " + file + " has changed since it was read");
  }
  reader = std::move(again);
  return *reader;
}

// Hands the reader over instead of freeing it, so the caller chooses when that happens. The reader
// was given a plain pointer to the buffers, so they must outlive it.
std::unique_ptr<RdrPacketReader> GranuleData::letGo() {
  const std::lock_guard<std::mutex> lock(loading_);
  if (!hdf5 || !reader) return nullptr;
  // Noted before the reader goes, because loaded() needs both to recognise the granule.
  bytes_ = reader->getRdrDataSize();
  std::memcpy(&header_, reader->getRdrStaticHeader(), sizeof header_);
  return std::move(reader);
}

void GranuleData::fillPackets(PacketRecord* out, bool times) {
  // Offsets are counted from this address, so the reader must be loaded before the walk. Without
  // packets nothing is reloaded, and forEachPacket() returns at once.
  const unsigned char* const data = packets > 0 ? loaded().getRdrData() : nullptr;
  Int32 filled = 0;
  TimeCodes codes;
  forEachPacket([&](const unsigned char* packet, const RdrPacketReader::PacketHeader& h) {
    PacketRecord& r = out[filled++];
    // Belongs to the packet the cursor stands on; forEachPacket() holds the cursor's lock during
    // this call.
    r.trackerIndex = reader->getPacketTrackerIndex();
    fillPacketRecord(r, h, packet - data, times ? &codes : nullptr);
  });
}

void checkInput(const std::string& file, bool hdf5Name) {
  int error = 0;
  // The content test applies when the caller asks for it and the name is an HDF5 one.
  hdf5Name = hdf5Name && GranuleScan::isHdf5Name(file);
  if (remote::isUrl(file)) {
    if (hdf5Name && !h5query::isHdf5File(file)) {
      throw InputError("not an HDF5 file, or a damaged or truncated one", 0);
    }
    return;
  }
  // Failures to open are told first, with their errno; the HDF5 test below would report a missing
  // file as a damaged one, with errno 0.
  switch (GranuleScan::checkInput(file, error)) {
    case GranuleScan::Input::CANNOT_OPEN:
      throw InputError(std::strerror(error), error);
    case GranuleScan::Input::FIFO:
      // What reading a FIFO as the readers do, seeking, would meet.
      throw InputError("file is a FIFO and cannot be read", ESPIPE);
    case GranuleScan::Input::DIRECTORY:
      throw InputError(std::strerror(EISDIR), EISDIR);
    case GranuleScan::Input::OPENS:
      break;
  }
  if (hdf5Name && !h5query::isHdf5File(file)) {
    throw InputError("not an HDF5 file, or a damaged or truncated one", 0);
  }
}

std::string inputHint(const std::string& file) {
  // These inputs were not taken for binary because of a local name lacking .h5, so the advice
  // would not fit them.
  if (remote::isUrl(file) || GranuleScan::isHdf5Name(file)) return "";
  if (h5query::isHdf5File(file)) {
    return file + " is an HDF5 file, read as a binary Common RDR structure because its " +
           "name holds no .h5; open it under a name that does (a link to it made with " +
           "os.symlink) to read it as HDF5";
  }
  if (GranuleScan::readsAsPacketStream(file)) {
    return file + " is a stream of CCSDS packets, not a Common RDR structure; " +
           "granex.packet_table reads them, and mkrdr --packets makes an RDR file of them";
  }
  return "";
}

std::string FileScan::whyNothingRead() const {
  const GranuleScan::NothingRead why = scan_->whyNothingRead();
  if (why.offTheScan.empty()) return why.reason;
  return why.reason + "; products=\"all\" reads them all, sds=\"" + why.offTheScan +
         "\" one granule";
}

// meta_ was built on the handle of handle_, so it goes first. Resetting both here, rather than
// leaving it to the members' own destruction, keeps these HDF5 calls within the life of quiet.
MetadataSource::~MetadataSource() {
  const h5open::QuietErrors quiet;
  meta_.reset();
  handle_.reset();
}

void MetadataSource::read() {
  if (read_) return;
  // Set before anything can fail: a file that cannot be opened again is tried once, and later
  // calls find no metadata.
  read_ = true;
  const UrlScope requests(url_);
  const h5open::QuietErrors quiet;
  handle_.reset(new H5GranuleFile(file_));
  if (!handle_->valid()) return;
  meta_.reset(new rdrmeta::FileMetadata(handle_->get(), file_));
  if (!meta_->present()) {
    meta_.reset();
    return;
  }
  // Failed checks are dropped here; a scan made with checkMetadata reports them.
  std::vector<rdrmeta::Check> unused;
  for (const std::string& name : meta_->productNames()) {
    products_.push_back(meta_->product(name, unused));
  }
}

bool MetadataSource::present() {
  const std::lock_guard<std::mutex> lock(mutex_);
  read();
  return meta_ != nullptr;
}

rdrmeta::Attributes MetadataSource::root() {
  const std::lock_guard<std::mutex> lock(mutex_);
  read();
  return meta_ ? meta_->root() : rdrmeta::Attributes();
}

// Returns a copy, so the caller can use it after the lock is released.
std::vector<rdrmeta::ProductMetadata> MetadataSource::products() {
  const std::lock_guard<std::mutex> lock(mutex_);
  read();
  return products_;
}

rdrmeta::GranuleMetadata MetadataSource::granule(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  read();
  std::string name;
  Int64 number = 0;
  if (!meta_ || !rdrmeta::rawGranuleOf(path, name, number)) return rdrmeta::GranuleMetadata();
  for (const rdrmeta::ProductMetadata& p : products_) {
    if (p.name != name) continue;
    // The product is listed but has no metadata, so its granule gets the empty result below.
    if (!p.present) break;
    // The scope in read() ended with that call, and reading the granule's attributes may send
    // requests of its own.
    const UrlScope requests(url_);
    const h5open::QuietErrors quiet;
    std::vector<rdrmeta::Check> unused;
    return meta_->granule(path, unused);
  }
  return rdrmeta::GranuleMetadata();
}

const rdrmeta::GranuleMetadata& GranuleData::metadataOf() {
  const std::lock_guard<std::mutex> lock(metadata_);
  // If this throws, metadataRead stays false and the next call asks again. Without a source, the
  // empty metadata is the answer from then on.
  if (!metadataRead && metadataSource) metadata = metadataSource->granule(path);
  metadataRead = true;
  return metadata;
}

FileScan::FileScan(const ScanRequest& request, std::optional<remote::Settings> url,
                   bool checkMetadata)
    : request_(request),
      url_(std::move(url)),
      checkMetadata_(checkMetadata),
      buffers_(std::make_shared<SharedGranuleBuffers>()) {
  const UrlScope requests(url_);
  if (remote::isUrl(request_.file)) {
    // Kept as a member so that it lasts as long as the scan. Its own failure is thrown with its
    // reason before checkInput() could call the URL a damaged HDF5 file.
    input_.reset(new remote::Input(request_.file, !GranuleScan::isHdf5Name(request_.file)));
    // The caller names the URL.
    if (!input_->problem().empty()) throw InputError(input_->reason(), 0);
  }
  checkInput(request_.file);
  GranuleScan::Settings settings;
  settings.doBackflip = !request_.littleEndian;
  // A plain pointer: buffers_ is declared before scan_ and is therefore destroyed after it.
  settings.buffers = buffers_.get();
  scan_.reset(new GranuleScan(request_.file, GranuleScan::planFor(request_), settings));
  if (!scan_->plan().hdf5 || scan_->file() < 0) return;
  // From here on either metadataSource_ or meta_ is set, not both: the first reads on request, the
  // second checks as the scan goes.
  if (!checkMetadata_) {
    metadataSource_ = std::make_shared<MetadataSource>(request_.file, url_);
    return;
  }
  // Works on the scan's own file handle, unlike MetadataSource, which opens another.
  meta_.reset(new rdrmeta::FileMetadata(scan_->file(), request_.file));
  if (!meta_->present()) {
    meta_.reset();
    return;
  }
  checks_ = meta_->rootChecks();
  for (const std::string& name : meta_->productNames()) {
    // The slot must exist before product() writes its failed checks into it. They wait there until
    // the product's first granule is met.
    productChecks_.emplace_back();
    products_.push_back(meta_->product(name, productChecks_.back()));
  }
  // products_, productChecks_, productSeen_ and granuleChecks_ are parallel, all indexed by
  // product_, and have to grow together.
  productSeen_.assign(products_.size(), false);
  granuleChecks_.resize(products_.size());
}

std::vector<rdrmeta::Check> FileScan::takeChecks() {
  std::vector<rdrmeta::Check> taken;
  // Leaves checks_ empty, so each failed check is handed out once.
  taken.swap(checks_);
  return taken;
}

// As the tool counts them: a granule skipped is among its product's granules by its metadata;
// a product whose scan left granules unread has its aggregate unchecked.
void FileScan::unreadMetadata(const Problem& problem) {
  if (problem.kind == Problem::INVALID) {
    if (productOf(problem.path) && products_[product_].present) {
      granuleChecks_[product_].unread(meta_->granule(problem.path, checks_));
    }
  } else if (productOf(problem.location + "0")) {
    // The 0 makes a granule path of the location, for productOf() to take the product's name from;
    // the number itself is not used.
    granuleChecks_[product_].incomplete();
  }
}

bool FileScan::productOf(const std::string& path) {
  std::string name;
  Int64 number = 0;
  // One past the end stands for "not found". It stays so when false is returned, so callers must
  // test the result before they index with product_.
  product_ = products_.size();
  if (!rdrmeta::rawGranuleOf(path, name, number)) return false;
  for (std::size_t i = 0; i < products_.size(); ++i) {
    if (products_[i].name == name) product_ = i;
  }
  if (product_ == products_.size()) {
    // A product the file's /Data_Products does not hold: said once, as the tool says it.
    productChecks_.emplace_back();
    // product_ equals the old size, so it now points at the entry being added: with 2 products
    // known, the new one gets index 2.
    products_.push_back(meta_->product(name, productChecks_.back()));
    productSeen_.push_back(false);
    granuleChecks_.emplace_back();
  }
  if (!productSeen_[product_]) {
    productSeen_[product_] = true;
    checks_.insert(checks_.end(), productChecks_[product_].begin(), productChecks_[product_].end());
  }
  return true;
}

// Must run before the packets are walked: it sets product_ and starts the tally that the walk adds
// to.
void FileScan::readMetadata(GranuleData& granule, const GranuleScan::Step& step) {
  if (productOf(step.path) && products_[product_].present) {
    granule.metadata = meta_->granule(step.path, checks_);
  }
  rdrmeta::GranuleChecks::startTally(granule.metadata, tally_);
}

// Relies on product_ still being the one readMetadata() chose, and on a tally_ that holds all of
// this granule's packets.
void FileScan::checkMetadata(GranuleData& granule) {
  if (!granule.metadata.present) return;
  Int32 count = 0;
  const IngSmdCommon_ApidDetailType* apids = granule.reader->getApidDetails(count);
  granuleChecks_[product_].granule(granule.metadata, *granule.reader->getRdrStaticHeader(), apids,
                                   count, tally_, checks_);
}

std::shared_ptr<GranuleData> FileScan::next(std::vector<Problem>& problems, PacketSummary* summary,
                                            const std::vector<bool>* wanted) {
  const UrlScope requests(url_);
  // Problems do not end the call: the loop goes on to the next granule or the end. After the end,
  // further calls return null without asking the scan again.
  while (!finished_) {
    GranuleScan::Step step = scan_->next();
    if (step.kind == GranuleScan::Step::END) {
      finished_ = true;
      // The aggregates of products whose granules were all scanned, as the tool checks them.
      if (meta_ && scan_->plan().scans()) {
        for (std::size_t i = 0; i < products_.size(); ++i) {
          // Products of which no granule path was met are left out.
          if (productSeen_[i]) granuleChecks_[i].aggregate(products_[i], checks_);
        }
      }
      break;
    }
    if (step.kind == GranuleScan::Step::PROBLEM) {
      if (step.problem.kind == Problem::INVALID) sawInvalid_ = true;
      if (meta_) unreadMetadata(step.problem);
      // The problem is moved from in the next statement, so everything that reads it has to come
      // before.
      losses_.count(step.problem);
      problems.push_back(std::move(step.problem));
    } else {
      auto granule = std::make_shared<GranuleData>();
      granule->buffers = buffers_;
      granule->reader = std::move(step.reader);
      granule->file = request_.file;
      granule->path = step.path;
      granule->doBackflip = !request_.littleEndian;
      granule->hdf5 = scan_->plan().hdf5;
      granule->url = url_;
      granule->number = step.granule;
      // A null wanted and an empty one both mean that every packet is summarised.
      const bool filtered = wanted != nullptr && !wanted->empty();
      Int32 count = 0;
      if (meta_) {
        readMetadata(*granule, step);
        // Keeps metadataOf() from replacing what was read here, even when it is not present.
        granule->metadataRead = true;
      } else {
        granule->metadataSource = metadataSource_;
      }
      const bool tallying = granule->metadata.present;
      granule->stream = eachPacket(*granule->reader, [&](const unsigned char*,
                                                         const RdrPacketReader::PacketHeader& h,
                                                         const IngSmdCommon_PktTrackerType& t) {
        ++count;
        if (tallying) {
          tally_.add(h.apid, ccsds::carriesTimeCode(h), h.timeDays, h.timeMillisec, h.timeMicrosec,
                     t.obsTime, granule->reader->getPacketTrackerIndex());
        }
        // The size test guards the index: with 100 entries in wanted, APID 100 and above are left
        // out. The filter affects the summary alone, not the count or the tally.
        if (summary != nullptr && (!filtered || (h.apid < wanted->size() && (*wanted)[h.apid]))) {
          summary->add(h);
        }
        // Keeps the walk going to the end of the stream, so the count covers it all.
        return true;
      });
      // Later walks stop at this count, so it must be the full one and not that of the filtered
      // packets.
      granule->packets = count;
      packets_ += count;
      if (tallying) checkMetadata(*granule);
      // A granule whose stream was cut short is still returned, with the packets before the cut;
      // the loss is counted and reported beside it.
      if (granule->stream.end != GranuleStream::WHOLE) {
        const Problem cut = streamProblem(request_.file, step, granule->stream);
        losses_.count(cut);
        problems.push_back(cut);
      }
      return granule;
    }
  }
  return nullptr;
}

}  // namespace pygranex

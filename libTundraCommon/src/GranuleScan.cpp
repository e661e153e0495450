#include "GranuleScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <limits>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "BinaryRdrPacketReader.h"
#include "CcsdsPacketHeader.h"
#include "H5Open.h"
#include "H5Query.h"
#include "H5RdrPacketReader.h"
#include "Remote.h"

namespace {

const std::string ALL_DATA = "/All_Data";
const std::string PRODUCT_SUFFIX = "_All";
const std::string GRANULE_PREFIX = "RawApplicationPackets_";

const char HDF5_SIGNATURE[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
const std::size_t STATIC_HEADER_BYTES = sizeof(IngSmdCommon_RdrStaticHeaderType);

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

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

UInt32 bigEndian32(const unsigned char* p) {
  return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

}  // namespace

const std::vector<std::string>& GranuleScan::standardLocations() {
  static const std::vector<std::string> locations = {
      "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_",
      "/All_Data/CRIS-DIAGNOSTIC-RDR_All/RawApplicationPackets_",
      "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_",
      "/All_Data/ATMS-DIAGNOSTIC-RDR_All/RawApplicationPackets_",
      "/All_Data/VIIRS-SCIENCE-RDR_All/RawApplicationPackets_",
      "/All_Data/VIIRS-DIAGNOSTIC-RDR_All/RawApplicationPackets_",
  };
  return locations;
}

std::string GranuleScan::productLocation(const std::string& product) {
  return ALL_DATA + "/" + product + PRODUCT_SUFFIX + "/" + GRANULE_PREFIX;
}

std::string GranuleScan::productOf(const std::string& path) {
  const std::string head = ALL_DATA + "/", tail = PRODUCT_SUFFIX + "/";
  if (path.compare(0, head.size(), head) != 0) return "";
  const std::string::size_type end = path.find(tail, head.size());
  return end == std::string::npos ? "" : path.substr(head.size(), end - head.size());
}

// The letters may stand anywhere in the name, so "a.h5.bak" counts as HDF5, while "a.hdf5" does
// not. The content is not looked at.
bool GranuleScan::isHdf5Name(const std::string& filename) {
  return filename.find(".h5") != std::string::npos || filename.find(".H5") != std::string::npos;
}

// Steps from header to header by the packet lengths, looking at no more than the first 1 MiB. At
// least two packets are required, since a single length could fit the file by chance.
bool GranuleScan::readsAsPacketStream(const std::string& filename) {
  const std::size_t BOUND = std::size_t(1) << 20;
  std::FILE* f = std::fopen(filename.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<unsigned char> bytes(BOUND);
  const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  // Reading one byte beyond the block tells whether the file ends within the bound.
  const bool whole = std::fgetc(f) == EOF;
  std::fclose(f);
  std::size_t at = 0;
  int packets = 0;
  while (at + ccsds::PRIMARY_HEADER_BYTES <= n) {
    const ccsds::PacketHeader h = ccsds::decodePrimary(bytes.data() + at);
    if (h.versionNumber != 0) return false;
    at += ccsds::packetBytes(h);
    ++packets;
  }
  // The lengths must add up: packets of 100 and 50 bytes fit a file of 150. A last packet that
  // runs past the bytes read is accepted only when the file itself goes on beyond them.
  return packets >= 2 && (at == n || (!whole && at > n));
}

GranuleScan::Plan GranuleScan::standardPlan(const std::string& filename) {
  // A file that is not HDF5 holds one granule and makeReader() ignores the path, so "0" serves
  // only as its name in steps and messages.
  if (!isHdf5Name(filename)) return singlePlan(filename, "0");
  Plan plan;
  plan.hdf5 = true;
  plan.locations = standardLocations();
  plan.maxGranules = STANDARD_MAX_GRANULES;
  plan.scanned = "the six standard locations";
  return plan;
}

GranuleScan::Plan GranuleScan::singlePlan(const std::string& filename, const std::string& path) {
  Plan plan;
  plan.hdf5 = isHdf5Name(filename);
  plan.singlePath = path;
  return plan;
}

GranuleScan::Plan GranuleScan::productPlan(const std::vector<std::string>& products) {
  Plan plan;
  plan.hdf5 = true;
  // With no practical limit, a location ends at the first number that is not found, or after
  // granule 0 behind an external link.
  plan.maxGranules = std::numeric_limits<Int32>::max();
  for (const std::string& product : products) {
    plan.locations.push_back(productLocation(product));
    plan.scanned += (plan.scanned.empty() ? "" : ", ") + ALL_DATA + "/" + product + PRODUCT_SUFFIX;
  }
  return plan;
}

GranuleScan::Plan GranuleScan::allProductsPlan(const std::string& filename) {
  std::vector<std::string> products;
  for (const h5query::DatasetGroup& group : h5query::datasetGroups(filename, ALL_DATA)) {
    // Datasets lying directly in /All_Data belong to no product, and groups without the suffix
    // cannot be turned back into a product name.
    if (group.path == ALL_DATA || !endsWith(group.path, PRODUCT_SUFFIX)) continue;
    // Cuts off the root and its slash, then the suffix: "/All_Data/CRIS-SCIENCE-RDR_All" gives
    // "CRIS-SCIENCE-RDR", from which productLocation() builds the same group again.
    const std::string name = group.path.substr(ALL_DATA.size() + 1);
    products.push_back(name.substr(0, name.size() - PRODUCT_SUFFIX.size()));
  }
  Plan plan = productPlan(products);
  // Replaces the list made by productPlan(), which would be empty when no group matched and leave
  // the message without a place.
  plan.scanned = "any " + ALL_DATA + "/*" + PRODUCT_SUFFIX + " group";
  return plan;
}

// The first match wins: a given SDS comes before all products, and those before named products.
// For a file without an HDF5 name the product choices have no effect.
GranuleScan::Plan GranuleScan::planFor(const ScanRequest& request) {
  if (!isHdf5Name(request.file) || request.sdsGiven) {
    return singlePlan(request.file, request.sdsGiven ? request.sds : "0");
  }
  if (request.allProducts) return allProductsPlan(request.file);
  if (!request.products.empty()) return productPlan(request.products);
  return standardPlan(request.file);
}

// Sets error only when the result is CANNOT_OPEN. A file that opens but whose kind cannot be
// determined counts as OPENS.
GranuleScan::Input GranuleScan::checkInput(const std::string& filename, int& error) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer.
  const int fd = open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return Input::CANNOT_OPEN;
  }
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  close(fd);
  if (known && S_ISFIFO(info.st_mode)) return Input::FIFO;
  if (known && S_ISDIR(info.st_mode)) return Input::DIRECTORY;
  return Input::OPENS;
}

bool GranuleScan::hasHdf5Signature(rdrpackets::ByteSource& source) {
  const std::size_t size = source.size();
  unsigned char sig[sizeof HDF5_SIGNATURE];
  for (std::size_t at = 0; at + sizeof sig <= size; at = at == 0 ? 512 : at * 2) {
    if (source.read(at, sig, sizeof sig) == sizeof sig &&
        std::memcmp(sig, HDF5_SIGNATURE, sizeof sig) == 0) {
      return true;
    }
  }
  return false;
}

bool GranuleScan::mayBeBinaryRdr(rdrpackets::ByteSource& source) {
  const std::size_t size = source.size();
  unsigned char h[STATIC_HEADER_BYTES];
  if (size < STATIC_HEADER_BYTES || size > std::size_t(INT32_MAX) ||
      source.read(0, h, sizeof h) != sizeof h) {
    return false;
  }
  for (bool big : {true, false}) {
    auto field = [&](std::size_t at) {
      const UInt32 v = bigEndian32(h + at);
      return big ? v : __builtin_bswap32(v);
    };
    const UInt64 apids = field(36), list = field(40), trackers = field(44), storage = field(48);
    if (list >= STATIC_HEADER_BYTES && trackers >= list + apids * 32 && storage >= trackers &&
        storage <= size) {
      return true;
    }
  }
  return false;
}

GranuleScan::GranuleScan(const std::string& filename, const Plan& plan, const Settings& settings)
    : filename_(filename), plan_(plan), settings_(settings) {
  if (plan_.hdf5) {
    const h5open::QuietErrors quiet;
    file_.reset(new H5GranuleFile(filename_));
    if (!file_->valid()) throwIfUnreachable();
    lookups_.reset(new h5open::Lookups);
  }
}

void GranuleScan::throwIfUnreachable() const {
  if (!remote::isUrl(filename_)) return;
  const std::string failure = remote::failureOf(filename_);
  if (!failure.empty()) throw remote::Failure(filename_, failure);
}

GranuleScan::~GranuleScan() {
  const h5open::QuietErrors quiet;
  retired_.reset();
  lookups_.reset();
  file_.reset();
}

std::unique_ptr<RdrPacketReader> GranuleScan::makeReader(const std::string& path, bool doBackflip,
                                                         H5RdrPacketReader*& unread) const {
  unread = nullptr;
  if (!plan_.hdf5) {
    return std::unique_ptr<RdrPacketReader>(
        new BinaryRdrPacketReader(filename_, doBackflip, settings_.buffers));
  }
  if (!file_->valid()) {
    // Fails as the reader fails to open the file.
    return std::unique_ptr<RdrPacketReader>(new H5RdrPacketReader(
        filename_, path, doBackflip, RdrPacketReader::READ_ONLY, settings_.buffers));
  }
  std::unique_ptr<H5RdrPacketReader> reader(
      new H5RdrPacketReader(*file_, path, doBackflip, settings_.buffers, /*deferRead=*/true));
  if (reader->unread()) unread = reader.get();
  return std::unique_ptr<RdrPacketReader>(std::move(reader));
}

// Keeps the first failure only, as later ones are often its consequences; whyNothingRead() reports
// it.
void GranuleScan::noteFailure(const std::string& message) {
  if (reason_.empty()) reason_ = message;
}

// Repeats an earlier verdict for another path to the same object. The caller has already marked
// the step as a problem, so the case of an absent granule has to set END over it.
GranuleScan::Step GranuleScan::refusedBefore(Step step, const Refusal& refusal) {
  const std::string reason = "the same object as " + refusal.path + ": " + refusal.reason;
  if (refusal.present) {
    step.problem.reason = reason;
    step.problem.otherByteOrderReads = refusal.otherByteOrderReads;
    noteFailure(reason);
  } else {
    lastFailure_ = reason;
    step.kind = Step::END;
  }
  return step;
}

GranuleScan::Step GranuleScan::tryGranule(const std::string& location, Int32 number,
                                          const std::string& path) {
  Step step;
  step.path = path;
  step.granule = number;
  const auto invalid = [&]() {
    step.kind = Step::PROBLEM;
    step.problem.kind = ScanProblem::INVALID;
    step.problem.file = remote::shown(filename_);
    step.problem.location = location;
    step.problem.number = number;
    step.problem.path = path;
  };
  Refusal refusal;
  refusal.path = path;
  std::string key;
  try {
    H5RdrPacketReader* unread = nullptr;
    {
      // Every library call of the step in one run: the granule's object looked up and its
      // reader made, its bytes left unread where they lie in the file as they are.
      const std::unique_ptr<const h5open::QuietErrors> quiet(plan_.hdf5 ? new h5open::QuietErrors
                                                                        : nullptr);
      retired_.reset();
      key = lookups_ ? lookups_->objectKey(file_->get(), path) : "";
      const auto before = key.empty() ? refused_.end() : refused_.find(key);
      if (before != refused_.end()) {
        invalid();
        return refusedBefore(std::move(step), before->second);
      }
      step.reader = makeReader(path, settings_.doBackflip, unread);
    }
    // Read, and its tables checked, with other threads free to use the library.
    if (unread != nullptr) unread->read();
    step.kind = Step::GRANULE;
    ++granulesRead_;
    return step;
  } catch (const std::range_error& e) {
    step.reader.reset();
    // A URL whose requests failed can make a granule look damaged (a storage query that read
    // nothing): it is unreachable, not invalid.
    throwIfUnreachable();
    invalid();
    ScanProblem& problem = step.problem;
    problem.reason = remote::shownIn(e.what(), filename_);
    // The reader tried the other byte order on the tables it had already read.
    const auto* tables = dynamic_cast<const RefusedTables*>(&e);
    problem.otherByteOrderReads = tables != nullptr && tables->otherByteOrderReads;
    noteFailure(problem.reason);
    refusal.present = true;
    refusal.reason = problem.reason;
    refusal.otherByteOrderReads = problem.otherByteOrderReads;
  } catch (const std::exception& e) {
    step.reader.reset();
    throwIfUnreachable();
    lastFailure_ = remote::shownIn(failureText(e), filename_);
    step.kind = Step::END;  // no such granule: the location ends here
    refusal.reason = lastFailure_;
  }
  if (!key.empty()) refused_[key] = refusal;
  return step;
}

GranuleScan::Step GranuleScan::next() {
  while (!finished_) {
    if (!plan_.scans()) {
      finished_ = true;
      Step step = tryGranule("", 0, plan_.singlePath);
      if (step.kind != Step::END) return step;
      continue;
    }
    if (location_ >= plan_.locations.size()) {
      finished_ = true;
      break;
    }
    const std::string& location = plan_.locations[location_];
    // Behind an external link every granule number is refused alike, and a scan without a
    // limit would never end: granule 0 says why, and the scan goes on at the next location.
    if (granule_ == 0) {
      const h5open::QuietErrors quiet;
      behindLink_ = !h5open::externalLinkOn(file_->get(), location).empty();
    }
    if (granule_ < plan_.maxGranules && !(behindLink_ && granule_ > 0)) {
      Step step = tryGranule(location, granule_, location + std::to_string(granule_));
      if (step.kind != Step::END) {
        ++granule_;
        return step;
      }
    }
    // The location ends at granule_: not found, or past the limit.
    const Int32 end = granule_;
    ++location_;
    granule_ = 0;
    Step why = explainLocationEnd(location, end);
    if (why.kind != Step::END) return why;
  }
  if (retired_) {
    const h5open::LibraryCalls calls;
    retired_.reset();
  }
  return Step();
}

GranuleScan::Step GranuleScan::explainLocationEnd(const std::string& location, Int32 end) {
  Step step;
  ScanProblem& problem = step.problem;
  problem.file = remote::shown(filename_);
  problem.location = location;
  problem.number = end;
  const Int32 limit = plan_.maxGranules;
  const std::set<Int32> numbers = h5query::granuleNumbers(filename_, location);
  if (end == limit) {
    // Granule numbers stop at the limit; say so rather than drop the rest of a long file.
    const Int32 past = static_cast<Int32>(std::distance(numbers.lower_bound(limit), numbers.end()));
    if (past > 0) {
      step.kind = Step::PROBLEM;
      problem.kind = ScanProblem::PAST_LIMIT;
      problem.unread = past;
    }
    return step;
  }
  // Every granule after the gap is lost, those past the limit included: the scan would
  // never reach them either way, and a count that left them out would hide them.
  problem.unread = static_cast<Int32>(std::distance(numbers.upper_bound(end), numbers.end()));
  problem.path = location + std::to_string(end);
  if (h5query::objectExists(filename_, problem.path)) {
    step.kind = Step::PROBLEM;
    problem.kind = ScanProblem::UNREADABLE;
    problem.reason = lastFailure_;
    noteFailure(lastFailure_);
  } else if (problem.unread > 0) {
    step.kind = Step::PROBLEM;
    problem.kind = ScanProblem::MISSING;
    noteFailure(lastFailure_);
  }
  return step;
}

// For a readable HDF5 file in which the scan found nothing: the granule datasets it holds
// elsewhere, and the first of them.
GranuleScan::NothingRead GranuleScan::datasetsOffTheScan() const {
  const std::vector<h5query::DatasetGroup> groups = h5query::datasetGroups(filename_, ALL_DATA);
  const std::string none = "no granules at " + plan_.scanned;
  if (groups.empty()) return NothingRead{none + ", and no datasets under " + ALL_DATA, ""};
  std::ostringstream line;
  line << none << "; datasets under " << ALL_DATA << ": ";
  // At most three groups are named, each with its count of datasets. With five groups the line
  // closes with ", and 2 more groups".
  const std::size_t shown = std::min<std::size_t>(groups.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& path = groups[i].path;
    // The root is printed whole: it has nothing after it, and taking the substring beyond its end
    // would throw.
    line << (i > 0 ? ", " : "") << (path == ALL_DATA ? path : path.substr(ALL_DATA.size() + 1))
         << " (" << groups[i].datasets << ")";
  }
  if (groups.size() > shown) {
    const std::size_t more = groups.size() - shown;
    line << ", and " << more << (more == 1 ? " more group" : " more groups");
  }
  return NothingRead{line.str(), groups.front().firstDataset};
}

GranuleScan::NothingRead GranuleScan::whyNothingRead() const {
  if (plan_.hdf5 && !h5query::isHdf5File(filename_)) {
    return NothingRead{
        "not an HDF5 file, or a damaged or truncated one: " + remote::shown(filename_), ""};
  }
  if (!reason_.empty()) return NothingRead{reason_, ""};
  if (!plan_.scans()) return NothingRead{lastFailure_, ""};
  return datasetsOffTheScan();
}

const char* ScanProblem::kindName() const {
  // Indexed by kind, so the names must follow the order of the enumeration; the assertion below
  // checks their number only.
  static const char* const NAMES[] = {"invalid",    "unreadable",  "missing",
                                      "past_limit", "ended_early", "closed"};
  static_assert(sizeof NAMES / sizeof NAMES[0] == KINDS, "a name for every kind");
  return NAMES[kind];
}

std::string ScanProblem::headline() const {
  const std::string in = " in " + file;
  const std::string more = unread > 0 ? "; the granules after it are not read" : "";
  switch (kind) {
    case INVALID:
      return "SDS could not be read and will be skipped: " + path;
    case UNREADABLE:
      return "granule " + std::to_string(number) + " cannot be read at " + location + in + more;
    case MISSING:
      return "granule " + std::to_string(number) + " is missing at " + location + in + more;
    case PAST_LIMIT:
      return "only granules 0 to " + std::to_string(number - 1) + " are read at " + location + in;
    case ENDED_EARLY:
      // A packet file's own stream (granex --packets, granex.xtce) has no granule path.
      if (path.empty()) return "packet stream ended early" + in;
      return "SDS packet stream ended early: " + path + in;
    case CLOSED:
      return "SDS packet stream closed: " + path + in;
  }
  return reason;
}

// Adds the reason when there is one. A MISSING problem from the scan carries none, so its message
// is the headline alone.
std::string ScanProblem::message() const {
  return headline() + (reason.empty() ? "" : ": " + reason) +
         (kind == INVALID && otherByteOrderReads
              ? "; its tables read as valid in the other byte order"
              : "");
}

ScanProblem streamProblem(const std::string& file, const GranuleScan::Step& granule,
                          const GranuleStream& stream) {
  ScanProblem p;
  p.kind =
      stream.end == GranuleStream::ENDED_EARLY ? ScanProblem::ENDED_EARLY : ScanProblem::CLOSED;
  p.file = remote::shown(file);
  p.number = granule.granule;
  p.path = granule.path;
  p.reason = remote::shownIn(stream.reason, file);
  return p;
}

// Adds one problem to the totals, so each problem must be passed once.
void ScanLosses::count(const ScanProblem& problem) {
  switch (problem.kind) {
    case ScanProblem::INVALID:
      ++granulesSkipped;
      break;
    case ScanProblem::PAST_LIMIT:
      granulesPastLimit += problem.unread;
      break;
    case ScanProblem::UNREADABLE:
      // The unreadable granule counts as skipped and those behind it as lost after a gap: one
      // unreadable granule followed by three others adds 1 and 3.
      ++granulesSkipped;
      granulesAfterGaps += problem.unread;
      break;
    case ScanProblem::MISSING:
      // The missing granule itself is not counted, since the file does not hold it.
      granulesAfterGaps += problem.unread;
      break;
    case ScanProblem::ENDED_EARLY:
    case ScanProblem::CLOSED:
      // The granule was opened and read in part, so it counts as a cut stream and not as a skipped
      // granule.
      ++streamsCut;
      break;
  }
}

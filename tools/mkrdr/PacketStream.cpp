#include "PacketStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "InfUtil_TimCds.h"
#include "Inf_Exception.h"
#include "RdrPacketReader.h"
#include "Remote.h"
#include "TimeText.h"

namespace rdrpackets {

namespace {

const std::size_t PRIMARY_HEADER = ccsds::PRIMARY_HEADER_BYTES;
const std::size_t TIMED_HEADER = ccsds::TIMED_HEADER_BYTES;
// A CCSDS length of 65535, primary header included.
const std::size_t LARGEST_PACKET = 65535 + 7;
// What the cursor asks of its source at a time.
const std::size_t BLOCK = 1 << 20;

std::string at(std::size_t offset) { return "packet at byte offset " + std::to_string(offset); }

Int64 timeOf(const std::uint8_t* code, std::size_t offset, InfUtil_TimApi& timeService) {
  const ccsds::TimeCode t = ccsds::decodeTimeCode(code);
  if (!TimeText::validTimeCode(t.days, t.millis, t.micros)) {
    throw std::runtime_error(at(offset) + ": time code out of range (day " +
                             std::to_string(t.days) + ", millisecond " + std::to_string(t.millis) +
                             ", microsecond " + std::to_string(t.micros) + ")");
  }
  // The time service takes the code as its eight bytes stand.
  InfUtil_TimCDS cds;
  std::memcpy(cds.uc, code, sizeof cds.uc);
  Int64 iet = 0;
  try {
    timeService.cds2Iet(cds.ll, &iet);
  } catch (const Inf_Exception& e) {
    throw std::runtime_error(at(offset) + ": " + e.getErrorString());
  }
  return iet;
}

// The checks the binary reader makes of every header it hands out; a header that fails one
// closes its packet stream there. A packet shorter than 14 bytes is checked with zeros after
// it, as the storage's padding holds: the fields read from there (the time code) are checked
// only on packets that must carry one, and those are refused as too short, or for their
// missing secondary header, before the time code is looked at.
void checkForBinaryReader(const RawPacket& p) {
  std::uint8_t header[TIMED_HEADER] = {};
  std::memcpy(header, p.bytes, std::min(p.size, TIMED_HEADER));
  try {
    RdrPacketReader::validateHeader(ccsds::decode(header));
  } catch (const std::range_error& e) {
    throw std::runtime_error(at(p.offset) + ": the binary reader would refuse its header (" +
                             e.what() + "); an HDF5 file can hold it: leave out --binary");
  }
}

// The time a packet carries, after the checks of the rules.
struct Examined {
  bool timed;
  Int64 time;
};

Examined examine(const RawPacket& p, InfUtil_TimApi& timeService, const Rules& rules) {
  Examined e = {ccsds::carriesTimeCode(p.header), 0};
  if (e.timed) {
    if (p.size < TIMED_HEADER) {
      throw std::runtime_error(
          at(p.offset) + " is too short for its time code: " + std::to_string(p.size) + " bytes");
    }
    e.time = timeOf(p.bytes + PRIMARY_HEADER, p.offset, timeService);
  }
  if (rules.binaryReader) checkForBinaryReader(p);
  return e;
}

void append(std::vector<Range>& ranges, const Range& r) {
  if (!ranges.empty() && ranges.back().second == r.first) {
    ranges.back().second = r.second;
  } else {
    ranges.push_back(r);
  }
}

std::runtime_error changed(const std::string& what) {
  return std::runtime_error("changed while it was read: " + what);
}

}  // namespace

std::size_t MemorySource::read(std::size_t offset, std::uint8_t* out, std::size_t n) {
  if (offset >= size_) return 0;
  const std::size_t count = std::min(n, size_ - offset);
  std::memcpy(out, data_ + offset, count);
  return count;
}

FileSource::FileSource(const std::string& path) : path_(path), fd_(-1) {
  if (remote::isUrl(path)) {
    url_ = true;
    seekable_ = true;
    size_ = static_cast<std::size_t>(remote::objectSize(path));  // remote::Failure names it
    return;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    const int error = errno;
    close(fd_);
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd_);
    throw std::runtime_error("cannot read " + path + ": a directory");
  }
  seekable_ = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
  size_ = seekable_ && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  device_ = static_cast<unsigned long long>(info.st_dev);
  inode_ = static_cast<unsigned long long>(info.st_ino);
}

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

std::size_t FileSource::read(std::size_t offset, std::uint8_t* out, std::size_t n) {
  if (url_) {
    if (n == 0 || offset >= size_) return 0;
    // One request per read: the callers read in blocks. remote::Failure names the URL.
    return static_cast<std::size_t>(
        remote::readRangeInto(path_, offset, std::min(n, size_ - offset), out));
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // The callers name the stream.
    if (got < 0) throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::vector<std::uint8_t> FileSource::readAll() {
  if (url_) {
    std::vector<std::uint8_t> whole(size_);
    whole.resize(read(0, whole.data(), whole.size()));
    return whole;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> block(BLOCK);
  for (;;) {
    const ssize_t n = ::read(fd_, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
    if (n == 0) break;
    bytes.insert(bytes.end(), block.begin(), block.begin() + n);
  }
  size_ = bytes.size();
  return bytes;
}

// A range shorter than a block needs no more room than its own: a stream whose granules
// alternate has many short ones.
PacketCursor::PacketCursor(ByteSource& source, std::size_t start, std::size_t end)
    : source_(source),
      position_(start),
      end_(end),
      buffer_(end == WHOLE || end - start > BLOCK + LARGEST_PACKET || end < start
                  ? BLOCK + LARGEST_PACKET
                  : end - start) {}

void PacketCursor::fill(std::size_t n) {
  if (filled_ - begin_ >= n || exhausted_) return;
  // What is left moves to the front; behind it there is room for a block at least.
  if (filled_ > begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
  filled_ -= begin_;
  begin_ = 0;
  while (filled_ < n && !exhausted_) {
    const std::size_t from = position_ + filled_;
    std::size_t want = buffer_.size() - filled_;
    if (end_ != WHOLE) want = std::min(want, end_ > from ? end_ - from : 0);
    const std::size_t got = want > 0 ? source_.read(from, buffer_.data() + filled_, want) : 0;
    filled_ += got;
    if (got < want || want == 0) exhausted_ = true;
  }
}

bool PacketCursor::next(RawPacket& packet) {
  fill(PRIMARY_HEADER);
  std::size_t left = filled_ - begin_;
  if (left == 0) return false;
  if (left < PRIMARY_HEADER) {
    throw std::runtime_error(at(position_) + " is cut short: " + std::to_string(left) +
                             " bytes of its 6-byte primary header are in the file");
  }
  const ccsds::PacketHeader h = ccsds::decodePrimary(buffer_.data() + begin_);
  if (h.versionNumber != 0) {
    throw std::runtime_error(at(position_) + ": CCSDS version " + std::to_string(h.versionNumber) +
                             ", not 0: not a packet stream, or one that lost its step");
  }
  const std::size_t size = ccsds::packetBytes(h);
  fill(size);
  left = filled_ - begin_;
  if (left < size) {
    throw std::runtime_error(at(position_) + " is cut short: " + std::to_string(size) +
                             " bytes long, " + std::to_string(left) + " in the file");
  }
  packet.offset = position_;
  packet.bytes = buffer_.data() + begin_;
  packet.size = size;
  packet.header = h;
  begin_ += size;
  position_ += size;
  return true;
}

Int64 Grid::cellOf(Int64 iet) const {
  const Int64 d = iet - base;
  // Rounded down, before the base too.
  return d >= 0 ? d / length : -((-d + length - 1) / length);
}

namespace {

// Files the packets of a stream on the grid in the order planStream reads them, and makes the
// plan of what it filed.
class StreamPlanner {
 public:
  explicit StreamPlanner(const Grid& grid) : grid_(grid) {}

  void skipIdle() { ++plan_.idle; }

  // One packet other than an idle one, with what examine found in it.
  void file(const RawPacket& p, const Examined& e) {
    const UInt32 apid = p.header.apid;
    const Owner owner = ownerOf(apid, e);
    count(owner, apid, p.size);
    ++plan_.packets;
    extendRun(owner, p);
  }

  // The plan of the stream read up to end, once the checks that need all of it pass.
  StreamPlan finish(std::size_t end) {
    endRun();
    plan_.bytes = end;
    requireEveryApidTimed();
    for (auto& c : cells_) plan_.granules.push_back(checkedGranule(c.first, c.second));
    return std::move(plan_);
  }

 private:
  // The packets go in runs: back to back in the stream (idle packets aside), of one cell or
  // waiting for the time of one APID. A run ends where a packet of another owner comes.
  struct Owner {
    bool waits;  // key is an APID that waits for its time, else a cell
    Int64 key;
    bool operator==(const Owner& o) const { return waits == o.waits && key == o.key; }
  };
  // Per APID, the packets before its first packet with a time: they wait for that time.
  struct Waiting {
    std::size_t packets = 0, bytes = 0;
    std::vector<Range> ranges;
  };

  // The cell of a packet: its own time's, or that of the latest packet of its APID with one;
  // without either, its APID, whose first time it waits for. The first time of an APID
  // takes the packets that waited for it into its cell.
  Owner ownerOf(UInt32 apid, const Examined& e) {
    if (!e.timed) {
      auto latest = latestTime_.find(apid);
      return latest != latestTime_.end() ? Owner{false, grid_.cellOf(latest->second)}
                                         : Owner{true, apid};
    }
    latestTime_[apid] = e.time;
    const Owner owner = {false, grid_.cellOf(e.time)};
    if (plan_.firstTime.emplace(apid, e.time).second) releaseWaiting(apid, owner.key);
    return owner;
  }

  void releaseWaiting(UInt32 apid, Int64 cellKey) {
    auto w = waiting_.find(apid);
    if (w == waiting_.end()) return;
    if (inRun_ && runOwner_ == Owner{true, apid}) endRun();
    StreamPlan::Granule& cell = cells_[cellKey];
    addTo(cell, apid, w->second.packets, w->second.bytes);
    for (const Range& r : w->second.ranges) append(cell.ranges, r);
    waiting_.erase(w);
  }

  void count(const Owner& owner, UInt32 apid, std::size_t bytes) {
    if (owner.waits) {
      Waiting& w = waiting_[apid];
      ++w.packets;
      w.bytes += bytes;
      return;
    }
    StreamPlan::Granule& cell = cells_[owner.key];
    cell.cell = owner.key;
    addTo(cell, apid, 1, bytes);
  }

  static void addTo(StreamPlan::Granule& cell, UInt32 apid, std::size_t packets,
                    std::size_t bytes) {
    cell.packets += packets;
    cell.bytes += bytes;
    auto where = std::lower_bound(cell.apids.begin(), cell.apids.end(), apid);
    if (where == cell.apids.end() || *where != apid) cell.apids.insert(where, apid);
  }

  void extendRun(const Owner& owner, const RawPacket& p) {
    if (inRun_ && owner == runOwner_) {
      run_.second = p.offset + p.size;
      return;
    }
    endRun();
    runOwner_ = owner;
    run_ = {p.offset, p.offset + p.size};
    inRun_ = true;
  }

  void endRun() {
    if (!inRun_) return;
    append(runOwner_.waits ? waiting_[static_cast<UInt32>(runOwner_.key)].ranges
                           : cells_[runOwner_.key].ranges,
           run_);
    inRun_ = false;
  }

  void requireEveryApidTimed() const {
    if (waiting_.empty()) return;
    const auto& first = *waiting_.begin();
    throw std::runtime_error("no packet of APID " + std::to_string(first.first) +
                             " carries a time code (the first is the " +
                             at(first.second.ranges.front().first) + ")");
  }

  // The granule of cell key, refused when a static header or its trackers cannot hold it.
  StreamPlan::Granule checkedGranule(Int64 key, StreamPlan::Granule& cell) const {
    cell.cell = key;
    const std::string granule =
        "the granule from IET " + std::to_string(grid_.startOf(cell.cell)) + " on";
    if (cell.apids.size() > MAX_APIDS) {
      throw std::runtime_error(granule + " holds packets of " + std::to_string(cell.apids.size()) +
                               " APIDs; a static header lists at most " +
                               std::to_string(MAX_APIDS));
    }
    if (cell.bytes > static_cast<std::size_t>(std::numeric_limits<Int32>::max())) {
      throw std::runtime_error(granule + " holds " + std::to_string(cell.bytes) +
                               " bytes of packets, more than its trackers can reach (2 GiB): "
                               "choose a shorter --granule-length");
    }
    // The ranges of packets that waited for their time came in out of stream order.
    std::sort(cell.ranges.begin(), cell.ranges.end());
    return std::move(cell);
  }

  const Grid& grid_;
  StreamPlan plan_;
  std::map<Int64, StreamPlan::Granule> cells_;
  std::map<UInt32, Waiting> waiting_;
  std::map<UInt32, Int64> latestTime_;
  Owner runOwner_ = {false, 0};
  Range run_ = {0, 0};
  bool inRun_ = false;
};

}  // namespace

StreamPlan planStream(ByteSource& source, InfUtil_TimApi& timeService, const Grid& grid,
                      const Rules& rules, const std::function<void(std::size_t)>& progress) {
  StreamPlanner planner(grid);
  PacketCursor cursor(source);
  RawPacket p;
  std::size_t reportAt = 0;
  while (cursor.next(p)) {
    if (progress && p.offset >= reportAt) {
      progress(p.offset);
      reportAt = p.offset + 4 * BLOCK;
    }
    if (p.header.apid == ccsds::IDLE_APID) {
      planner.skipIdle();
    } else {
      planner.file(p, examine(p, timeService, rules));
    }
  }
  return planner.finish(cursor.position());
}

rdrbuild::Granule gatherGranule(ByteSource& source, const StreamPlan& plan, std::size_t k,
                                InfUtil_TimApi& timeService, const GranuleSettings& settings,
                                const Rules& rules) {
  const StreamPlan::Granule& planned = plan.granules.at(k);
  const std::string granule =
      "the granule from IET " + std::to_string(settings.grid.startOf(planned.cell)) + " on";
  std::vector<std::uint8_t> bytes;
  bytes.reserve(planned.bytes);
  struct Gathered {
    UInt32 apid;
    std::size_t at, size;
    Int64 time;
    UInt32 seqCount;
  };
  std::vector<Gathered> gathered;
  gathered.reserve(planned.packets);
  // A packet without a time takes that of the latest packet of its APID with one. That packet
  // lies in the same granule, so it is among those read here, before it.
  std::map<UInt32, Int64> latestTime;
  for (const Range& r : planned.ranges) {
    PacketCursor cursor(source, r.first, r.second);
    RawPacket p;
    while (cursor.next(p)) {
      const UInt32 apid = p.header.apid;
      if (apid == ccsds::IDLE_APID) continue;
      const Examined e = examine(p, timeService, rules);
      Int64 time = 0;
      if (e.timed) {
        time = latestTime[apid] = e.time;
      } else {
        auto latest = latestTime.find(apid);
        auto first = plan.firstTime.find(apid);
        if (latest != latestTime.end()) {
          time = latest->second;
        } else if (first != plan.firstTime.end()) {
          time = first->second;
        } else {
          throw changed("APID " + std::to_string(apid) + " of the " + at(p.offset) +
                        " was not in it before");
        }
      }
      if (settings.grid.cellOf(time) != planned.cell) {
        throw changed("the " + at(p.offset) + " no longer belongs to " + granule);
      }
      gathered.push_back({apid, bytes.size(), p.size, time, p.header.seqCount});
      bytes.insert(bytes.end(), p.bytes, p.bytes + p.size);
    }
  }
  if (gathered.size() != planned.packets || bytes.size() != planned.bytes) {
    throw changed(granule + " now holds " + std::to_string(bytes.size()) + " bytes of packets (" +
                  std::to_string(gathered.size()) + "), not " + std::to_string(planned.bytes) +
                  " (" + std::to_string(planned.packets) + ")");
  }

  rdrbuild::GranuleContent content;
  content.satellite = settings.satellite;
  content.sensor = settings.product.sensor;
  content.typeId = settings.product.type;
  content.startBoundary = settings.grid.startOf(planned.cell);
  content.endBoundary = settings.grid.startOf(planned.cell + 1);
  // A product that lists each of its APIDs in every granule lists them without packets too.
  std::map<UInt32, UInt32> received;
  if (settings.product.listsEveryApid) {
    for (const rdrprod::ApidName& a : settings.product.apids) received[a.value] = 0;
  }
  for (const Gathered& g : gathered) {
    ++received[g.apid];
    content.packets.push_back({g.apid, bytes.data() + g.at, g.size, g.time, g.seqCount});
  }
  for (const auto& apid : received) {
    content.apids.push_back(
        {apid.first, settings.product.apidName(apid.first),
         std::max(apid.second + settings.spare, settings.product.slotsPerApid)});
  }
  return rdrbuild::layOutGranule(content);
}

}  // namespace rdrpackets

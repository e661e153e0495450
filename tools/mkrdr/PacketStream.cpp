#include "PacketStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "InfUtil_TimCds.h"
#include "Inf_Exception.h"
#include "RdrPacketReader.h"
#include "TimeText.h"

namespace rdrpackets {

namespace {

const std::size_t PRIMARY_HEADER = ccsds::PRIMARY_HEADER_BYTES;
const std::size_t TIMED_HEADER = ccsds::TIMED_HEADER_BYTES;
// How far apart the progress reports lie.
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

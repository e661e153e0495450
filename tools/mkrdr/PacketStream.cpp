#include "PacketStream.h"

#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "CcsdsPacketHeader.h"
#include "InfUtil_TimCds.h"
#include "Inf_Exception.h"

namespace rdrpackets {

namespace {

const std::size_t PRIMARY_HEADER = ccsds::PRIMARY_HEADER_BYTES;
const std::size_t TIMED_HEADER = ccsds::TIMED_HEADER_BYTES;

std::string at(std::size_t offset) { return "packet at byte offset " + std::to_string(offset); }

Int64 timeOf(const std::uint8_t* code, std::size_t offset, InfUtil_TimApi& timeService) {
  InfUtil_TimCDS cds;
  std::memcpy(cds.uc, code, sizeof cds.uc);
  // Up to 86 400 999 ms: a day that ends with an inserted leap second.
  if (cds.getMillis() > 86400999 || cds.getMicros() > 999) {
    throw std::runtime_error(at(offset) + ": time code out of range (day " +
                             std::to_string(cds.getDays()) + ", millisecond " +
                             std::to_string(cds.getMillis()) + ", microsecond " +
                             std::to_string(cds.getMicros()) + ")");
  }
  Int64 iet = 0;
  try {
    timeService.cds2Iet(cds.ll, &iet);
  } catch (const Inf_Exception& e) {
    throw std::runtime_error(at(offset) + ": " + e.getErrorString());
  }
  return iet;
}

}  // namespace

std::vector<StreamPacket> splitStream(const std::uint8_t* data, std::size_t size,
                                      InfUtil_TimApi& timeService) {
  std::vector<StreamPacket> packets;
  std::map<UInt32, Int64> latestTime;
  // Per APID, the packets that came before any of its packets with a time.
  std::map<UInt32, std::vector<std::size_t>> untimed;
  for (std::size_t offset = 0; offset < size;) {
    const std::size_t left = size - offset;
    const std::uint8_t* p = data + offset;
    if (left < PRIMARY_HEADER) {
      throw std::runtime_error(at(offset) + " is cut short: " + std::to_string(left) +
                               " bytes of its 6-byte primary header are in the file");
    }
    const ccsds::PacketHeader h = ccsds::decodePrimary(p);
    if (h.versionNumber != 0) {
      throw std::runtime_error(at(offset) + ": CCSDS version " + std::to_string(h.versionNumber) +
                               ", not 0: not a packet stream, or one that lost its step");
    }
    const std::size_t packetSize = ccsds::packetBytes(h);
    if (left < packetSize) {
      throw std::runtime_error(at(offset) + " is cut short: " + std::to_string(packetSize) +
                               " bytes long, " + std::to_string(left) + " in the file");
    }
    StreamPacket s;
    s.offset = offset;
    s.size = packetSize;
    s.apid = h.apid;
    s.seqCount = h.seqCount;
    s.obsTime = 0;
    if (ccsds::carriesTimeCode(h)) {
      if (packetSize < TIMED_HEADER) {
        throw std::runtime_error(at(offset) + " is too short for its time code: " +
                                 std::to_string(packetSize) + " bytes");
      }
      s.obsTime = timeOf(p + PRIMARY_HEADER, offset, timeService);
      latestTime[s.apid] = s.obsTime;
      auto waiting = untimed.find(s.apid);
      if (waiting != untimed.end()) {
        for (std::size_t i : waiting->second) packets[i].obsTime = s.obsTime;
        untimed.erase(waiting);
      }
    } else {
      auto latest = latestTime.find(s.apid);
      if (latest != latestTime.end()) {
        s.obsTime = latest->second;
      } else {
        untimed[s.apid].push_back(packets.size());
      }
    }
    packets.push_back(s);
    offset += packetSize;
  }
  if (!untimed.empty()) {
    const auto& first = *untimed.begin();
    throw std::runtime_error("no packet of APID " + std::to_string(first.first) +
                             " carries a time code (the first is the " +
                             at(packets[first.second.front()].offset) + ")");
  }
  return packets;
}

Int64 Grid::cellOf(Int64 iet) const {
  const Int64 d = iet - base;
  // Rounded down, before the base too.
  return d >= 0 ? d / length : -((-d + length - 1) / length);
}

std::vector<GranulePlan> planGranules(const std::vector<StreamPacket>& packets, const Grid& grid) {
  std::map<Int64, GranulePlan> cells;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Int64 cell = grid.cellOf(packets[i].obsTime);
    GranulePlan& plan = cells[cell];
    plan.cell = cell;
    plan.packets.push_back(i);
  }
  std::vector<GranulePlan> plans;
  for (auto& cell : cells) {
    std::set<UInt32> apids;
    std::size_t bytes = 0;
    for (std::size_t i : cell.second.packets) {
      apids.insert(packets[i].apid);
      bytes += packets[i].size;
    }
    const std::string granule =
        "the granule from IET " + std::to_string(grid.startOf(cell.first)) + " on";
    if (apids.size() > MAX_APIDS) {
      throw std::runtime_error(granule + " holds packets of " + std::to_string(apids.size()) +
                               " APIDs; a static header lists at most " +
                               std::to_string(MAX_APIDS));
    }
    if (bytes > static_cast<std::size_t>(std::numeric_limits<Int32>::max())) {
      throw std::runtime_error(granule + " holds " + std::to_string(bytes) +
                               " bytes of packets, more than its trackers can reach (2 GiB): "
                               "choose a shorter --granule-length");
    }
    plans.push_back(std::move(cell.second));
  }
  return plans;
}

rdrbuild::Granule layOut(const GranulePlan& plan, const std::vector<StreamPacket>& packets,
                         const std::uint8_t* data, const GranuleSettings& settings) {
  rdrbuild::GranuleContent content;
  content.satellite = settings.satellite;
  content.sensor = settings.product.sensor;
  content.typeId = settings.product.type;
  content.startBoundary = settings.grid.startOf(plan.cell);
  content.endBoundary = settings.grid.startOf(plan.cell + 1);
  std::map<UInt32, UInt32> received;
  for (std::size_t i : plan.packets) {
    const StreamPacket& p = packets[i];
    ++received[p.apid];
    content.packets.push_back({p.apid, data + p.offset, p.size, p.obsTime, p.seqCount});
  }
  for (const auto& apid : received) {
    content.apids.push_back(
        {apid.first, settings.product.apidName(apid.first), apid.second + settings.spare});
  }
  return rdrbuild::layOutGranule(content);
}

}  // namespace rdrpackets

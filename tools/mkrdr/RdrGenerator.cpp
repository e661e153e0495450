#include "RdrGenerator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace rdrgen {

namespace {

// splitmix64: tiny, and its sequence is the same on every platform and library, unlike the
// standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::uint64_t state_;
};

const Int64 LEAP_SECONDS = 37;
const Int64 MICROS_PER_DAY = 86400LL * 1000000;

// One packet as sent, before it is placed in storage and tracked.
struct Sent {
  UInt32 apid;
  const std::uint8_t* bytes;
  std::size_t size;
  Int64 obsTime;
  UInt32 seqCount;
};

// The bytes of the packets sent, in blocks that never move, so that a granule's packets take
// about their own size once, however many there are. A block is far larger than a packet,
// and its pages that no packet reaches are never touched.
class PacketBytes {
 public:
  std::uint8_t* take(std::size_t n) {
    if (blocks_.empty() || used_ + n > BLOCK) {
      blocks_.emplace_back(new std::uint8_t[BLOCK]);
      used_ = 0;
    }
    std::uint8_t* p = blocks_.back().get() + used_;
    used_ += n;
    return p;
  }

 private:
  static const std::size_t BLOCK = 64 << 20;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t used_ = 0;
};

class Stream {
 public:
  // countOnly: the packets are only counted (their sequence counts advance), never made.
  Stream(const std::vector<rdrprod::ApidName>& apids, Random& random, bool countOnly = false)
      : apids_(apids), random_(random), countOnly_(countOnly) {
    for (std::size_t i = 0; i < apids_.size(); ++i) {
      seq_.push_back(countOnly ? 0 : static_cast<UInt32>(random_.between(0, 16383)));
    }
  }

  // The sequence count of each APID's next packet, in the order of the product's APIDs.
  const std::vector<UInt32>& counts() const { return seq_; }
  void startAt(const std::vector<UInt32>& counts) { seq_ = counts; }

  // Sends one packet of `size` bytes. seqFlags 0 and 2 carry no secondary header: the bytes
  // after the primary header are payload.
  void send(UInt32 apid, std::size_t size, Int64 iet, UInt32 seqFlags = 3) {
    UInt32& count = seq_[indexOf(apid)];
    if (countOnly_) {
      count = (count + 1) & 0x3FFF;
      return;
    }
    rdrbuild::PacketSpec fields;
    fields.withApid(static_cast<int>(apid)).withSize(size).withSeq(seqFlags, count);
    const bool timeCode = seqFlags == 1 || seqFlags == 3;
    fields.withShFlag(timeCode ? 1 : 0);
    if (timeCode) {
      const Int64 utc = iet - LEAP_SECONDS * 1000000;
      const Int64 ofDay = utc % MICROS_PER_DAY;
      fields.withTime(static_cast<UInt32>(utc / MICROS_PER_DAY), static_cast<UInt32>(ofDay / 1000),
                      static_cast<UInt32>(ofDay % 1000));
    }
    std::uint8_t* bytes = bytes_.take(size);
    rdrbuild::writePacket(fields, bytes);
    fillPayload(bytes, size, timeCode ? 14 : 6);
    sent_.push_back({apid, bytes, size, iet, count});
    count = (count + 1) & 0x3FFF;
  }

  const std::vector<Sent>& sent() const { return sent_; }

 private:
  std::size_t indexOf(UInt32 apid) const {
    for (std::size_t i = 0; i < apids_.size(); ++i) {
      if (apids_[i].value == apid) return i;
    }
    throw std::logic_error("packet of an APID the instrument does not list");
  }

  // A slow random walk that mostly holds its level: instrument counts change little from
  // sample to sample, which keeps the data about as compressible as real telemetry and far
  // from constant.
  void fillPayload(std::uint8_t* bytes, std::size_t size, std::size_t from) {
    std::uint64_t bits = 0;
    int left = 0;
    int level = random_.between(0, 255);
    for (std::size_t i = from; i < size; ++i) {
      if (left == 0) {
        bits = random_.next();
        left = 16;
      }
      const int step = static_cast<int>(bits & 15);
      if (step == 0) level = (level + 1) & 0xFF;
      if (step == 1) level = (level - 1) & 0xFF;
      bits >>= 4;
      --left;
      bytes[i] = static_cast<std::uint8_t>(level);
    }
  }

  const std::vector<rdrprod::ApidName>& apids_;
  Random& random_;
  bool countOnly_;
  std::vector<UInt32> seq_;
  PacketBytes bytes_;
  std::vector<Sent> sent_;
};

void sendCris(Stream& s, int scans, Int64 start) {
  const Int64 scanMicros = 8000000, forMicros = 200000;
  // Sizes per band of one interferogram packet (assumed).
  const std::size_t bandSize[3] = {1750, 1590, 630};
  for (int scan = 0; scan < scans; ++scan) {
    const Int64 t0 = start + scan * scanMicros;
    for (int field = 0; field < 34; ++field) {
      // Fields 0-29 look at the earth, 30-31 at deep space, 32-33 at the calibration target.
      const UInt32 base = field < 30 ? 1315 : field < 32 ? 1342 : 1369;
      for (int band = 0; band < 3; ++band) {
        for (int fov = 0; fov < 9; ++fov) {
          s.send(base + static_cast<UInt32>(band * 9 + fov), bandSize[band],
                 t0 + field * forMicros + (band * 9 + fov) * 1000);
        }
      }
    }
    s.send(1289, 1400, t0 + 7000000);
    if (scan == 0) s.send(1290, 3000, t0 + 7500000);
  }
}

void sendAtms(Stream& s, int scans, Int64 start) {
  const Int64 scanMicros = 8000000 / 3;
  for (int scan = 0; scan < scans; ++scan) {
    const Int64 t0 = start + scan * scanMicros;
    if (scan % 3 == 0) s.send(515, 444, t0);
    for (int beam = 0; beam < 104; ++beam) s.send(528, 62, t0 + 10000 + beam * 18000);
    s.send(530, 48, t0 + 2000000);
    if (scan % 3 == 2) s.send(531, 162, t0 + 2500000);
  }
}

void sendViirs(Stream& s, Random& random, int scans, Int64 start) {
  const Int64 scanMicros = 85350000 / 48;
  for (int scan = 0; scan < scans; ++scan) {
    const Int64 t0 = start + scan * scanMicros;
    Int64 t = t0;
    for (UInt32 apid = 800; apid <= 828; ++apid) {
      if (apid == 824) continue;
      if (apid == 826) {
        s.send(apid, 9318, t);
        continue;
      }
      const bool iBand = apid == 813 || (apid >= 817 && apid <= 820);
      const int segments = iBand ? 33 : apid == 825 ? 24 : 17;
      s.send(apid, 180, t, 1);
      for (int k = 1; k < segments; ++k) {
        s.send(apid, static_cast<std::size_t>(random.between(270, 6662)), t,
               k + 1 == segments ? 2 : 0);
      }
      t += 20000;
    }
  }
}

void sendScans(Stream& s, Random& random, Instrument instrument, int scans, Int64 start) {
  switch (instrument) {
    case Instrument::CRIS:
      sendCris(s, scans, start);
      break;
    case Instrument::ATMS:
      sendAtms(s, scans, start);
      break;
    case Instrument::VIIRS:
      sendViirs(s, random, scans, start);
      break;
  }
}

// The sequence counts of granule `index`'s first packets: granule 0's drawn from the seed,
// advanced by every packet the granules before it sent (lost ones included), so that the
// granules of one file continue each other's counts as an instrument's packets do and a clean
// file shows no gap. Every granule of a shape sends the same packets per APID.
std::vector<UInt32> firstCounts(const GranuleShape& shape, const rdrprod::Product& product,
                                int scans, int index, std::uint64_t seed) {
  Random first(seed * 1000003u + static_cast<std::uint64_t>(shape.instrument) * 1009u +
               (shape.diagnostic ? 7919u : 0u) + 524287u);
  Random unused(0);
  Stream counter(product.apids, unused, /*countOnly=*/true);
  sendScans(counter, unused, shape.instrument, scans, 0);
  std::vector<UInt32> counts;
  for (UInt32 perGranule : counter.counts()) {
    const std::uint64_t start = static_cast<std::uint64_t>(first.between(0, 16383));
    counts.push_back(
        static_cast<UInt32>((start + perGranule * static_cast<std::uint64_t>(index)) & 0x3FFF));
  }
  return counts;
}

// Every APID of the instrument is listed. Operational files reserve a slot for each packet
// sent, lost ones included, and one spare; direct-readout files exactly the packets received.
rdrbuild::Granule assemble(const GranuleShape& shape, const rdrprod::Product& product,
                           const std::vector<Sent>& sent, Random& random, Int64 start, Int64 end) {
  rdrbuild::GranuleContent content;
  content.satellite = shape.satellite;
  content.sensor = product.sensor;
  content.typeId = product.type;
  content.startBoundary = start;
  content.endBoundary = end;
  std::vector<UInt32> sentOf(product.apids.size(), 0), receivedOf(product.apids.size(), 0);
  for (const Sent& p : sent) {
    std::size_t i = 0;
    while (product.apids[i].value != p.apid) ++i;
    ++sentOf[i];
    if (shape.dropPercent > 0 && random.between(0, 99) < shape.dropPercent) continue;
    ++receivedOf[i];
    content.packets.push_back({p.apid, p.bytes, p.size, p.obsTime, p.seqCount});
  }
  for (std::size_t i = 0; i < product.apids.size(); ++i) {
    content.apids.push_back({product.apids[i].value, product.apids[i].name,
                             shape.spareSlots ? sentOf[i] + 1 : receivedOf[i]});
  }
  return rdrbuild::layOutGranule(content);
}

}  // namespace

int fullScans(Instrument instrument) {
  switch (instrument) {
    case Instrument::CRIS:
      return 4;
    case Instrument::ATMS:
      return 12;
    case Instrument::VIIRS:
      return 48;
  }
  return 0;
}

std::string productName(Instrument instrument, bool diagnostic) {
  const char* group = instrument == Instrument::CRIS   ? "CRIS"
                      : instrument == Instrument::ATMS ? "ATMS"
                                                       : "VIIRS";
  return std::string(group) + (diagnostic ? "-DIAGNOSTIC" : "-SCIENCE") + "-RDR";
}

Int64 granuleLengthMicros(Instrument instrument) {
  return rdrprod::productNamed(productName(instrument, false)).granuleLength;
}

std::string sensorName(Instrument instrument) {
  return rdrprod::productNamed(productName(instrument, false)).sensor;
}

std::string granulePathPrefix(Instrument instrument, bool diagnostic) {
  return rdrprod::productNamed(productName(instrument, diagnostic)).datasetPathPrefix();
}

void requireTimeCodes(Instrument instrument, bool diagnostic, int count, Int64 firstStartIet) {
  const std::string product = productName(instrument, diagnostic);
  const Int64 end = firstStartIet + count * rdrprod::productNamed(product).granuleLength;
  if (count <= 0 || end <= TIME_CODE_END_IET) return;
  throw std::invalid_argument("granules of " + product + " from IET " +
                              std::to_string(firstStartIet) + " end at IET " + std::to_string(end) +
                              ", past the last time a packet time code holds (day 65535, which " +
                              "ends at IET " + std::to_string(TIME_CODE_END_IET) + ")");
}

rdrbuild::Granule makeGranule(const GranuleShape& shape, int index, std::uint64_t seed,
                              Int64 firstStartIet) {
  if (firstStartIet < EARLIEST_START_IET) {
    throw std::invalid_argument("granule start before 2017-01-01 (IET 1861920037000000)");
  }
  requireTimeCodes(shape.instrument, shape.diagnostic, index + 1, firstStartIet);
  const int scans = shape.scans > 0 ? shape.scans : fullScans(shape.instrument);
  if (scans > fullScans(shape.instrument)) {
    throw std::invalid_argument(sensorName(shape.instrument) + " granules have at most " +
                                std::to_string(fullScans(shape.instrument)) + " scans");
  }
  Random random(seed * 1000003u + static_cast<std::uint64_t>(shape.instrument) * 1009u +
                (shape.diagnostic ? 7919u : 0u) + static_cast<std::uint64_t>(index) * 131071u);
  const rdrprod::Product product =
      rdrprod::productNamed(productName(shape.instrument, shape.diagnostic));
  const Int64 length = product.granuleLength;
  const Int64 start = firstStartIet + index * length;

  Stream stream(product.apids, random);
  stream.startAt(firstCounts(shape, product, scans, index, seed));
  sendScans(stream, random, shape.instrument, scans, start);
  return assemble(shape, product, stream.sent(), random, start, start + length);
}

std::vector<std::uint8_t> packetsInTrackerOrder(const rdrbuild::Granule& granule) {
  std::vector<std::uint8_t> out;
  for (const IngSmdCommon_PktTrackerType& t : granule.trackers) {
    if (t.offset == PKT_NOT_RECEIVED) continue;
    auto first = granule.storage.begin() + t.offset;
    out.insert(out.end(), first, first + t.size);
  }
  return out;
}

Damage parseDamage(const std::string& name) {
  static const struct {
    const char* name;
    Damage damage;
  } kinds[] = {{"empty", Damage::EMPTY},           {"missing", Damage::MISSING},
               {"bad-header", Damage::BAD_HEADER}, {"bad-offset", Damage::BAD_OFFSET},
               {"truncated", Damage::TRUNCATED},   {"bad-packet", Damage::BAD_PACKET}};
  for (const auto& k : kinds) {
    if (name == k.name) return k.damage;
  }
  throw std::invalid_argument("unknown damage: " + name);
}

std::vector<std::uint8_t> damagedBytes(rdrbuild::Granule g, Damage damage, bool bigEndian) {
  switch (damage) {
    case Damage::NONE:
      break;
    case Damage::EMPTY:
    case Damage::MISSING:
      return {};
    case Damage::BAD_HEADER:
      g.header.numAPIDs = 84;
      break;
    case Damage::BAD_OFFSET:
      for (auto t = g.trackers.rbegin(); t != g.trackers.rend(); ++t) {
        if (t->offset == PKT_NOT_RECEIVED) continue;
        t->offset = static_cast<Int32>(g.storage.size());
        break;
      }
      break;
    case Damage::TRUNCATED: {
      std::vector<std::uint8_t> bytes = g.bytes(bigEndian);
      Int32 last = -1;
      for (const IngSmdCommon_PktTrackerType& t : g.trackers) last = std::max(last, t.offset);
      if (last >= 0) bytes.resize(g.storagePos() + static_cast<std::size_t>(last) + 10);
      return bytes;
    }
    case Damage::BAD_PACKET:
      if (!g.storage.empty()) g.storage[0] = static_cast<std::uint8_t>(g.storage[0] | 0x20);
      break;
  }
  return g.bytes(bigEndian);
}

}  // namespace rdrgen

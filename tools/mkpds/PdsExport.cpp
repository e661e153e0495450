/*
 * Turns RDR and packet files into data sets of CCSDS packets, each written as a data file and a
 * construction record. The work takes two passes: the first indexes the wanted packets as offsets
 * into numbered sources, the second follows the planned group order, fetches the bytes again and
 * checks them against the index. Indexer fills the index, source list, data set table and SCID
 * map, which run then uses for planning, naming and reading. Spacecraft and file names are settled
 * before output starts, and the commit comes last.
 */
#include "PdsExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "BinaryRdrPacketReader.h"
#include "ByteSource.h"
#include "GranuleScan.h"
#include "H5RdrPacketReader.h"
#include "Inf_Exception.h"
#include "PacketCursor.h"
#include "PdsAccount.h"
#include "RdrProducts.h"
#include "Remote.h"

namespace pdsexport {

namespace {

// Serves both as the least amount asked for in one read of a packet file and as the size of the
// output buffer: 1,048,576 bytes.
const std::size_t READ_BLOCK = 1 << 20;

// ---------------------------------------------------------------------------------------------
// What an input is.

enum class Kind { HDF5, BINARY, PACKETS };

// Stops at the first zero byte or at width, whichever comes first, so a field that fills its width
// without a terminator is not read past its end.
std::string textField(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// ---------------------------------------------------------------------------------------------
// Data sets and the product tables.

// The product tables' products that packet files are filed under, science before diagnostic.
const char* const PACKET_PRODUCTS[] = {"VIIRS-SCIENCE-RDR", "CRIS-SCIENCE-RDR", "ATMS-SCIENCE-RDR",
                                       "SPACECRAFT-DIARY-RDR"};

// Decides whether packets may share one data set for the whole product. An empty type contains
// neither word, so packets of unknown product answer false and are split by APID.
bool isInstrumentProduct(const std::string& sensor, const std::string& type) {
  return sensor != "SPACECRAFT" && (type.find("SCIENCE") != std::string::npos ||
                                    type.find("DIAGNOSTIC") != std::string::npos);
}

struct SetInfo {
  std::string key;  // the product's name, or "APID n"
  std::string sensor, type;
  bool perApid = false;
  std::map<std::uint32_t, std::vector<std::uint32_t>> vcids;  // per APID
};

// Hands out ids in order of first use. An id is also the position in sets_, so entries must not be
// removed or reordered: the index stores the ids, and run turns them back into names with info.
class DataSets {
 public:
  explicit DataSets(bool byApid) : byApid_(byApid) {
    // Table order matters, as the lookup in of stops at the first match.
    for (const char* name : PACKET_PRODUCTS) tables_.push_back(rdrprod::productNamed(name));
  }

  // The data set of a packet of apid: from its RDR's product (sensor, type), or for a packet
  // file from the tables.
  std::uint16_t of(std::uint32_t apid, const std::string& sensor, const std::string& type) {
    // Works on copies because an empty sensor, as packet files pass it, is filled in from the
    // first table that names the APID. With a sensor given, the tables supply only the VCID, from
    // the first product of that sensor. When nothing matches, the VCID stays -1 and sensor and
    // type stay as they came.
    std::string s = sensor, t = type;
    Int32 vcid = -1;
    for (const rdrprod::Product& p : tables_) {
      const bool mine = s.empty() ? !p.apidName(apid).empty() : p.sensor == s;
      if (!mine) continue;
      if (s.empty()) {
        s = p.sensor;
        t = p.type;
      }
      vcid = p.vcid;
      break;
    }
    const bool perApid = byApid_ || !isInstrumentProduct(s, t);
    // Sensor VIIRS with type SCIENCE gives VIIRS-SCIENCE-RDR, shared by the APIDs of that product,
    // while with byApid set APID 800 gets the key "APID 800". Packets with equal keys meet in one
    // data set, whichever input they came from.
    const std::string key = perApid ? "APID " + std::to_string(apid) : s + "-" + t + "-RDR";
    auto found = ids_.find(key);
    std::uint16_t id;
    if (found != ids_.end()) {
      id = found->second;
    } else {
      // Ids run from 0 to 65,535. With 65,535 sets present the last id is still given; at 65,536
      // this throws before the cast could wrap to 0.
      if (sets_.size() > 0xFFFF) throw std::runtime_error("more than 65 536 data sets");
      id = static_cast<std::uint16_t>(sets_.size());
      ids_[key] = id;
      sets_.push_back({key, s, t, perApid, {}});
    }
    SetInfo& set = sets_[id];
    // The first packet of an APID in a set settles its channels. Without a known VCID the APID
    // still gets an entry, with an empty list.
    if (set.vcids.count(apid) == 0) {
      std::vector<std::uint32_t>& channels = set.vcids[apid];
      if (vcid >= 0) channels.push_back(static_cast<std::uint32_t>(vcid));
    }
    return id;
  }
  // The reference points into sets_, which a later call of of may reallocate. run asks only after
  // indexing is finished.
  const SetInfo& info(std::uint16_t id) const { return sets_[id]; }

 private:
  bool byApid_;
  std::vector<rdrprod::Product> tables_;
  std::map<std::string, std::uint16_t> ids_;
  std::vector<SetInfo> sets_;
};

// ---------------------------------------------------------------------------------------------
// Where the bytes of the index's pieces come from.

struct Source {
  // Position in the list of input paths. Granules of one HDF5 file share it, though each has a
  // Source of its own.
  std::uint32_t input = 0;
  Kind kind = Kind::PACKETS;
  std::string granulePath;  // HDF5
  // For a binary RDR, the setting its reader accepted during indexing, which the second pass must
  // repeat. The other kinds keep the default.
  bool backflip = true;
  // Compared with the size of the reopened granule to detect a change. Packet files leave it 0, as
  // streamBytes notices a short read instead.
  std::int64_t size = 0;  // a granule's structure, as indexed
};

// Gives the second pass its bytes. It keeps at most one granule reader and one packet file, each
// replaced when a piece of another source is asked for, so going back and forth between sources
// costs a reopening each time. The path and source lists are held by reference and must outlive
// the object.
class Sources {
 public:
  Sources(const std::vector<std::string>& paths, const std::vector<Source>& sources,
          GranuleBuffers* buffers)
      : paths_(paths), sources_(sources), buffers_(buffers) {}

  const std::string& path(const pds::Piece& piece) const {
    return paths_[sources_.at(piece.source).input];
  }

  // The bytes of piece, valid until the next call. Throws std::runtime_error when the input no
  // longer holds what the index found.
  const unsigned char* bytes(const pds::Piece& piece) {
    const Source& s = sources_.at(piece.source);
    const std::string& path = paths_[s.input];
    if (s.kind == Kind::PACKETS) return streamBytes(piece, path);
    // granuleSource_ starts at 0, which is also a real source number, so the null test is what
    // forces the first load.
    if (granule_ == nullptr || granuleSource_ != piece.source) {
      // The old reader goes before the next is built, as both are given the same buffers.
      granule_.reset();
      if (s.kind == Kind::HDF5) {
        granule_.reset(new H5RdrPacketReader(path, s.granulePath, s.backflip,
                                             RdrPacketReader::READ_ONLY, buffers_));
      } else {
        granule_.reset(new BinaryRdrPacketReader(path, s.backflip, buffers_));
      }
      granuleSource_ = piece.source;
      // The indexed offsets were taken in a structure of this size; with another size they can no
      // longer be relied on.
      if (granule_->getRdrDataSize() != s.size) throw changed(path);
    }
    if (piece.offset + piece.length > std::uint64_t(granule_->getRdrDataSize())) {
      throw changed(path);
    }
    return granule_->getRdrData() + piece.offset;
  }

 private:
  static std::runtime_error changed(const std::string& path) {
    return std::runtime_error(path + ": changed while it was read");
  }

  // Serves pieces from a block that starts at the last piece that missed. In a long enough file, a
  // piece at 3,000,000 loads up to 4,048,576, so 500 bytes at 3,000,500 need no read, while 1,000
  // bytes at 4,048,000 end at 4,049,000 and load a new block from 4,048,000. A piece before the
  // block also reloads it.
  const unsigned char* streamBytes(const pds::Piece& piece, const std::string& path) {
    if (streamSource_ != piece.source || piece.offset < blockStart_ ||
        piece.offset + piece.length > blockStart_ + blockFilled_) {
      if (streamSource_ != piece.source) {
        stream_.reset(new rdrpackets::FileSource(path));
        streamSource_ = piece.source;
      }
      // A piece longer than READ_BLOCK enlarges the block, so that its bytes are contiguous.
      // Resizing may move the storage, which is one reason why earlier pointers expire.
      block_.resize(std::max<std::size_t>(READ_BLOCK, piece.length));
      blockStart_ = piece.offset;
      try {
        blockFilled_ = stream_->read(piece.offset, block_.data(), block_.size());
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
      }
      // Less than a full block is normal near the end of the file; only a read shorter than the
      // piece shows a change.
      if (blockFilled_ < piece.length) throw changed(path);
    }
    return block_.data() + (piece.offset - blockStart_);
  }

  const std::vector<std::string>& paths_;
  const std::vector<Source>& sources_;
  GranuleBuffers* buffers_;
  std::unique_ptr<RdrPacketReader> granule_;
  std::uint32_t granuleSource_ = 0;
  std::unique_ptr<rdrpackets::FileSource> stream_;
  // Stands for no source, so that the first piece, even one of source 0, opens its file.
  std::uint32_t streamSource_ = UINT32_MAX;
  std::vector<std::uint8_t> block_;
  std::uint64_t blockStart_ = 0, blockFilled_ = 0;
};

// Output in blocks rather than per group; a large group (a VIIRS scan's segments) goes out as
// it is, without a copy. Benchmark: make bench (mkpds export).
class BufferedOutput {
 public:
  // The reserved block keeps insert from reallocating, since write flushes before the size would
  // pass it. Destruction does not flush: the user must call flush before opening the next file on
  // out.
  explicit BufferedOutput(OutputSet& out) : out_(out) { buffer_.reserve(READ_BLOCK); }
  void write(const unsigned char* bytes, std::size_t n) {
    // Flushing first keeps the bytes in order when a large write bypasses the buffer. With
    // 1,000,000 bytes held, a write of 60,000 flushes and is then buffered, while one of 70,000
    // flushes and goes straight out.
    if (buffer_.size() + n > READ_BLOCK || n >= DIRECT) flush();
    if (n >= DIRECT) {
      out_.write(bytes, n);
    } else {
      buffer_.insert(buffer_.end(), bytes, bytes + n);
    }
  }
  void flush() {
    out_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static const std::size_t DIRECT = 64 << 10;
  OutputSet& out_;
  std::vector<unsigned char> buffer_;
};

// ---------------------------------------------------------------------------------------------
// Indexing.

struct Indexer {
  // These references belong to run, which reads the filled index, sets, sources and scids after
  // the last input.
  const Settings& settings;
  pds::GroupIndex& index;
  DataSets& sets;
  std::vector<Source>& sources;
  std::map<std::int64_t, std::string>& scids;  // SCID → the first input that told it
  std::vector<std::unique_ptr<remote::Input>> remotes = {};  // inputs given as URLs

  // An empty APID list selects everything. Idle packets are counted and dropped before this test,
  // so listing their APID does not bring them in.
  bool wanted(std::uint32_t apid) const {
    return settings.apids.empty() || settings.apids.count(apid) != 0;
  }

  // A known SCID is noted even when settings.scid is given, so inputs naming two known spacecraft
  // still fail in run. An unknown name passes only if settings.scid supplies the number. emplace
  // keeps the first path for each SCID.
  void noteSatellite(const std::string& satellite, const std::string& path) {
    const std::int64_t scid = scidOfSatellite(satellite);
    if (scid < 0 && settings.scid < 0) {
      throw InputError(path + ": satellite \"" + satellite + "\" has no known SCID: give --scid");
    }
    if (scid >= 0) scids.emplace(scid, path);
  }

  // The packets of one granule, whichever reader holds it.
  GranuleStream granule(RdrPacketReader& reader, std::uint32_t source, const std::string& sensor,
                        const std::string& type, InputAccount& account) {
    // Offsets count from the start of the granule's data, the same origin to which Sources::bytes
    // adds them.
    const unsigned char* base = reader.getRdrData();
    return eachPacket(reader,
                      [&](const unsigned char* packet, const RdrPacketReader::PacketHeader& h,
                          const IngSmdCommon_PktTrackerType& tracker) {
                        if (h.apid == ccsds::IDLE_APID) {
                          ++account.idle;
                          return true;
                        }
                        if (!wanted(h.apid)) return true;
                        pds::PacketRef ref;
                        ref.bytes = packet;
                        ref.size = static_cast<std::uint32_t>(ccsds::packetBytes(h));
                        ref.offset = static_cast<std::uint64_t>(packet - base);
                        ref.source = source;
                        ref.dataSet = sets.of(h.apid, sensor, type);
                        // The packet's own header decides its size. A tracker that disagrees is
                        // only flagged; the packet is indexed all the same.
                        ref.lengthDiscrepancy = tracker.size != static_cast<Int32>(ref.size);
                        index.add(ref);
                        ++account.packets;
                        return true;
                      });
  }

  // A stream that ended early is a loss and not an error: the packets indexed before the end stay.
  void countStream(const GranuleStream& stream, const std::string& where, InputAccount& account) {
    if (stream.end == GranuleStream::WHOLE) return;
    ++account.streamsCut;
    account.losses.push_back(where + ": packet stream ended early: " + stream.reason);
  }

  // The number is the position in sources, by which the second pass finds the entry again, so the
  // list may only grow.
  std::uint32_t addSource(const Source& s) {
    sources.push_back(s);
    return static_cast<std::uint32_t>(sources.size() - 1);
  }

  // Walks the granules until the scan reports its end. Problems become entries in the account and
  // the walk goes on; a file from which no granule was read is an error.
  void hdf5(const std::string& path, std::uint32_t input, InputAccount& account) {
    GranuleScan::Plan plan = GranuleScan::allProductsPlan(path);
    plan.hdf5 = true;
    GranuleScan::Settings scanSettings;
    scanSettings.buffers = settings.buffers;
    GranuleScan scan(path, plan, scanSettings);
    ScanLosses losses;
    for (;;) {
      GranuleScan::Step step = scan.next();
      if (step.kind == GranuleScan::Step::END) break;
      if (step.kind == GranuleScan::Step::PROBLEM) {
        const ScanProblem& p = step.problem;
        losses.count(p);
        if (p.kind == ScanProblem::INVALID) {
          account.losses.push_back(p.path + ": granule skipped: " + p.reason);
        } else {
          account.losses.push_back(p.location + ": " + std::to_string(p.unread) +
                                   " granules left unread after granule " +
                                   std::to_string(p.number) +
                                   (p.reason.empty() ? "" : ": " + p.reason));
        }
      } else if (step.kind == GranuleScan::Step::GRANULE) {
        RdrPacketReader& reader = *step.reader;
        const IngSmdCommon_RdrStaticHeaderType& h = *reader.getRdrStaticHeader();
        noteSatellite(textField(h.satellite, sizeof h.satellite), path);
        Source s;
        s.input = input;
        s.kind = Kind::HDF5;
        s.granulePath = step.path;
        s.size = reader.getRdrDataSize();
        const std::uint32_t source = addSource(s);
        std::string sensor = textField(h.sensor, sizeof h.sensor);
        std::string type = textField(h.typeID, sizeof h.typeID);
        const std::string product = GranuleScan::productOf(step.path);
        // The product in the granule's path takes precedence over the header. For a product that
        // the tables do not know, productNamed throws before either assignment, so the header's
        // sensor and type remain.
        try {
          const rdrprod::Product p = rdrprod::productNamed(product);
          sensor = p.sensor;
          type = p.type;
        } catch (const std::invalid_argument&) {
        }
        ++account.granules;
        const GranuleStream stream = granule(reader, source, sensor, type, account);
        losses.count(stream);
        countStream(stream, step.path, account);
      }
    }
    account.granulesSkipped = static_cast<std::uint32_t>(
        losses.granulesSkipped + losses.granulesPastLimit + losses.granulesAfterGaps);
    if (scan.granulesRead() == 0) {
      // In the scan's own terms: mkpds reads every product, and has no advice to give.
      throw InputError(path + ": no granule read: " + scan.whyNothingRead().reason);
    }
  }

  // Takes over the reader that input built while testing the format, so the file is not opened
  // again here. The whole file is one granule and one source.
  void binary(const std::string& path, std::unique_ptr<RdrPacketReader> reader, bool backflip,
              std::uint32_t input, InputAccount& account) {
    const IngSmdCommon_RdrStaticHeaderType& h = *reader->getRdrStaticHeader();
    noteSatellite(textField(h.satellite, sizeof h.satellite), path);
    Source s;
    s.input = input;
    s.kind = Kind::BINARY;
    s.backflip = backflip;
    s.size = reader->getRdrDataSize();
    const std::uint32_t source = addSource(s);
    account.granules = 1;
    const GranuleStream stream = granule(*reader, source, textField(h.sensor, sizeof h.sensor),
                                         textField(h.typeID, sizeof h.typeID), account);
    countStream(stream, path, account);
  }

  void packets(const std::string& path, std::uint32_t input, InputAccount& account) {
    rdrpackets::FileSource file(path);
    // The second pass fetches packets by offset, so an input without random access is turned away
    // before anything in it is indexed.
    if (!file.seekable()) {
      throw InputError(path + ": not a regular file: mkpds reads its inputs twice");
    }
    Source s;
    s.input = input;
    const std::uint32_t source = addSource(s);
    rdrpackets::PacketCursor cursor(file);
    rdrpackets::RawPacket p;
    for (;;) {
      try {
        if (!cursor.next(p)) break;
      } catch (const std::runtime_error& e) {
        // Tells a damaged or foreign file from a short one. A full header with a nonzero version
        // number refuses the whole input; otherwise the rest counts as cut short and the packets
        // before it are kept. If the failing packet starts at 9,800 of 10,000 bytes, 200 are
        // reported.
        const std::size_t at = cursor.position();
        unsigned char header[ccsds::PRIMARY_HEADER_BYTES];
        const std::size_t got = file.read(at, header, sizeof header);
        if (got == sizeof header && ccsds::decodePrimary(header).versionNumber != 0) {
          throw InputError(path + (at == 0 ? ": not an RDR and not a packet stream: " : ": ") +
                           e.what());
        }
        account.bytesCutShort = file.size() - at;
        account.losses.push_back(path + ": " + e.what());
        break;
      }
      if (p.header.apid == ccsds::IDLE_APID) {
        ++account.idle;
        continue;
      }
      if (!wanted(p.header.apid)) continue;
      pds::PacketRef ref;
      ref.bytes = p.bytes;
      ref.size = static_cast<std::uint32_t>(p.size);
      ref.offset = p.offset;
      ref.source = source;
      // The empty sensor and type make DataSets::of look the APID up in the tables.
      ref.dataSet = sets.of(p.header.apid, "", "");
      index.add(ref);
      ++account.packets;
    }
  }

  // Goes by content and not by file name, in a fixed order: HDF5 signature, binary RDR, then
  // packet stream as the fallback. number must be the path's position in run's inputs, as
  // Source::input leads back to the path.
  InputAccount input(const std::string& path, std::uint32_t number) {
    InputAccount account;
    account.path = path;
    bool isH5 = false, maybeBinary = false;
    try {
      if (remote::isUrl(path)) {
        // Held for the run: the opens and reads of both passes share its first request.
        remotes.emplace_back(new remote::Input(path, false));
        if (!remotes.back()->problem().empty()) throw InputError(remotes.back()->problem());
      } else {
        int error = 0;
        switch (GranuleScan::checkInput(path, error)) {
          case GranuleScan::Input::CANNOT_OPEN:
            throw InputError(path + ": cannot open: " + std::strerror(error));
          case GranuleScan::Input::FIFO:
            throw InputError(path + ": a pipe: mkpds reads its inputs twice");
          case GranuleScan::Input::DIRECTORY:
            throw InputError(path + ": a directory");
          case GranuleScan::Input::OPENS:
            break;
        }
      }
      rdrpackets::FileSource file(path);
      rdrpackets::HeadCache head(file);
      isH5 = GranuleScan::hasHdf5Signature(head);
      maybeBinary = !isH5 && GranuleScan::mayBeBinaryRdr(head);
    } catch (const InputError&) {
      throw;
    } catch (const std::runtime_error& e) {
      const std::string why = e.what();
      // The path goes in front only when the message does not already contain it.
      throw InputError(why.find(path) != std::string::npos ? why : path + ": " + why);
    }

    // An exception before endInput also leaves run, so planning starts only when each beginInput
    // has had its endInput.
    index.beginInput();
    if (isH5) {
      account.kind = "hdf5";
      hdf5(path, number, account);
    } else {
      std::unique_ptr<RdrPacketReader> reader;
      bool backflip = true;
      // A range_error means that the file does not fit this setting, so the other is tried; if
      // both fail, reader stays null and the input is read as packets. A read failure says nothing
      // about the format and is reported at once.
      for (bool order : {true, false}) {
        if (!maybeBinary || reader != nullptr) break;
        try {
          reader.reset(new BinaryRdrPacketReader(path, order, settings.buffers));
          backflip = order;
        } catch (const std::range_error&) {
        } catch (const std::ios_base::failure& e) {
          throw InputError(path + ": cannot read: " + e.what());
        }
      }
      if (reader != nullptr) {
        account.kind = "binary";
        binary(path, std::move(reader), backflip, number, account);
      } else {
        account.kind = "packets";
        packets(path, number, account);
      }
    }
    index.endInput();
    return account;
  }
};

// The day of the year is the days before the month plus the day, plus one after February in a leap
// year: 2021-04-09 gives 90 + 9 = 99, and 2020-03-01 gives 59 + 1 + 1 = 61.
pds::Created createdOf(std::int64_t iet, InfUtil_TimApi& time) {
  InfUtil_TimGdtStruct gdt;
  time.iet2Gdt(iet, &gdt);
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (gdt.year % 4 == 0 && gdt.year % 100 != 0) || gdt.year % 400 == 0;
  pds::Created c;
  c.year = gdt.year;
  c.dayOfYear = before[gdt.month - 1] + gdt.day + (leap && gdt.month > 2 ? 1 : 0);
  c.hour = gdt.hour;
  c.minute = gdt.min;
  c.second = gdt.sec;
  return c;
}

// lstat does not follow links, so a symbolic link whose target is gone counts as existing too.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

// The match is exact, including case. An unknown name gives -1, which noteSatellite accepts only
// when the settings hold a SCID.
std::int64_t scidOfSatellite(const std::string& satellite) {
  static const struct {
    const char* name;
    std::int64_t scid;
  } known[] = {{"NPP", 157}, {"J01", 159}, {"J02", 177}, {"J03", 178}, {"J04", 179}};
  for (const auto& k : known) {
    if (satellite == k.name) return k.scid;
  }
  return -1;
}

// Takes a T or a space between date and time, and the Z may be left off: 2021-04-09T05:14:20
// becomes "2021-04-09 05:14:20Z", which has the 20 characters required.
std::int64_t parseUtc(const std::string& text, InfUtil_TimApi& time) {
  std::string s = text;
  const std::string::size_type t = s.find('T');
  if (t == 10) s[10] = ' ';
  if (s.empty() || s.back() != 'Z') s += 'Z';
  Int64 iet = 0;
  try {
    // The length test comes first so that s[4] exists. The throw goes no further than the catch
    // below, which gives a bad shape, a failed conversion and an exception from string2Iet the
    // same message.
    if (s.size() < 20 || s[4] != '-' || time.string2Iet(s, &iet) != 0) throw 0;
  } catch (...) {
    throw std::invalid_argument("not a UTC time (2021-04-09T05:14:20Z): \"" + text + "\"");
  }
  return iet;
}

pds::CdsTime ietToCds(std::int64_t iet, InfUtil_TimApi& time) {
  UInt64 code = 0;
  if (time.iet2Cds(iet, &code) != 0) throw std::invalid_argument("time out of the CDS range");
  InfUtil_TimCDS cds;
  cds.ll = code;
  return pds::makeCds(cds.getDays(), cds.getMillis(), cds.getMicros());
}

// result.dataSets is filled in plan order by the naming loop and completed by position in the
// writing loop, so neither list may be reordered between them.
Result run(const std::vector<std::string>& inputs, const Settings& settings, InfUtil_TimApi& time,
           OutputSet& out) {
  Result result;
  pds::GroupIndex index;
  DataSets sets(settings.byApid);
  std::vector<Source> sources;
  std::map<std::int64_t, std::string> scids;
  Indexer indexer{settings, index, sets, sources, scids};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    result.inputs.push_back(indexer.input(inputs[i], static_cast<std::uint32_t>(i)));
  }
  if (scids.size() > 1) {
    std::string which;
    for (const auto& s : scids) {
      which += (which.empty() ? "" : ", ") + s.second + " SCID " + std::to_string(s.first);
    }
    throw InputError("the inputs are of different spacecraft: " + which);
  }
  std::int64_t scid = settings.scid;
  // A SCID from the settings wins. Otherwise the check above has left at most one entry, so begin
  // is the only candidate.
  if (scid < 0) {
    if (scids.empty()) throw InputError("no input tells its spacecraft: give --scid");
    scid = scids.begin()->first;
  }

  const std::vector<pds::SetPlan> plans = pds::planSets(index, settings.range);
  // File names and completion time come from the same instant, so they agree across the data sets
  // of a run.
  const pds::Created created = createdOf(settings.createdIet, time);
  const pds::CdsTime completion = ietToCds(settings.createdIet, time);
  const std::uint32_t scid32 = static_cast<std::uint32_t>(scid);
  std::set<std::string> names;
  for (const pds::SetPlan& plan : plans) {
    const SetInfo& info = sets.info(plan.dataSet);
    DataSet set;
    set.product = info.key;
    set.tallies = plan.tallies;
    // The APID of lowest rank represents the set in its file names; on equal rank the one met
    // first stays. UINT32_MAX marks that none is chosen yet.
    std::uint32_t first = UINT32_MAX;
    for (const auto& t : plan.tallies) {
      if (first == UINT32_MAX || pds::apidRank(t.first) < pds::apidRank(first)) first = t.first;
    }
    const std::string field =
        pds::nameField(info.sensor, info.type, info.perApid || plan.tallies.size() == 1);
    set.recordFile = pds::fileName(scid32, first, field, created, 0);
    set.dataFile = pds::fileName(scid32, first, field, created, 1);
    for (const std::string& name : {set.recordFile, set.dataFile}) {
      // names spans the data sets, so a clash within the run is found even with clobber, which
      // waives only the check against files on disk.
      if (!names.insert(name).second) {
        throw std::runtime_error("two data sets would be named " + name);
      }
      const std::string path = settings.outputDir + "/" + name;
      if (!settings.clobber && exists(path)) {
        throw std::runtime_error(path + " exists: give --clobber to replace it");
      }
    }
    result.dataSets.push_back(set);
  }

  out.prepare();
  Sources bytes(inputs, sources, settings.buffers);
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const pds::SetPlan& plan = plans[k];
    DataSet& set = result.dataSets[k];
    out.open(settings.outputDir + "/" + set.dataFile);
    BufferedOutput data(out);
    pds::Account account;
    std::uint64_t offset = 0;
    for (std::uint32_t g : plan.order) {
      const pds::Group& group = index.group(g);
      const std::vector<std::uint16_t> discrepant = index.lengthDiscrepancies(g);
      for (const pds::Piece& piece : index.pieces(g)) {
        const unsigned char* p = bytes.bytes(piece);
        // Steps through the piece by the packets' own lengths. A packet that overruns the piece or
        // has another APID than its group shows that the input changed after indexing.
        for (std::uint32_t at = 0; at < piece.length;) {
          const ccsds::PacketHeader h = ccsds::decodePrimary(p + at);
          const std::size_t size = ccsds::packetBytes(h);
          if (at + size > piece.length || h.apid != group.apid) {
            throw std::runtime_error(bytes.path(piece) + ": changed while it was read");
          }
          // The index returns a group's flagged packets as sequence counts, so a packet finds its
          // flag by its count.
          const bool off =
              std::find(discrepant.begin(), discrepant.end(), h.seqCount) != discrepant.end();
          // offset is the position in the data file, not in the input. It runs on across pieces
          // and groups, in the same order as the writes below.
          account.add(p + at, size, offset, group.time, off);
          offset += size;
          at += static_cast<std::uint32_t>(size);
        }
        data.write(p, piece.length);
      }
    }
    data.flush();

    pds::Record& r = set.record;
    r.versionMajor = settings.versionMajor;
    r.versionMinor = settings.versionMinor;
    r.name = set.recordFile.substr(0, pds::NAME_BYTES);
    r.test = settings.test;
    // Comes after the last packet has been added and before the file entries, which copy the APIDs
    // from r.apids.
    account.fill(r, scid32, sets.info(plan.dataSet).vcids);
    r.completion = completion;
    // The record lists itself first, without APIDs, then its data file.
    r.files.push_back({set.recordFile, {}});
    pds::FileEntry dataEntry{set.dataFile, {}};
    for (const pds::ApidEntry& a : r.apids) {
      dataEntry.apids.push_back({a.scid, a.apid, a.firstPacket, a.lastPacket});
    }
    r.files.push_back(dataEntry);
    const std::vector<std::uint8_t> encoded = pds::encodeRecord(r);
    out.open(settings.outputDir + "/" + set.recordFile);
    out.write(encoded.data(), encoded.size());
  }
  // Reached only when the last data set is written; an earlier exception leaves out uncommitted.
  out.commit();
  return result;
}

}  // namespace pdsexport

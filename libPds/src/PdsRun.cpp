/*
 * Exports packets from the inputs as data sets, each a data file with its construction record.
 * run() first indexes all inputs, then plans which packet groups go into which set and in what
 * order, and settles spacecraft, virtual channels and file names before it prepares any output.
 * Only then does it fetch the groups' bytes again, in the planned order, and copy them while an
 * account of the same packets is kept, from which the record is filled. The output is committed
 * once, after the last set. The directory, error and time helpers beside it serve that run and its
 * callers.
 */
#include "PdsRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "InfUtil_TimCds.h"
#include "PdsAccount.h"
#include "PdsDataSets.h"
#include "PdsIndexer.h"
#include "PdsSources.h"
#include "PdsSpill.h"
#include "TimeText.h"

namespace pdsexport {

namespace {

// What the data files are written in at a time.
const std::size_t READ_BLOCK = 1 << 20;
// What a group's bytes are copied in at a most: whole packets, the largest (65 542 bytes) among
// them. Benchmark: make bench (mkpds export).
const std::uint64_t COPY_WINDOW = 1 << 20;

// Output in blocks rather than per group; a large group (a VIIRS scan's segments) goes out as
// it is, without a copy. Benchmark: make bench (mkpds export).
class BufferedOutput {
 public:
  // Reserving the whole block up front means the buffer never has to grow: write() flushes before
  // its size would pass READ_BLOCK.
  explicit BufferedOutput(OutputSet& out) : out_(out) { buffer_.reserve(READ_BLOCK); }
  void write(const unsigned char* bytes, std::size_t n) {
    // Buffered bytes must go out before a direct write, or the file would be out of order. With 1
    // 000 000 bytes held, 50 000 more would pass 1 048 576, so the block is flushed first; 70 000
    // bytes are at least DIRECT (65 536) and go straight out.
    if (buffer_.size() + n > READ_BLOCK || n >= DIRECT) flush();
    if (n >= DIRECT) {
      out_.write(bytes, n);
    } else {
      buffer_.insert(buffer_.end(), bytes, bytes + n);
    }
  }
  // Nothing calls this at the end of the object's life, so the owner must, before the OutputSet
  // opens its next file.
  void flush() {
    out_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static const std::size_t DIRECT = 64 << 10;
  OutputSet& out_;
  std::vector<unsigned char> buffer_;
};

pds::Created createdOf(std::int64_t iet, InfUtil_TimApi& time) {
  InfUtil_TimGdtStruct gdt;
  time.iet2Gdt(iet, &gdt);
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // The Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
  const bool leap = (gdt.year % 4 == 0 && gdt.year % 100 != 0) || gdt.year % 400 == 0;
  pds::Created c;
  c.year = gdt.year;
  // Days before the month, plus the day, plus the leap day once February is past: 1 March is 59 +
  // 1 = 60 in 2023 and 61 in 2024. The month must be 1 to 12 to index the table.
  c.dayOfYear = before[gdt.month - 1] + gdt.day + (leap && gdt.month > 2 ? 1 : 0);
  c.hour = gdt.hour;
  c.minute = gdt.min;
  c.second = gdt.sec;
  return c;
}

bool exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(path.c_str(), &info) == 0;
}

// The APIDs of the plans that no table and no setting gives a virtual channel.
std::vector<std::uint32_t> withoutVcid(const std::vector<pds::SetPlan>& plans,
                                       const DataSets& sets) {
  // A set, so that an APID in several plans is named once and the list comes out in ascending
  // order.
  std::set<std::uint32_t> apids;
  for (const pds::SetPlan& plan : plans) {
    const SetInfo& info = sets.info(plan.dataSet);
    for (const auto& t : plan.tallies) {
      const auto v = info.vcids.find(t.first);
      // No entry and an entry with no channels count alike: either way the record would have none
      // to give.
      if (v == info.vcids.end() || v->second.empty()) apids.insert(t.first);
    }
  }
  return std::vector<std::uint32_t>(apids.begin(), apids.end());
}

// A time code as its UTC text.
std::string utcOf(pds::CdsTime t) {
  return TimeText::instance().timeCodeText(pds::cdsDay(t), pds::cdsMillis(t), pds::cdsMicros(t),
                                           /*iso=*/true);
}

// Where the bytes that the groups after order[i] read from piece's source end, when they follow
// piece in it, each close to the one before and all within a block of piece's start: the span
// one read gives them all (a product's run of groups in a granule), else piece's own end (the
// groups of one APID among others').
std::uint64_t spanEnd(const pds::GroupIndex& index, const std::vector<std::uint32_t>& order,
                      std::size_t i, const pds::Piece& piece) {
  // Bytes of other APIDs' groups read for nothing between two of the span, at most.
  const std::uint64_t GAP = 4096;
  std::uint64_t end = piece.offset + piece.length;
  for (std::size_t k = i + 1; k < order.size(); ++k) {
    const pds::Group& next = index.group(order[k]);
    const pds::Piece p = next.first();
    // Testing p.offset < end first keeps the unsigned subtraction after it from wrapping. For a
    // piece at 0 of 1000 bytes, a group at 3000 of 500 bytes is 2000 away and extends the span to
    // 3500; one at 8000 is then 4500 away, more than GAP, and ends it.
    if (p.source != piece.source || p.offset < end || p.offset - end > GAP ||
        p.offset + p.length - piece.offset > Sources::BLOCK) {
      break;
    }
    end = p.offset + p.length;
    // The rest of this group lies elsewhere and is read before the group after it, so the run of
    // bytes ends here.
    if (next.morePieces()) break;
  }
  return end;
}

// What the run was given for nothing (Result::warnings).
std::vector<std::string> warningsOf(const Result& result, const Settings& settings,
                                    const std::set<std::uint32_t>& indexed, bool grouped,
                                    bool planned) {
  std::vector<std::string> warnings;
  for (const InputAccount& in : result.inputs) {
    if (in.empty) {
      warnings.push_back(in.path + ": the file is empty");
    } else if (in.found == in.idle && in.losses.empty()) {
      warnings.push_back(in.path + ": no packets" +
                         (in.idle > 0
                              ? " but " + std::to_string(in.idle) +
                                    (in.idle == 1 ? " idle one" : " idle ones") + " (APID 2047)"
                              : ""));
    }
  }
  for (std::uint32_t apid : settings.apids) {
    if (indexed.count(apid) == 0) {
      warnings.push_back("--apid " + std::to_string(apid) + ": no packet of it in the inputs");
    }
  }
  // A default range stands for no limits; comparing with it tells which of --from and --to were
  // given.
  const pds::TimeRange whole;
  // Groups were indexed but none was planned, so the range is what left them out. Without any
  // group the range is not to blame and is not mentioned.
  if (grouped && !planned && (settings.range.from != whole.from || settings.range.to != whole.to)) {
    std::string range;
    if (settings.range.from != whole.from) range += "--from " + utcOf(settings.range.from);
    if (settings.range.to != whole.to) {
      range += (range.empty() ? "" : " ") + std::string("--to ") + utcOf(settings.range.to);
    }
    warnings.push_back(range + ": no packet group of the inputs in the time range");
  }
  return warnings;
}

}  // namespace

OutputDirectory::OutputDirectory(const std::string& dir) {
  // Makes each leading part in turn: "/a/b" gives "/a", then "/a/b". The search starts at 1 to
  // pass over a root slash, and parts ending in a slash, from "a//b" or "a/", are skipped as
  // repeats.
  for (std::string::size_type end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (!part.empty() && part.back() != '/') make(part, dir);
    if (end == std::string::npos) break;
  }
}

OutputDirectory::~OutputDirectory() {
  if (kept_) return;
  // Deepest first, since a directory must be empty to be removed; rmdir leaves one that holds
  // anything.
  for (auto d = made_.rbegin(); d != made_.rend(); ++d) rmdir(d->c_str());
}

void OutputDirectory::make(const std::string& part, const std::string& dir) {
  if (mkdir(part.c_str(), 0777) == 0) {
    // Only directories made here are noted, so the destructor does not touch those that were there
    // before.
    made_.push_back(part);
    return;
  }
  int error = errno;
  struct stat info;
  if (error == EEXIST) {
    // stat follows links, so a link to a directory will do. Anything else of that name is reported
    // as not a directory, which says more than that it exists.
    if (stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    error = ENOTDIR;
  }
  throw std::runtime_error("cannot write in " + dir + ": " + std::strerror(error));
}

NoVcid::NoVcid(std::vector<std::uint32_t> apids)
    : InputError(message(apids, [](const std::string& apid) { return "--vcid " + apid + ":N"; })),
      apids_(std::move(apids)) {}

std::string NoVcid::message(const std::vector<std::uint32_t>& apids,
                            const std::function<std::string(const std::string&)>& giving) {
  // One APID can be put into the advice itself; several are listed, and the advice shows "APID" as
  // a placeholder.
  if (apids.size() == 1) {
    const std::string apid = std::to_string(apids[0]);
    return "no virtual channel is known for APID " + apid + ": give it one with " + giving(apid);
  }
  std::string list;
  for (std::uint32_t a : apids) list += (list.empty() ? "" : ", ") + std::to_string(a);
  return "no virtual channel is known for APIDs " + list + ": give each one with " + giving("APID");
}

std::int64_t parseUtc(const std::string& text, InfUtil_TimApi& time) {
  std::string s = text;
  const std::string::size_type t = s.find('T');
  // Only a T in the place between date and time becomes a blank: "2021-04-09T05:14:20" turns into
  // "2021-04-09 05:14:20Z", the 20 characters that are the least accepted below.
  if (t == 10) s[10] = ' ';
  if (s.empty() || s.back() != 'Z') s += 'Z';
  Int64 iet = 0;
  try {
    // The length is tested before s[4] is read. The throw sends these refusals the same way as
    // whatever string2Iet may throw, so callers see one exception type with the text as it was
    // given.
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
  // The packed code is taken apart into day, milliseconds and microseconds and packed again by
  // makeCds, the form the record's times use.
  cds.ll = code;
  return pds::makeCds(cds.getDays(), cds.getMillis(), cds.getMicros());
}

Result run(const std::vector<std::string>& inputs, const Settings& settings, InfUtil_TimApi& time,
           OutputSet& out) {
  // Held until run() returns or throws, so that the settings also cover the second reading of the
  // inputs through Sources.
  std::unique_ptr<remote::ThreadSettings> requests;
  if (settings.url) requests.reset(new remote::ThreadSettings(*settings.url));
  Result result;
  pds::GroupIndex index;
  DataSets sets(settings.byApid, settings.vcids);
  std::vector<Source> sources;
  std::map<std::int64_t, std::string> scids;
  Spill spill(settings.outputDir);
  Indexer indexer{settings, index, sets, sources, scids, spill};
  indexer.inputCount = inputs.size();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    result.inputs.push_back(indexer.input(inputs[i], static_cast<std::uint32_t>(i)));
  }
  // Refused even when settings.scid is given, since that names one spacecraft and cannot reconcile
  // two.
  if (scids.size() > 1) {
    std::string which;
    for (const auto& s : scids) {
      which += (which.empty() ? "" : ", ") + s.second + " SCID " + std::to_string(s.first);
    }
    throw InputError("the inputs are of different spacecraft: " + which);
  }
  std::int64_t scid = settings.scid;
  // A negative setting means none was given; the inputs then decide, and the check above has left
  // at most one to choose from.
  if (scid < 0) {
    if (scids.empty()) throw InputError("no input tells its spacecraft: give --scid");
    scid = scids.begin()->first;
  }

  const std::vector<pds::SetPlan> plans = pds::planSets(index, settings.range);
  result.warnings = warningsOf(result, settings, indexer.indexed, index.size() > 0, !plans.empty());
  // A record whose APID has no virtual channel is refused by its readers.
  const std::vector<std::uint32_t> unknown = withoutVcid(plans, sets);
  if (!unknown.empty()) throw NoVcid(unknown);
  const pds::Created created = createdOf(settings.createdIet, time);
  const pds::CdsTime completion = ietToCds(settings.createdIet, time);
  const std::uint32_t scid32 = static_cast<std::uint32_t>(scid);
  std::set<std::string> names;
  for (const pds::SetPlan& plan : plans) {
    const SetInfo& info = sets.info(plan.dataSet);
    DataSet set;
    set.product = info.key;
    set.tallies = plan.tallies;
    // UINT32_MAX marks that no APID is chosen yet. The files are named after the APID of lowest
    // rank by apidRank, not simply the first in the map.
    std::uint32_t first = UINT32_MAX;
    for (const auto& t : plan.tallies) {
      if (first == UINT32_MAX || pds::apidRank(t.first) < pds::apidRank(first)) first = t.first;
    }
    const std::string field =
        pds::nameField(info.sensor, info.type, info.perApid || plan.tallies.size() == 1);
    set.recordFile = pds::fileName(scid32, first, field, created, 0);
    set.dataFile = pds::fileName(scid32, first, field, created, 1);
    for (const std::string& name : {set.recordFile, set.dataFile}) {
      // Names are gathered over all plans and both files of each, so one set cannot overwrite
      // another's file in the same run.
      if (!names.insert(name).second) {
        throw std::runtime_error("two data sets would be named " + name);
      }
      const std::string path = settings.outputDir + "/" + name;
      if (!settings.clobber && exists(path)) {
        throw std::runtime_error(path + " exists: give --clobber to replace it");
      }
    }
    // Pushed in the order of the plans: the writing loop pairs plans[k] with result.dataSets[k].
    result.dataSets.push_back(set);
  }

  out.prepare();
  Sources bytes(inputs, sources, spill, settings.buffers);
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const pds::SetPlan& plan = plans[k];
    DataSet& set = result.dataSets[k];
    out.open(settings.outputDir + "/" + set.dataFile);
    BufferedOutput data(out);
    pds::Account account;
    // The place of the next packet in the data file, not in its source; the account gets it with
    // each packet.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < plan.order.size(); ++i) {
      if (settings.progress != nullptr && settings.progress->due()) {
        settings.progress->show("mkpds: writing " + set.dataFile + " (" + std::to_string(k + 1) +
                                " of " + std::to_string(plans.size()) +
                                "): " + std::to_string(i * 100 / plan.order.size()) + "%");
      }
      const std::uint32_t g = plan.order[i];
      const pds::Group& group = index.group(g);
      const std::vector<std::uint16_t> discrepant = index.lengthDiscrepancies(g);
      // Nearly every group lies in one run of bytes: no list of them then.
      const std::vector<pds::Piece> pieces =
          group.morePieces() ? index.pieces(g) : std::vector<pds::Piece>{group.first()};
      for (std::size_t n = 0; n < pieces.size(); ++n) {
        const pds::Piece& piece = pieces[n];
        // A window of whole packets at a time: a group may be larger than memory.
        for (std::uint64_t done = 0; done < piece.length;) {
          // The window may cut a packet at its end. done advances by whole packets alone, so if 1
          // 040 000 of 1 048 576 bytes were whole packets, the next window starts at the cut one.
          const pds::Piece window{piece.offset + done,
                                  std::min<std::uint64_t>(piece.length - done, COPY_WINDOW),
                                  piece.source};
          // The span is looked for only when a block is to be read: once per block.
          const unsigned char* p = bytes.held(window);
          if (p == nullptr) {
            // Only the last window of a group's last piece is followed by the next group's bytes;
            // for others 0 asks for no longer span.
            const bool ends = n + 1 == pieces.size() && done + window.length == piece.length;
            p = bytes.bytes(window, ends ? spanEnd(index, plan.order, i, piece) : 0);
          }
          std::size_t at = 0;
          for (;;) {
            // Too few bytes are left to decode a header; the next window starts with them.
            if (window.length - at < ccsds::PRIMARY_HEADER_BYTES) break;
            const ccsds::PacketHeader h = ccsds::decodePrimary(p + at);
            const std::size_t size = ccsds::packetBytes(h);
            if (h.apid != group.apid) {
              throw std::runtime_error(bytes.path(piece) + ": changed while it was read");
            }
            // The packet goes on past the window, so it is neither accounted nor written until the
            // next window holds it whole.
            if (at + size > window.length) break;
            const bool off =
                std::find(discrepant.begin(), discrepant.end(), h.seqCount) != discrepant.end();
            account.add(p + at, size, offset, group.time, off);
            offset += size;
            at += size;
          }
          // Only the piece's end may leave no whole packet: the window holds the largest.
          if (at == 0) throw std::runtime_error(bytes.path(piece) + ": changed while it was read");
          data.write(p, at);
          done += at;
        }
      }
    }
    // Must come before the record file is opened, or the last buffered bytes would not reach the
    // data file.
    data.flush();

    pds::Record& r = set.record;
    r.versionMajor = settings.versionMajor;
    r.versionMinor = settings.versionMinor;
    r.name = set.recordFile.substr(0, pds::NAME_BYTES);
    r.test = settings.test;
    // Gives the record its APID entries, which the loop below reads for the data file's entry.
    account.fill(r, scid32, sets.info(plan.dataSet).vcids);
    r.completion = completion;
    // The record lists itself first, with no APIDs, then the data file with the time span of each
    // APID. Both must be in place before the record is encoded.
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
  // Reached only when all sets are written; an exception on the way leaves the output uncommitted.
  out.commit();
  return result;
}

}  // namespace pdsexport

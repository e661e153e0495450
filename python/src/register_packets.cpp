// granex.packet_table: the packets of a packet stream (a level-0 file, the data file of a
// Level-0 data set, what granex -outfile wrote) as one table of a granule's dtype; and, for
// granex.plot, the packet groups of packet tables as the Level-0 engine (libPds) orders them:
// which are duplicates, and where each APID's sequence count skips in the order they keep.
// Both read and compute with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Binding.h"
#include "ByteSource.h"
#include "CcsdsPacketHeader.h"
#include "LeapTable.h"
#include "PacketCursor.h"
#include "PacketGroups.h"
#include "PdsAccount.h"
#include "Records.h"

namespace py = pybind11;

namespace pygranex {

namespace {

// What a walk over a stream read: its whole packets, and where and why it stopped short.
struct StreamRead {
  std::vector<PacketRecord> rows;
  std::string lost;  // "" when the stream ended after a whole packet
  std::size_t lostBytes = 0;
};

// The walk of every packet of a stream; benchmark: make bench (python_bench.py, packet_table()
// of a stream).
StreamRead readStream(const std::string& file, bool times) {
  // A name with .h5 in it says nothing of a stream's content: the walk tells.
  try {
    checkInput(file, false);
  } catch (const InputError& e) {
    throw InputFailure(e, file);
  }
  StreamRead read;
  std::unique_ptr<rdrpackets::FileSource> source;
  try {
    source.reset(new rdrpackets::FileSource(file));
  } catch (const remote::Failure&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw InputFailure(InputError(e.what(), 0), file);
  }
  rdrpackets::PacketCursor cursor(*source);
  rdrpackets::RawPacket p;
  TimeCodes codes;
  for (;;) {
    try {
      if (!cursor.next(p)) break;
    } catch (const remote::Failure&) {
      throw;
    } catch (const std::runtime_error& e) {
      // At the start, the file holds no stream at all; later, what came before is whole.
      if (cursor.position() == 0) {
        throw PythonError(PyExc_ValueError,
                          remote::shown(file) + ": not a packet stream: " + e.what());
      }
      read.lost = e.what();
      read.lostBytes = source->size() - cursor.position();
      break;
    }
    const ccsds::PacketHeader h =
        p.size >= ccsds::TIMED_HEADER_BYTES ? ccsds::decode(p.bytes) : p.header;
    PacketRecord r;
    r.trackerIndex = -1;
    fillPacketRecord(r, h, static_cast<Int64>(p.offset), times ? &codes : nullptr);
    read.rows.push_back(r);
  }
  return read;
}

py::array packetTable(const py::handle& path, bool strict) {
  const std::string file = inputPath(path);
  const bool times = leapTable(false);
  StreamRead read;
  {
    py::gil_scoped_release nogil;
    if (times) {
      const auto reading = TimeText::instance().reading();
      read = readStream(file, TimeText::instance().loaded());
    } else {
      read = readStream(file, false);
    }
  }
  if (!read.lost.empty()) {
    const std::string message = remote::shown(file) + ": " + read.lost + "; the stream's last " +
                                std::to_string(read.lostBytes) + " bytes are not read";
    if (strict) throw DataLost(message);
    warnDataLost(message, 1);
  }
  // The rows become the array's own, without a copy.
  auto* rows = new std::vector<PacketRecord>(std::move(read.rows));
  const py::capsule owner(rows, [](void* r) { delete static_cast<std::vector<PacketRecord>*>(r); });
  return py::array(py::reinterpret_borrow<py::dtype>(packetDtype),
                   std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows->size())},
                   std::vector<py::ssize_t>{sizeof(PacketRecord)}, rows->data(), owner);
}

// The 14 header bytes a table's row was read from: what the Level-0 engine reads of a packet
// (its primary header, and its time code where it carries one).
void headerOf(const PacketRecord& r, unsigned char* out) {
  const ccsds::PacketHeader h{r.versionNumber, r.apidType,    r.shFlag, r.apid,
                              r.seqFlags,      r.seqCount,    r.length, r.timeDays,
                              r.timeMillisec,  r.timeMicrosec};
  ccsds::encode(h, out);
}

// One input's table, and where each of its packets lies in the plain concatenation of them all
// in the table's order (the index's pieces are runs of those bytes).
struct Input {
  const PacketRecord* rows = nullptr;
  std::size_t count = 0;
  std::vector<std::uint64_t> offsets;
};

struct GroupColumns {
  std::vector<std::uint32_t> input, packets;
  std::vector<std::int64_t> row, time;
  std::vector<std::uint16_t> apid, firstSeq, lastSeq;
  std::vector<std::uint8_t> kind;
  std::vector<bool> duplicate;
};

struct GapColumns {
  std::vector<std::uint16_t> apid, firstMissing;
  std::vector<std::uint32_t> missing;
  std::vector<std::int64_t> before, after;
};

// The IET of a CDS code; NO_TIME for the code 0, which the engine gives a group that has no
// time (an orphan with no group after it, the packets of an APID before its first time code),
// and without a table.
Int64 ietOf(pds::CdsTime t, TimeCodes* times) {
  Int64 iet = NO_TIME;
  if (t == 0 || times == nullptr ||
      !times->iet(pds::cdsDay(t), pds::cdsMillis(t), pds::cdsMicros(t), iet)) {
    return NO_TIME;
  }
  return iet;
}

// Benchmark: make bench (python_bench.py, the groups of a stream's table).
void groupsOf(std::vector<Input>& inputs, TimeCodes* times, GroupColumns& groups,
              GapColumns& gaps) {
  pds::GroupIndex index;
  unsigned char header[ccsds::TIMED_HEADER_BYTES];
  for (std::uint32_t i = 0; i < inputs.size(); ++i) {
    Input& in = inputs[i];
    in.offsets.resize(in.count);
    std::uint64_t at = 0;
    index.beginInput();
    for (std::size_t k = 0; k < in.count; ++k) {
      const PacketRecord& r = in.rows[k];
      in.offsets[k] = at;
      at += r.bytes;
      // Idle packets are no data: the engine's callers leave them out.
      if (r.apid == ccsds::IDLE_APID) continue;
      headerOf(r, header);
      pds::PacketRef ref;
      ref.bytes = header;
      ref.size = r.bytes;
      ref.held = sizeof header;
      ref.offset = in.offsets[k];
      ref.source = i;
      index.add(ref);
    }
    index.endInput();
  }

  std::vector<bool> kept(index.size(), false);
  pds::Account account;
  auto add = [&](std::uint32_t g, bool duplicate) {
    const pds::Group& group = index.group(g);
    const Input& in = inputs[group.first().source];
    groups.input.push_back(group.first().source);
    groups.row.push_back(
        std::lower_bound(in.offsets.begin(), in.offsets.end(), group.first().offset) -
        in.offsets.begin());
    groups.packets.push_back(group.packets);
    groups.apid.push_back(group.apid);
    groups.firstSeq.push_back(group.firstSeq);
    groups.lastSeq.push_back(group.lastSeq);
    groups.kind.push_back(group.kind);
    groups.time.push_back(ietOf(group.time, times));
    groups.duplicate.push_back(duplicate);
  };
  // The whole time range: one plan, the index's only data set.
  for (const pds::SetPlan& plan : pds::planSets(index, pds::TimeRange())) {
    for (std::uint32_t g : plan.order) {
      kept[g] = true;
      add(g, false);
      // The group's packets into the account, as a data file would hold them.
      for (const pds::Piece& piece : index.pieces(g)) {
        const Input& in = inputs[piece.source];
        std::size_t k = static_cast<std::size_t>(
            std::lower_bound(in.offsets.begin(), in.offsets.end(), piece.offset) -
            in.offsets.begin());
        for (; k < in.count && in.offsets[k] < piece.offset + piece.length; ++k) {
          headerOf(in.rows[k], header);
          account.add(header, in.rows[k].bytes, in.offsets[k], index.group(g).time, false);
        }
      }
    }
  }
  for (std::uint32_t g = 0; g < index.size(); ++g) {
    if (!kept[g]) add(g, true);
  }

  pds::Record record;
  account.fill(record, 0, {});
  for (const pds::ApidEntry& a : record.apids) {
    for (const pds::Gap& gap : a.gaps) {
      gaps.apid.push_back(static_cast<std::uint16_t>(a.apid));
      gaps.firstMissing.push_back(static_cast<std::uint16_t>(gap.firstMissing));
      gaps.missing.push_back(gap.missed);
      gaps.before.push_back(ietOf(gap.preTime, times));
      gaps.after.push_back(ietOf(gap.postTime, times));
    }
  }
}

template <class T>
py::array column(const std::vector<T>& values) {
  py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), a.mutable_data());
  return std::move(a);
}

py::dict columns(std::initializer_list<std::pair<const char*, py::array>> named) {
  py::dict d;
  for (const auto& c : named) d[c.first] = c.second;
  return d;
}

py::dict packetGroups(const py::sequence& tables) {
  std::vector<py::array> held;
  std::vector<Input> inputs;
  const py::dtype dtype = py::reinterpret_borrow<py::dtype>(packetDtype);
  for (const py::handle& t : tables) {
    py::array a = py::array::ensure(t, py::array::c_style);
    if (!a || !a.dtype().equal(dtype) || a.ndim() != 1) {
      throw py::type_error("a packet table is a 1-dimensional array of granex.PACKET_DTYPE");
    }
    Input in;
    in.rows = static_cast<const PacketRecord*>(a.data());
    in.count = static_cast<std::size_t>(a.size());
    inputs.push_back(std::move(in));
    held.push_back(std::move(a));
  }
  const bool times = leapTable(false);
  GroupColumns groups;
  GapColumns gaps;
  {
    py::gil_scoped_release nogil;
    if (times) {
      const auto reading = TimeText::instance().reading();
      TimeCodes codes;
      groupsOf(inputs, TimeText::instance().loaded() ? &codes : nullptr, groups, gaps);
    } else {
      groupsOf(inputs, nullptr, groups, gaps);
    }
  }
  py::dict result;
  result["groups"] = columns({{"input", column(groups.input)},
                              {"row", column(groups.row)},
                              {"packets", column(groups.packets)},
                              {"apid", column(groups.apid)},
                              {"firstSeq", column(groups.firstSeq)},
                              {"lastSeq", column(groups.lastSeq)},
                              {"kind", column(groups.kind)},
                              {"time", column(groups.time)},
                              {"duplicate", column(groups.duplicate)}});
  result["gaps"] = columns({{"apid", column(gaps.apid)},
                            {"firstMissing", column(gaps.firstMissing)},
                            {"missing", column(gaps.missing)},
                            {"before", column(gaps.before)},
                            {"after", column(gaps.after)}});
  return result;
}

}  // namespace

void registerPackets(py::module_& m) {
  m.def("packet_table", &packetTable, py::arg("path"), py::kw_only(), py::arg("strict") = false,
        "Every whole packet of a packet stream, as one numpy array of PACKET_DTYPE.");
  m.def("packet_groups", &packetGroups, py::arg("tables"),
        R"(The packet groups of packet tables, one table per input, as mkpds orders them.

A dict of two dicts of numpy columns. "groups": one entry per group (a standalone packet, or a
first segment with its continuation), those kept in the order a data set of them all would
hold them, then the duplicates: input (its table), row (its first packet's), packets, apid,
firstSeq, lastSeq, kind (0 complete, 1 incomplete, 2 continuation without its first
segment), time (its IET; NO_TIME without one) and duplicate. A duplicate is a group of the
same APID, time and first sequence count as one kept, or continuation packets that one kept
holds; a table holds headers only, so among copies that differ only after their headers the
first given is kept. "gaps": where the sequence count of an APID steps by other than 1 in the
kept order: apid, firstMissing, missing (packets), before and after (the IETs around it). Idle
packets (APID 2047) are left out.)");
  // For the titles of granex.plot, which name their source.
  m.def(
      "shown_name", [](const py::handle& path) { return fsName(remote::shown(inputPath(path))); },
      py::arg("path"), "The name as the module prints it: a URL's password as ***.");
}

}  // namespace pygranex

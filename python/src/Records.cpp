#include "Records.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Binding.h"
#include "LeapTable.h"

namespace py = pybind11;

namespace pygranex {

PyObject* packetDtype = nullptr;
PyObject* apidDtype = nullptr;
PyObject* trackerDtype = nullptr;

namespace {

std::string text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// A time as the JSON reports give it: the IET, and its ISO text when a table is loaded.
void putTime(py::dict& d, const char* name, Int64 iet, bool times) {
  d[name] = iet;
  if (!times) return;
  std::string iso, why;
  bool known = false;
  {
    // Released before any Python object is made, which may run code that loads a table.
    const auto reading = LeapTable::instance().reading();
    known = LeapTable::instance().loaded() && leap::ietToIso(iet, iso, why);
  }
  if (known) d[(std::string(name) + "UTC").c_str()] = iso;
}

void putTimeCode(py::dict& d, const PacketSummary::TimeCode& c, bool times) {
  d["timeDays"] = c.days;
  d["timeMillisec"] = c.millis;
  d["timeMicrosec"] = c.micros;
  if (!times) return;
  Int64 iet = 0;
  std::string why;
  bool known = false;
  {
    const auto reading = LeapTable::instance().reading();
    known = LeapTable::instance().loaded() && leap::cdsToIet(c.days, c.millis, c.micros, iet, why);
  }
  if (known) putTime(d, "time", iet, times);
}

PyObject* makeDtype(const std::vector<std::pair<const char*, const char*>>& fields,
                    std::size_t size) {
  py::list list;
  for (const auto& f : fields) list.append(py::make_tuple(f.first, f.second));
  py::object dtype = py::module_::import("numpy").attr("dtype")(list);
  if (dtype.attr("itemsize").cast<std::size_t>() != size) {
    throw std::logic_error("a numpy dtype does not match its record");
  }
  return dtype.release().ptr();
}

}  // namespace

void makeDtypes() {
  packetDtype = makeDtype({{"trackerIndex", "i4"},
                           {"offset", "i8"},
                           {"bytes", "u4"},
                           {"versionNumber", "u1"},
                           {"apidType", "u1"},
                           {"shFlag", "u1"},
                           {"apid", "u2"},
                           {"seqFlags", "u1"},
                           {"seqCount", "u2"},
                           {"length", "u2"},
                           {"timeDays", "u2"},
                           {"timeMillisec", "u4"},
                           {"timeMicrosec", "u2"},
                           {"time", "i8"}},
                          sizeof(PacketRecord));
  apidDtype = makeDtype({{"name", "U16"},
                         {"value", "u4"},
                         {"pktTrackerStartIndex", "u4"},
                         {"pktsReserved", "u4"},
                         {"pktsReceived", "u4"}},
                        sizeof(ApidRow));
  trackerDtype = makeDtype({{"obsTime", "i8"},
                            {"sequenceNumber", "i4"},
                            {"size", "i4"},
                            {"offset", "i4"},
                            {"fillPercent", "i4"}},
                           sizeof(IngSmdCommon_PktTrackerType));
}

py::dict staticHeaderRecord(const IngSmdCommon_RdrStaticHeaderType& h, bool times) {
  py::dict d;
  d["satellite"] = utf8(text(h.satellite, sizeof h.satellite));
  d["sensor"] = utf8(text(h.sensor, sizeof h.sensor));
  d["typeID"] = utf8(text(h.typeID, sizeof h.typeID));
  d["numAPIDs"] = h.numAPIDs;
  d["apidListOffset"] = h.apidListOffset;
  d["pktTrackerOffset"] = h.pktTrackerOffset;
  d["apStorageOffset"] = h.apStorageOffset;
  d["nextPktPos"] = h.nextPktPos;
  d["startBoundary"] = h.startBoundary;
  d["endBoundary"] = h.endBoundary;
  putTime(d, "startBoundary", h.startBoundary, times);
  putTime(d, "endBoundary", h.endBoundary, times);
  return d;
}

py::dict problemRecord(const Problem& p) {
  py::dict r;
  r["kind"] = p.kindName();
  r[p.kind == Problem::PAST_LIMIT ? "location" : "granule"] = utf8(p.path);
  r["number"] = p.number;
  if (!p.reason.empty()) r["reason"] = utf8(p.reason);
  r["unread"] = p.unread;
  return r;
}

py::dict lossRecord(const Losses& l) {
  py::dict r;
  r["granulesSkipped"] = l.granulesSkipped;
  r["streamsCut"] = l.streamsCut;
  r["granulesPastLimit"] = l.granulesPastLimit;
  r["granulesAfterGaps"] = l.granulesAfterGaps;
  return r;
}

py::dict apidRecord(const PacketSummary::Apid& a, bool times) {
  py::dict d;
  d["apid"] = a.apid;
  d["packets"] = a.packets;
  d["bytes"] = a.bytes;
  if (a.timed) {
    py::dict first, last;
    putTimeCode(first, a.first, times);
    putTimeCode(last, a.last, times);
    d["first"] = first;
    d["last"] = last;
  }
  d["gaps"] = a.gaps;
  d["missing"] = a.missing;
  d["repeats"] = a.repeats;
  return d;
}

}  // namespace pygranex

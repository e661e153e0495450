// granex._granex: the reading side of the Python module. The package's Python files
// (python/granex) hold the documented entry points and call in here.
//
// Granules are read, their packet streams walked and their packet tables filled with the
// interpreter lock released; only the objects handed to Python are made with it.
#include <hdf5.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Binding.h"
#include "FileScan.h"
#include "LeapTable.h"

namespace py = pybind11;

namespace pygranex {

namespace {

const std::size_t APIDS = 2048;

// DataLostError and DataLostWarning, made at import and never freed: exceptions may be
// raised while the interpreter shuts down.
PyObject* dataLostError = nullptr;
PyObject* dataLostWarning = nullptr;

// Text that may hold any bytes (a file name, a path within a file) for a message: what is
// not UTF-8 is replaced.
py::str utf8(const std::string& bytes) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()), "replace"));
}

// A file name as os.fsdecode gives it: os.fsencode gives its bytes back, whatever they are.
py::str fsName(const std::string& name) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<py::ssize_t>(name.size())));
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, utf8(message).ptr());
  throw py::error_already_set();
}

// The tool's words for a file that cannot be opened, as Python's OSError of the errno when
// there is one (FileNotFoundError, PermissionError, IsADirectoryError); a local file's with
// its name as filename, and errno None for a failure that no system call reported (a file
// that is not HDF5). A URL's failure keeps the URL in its text: it is no file name.
[[noreturn]] void raiseInput(const InputError& e, const std::string& file) {
  if (e.error == 0 && remote::isUrl(file))
    raise(PyExc_OSError, std::string(e.what()) + ": " + file);
  const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
      e.error != 0 ? py::object(py::int_(e.error)) : py::object(py::none()), utf8(e.what()),
      fsName(file));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raiseDataLost(const Problem& p) {
  const py::object error =
      py::reinterpret_borrow<py::object>(dataLostError)(utf8("data lost: " + p.message()));
  error.attr("problem") = py::cast(p);
  PyErr_SetObject(dataLostError, error.ptr());
  throw py::error_already_set();
}

// A loss when not strict: warned of as it happens, once per problem, with the Problem as the
// warning's attribute problem. A filter that makes it an error raises it from here.
void warnDataLost(const Problem& p, int stacklevel) {
  const py::object warning =
      py::reinterpret_borrow<py::object>(dataLostWarning)(utf8("data lost: " + p.message()));
  warning.attr("problem") = py::cast(p);
  py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = stacklevel);
}

// The tool's "failed to read any granules" with its reason: ValueError when a granule was
// there but invalid, OSError otherwise.
// The advice for what the input looks like, or where its granules are, follows on a line of
// its own, as the tool's does.
[[noreturn]] void raiseNothingRead(bool sawInvalid, const std::string& file,
                                   const std::string& why) {
  std::string message = "failed to read any granules of " + file + ": " + inPythonTerms(why);
  std::string hint;
  {
    py::gil_scoped_release nogil;
    hint = inputHint(file);
  }
  if (!hint.empty()) message += "\n   " + hint;
  raise(sawInvalid ? PyExc_ValueError : PyExc_OSError, message);
}

// A file name as open() takes it: str, bytes or os.PathLike, its bytes those os.fsencode
// gives (a name that is not UTF-8 included); a NUL, which would cut it, is a ValueError.
std::string pathOf(const py::handle& path) {
  const std::string name = py::module_::import("os").attr("fsencode")(path).cast<py::bytes>();
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return name;
}

ScanRequest request(const py::handle& path, const py::object& sds, const py::object& products,
                    const std::string& endian) {
  ScanRequest r;
  r.file = pathOf(path);
  if (endian == "little") {
    r.littleEndian = true;
  } else if (endian != "big") {
    throw py::value_error("endian must be \"big\" or \"little\", not \"" + endian + "\"");
  }
  if (!sds.is_none()) {
    if (!py::isinstance<py::str>(sds)) throw py::type_error("sds must be a str");
    r.sdsGiven = true;
    r.sds = sds.cast<std::string>();
  }
  if (!products.is_none()) {
    if (py::isinstance<py::str>(products) && products.cast<std::string>() == "all") {
      r.allProducts = true;
    } else if (py::isinstance<py::str>(products)) {
      r.products.push_back(products.cast<std::string>());
    } else {
      for (py::handle p : products) {
        if (!py::isinstance<py::str>(p)) throw py::type_error("product names must be str");
        r.products.push_back(p.cast<std::string>());
      }
      if (r.products.empty()) throw py::value_error("products names no product");
    }
    for (const std::string& p : r.products) {
      if (p.empty()) throw py::value_error("a product name is empty");
    }
    if (r.sdsGiven) {
      throw py::value_error(
          "sds reads one granule and cannot be given with products; give one of them");
    }
  }
  return r;
}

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
    const auto reading = TimeText::instance().reading();
    known = TimeText::instance().loaded() && leap::ietToIso(iet, iso, why);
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
    const auto reading = TimeText::instance().reading();
    known = TimeText::instance().loaded() && leap::cdsToIet(c.days, c.millis, c.micros, iet, why);
  }
  if (known) putTime(d, "time", iet, times);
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

const char* streamName(GranuleStream::End end) {
  switch (end) {
    case GranuleStream::WHOLE:
      return "whole";
    case GranuleStream::ENDED_EARLY:
      return "ended_early";
    case GranuleStream::CLOSED:
      return "closed";
  }
  return "whole";
}

// A row of Granule.apids: the record with its name as text, numpy's UCS-4 of 16 characters.
struct ApidRow {
  Py_UCS4 name[sizeof(IngSmdCommon_ApidDetailType::name)];
  UInt32 value;
  UInt32 pktTrackerStartIndex;
  UInt32 pktsReserved;
  UInt32 pktsReceived;
};

// The dtypes of the tables, made at import and never freed, like dataLostError.
PyObject* packetDtype = nullptr;
PyObject* apidDtype = nullptr;
PyObject* trackerDtype = nullptr;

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

// A read-only array over count records at data, kept alive by owner.
py::array view(PyObject* dtype, const void* data, Int32 count, std::size_t size,
               const py::handle& owner) {
  py::array a(py::reinterpret_borrow<py::dtype>(dtype), std::vector<py::ssize_t>{count},
              std::vector<py::ssize_t>{static_cast<py::ssize_t>(size)}, data, owner);
  a.attr("flags").attr("writeable") = false;
  return a;
}

class Granule {
 public:
  Granule(std::shared_ptr<GranuleData> data, std::string file)
      : data_(std::move(data)), file_(std::move(file)) {}

  const std::string& file() const { return file_; }
  py::str path() const { return utf8(data_->path); }
  Int32 number() const { return data_->number; }
  Int32 packetCount() const { return data_->packets; }
  const char* stream() const { return streamName(data_->stream.end); }
  py::str streamReason() const { return utf8(data_->stream.reason); }

  py::dict staticHeader() const {
    const IngSmdCommon_RdrStaticHeaderType& h = *data_->loaded().getRdrStaticHeader();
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
    // The UTC of the times as the JSON record and summary() give it: ISO text.
    const bool times = leapTable(false);
    putTime(d, "startBoundary", h.startBoundary, times);
    putTime(d, "endBoundary", h.endBoundary, times);
    return d;
  }

  // A copy, not a view: the names become text as the tool writes them, up to the first NUL
  // within the field, what is not UTF-8 replaced by U+FFFD. A field's bytes give at most as
  // many characters, so the text fits the row.
  py::array apids() const {
    Int32 count = 0;
    const IngSmdCommon_ApidDetailType* a = data_->loaded().getApidDetails(count);
    py::array table(py::reinterpret_borrow<py::dtype>(apidDtype), std::vector<py::ssize_t>{count});
    ApidRow* out = static_cast<ApidRow*>(table.mutable_data());
    for (Int32 i = 0; i < count; ++i) {
      std::memset(out[i].name, 0, sizeof out[i].name);
      const py::str name = utf8(text(a[i].name, sizeof a[i].name));
      if (!PyUnicode_AsUCS4(name.ptr(), out[i].name, sizeof out[i].name / sizeof(Py_UCS4), 0)) {
        throw py::error_already_set();
      }
      out[i].value = a[i].value;
      out[i].pktTrackerStartIndex = a[i].pktTrackerStartIndex;
      out[i].pktsReserved = a[i].pktsReserved;
      out[i].pktsReceived = a[i].pktsReceived;
    }
    table.attr("flags").attr("writeable") = false;
    return table;
  }

  py::array trackers(const py::object& self) const {
    Int32 count = 0;
    const IngSmdCommon_PktTrackerType* t = data_->loaded().getPacketTrackers(count);
    return view(trackerDtype, t, count, sizeof *t, self);
  }

  py::array packetTable() const {
    py::array table(py::reinterpret_borrow<py::dtype>(packetDtype),
                    std::vector<py::ssize_t>{data_->packets});
    PacketRecord* out = static_cast<PacketRecord*>(table.mutable_data());
    const bool times = leapTable(false);
    const std::shared_ptr<GranuleData> data = data_;
    {
      py::gil_scoped_release nogil;
      if (times) {
        const auto reading = TimeText::instance().reading();
        data->fillPackets(out, TimeText::instance().loaded());
      } else {
        data->fillPackets(out, false);
      }
    }
    return table;
  }

  // The whole granule as loaded, static header first.
  py::buffer_info buffer() const {
    return py::buffer_info(data_->loaded().getRdrData(), 1,
                           py::format_descriptor<unsigned char>::format(), 1, {size()}, {1}, true);
  }

  py::ssize_t size() const { return data_->loaded().getRdrDataSize(); }

  const std::shared_ptr<GranuleData>& data() const { return data_; }

 private:
  std::shared_ptr<GranuleData> data_;
  std::string file_;
};

class File {
 public:
  File(ScanRequest request, bool strict) : request_(std::move(request)), strict_(strict) {
    try {
      py::gil_scoped_release nogil;
      scan_.reset(new FileScan(request_));
    } catch (const InputError& e) {
      raiseInput(e, request_.file);
    }
    hdf5_ = scan_->hdf5();
  }

  py::object next() {
    if (closed_) raise(PyExc_ValueError, "I/O operation on closed file: " + request_.file);
    letGoOfLast();
    if (pending_) return takePending();
    if (ended_) throw py::stop_iteration();
    std::vector<Problem> fresh;
    std::shared_ptr<GranuleData> granule;
    bool closedMeanwhile = false;
    std::string whyNothingRead;
    bool sawInvalid = false;
    {
      py::gil_scoped_release nogil;
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!scan_) {
        closedMeanwhile = true;
      } else {
        granule = scan_->next(fresh);
        granulesRead_ = scan_->granulesRead();
        packets_ = scan_->packets();
        losses_ = scan_->losses();
        if (!granule && granulesRead_ == 0) {
          whyNothingRead = scan_->whyNothingRead();
          sawInvalid = scan_->sawInvalid();
        }
      }
    }
    if (closedMeanwhile) raise(PyExc_ValueError, "I/O operation on closed file: " + request_.file);
    problems_.insert(problems_.end(), fresh.begin(), fresh.end());
    if (strict_ && !fresh.empty()) raiseDataLost(fresh.front());
    // The caller's frame is the loop's: the warnings point at it. One that a filter makes an
    // error leaves the granule read to the next call, not lost.
    if (granule) {
      pending_ = granule;
    } else {
      ended_ = true;
    }
    for (const Problem& p : fresh) warnDataLost(p, 1);
    if (granule) return takePending();
    if (granulesRead_ == 0) raiseNothingRead(sawInvalid, request_.file, whyNothingRead);
    throw py::stop_iteration();
  }

  // Another thread may be reading the next granule: the scan goes once it has it.
  void close() {
    closed_ = true;
    last_ = py::object();
    pending_.reset();
    py::gil_scoped_release nogil;
    const std::lock_guard<std::mutex> lock(mutex_);
    scan_.reset();
  }

  const std::string& path() const { return request_.file; }
  const char* format() const { return hdf5_ ? "hdf5" : "binary"; }
  bool closed() const { return closed_; }
  bool ended() const { return ended_; }
  bool strict() const { return strict_; }
  const std::vector<Problem>& problems() const { return problems_; }
  Int64 granulesRead() const { return granulesRead_; }
  Int64 packets() const { return packets_; }
  py::dict lost() const { return lossRecord(losses_); }

 private:
  ScanRequest request_;
  bool strict_;
  bool hdf5_ = false;
  std::unique_ptr<FileScan> scan_;
  std::mutex mutex_;  // scan_, between threads that iterate one file
  // The rest is read and written with the interpreter lock held.
  bool closed_ = false;
  std::vector<Problem> problems_;
  Int64 granulesRead_ = 0;
  Int64 packets_ = 0;
  Losses losses_;
  bool ended_ = false;
  py::object last_;                       // the granule returned last, while the iteration goes on
  std::shared_ptr<GranuleData> pending_;  // read, not yet returned (a warning raised)

  py::object takePending() {
    last_ = py::cast(Granule(std::move(pending_), request_.file));
    pending_.reset();
    return last_;
  }

  // In a loop over the file, the loop variable still holds the granule returned before while
  // the next one is read. Held there alone (no view of its data or tables, no other name, no
  // thread using it), it is let go of before the read, to be read again only if it is used
  // after all: a loop holds one granule. Benchmark: python_bench.py, peak memory.
  void letGoOfLast() {
    if (!last_) return;
    const py::object granule = std::move(last_);
    last_ = py::object();
    // This function's reference and the holder's.
    if (granule.ref_count() <= 2) {
      const std::shared_ptr<GranuleData>& data = granule.cast<const Granule&>().data();
      if (data.use_count() == 1) data->letGo();
    }
  }
};

py::dict summary(const py::handle& path, const py::object& sds, const py::object& products,
                 const std::string& endian, const py::object& apids, bool strict) {
  const ScanRequest r = request(path, sds, products, endian);
  std::vector<bool> wanted;
  if (!apids.is_none()) {
    wanted.assign(APIDS, false);
    for (py::handle a : apids) {
      const long apid = a.cast<long>();
      if (apid < 0 || apid >= static_cast<long>(APIDS)) {
        throw py::value_error("APID " + std::to_string(apid) + " is not one of 0 to 2047");
      }
      wanted[static_cast<std::size_t>(apid)] = true;
    }
  }
  const bool times = leapTable(false);
  std::unique_ptr<FileScan> scan;
  std::unique_ptr<PacketSummary> account(new PacketSummary);
  std::vector<Problem> problems;
  try {
    py::gil_scoped_release nogil;
    scan.reset(new FileScan(r));
    while (scan->next(problems, account.get(), &wanted)) {
      if (strict && !problems.empty()) break;
    }
  } catch (const InputError& e) {
    raiseInput(e, r.file);
  }
  if (strict && !problems.empty()) raiseDataLost(problems.front());
  // Above this, granex.summary() in Python: the warning points at its caller.
  for (const Problem& p : problems) warnDataLost(p, 2);
  if (scan->granulesRead() == 0)
    raiseNothingRead(scan->sawInvalid(), r.file, scan->whyNothingRead());

  py::dict result;
  result["file"] = fsName(r.file);
  result["format"] = scan->hdf5() ? "hdf5" : "binary";
  py::dict perApid;
  for (const PacketSummary::Apid& a : account->apids()) {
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
    perApid[py::int_(a.apid)] = d;
  }
  result["apids"] = perApid;
  result["granulesRead"] = scan->granulesRead();
  result["packets"] = scan->packets();
  result["lost"] = lossRecord(scan->losses());
  py::list records;
  for (const Problem& p : problems) records.append(problemRecord(p));
  result["problems"] = records;
  return result;
}

}  // namespace

}  // namespace pygranex

PYBIND11_MODULE(_granex, m) {
  using namespace pygranex;
  m.doc() = "granex's readers and time service; use the package granex.";
  makeDtypes();
  m.attr("PACKET_DTYPE") = py::handle(packetDtype);
  m.attr("APID_DTYPE") = py::handle(apidDtype);
  m.attr("TRACKER_DTYPE") = py::handle(trackerDtype);
  m.attr("NO_TIME") = py::int_(NO_TIME);
  m.attr("__version__") = GRANEX_VERSION;
  // A URL whose requests failed in the middle of a scan: an OSError naming it and the reason.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const remote::Failure& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });

  dataLostError = PyErr_NewExceptionWithDoc(
      "granex.DataLostError",
      "A loss under strict=True, at the first one: a ValueError whose attribute problem is "
      "the Problem.",
      PyExc_ValueError, nullptr);
  m.attr("DataLostError") = py::handle(dataLostError);
  dataLostWarning = PyErr_NewExceptionWithDoc(
      "granex.DataLostWarning",
      "A loss when not strict, warned of once per problem as the scan meets it (the problem "
      "is also in File.problems or summary()'s problems): a UserWarning whose attribute "
      "problem is the Problem. warnings.simplefilter(\"ignore\", granex.DataLostWarning) "
      "silences it, \"error\" makes it raise.",
      PyExc_UserWarning, nullptr);
  m.attr("DataLostWarning") = py::handle(dataLostWarning);

  py::class_<Problem> problem(m, "Problem", R"(What a scan could not read, with the tool's reason.

The kinds are those of the tool's JSON records: "invalid" (a granule present but unusable,
skipped), "unreadable" (a granule that exists but cannot be read), "missing" (a granule
that does not exist while later ones do), "past_limit" (granule numbers past 127 at a
standard location), each a `skipped` record; and "ended_early" and "closed" (a granule's
packet stream cut short), the `stream` of its `granule_end` record.)");
  problem
      .def_property_readonly(
          "kind", [](const Problem& p) { return p.kindName(); }, "The kind of loss.")
      .def_property_readonly(
          "path", [](const Problem& p) { return utf8(p.path); },
          "The granule's path; for past_limit, its location (the path without the number).")
      .def_readonly("number", &Problem::number,
                    "The granule's number; for past_limit, the first one not read.")
      .def_property_readonly(
          "reason", [](const Problem& p) { return utf8(p.reason); },
          "The reader's reason, as the tool's warning gives it; \"\" for missing and past_limit.")
      .def_readonly("unread", &Problem::unread,
                    "The granules of the location left unread after this one.")
      .def_readonly("other_byte_order", &Problem::otherByteOrderReads,
                    "Whether an invalid granule's tables read as valid in the other byte order.")
      .def_property_readonly(
          "file", [](const Problem& p) { return fsName(p.file); }, "The file scanned.")
      .def_property_readonly(
          "message", [](const Problem& p) { return utf8(p.message()); },
          "The tool's warning, in one line.")
      .def("record", &problemRecord,
           "The problem as the tool's JSON `skipped` record, without its \"record\" member: "
           "kind, granule (location for past_limit), number, reason (when there is one), "
           "unread.")
      // Picklable, so that problems travel between processes (a Dask worker and its client):
      // the raw bytes of the texts, which need not be UTF-8, go as they are.
      .def(py::pickle(
          [](const Problem& p) {
            return py::make_tuple(static_cast<int>(p.kind), py::bytes(p.file), py::bytes(p.path),
                                  p.number, py::bytes(p.reason), p.unread, p.otherByteOrderReads);
          },
          [](const py::tuple& t) {
            if (t.size() != 7) throw std::runtime_error("not the state of a granex.Problem");
            Problem p;
            const int kind = t[0].cast<int>();
            if (kind < Problem::INVALID || kind > Problem::CLOSED) {
              throw std::runtime_error("not the state of a granex.Problem");
            }
            p.kind = static_cast<Problem::Kind>(kind);
            p.file = t[1].cast<std::string>();
            p.path = t[2].cast<std::string>();
            p.number = t[3].cast<Int32>();
            p.reason = t[4].cast<std::string>();
            p.unread = t[5].cast<Int32>();
            p.otherByteOrderReads = t[6].cast<bool>();
            return p;
          }))
      .def("__str__", [](const Problem& p) { return utf8(p.message()); })
      .def("__repr__", [](const Problem& p) {
        return py::str("<granex.Problem {}: {}>").format(p.kindName(), utf8(p.message()));
      });

  py::class_<Granule> granule(m, "Granule", py::buffer_protocol(), R"(One granule read.

Its tables are numpy views of the granule's own buffer, read-only, and so are its packets
(apids, whose names are text, is a copy);
each view keeps the granule, and what it holds (the buffer, an HDF5 dataset), alive. The
granule is also a buffer itself: memoryview(granule) is its data, static header first.)");
  granule
      .def_property_readonly(
          "file", [](const Granule& g) { return fsName(g.file()); }, "The file it was read from.")
      .def_property_readonly("path", &Granule::path,
                             "Its HDF5 dataset path; \"0\" for a binary file (or the sds "
                             "given).")
      .def_property_readonly("number", &Granule::number, "Its number at its location.")
      .def_property_readonly("static_header", &Granule::staticHeader,
                             "The static header as a dict with the record's field names: "
                             "satellite, sensor, typeID, numAPIDs, apidListOffset, "
                             "pktTrackerOffset, apStorageOffset, nextPktPos, startBoundary and "
                             "endBoundary (IETs), and with a leap-second table startBoundaryUTC "
                             "and endBoundaryUTC, their UTC as the ISO text of the tool's "
                             "records and of summary() (\"2023-01-01T00:00:00.000000Z\"); "
                             "granex.time.iet_to_datetime64 gives numpy.datetime64.")
      .def_property_readonly(
          "apids", &Granule::apids,
          "The APID list, a read-only numpy array of APID_DTYPE (a copy, not a view): name (a "
          "str: the field up to its first NUL, bytes that are not UTF-8 as U+FFFD, as the "
          "tool's records write it), value, pktTrackerStartIndex, pktsReserved, "
          "pktsReceived.")
      .def_property_readonly(
          "trackers", [](py::object self) { return self.cast<Granule&>().trackers(self); },
          "Every packet tracker slot, a numpy array of TRACKER_DTYPE: obsTime (IET), "
          "sequenceNumber, size, offset (-1 for a slot without a packet), fillPercent.")
      .def_property_readonly("packet_count", &Granule::packetCount,
                             "The packets of its stream, up to where the stream ended.")
      .def_property_readonly("stream", &Granule::stream,
                             "How its packet stream ended: \"whole\", \"ended_early\" (a "
                             "tracker or packet outside the data) or \"closed\" (an invalid "
                             "header in a binary file).")
      .def_property_readonly("stream_reason", &Granule::streamReason,
                             "Why the stream ended early or was closed; \"\" when whole.")
      .def_property_readonly(
          "data", [](py::object self) { return py::memoryview(self); },
          "The granule's data, a read-only memoryview: the Common RDR structure as loaded.")
      .def("packet_table", &Granule::packetTable,
           R"(Every packet of the granule, in the tool's order, as one numpy array of PACKET_DTYPE.

Fields: trackerIndex, offset (in data), bytes (the whole packet), versionNumber, apidType,
shFlag, apid, seqFlags, seqCount, length, and the secondary header's time code timeDays,
timeMillisec, timeMicrosec with its IET, time. A packet that carries no time code (no
secondary header, or a segment after the first) has 0 there and time NO_TIME; so does every
time without a leap-second table. Built in C++ with the interpreter lock released; a new
array at each call.)")
      .def_buffer(&Granule::buffer)
      .def("__repr__", [](const Granule& g) {
        return py::str("<granex.Granule {} of {}: {} packets>")
            .format(g.path(), fsName(g.file()), g.packetCount());
      });

  py::class_<File> file(m, "File", R"(A scan of one RDR file's granules: see granex.open().

Iterating it reads the granules one at a time, in the tool's order, once; it is a context
manager that closes it. Granules read stay usable after it is closed.)");
  file.def_property_readonly(
          "path", [](const File& f) { return fsName(f.path()); },
          "The file's name, as os.fsdecode gives it.")
      .def_property_readonly("format", &File::format, "\"hdf5\" or \"binary\".")
      .def_property_readonly("closed", &File::closed, "Whether close() was called.")
      .def_property_readonly("strict", &File::strict, "Whether a loss raises DataLostError.")
      .def_property_readonly("problems", &File::problems,
                             "What the scan could not read so far, in order: a list of "
                             "Problem.")
      .def_property_readonly("granules_read", &File::granulesRead, "Granules read so far.")
      .def_property_readonly("packet_count", &File::packets,
                             "Packets in the streams of the granules read so far.")
      .def_property_readonly("lost", &File::lost,
                             "What was lost so far, as the tool's summary record counts it: "
                             "granulesSkipped, streamsCut, granulesPastLimit, "
                             "granulesAfterGaps.")
      .def("close", &File::close, "Ends the scan and closes the file.")
      .def("__iter__",
           [](py::object self) {
             // Read once, as a file object is; a second loop over a File whose granules have
             // all been read would otherwise pass for a file without granules.
             const File& f = self.cast<const File&>();
             if (f.ended()) {
               raise(PyExc_ValueError, "the granules of " + f.path() +
                                           " have been read: a File is iterated once; "
                                           "granex.open() it again to read them again");
             }
             return self;
           })
      .def("__next__", &File::next)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](File& f, const py::args&) { f.close(); })
      .def("__repr__", [](const File& f) {
        return py::str("<granex.File {} ({}){}>")
            .format(fsName(f.path()), f.format(), f.closed() ? ", closed" : "");
      });
  for (py::handle type : {py::handle(problem), py::handle(granule), py::handle(file)}) {
    type.attr("__module__") = "granex";
  }

  m.def(
      "open",
      [](const py::handle& path, const py::object& sds, const py::object& products,
         const std::string& endian, bool strict) {
        return std::unique_ptr<File>(new File(request(path, sds, products, endian), strict));
      },
      py::arg("path"), py::kw_only(), py::arg("sds") = py::none(), py::arg("products") = py::none(),
      py::arg("endian") = "big", py::arg("strict") = false);
  m.def("summary", &summary, py::arg("path"), py::kw_only(), py::arg("sds") = py::none(),
        py::arg("products") = py::none(), py::arg("endian") = "big", py::arg("apids") = py::none(),
        py::arg("strict") = false);
  // What the tests count, as the C++ tests do, to find identifiers left open.
  m.def("_hdf5_open_objects", []() { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); });

  defineTime(m);
  definePds(m);
}

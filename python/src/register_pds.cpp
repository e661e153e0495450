// granex.pds: Level-0 production data sets, as mkpds writes them, and their construction
// records decoded. Both answer with the dicts of mkpds --json: the records' values told to a
// sink of dicts here and to the tool's JSON writer there (PdsRecordValues.h), so that the tool
// and the module never tell a run differently. The export runs with the interpreter lock
// released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "Binding.h"
#include "InfUtil_TimApi.h"
#include "Inf_Exception.h"
#include "PdsRecordValues.h"
#include "PdsRun.h"
#include "Remote.h"

namespace py = pybind11;

namespace pygranex {

namespace {

// os.fsdecode takes str, bytes and path objects alike and raises TypeError for anything else, so
// the callers get one kind of name whatever they were given.
std::string pathOf(const py::handle& path) {
  return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

// The records as dicts, each kept with its kind, without their "record" member.
class Dicts : public pdsrecords::Sink {
 public:
  // In the order told. Pairs in a vector and not a map, since a run tells several records of one
  // kind.
  std::vector<std::pair<std::string, py::dict>> records;

  // The dict in records and the one on the stack are two references to one Python object: what
  // put() adds through open_ shows up in records. assign() also drops whatever an earlier record
  // left open.
  void beginRecord(const char* kind) override {
    records.emplace_back(kind, py::dict());
    open_.assign(1, records.back().second);
  }
  void endRecord() override { open_.clear(); }
  void beginObject(const pdsrecords::Key& key) override {
    py::dict d;
    // The new dict goes into its parent while still empty and is filled through the shared
    // reference afterwards. put() writes to open_.back(), so it must come before the push: the
    // other way round the dict would be put into itself.
    put(key, d);
    open_.push_back(d);
  }
  void endObject() override { open_.pop_back(); }
  void beginList(const pdsrecords::Key& key) override {
    py::list l;
    put(key, l);
    open_.push_back(l);
  }
  void endList() override { open_.pop_back(); }
  void null(const pdsrecords::Key& key) override { put(key, py::none()); }
  void flag(const pdsrecords::Key& key, bool value) override { put(key, py::bool_(value)); }
  void number(const pdsrecords::Key& key, std::uint64_t value) override {
    put(key, py::int_(value));
  }
  void signedNumber(const pdsrecords::Key& key, std::int64_t value) override {
    put(key, py::int_(value));
  }
  // A file name as os.fsdecode gives it; words with what is not UTF-8 replaced.
  void text(const pdsrecords::Key& key, const std::string& value, bool fileName) override {
    put(key, fileName ? py::object(fsName(value)) : py::object(utf8(value)));
  }

 private:
  // Into the dict or list open last: under the member's name in a dict, appended to a list.
  void put(const pdsrecords::Key& key, const py::object& value) {
    // Needs an open record: outside beginRecord() and endRecord() the stack is empty and back()
    // has nothing to refer to.
    py::object& into = open_.back();
    // A key without a member marks an element of a list. The casts here make new references, not
    // copies, so the container on the stack is the one that changes.
    if (key.member == nullptr) {
      into.cast<py::list>().append(value);
    } else {
      // The suffix keeps a time's text apart from its number in the same dict: a member named n is
      // stored as n, and as nUTC when key.utc is set.
      into.cast<py::dict>()[py::str(std::string(key.member->name) + (key.utc ? "UTC" : ""))] =
          value;
    }
  }

  std::vector<py::object> open_;
};

// The table is required first, so a call without one ends in a Python exception before the time
// service is used.
InfUtil_TimApi& timeService() {
  leapTable(true);
  return *InfUtil_TimApi::getInstance();
}

py::dict readRecord(const py::handle& path) {
  const std::string file = pathOf(path);
  leapTable(true);
  std::vector<std::uint8_t> bytes;
  try {
    // Lives inside the try block on purpose: unwinding destroys it, and so takes the interpreter
    // lock back, before the handler below runs.
    py::gil_scoped_release unlocked;
    bytes = pds::readRecordFile(file);
  } catch (const pds::RecordFileError& e) {
    // A file that cannot be opened or read as the OSError of its errno, as granex.open raises
    // it; one that is no regular file with errno None; one too large for a record ValueError.
    if (e.why == pds::RecordFileError::TOO_LARGE) throw PythonError(PyExc_ValueError, e.what());
    throw InputFailure(InputError(e.what(), e.error), file);
  }
  pds::Record record;
  try {
    record = pds::decodeRecord(bytes.data(), bytes.size());
  } catch (const std::runtime_error& e) {
    throw PythonError(PyExc_ValueError, file + ": " + e.what());
  }
  Dicts dicts;
  pdsrecords::tellRecord(dicts, file, record);
  // Only the first record told is returned, and its kind is dropped with the pair.
  return dicts.records.front().second;
}

// A UTC text to an IET; a text that parseUtc() refuses becomes a ValueError with its reason.
std::int64_t utc(const py::object& text, InfUtil_TimApi& time) {
  try {
    return pdsexport::parseUtc(text.cast<std::string>(), time);
  } catch (const std::invalid_argument& e) {
    throw PythonError(PyExc_ValueError, e.what());
  }
}

// The range of an export is held in CDS times, so its ends go through utc() and then through here,
// while the creation time stays an IET.
pds::CdsTime cds(std::int64_t iet, InfUtil_TimApi& time) {
  try {
    return pdsexport::ietToCds(iet, time);
  } catch (const std::invalid_argument& e) {
    throw PythonError(PyExc_ValueError, e.what());
  }
}

// Works in three stages: every Python argument is turned into a C++ value and checked while the
// lock is held, the export runs on those values alone without the lock, and the result is then
// built into dicts with the lock held again. A new argument has to be converted in the first
// stage.
py::dict exportPds(const py::iterable& inputs, const py::handle& outputDir, const std::string& by,
                   const py::object& apids, const py::object& from, const py::object& to,
                   const py::object& scid, const py::object& vcids, const py::object& created,
                   bool clobber, bool test, const py::object& s3Endpoint,
                   const py::object& urlTimeout, const py::object& urlMinRate,
                   const py::object& urlRetries) {
  InfUtil_TimApi& time = timeService();
  std::vector<std::string> paths;
  for (const py::handle& input : inputs) paths.push_back(pathOf(input));
  if (paths.empty()) throw PythonError(PyExc_ValueError, "no input given");
  pdsexport::Settings s;
  s.outputDir = pathOf(outputDir);
  if (by != "sensor" && by != "apid") {
    throw PythonError(PyExc_ValueError, "by must be \"sensor\" or \"apid\", not \"" + by + "\"");
  }
  s.byApid = by == "apid";
  if (!apids.is_none()) {
    for (const py::handle& a : apids) {
      // Read as a signed long and checked before the cast: -1 cast straight to 32 bits would
      // become 4294967295. An APID has 11 bits, hence 2047.
      const long v = a.cast<long>();
      if (v < 0 || v > 2047) {
        throw PythonError(PyExc_ValueError, "an APID is 0 to 2047, not " + std::to_string(v));
      }
      s.apids.insert(static_cast<std::uint32_t>(v));
    }
  }
  // Each end is set only when given; the upper one also sets toGiven, which tells a given end from
  // the default.
  if (!from.is_none()) s.range.from = cds(utc(from, time), time);
  if (!to.is_none()) {
    s.range.to = cds(utc(to, time), time);
    s.range.toGiven = true;
  }
  if (!scid.is_none()) {
    const long v = scid.cast<long>();
    if (v < 0 || v > 255) {
      throw PythonError(PyExc_ValueError, "a SCID is 0 to 255, not " + std::to_string(v));
    }
    s.scid = v;
  }
  if (!vcids.is_none()) {
    // py::dict() accepts what Python's dict() does, a mapping or pairs. Key and value are both
    // checked before either is narrowed; a virtual channel has 6 bits, hence 63.
    for (const auto& kv : py::dict(vcids)) {
      const long apid = kv.first.cast<long>(), vcid = kv.second.cast<long>();
      if (apid < 0 || apid > 2047) {
        throw PythonError(PyExc_ValueError, "an APID is 0 to 2047, not " + std::to_string(apid));
      }
      if (vcid < 0 || vcid > 63) {
        throw PythonError(PyExc_ValueError,
                          "a virtual channel is 0 to 63, not " + std::to_string(vcid));
      }
      s.vcids[static_cast<std::uint32_t>(apid)] = static_cast<std::uint32_t>(vcid);
    }
  }
  s.createdIet = created.is_none() ? time.ietNow() : utc(created, time);
  // Reads Python objects, so it has to come before the lock is released.
  s.url = urlSettings(s3Endpoint, urlTimeout, urlMinRate, urlRetries);
  s.clobber = clobber;
  s.test = test;
  s.versionMajor = GRANEX_VERSION_MAJOR;
  s.versionMinor = GRANEX_VERSION_MINOR;
  pdsexport::Result result;
  {
    // Declared outside the try block, unlike in readRecord(): the handlers below still run without
    // the lock. They may therefore build only C++ strings and a PythonError, and must not create
    // Python objects, so no utf8() or fsName() there.
    py::gil_scoped_release unlocked;
    try {
      // Removed when the export fails; the interpreter's signal handlers stay its own.
      pdsexport::OutputDirectory dir(s.outputDir);
      // Declared after dir and so destroyed before it: the output files are dealt with while their
      // directory is still in place.
      OutputSet files(OutputSet::Style("mkpds", s.outputDir));
      result = pdsexport::run(paths, s, time, files);
      // Reached only when run() has returned; an exception skips it.
      dir.keep();
    } catch (const pdsexport::NoVcid& e) {
      // The callback words the remedy as this function's own argument: for APID 800 it gives
      // vcids={800: N}.
      throw PythonError(PyExc_ValueError,
                        pdsexport::NoVcid::message(e.apids(), [](const std::string& apid) {
                          return "vcids={" + apid + ": N}";
                        }));
    } catch (const pdsexport::InputError& e) {
      // An input's URL with its password hidden.
      throw PythonError(PyExc_ValueError, remote::shownIn(e.what(), paths));
    } catch (const std::exception& e) {
      throw PythonError(PyExc_OSError, remote::shownIn(e.what(), paths));
    } catch (const Inf_Exception& e) {
      throw PythonError(PyExc_OSError, remote::shownIn(e.getErrorString(), paths));
    }
  }
  Dicts dicts;
  pdsrecords::tellRun(dicts, result);
  py::dict account;
  py::list inputRecords, dataSets;
  // Sorts the records by kind, each list in the order told. Other kinds are passed over, and a
  // second summary would replace the first.
  for (const auto& record : dicts.records) {
    if (record.first == pdsrecords::input::KIND) inputRecords.append(record.second);
    if (record.first == pdsrecords::dataset::KIND) dataSets.append(record.second);
    if (record.first == pdsrecords::summary::KIND) account["summary"] = record.second;
  }
  // Set even when empty, so a caller can loop over both lists without testing for the keys;
  // "summary" is there only if one was told.
  account["inputs"] = inputRecords;
  account["data_sets"] = dataSets;
  py::list warnings;
  for (const std::string& w : result.warnings) warnings.append(utf8(remote::shownIn(w, paths)));
  account["warnings"] = warnings;
  return account;
}

}  // namespace

void registerPds(py::module_& module) {
  py::module_ m = module.def_submodule("pds");
  m.def("read_record", &readRecord, py::arg("path"),
        "The construction record at path decoded, as the dict of mkpds --record --json.");
  // pybind11 matches these names to the parameters of exportPds() by position, so both lists must
  // change together. The range ends are from_time and to_time because from is a keyword in Python.
  m.def("export", &exportPds,
        "Writes the data sets of inputs into output_dir as mkpds does; returns the account.",
        py::arg("inputs"), py::arg("output_dir") = ".", py::kw_only(), py::arg("by") = "sensor",
        py::arg("apids") = py::none(), py::arg("from_time") = py::none(),
        py::arg("to_time") = py::none(), py::arg("scid") = py::none(),
        py::arg("vcids") = py::none(), py::arg("created") = py::none(), py::arg("clobber") = false,
        py::arg("test") = false, py::arg("s3_endpoint") = py::none(),
        py::arg("url_timeout") = py::none(), py::arg("url_min_rate") = py::none(),
        py::arg("url_retries") = py::none());
}

}  // namespace pygranex

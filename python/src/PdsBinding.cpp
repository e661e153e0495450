// granex.pds: Level-0 production data sets, as mkpds writes them, and their construction
// records decoded. Both answer with the dicts of mkpds --json: the same members, parsed from
// the same text, so that the tool and the module never tell a run differently. The export runs
// with the interpreter lock released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Binding.h"
#include "InfUtil_TimApi.h"
#include "Inf_Exception.h"
#include "PdsExport.h"
#include "PdsText.h"

namespace py = pybind11;

namespace pygranex {

namespace {

// os.fsdecode takes str, bytes and os.PathLike objects; for anything else it raises TypeError,
// which passes on to the caller.
std::string pathOf(const py::handle& path) {
  return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

py::object fromJson(const std::string& line) {
  return py::module_::import("json").attr("loads")(line);
}

// leapTable(true) comes first, so no caller holds the service before that call has returned; if it
// throws, the caller gets no service.
InfUtil_TimApi& timeService() {
  leapTable(true);
  return *InfUtil_TimApi::getInstance();
}

// The file is read whole, decoded, printed as JSON by printRecord and parsed back into a dict. A
// file that cannot be opened, or that decodeRecord refuses with a std::runtime_error, raises
// ValueError with the path in its message.
py::dict readRecord(const py::handle& path) {
  const std::string file = pathOf(path);
  leapTable(true);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw py::value_error("cannot open " + file);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration. An empty file gives an empty vector and reaches decodeRecord with size 0.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  pds::Record record;
  try {
    record = pds::decodeRecord(bytes.data(), bytes.size());
  } catch (const std::runtime_error& e) {
    throw py::value_error(file + ": " + e.what());
  }
  std::ostringstream out;
  pdstext::printRecord(out, file, record, true);
  py::dict d = fromJson(out.str());
  d.attr("pop")("record");
  return d;
}

// Only std::invalid_argument, for text parseUtc refuses, becomes a ValueError; a failed cast or
// another exception passes through unchanged.
std::int64_t utc(const py::object& text, InfUtil_TimApi& time) {
  try {
    return pdsexport::parseUtc(text.cast<std::string>(), time);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// Works in three steps: with the interpreter lock held, every Python argument is checked and
// copied into C++ values; without it, the run writes the data sets and prints its JSON into text;
// with it again, text is parsed into the account. An argument error therefore raises before
// anything is written.
py::dict exportPds(const py::iterable& inputs, const py::handle& outputDir, const std::string& by,
                   const py::object& apids, const py::object& from, const py::object& to,
                   const py::object& scid, const py::object& created, bool clobber, bool test) {
  InfUtil_TimApi& time = timeService();
  std::vector<std::string> files;
  for (const py::handle& input : inputs) files.push_back(pathOf(input));
  if (files.empty()) throw py::value_error("no input given");
  pdsexport::Settings s;
  s.outputDir = pathOf(outputDir);
  if (by != "sensor" && by != "apid") {
    throw py::value_error("by must be \"sensor\" or \"apid\", not \"" + by + "\"");
  }
  s.byApid = by == "apid";
  if (!apids.is_none()) {
    for (const py::handle& a : apids) {
      const long v = a.cast<long>();
      // An APID has 11 bits in a CCSDS packet header, so 2047 is the largest. The check is made on
      // the long, before the cast to 32 bits could turn -1 into 4294967295.
      if (v < 0 || v > 2047)
        throw py::value_error("an APID is 0 to 2047, not " + std::to_string(v));
      s.apids.insert(static_cast<std::uint32_t>(v));
    }
  }
  if (!from.is_none()) s.range.from = pdsexport::ietToCds(utc(from, time), time);
  if (!to.is_none()) s.range.to = pdsexport::ietToCds(utc(to, time), time);
  if (!scid.is_none()) {
    const long v = scid.cast<long>();
    if (v < 0 || v > 255) throw py::value_error("a SCID is 0 to 255, not " + std::to_string(v));
    s.scid = v;
  }
  s.createdIet = created.is_none() ? time.ietNow() : utc(created, time);
  s.clobber = clobber;
  s.test = test;
  s.cleanUpOnSignals = false;
  s.versionMajor = GRANEX_VERSION_MAJOR;
  s.versionMinor = GRANEX_VERSION_MINOR;
  std::string text;
  {
    // Until this block ends no Python object may be touched or made, so the run's outcome leaves
    // the try only as plain strings and a flag.
    py::gil_scoped_release unlocked;
    std::string failure;
    bool badInput = false;
    try {
      const pdsexport::Result result = pdsexport::run(files, s, time);
      std::ostringstream out;
      pdstext::printRun(out, result, true);
      text = out.str();
    } catch (const pdsexport::InputError& e) {
      // A bad input is marked apart from other failures, so that it raises ValueError where the
      // rest raise OSError.
      failure = e.what();
      badInput = true;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (const Inf_Exception& e) {
      failure = e.getErrorString();
    }
    if (!failure.empty()) {
      failure = remote::shownIn(failure, files);  // an input's URL with its password hidden
      // Setting a Python error, and capturing it in error_already_set, needs the lock. As the
      // exception leaves, locked gives the lock up first and unlocked then takes it back for the
      // caller.
      py::gil_scoped_acquire locked;
      if (badInput) throw py::value_error(failure);
      PyErr_SetString(PyExc_OSError, failure.c_str());
      throw py::error_already_set();
    }
  }
  py::dict account;
  py::list inputRecords, dataSets;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    py::dict record = fromJson(line);
    // Popping the kind both sorts the record and leaves it out of the dict the caller sees. A kind
    // other than the three below is dropped.
    const std::string kind = record.attr("pop")("record").cast<std::string>();
    if (kind == "input") inputRecords.append(record);
    if (kind == "data_set") dataSets.append(record);
    if (kind == "summary") account["summary"] = record;
  }
  // Both lists are set even when empty, whereas "summary" is there only if the run printed one.
  account["inputs"] = inputRecords;
  account["data_sets"] = dataSets;
  return account;
}

}  // namespace

void definePds(py::module_& module) {
  py::module_ m = module.def_submodule("pds");
  m.def("read_record", &readRecord, py::arg("path"),
        "The construction record at path decoded, as the dict of mkpds --record --json.");
  // The bounds are called from_time and to_time because from is a Python keyword and could not be
  // written as a keyword argument. All after output_dir must be passed by name.
  m.def("export", &exportPds,
        "Writes the data sets of inputs into output_dir as mkpds does; returns the account.",
        py::arg("inputs"), py::arg("output_dir") = ".", py::kw_only(), py::arg("by") = "sensor",
        py::arg("apids") = py::none(), py::arg("from_time") = py::none(),
        py::arg("to_time") = py::none(), py::arg("scid") = py::none(),
        py::arg("created") = py::none(), py::arg("clobber") = false, py::arg("test") = false);
}

}  // namespace pygranex

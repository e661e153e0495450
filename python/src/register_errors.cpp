// The module's exception types, and the one place where the binding's C++ failures become
// Python exceptions.
#include <string>

#include "Binding.h"

namespace py = pybind11;

namespace pygranex {

namespace {

// DataLostError and DataLostWarning, made at import and never freed: exceptions may be
// raised while the interpreter shuts down.
PyObject* dataLostError = nullptr;
PyObject* dataLostWarning = nullptr;

// An OSError of the errno when there is one (FileNotFoundError, PermissionError,
// IsADirectoryError), errno None for a failure that no system call reported, with the file
// as its filename (a URL with its password hidden).
void setOSError(int error, const std::string& reason, const std::string& file) {
  const py::object e = py::reinterpret_borrow<py::object>(PyExc_OSError)(
      error != 0 ? py::object(py::int_(error)) : py::object(py::none()), utf8(reason),
      fsName(remote::shown(file)));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
}

void setDataLost(const DataLost& e) {
  const py::object error = py::reinterpret_borrow<py::object>(dataLostError)(
      utf8(std::string("data lost: ") + e.what()));
  error.attr("problem") = e.scanned ? py::cast(e.problem) : py::none();
  PyErr_SetObject(dataLostError, error.ptr());
}

void warn(const std::string& message, const py::object& problem, int stacklevel) {
  const py::object warning =
      py::reinterpret_borrow<py::object>(dataLostWarning)(utf8("data lost: " + message));
  warning.attr("problem") = problem;
  py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = stacklevel);
}

}  // namespace

void warnDataLost(const Problem& p, int stacklevel) { warn(p.message(), py::cast(p), stacklevel); }

void warnDataLost(const std::string& message, int stacklevel) {
  warn(message, py::none(), stacklevel);
}

void registerErrors(py::module_& m) {
  // A translator that fails to make its exception throws error_already_set, which pybind11
  // then raises instead.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const PythonError& e) {
      PyErr_SetObject(e.type, utf8(e.what()).ptr());
    } catch (const InputFailure& e) {
      // The tool's words for a file that cannot be opened (a URL's reason, such as an HTTP
      // status), errno None for a file that is not HDF5 and for a URL.
      setOSError(e.error, e.what(), e.file);
    } catch (const DataLost& e) {
      setDataLost(e);
    } catch (const remote::Failure& e) {
      // A URL whose requests failed in the middle of a scan, as one that fails at open().
      setOSError(0, e.reason(), e.url());
    }
  });

  dataLostError = PyErr_NewExceptionWithDoc(
      "granex.DataLostError",
      "A loss under strict=True, at the first one: a ValueError whose attribute problem is "
      "the Problem (None for a packet stream's, which its message tells).",
      PyExc_ValueError, nullptr);
  m.attr("DataLostError") = py::handle(dataLostError);
  dataLostWarning = PyErr_NewExceptionWithDoc(
      "granex.DataLostWarning",
      "A loss when not strict, warned of once per problem as the scan meets it (the problem "
      "is also in File.problems or summary()'s problems): a UserWarning whose attribute "
      "problem is the Problem (None for a packet stream's, which its message tells). "
      "warnings.simplefilter(\"ignore\", granex.DataLostWarning) "
      "silences it, \"error\" makes it raise.",
      PyExc_UserWarning, nullptr);
  m.attr("DataLostWarning") = py::handle(dataLostWarning);
}

}  // namespace pygranex

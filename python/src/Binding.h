// What the files of the binding share. The module body (Module.cpp) calls one register
// function per class or concern, each in its own file: register_errors.cpp (the exception
// types and their translation), register_problem.cpp, register_granule.cpp,
// register_file.cpp (granex.open and granex.summary), register_time.cpp (granex.time),
// register_pds.cpp (granex.pds), register_packets.cpp (granex.packet_table) and
// register_xtce.cpp (granex.xtce). Records.h holds the records handed to Python.
#ifndef PYGRANEX_BINDING_H
#define PYGRANEX_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "FileScan.h"
#include "Typedefs.h"

namespace pygranex {

// Text that may hold any bytes (a file name, a path within a file) for a message: what is
// not UTF-8 is replaced.
inline pybind11::str utf8(const std::string& bytes) {
  return pybind11::reinterpret_steal<pybind11::str>(
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<pybind11::ssize_t>(bytes.size()), "replace"));
}

// A file name as os.fsdecode gives it: os.fsencode gives its bytes back, whatever they are.
inline pybind11::str fsName(const std::string& name) {
  return pybind11::reinterpret_steal<pybind11::str>(
      PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<pybind11::ssize_t>(name.size())));
}

// The failures of the binding's C++ side, each raised in Python by the one translator that
// registerErrors() installs, so that no entry point catches and raises them itself. They may
// be thrown with the interpreter lock released.

// A Python exception of a built-in type (type, PyExc_ValueError or PyExc_OSError) whose
// message may hold any bytes: what is not UTF-8 is replaced.
struct PythonError : std::runtime_error {
  PythonError(PyObject* pythonType, const std::string& message)
      : std::runtime_error(message), type(pythonType) {}
  PyObject* type;
};

// An input that cannot be opened or read, as the OSError of its errno (FileNotFoundError,
// PermissionError, IsADirectoryError) with the file as its filename.
struct InputFailure : std::runtime_error {
  InputFailure(const InputError& e, std::string name)
      : std::runtime_error(e.what()), error(e.error), file(std::move(name)) {}
  int error;
  std::string file;
};

// A loss under strict=True: granex.DataLostError with the Problem as its attribute problem;
// None for a loss that no scan met (a packet stream cut short), told by its message alone.
struct DataLost : std::runtime_error {
  explicit DataLost(Problem p)
      : std::runtime_error(p.message()), problem(std::move(p)), scanned(true) {}
  explicit DataLost(const std::string& message) : std::runtime_error(message) {}
  Problem problem;
  bool scanned = false;
};

// Defines DataLostError and DataLostWarning, and installs the translation of the failures
// above (and of a URL's remote::Failure) into Python exceptions.
void registerErrors(pybind11::module_& module);

// A loss when not strict: warned of as it happens, once per problem, with the Problem as the
// warning's attribute problem. A filter that makes it an error raises it from here.
void warnDataLost(const Problem& p, int stacklevel);
// The same for a loss that no scan met: the warning's problem is None.
void warnDataLost(const std::string& message, int stacklevel);

// Defines granex.Problem.
void registerProblem(pybind11::module_& module);

// Defines granex.Granule, and the module's dtypes of its tables.
void registerGranule(pybind11::module_& module);
// A new granex.Granule of data read from file.
pybind11::object granuleObject(std::shared_ptr<GranuleData> data, const std::string& file);
// What a granex.Granule holds.
const std::shared_ptr<GranuleData>& granuleData(const pybind11::handle& granule);

// The requests' settings that a call's keywords give (s3_endpoint, url_timeout, url_min_rate,
// url_retries, each None when not given), over the environment's; none when no keyword is
// given, so that each request takes the environment's as it then is. Throws ValueError for a
// value that is not one.
std::optional<remote::Settings> urlSettings(const pybind11::object& s3Endpoint,
                                            const pybind11::object& timeout,
                                            const pybind11::object& minRate,
                                            const pybind11::object& retries);

// Defines granex.File and the module's functions open and summary.
void registerFile(pybind11::module_& module);
// A file name as open() takes it: str, bytes or os.PathLike, its bytes those os.fsencode
// gives (a name that is not UTF-8 included); a NUL, which would cut it, is a ValueError.
std::string inputPath(const pybind11::handle& path);

// Loads the default leap-second table if none was tried yet (TimeText::ensure). With required,
// throws the failure of the last load as a PythonError (OSError for a file that cannot be read,
// ValueError for one that was refused) when there is no table; otherwise says whether there is
// one.
bool leapTable(bool required);

// Defines granex._granex.time.
void registerTime(pybind11::module_& module);

// Defines granex._granex.pds.
void registerPds(pybind11::module_& module);

// Defines granex.packet_table, and the packet groups of packet tables that granex.plot draws.
void registerPackets(pybind11::module_& module);
// Defines granex._granex.xtce.
void registerXtce(pybind11::module_& module);

}  // namespace pygranex

#endif  // PYGRANEX_BINDING_H

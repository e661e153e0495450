// granex.time: the time service's conversions for scalars and numpy arrays. An array is
// converted in one call with the interpreter lock released; its first element without a
// result raises ValueError naming the element, and NO_TIME (numpy's NaT as int64) passes
// through every conversion of IETs as "no time".
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Binding.h"
#include "FileScan.h"
#include "Inf_Exception.h"
#include "LeapTable.h"

namespace py = pybind11;

namespace pygranex {

namespace {

// The loops below index data() as one flat run, which needs C order without gaps. forcecast would
// also turn floats into integers without a word, which is why integers() looks at the kind first.
typedef py::array_t<Int64, py::array::c_style | py::array::forcecast> IntArray;
typedef std::vector<py::ssize_t> Shape;

py::module_ numpy() { return py::module_::import("numpy"); }

// Touches the interpreter's error state, so the lock must be held; forEach() calls it only after
// its unlocked block.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// obj as a C-ordered int64 array, refusing anything that is not integers (an empty list is
// an array of floats to numpy, and taken).
IntArray integers(py::handle obj, const char* what) {
  const py::array a = numpy().attr("asarray")(obj);
  const char kind = a.dtype().kind();
  // Booleans have kind 'b' and are refused as well, like floats and datetimes.
  if (kind != 'i' && kind != 'u' && a.size() > 0) {
    throw py::type_error(std::string(what) + " must be integers, not " +
                         py::str(a.dtype()).cast<std::string>());
  }
  return IntArray::ensure(a);
}

Shape shapeOf(const py::array& a) { return Shape(a.shape(), a.shape() + a.ndim()); }

// A scalar for a 0-d result (an int, or a numpy.datetime64), the array otherwise.
py::object shaped(const py::array& out) {
  if (out.ndim() != 0) return out;
  // item() gives a plain int. For a datetime64 it would give a datetime object, or None for NaT,
  // so the line after indexes with an empty tuple instead, which keeps numpy's own scalar type.
  if (out.dtype().kind() == 'i') return out.attr("item")();
  return out[py::tuple()];
}

// Runs convert(i, why) for i from 0 to n - 1 with the interpreter lock released and the
// table's shared lock held. The first that returns false raises ValueError with its why,
// naming the element unless the input was a scalar.
template <class F>
void forEach(py::ssize_t n, bool scalar, F convert) {
  leapTable(true);
  // The index of the element that failed, -1 while none has; it also ends the loop.
  py::ssize_t failed = -1;
  std::string why;
  {
    // The order of the two locks matters. The interpreter lock is let go before waiting for the
    // table's, and on leaving the block the table's is freed before the interpreter's is taken
    // back. So this thread does not wait for one while holding the other, which could deadlock
    // with a thread that holds the interpreter lock and waits for the table.
    py::gil_scoped_release nogil;
    const TimeText& times = TimeText::instance();
    const auto reading = times.reading();
    // Asked again although leapTable() succeeded: the shared lock is held only from here on, and
    // another thread may have loaded a table in between.
    if (!times.loaded()) {
      why = "no leap-second table: " + times.problem();
      failed = 0;
    }
    // convert runs without the interpreter lock and must touch plain memory only. With n of 0 it
    // is not called, so an empty array gives an empty result.
    for (py::ssize_t i = 0; failed < 0 && i < n; ++i) {
      if (!convert(i, why)) failed = i;
    }
  }
  if (failed < 0) return;
  // For why "bad" at index 3 an array's message is "element 3: bad", a scalar's just "bad".
  if (scalar) raise(PyExc_ValueError, why);
  raise(PyExc_ValueError, "element " + std::to_string(failed) + ": " + why);
}

py::object textOf(py::handle iet, bool iso, int format) {
  const IntArray in = integers(iet, "IETs");
  // The texts are collected as C++ strings, since Python strings cannot be made inside forEach();
  // they are converted once it has returned.
  std::vector<std::string> texts(static_cast<std::size_t>(in.size()));
  const Int64* t = in.data();
  forEach(in.size(), in.ndim() == 0, [&](py::ssize_t i, std::string& why) {
    std::string& text = texts[static_cast<std::size_t>(i)];
    // The text stays empty, so no time reads as "".
    if (t[i] == NO_TIME) return true;
    return iso ? leap::ietToIso(t[i], text, why) : leap::ietToText(t[i], format, text, why);
  });
  if (in.ndim() == 0) return py::str(texts.front());
  py::list list;
  for (const std::string& text : texts) list.append(py::str(text));
  // The list is flat, in C order, and takes the input's shape back here.
  return numpy().attr("array")(list, "str").attr("reshape")(shapeOf(in));
}

py::object ietOfText(py::handle text) {
  std::vector<std::string> texts;
  Shape shape;
  // Only a str is a scalar here; a 0-d array of text takes the other branch and comes back as a
  // 0-d array.
  const bool scalar = py::isinstance<py::str>(text);
  if (scalar) {
    texts.push_back(text.cast<std::string>());
  } else {
    const py::array a = numpy().attr("asarray")(text);
    shape = shapeOf(a);
    // ravel() walks in C order, the order in which the reshape at the end lays the results out
    // again. tolist() makes Python objects of the elements, so the type check sees str and not
    // numpy's storage.
    for (py::handle item : a.attr("ravel")().attr("tolist")()) {
      if (!py::isinstance<py::str>(item)) throw py::type_error("UTC texts must be str");
      texts.push_back(item.cast<std::string>());
    }
  }
  py::array_t<Int64> out(static_cast<py::ssize_t>(texts.size()));
  Int64* iet = out.mutable_data();
  forEach(out.size(), scalar, [&](py::ssize_t i, std::string& why) {
    const std::string& t = texts[static_cast<std::size_t>(i)];
    if (leap::textToIet(t, iet[i], why)) return true;
    // The text goes in front of the reason, so that the final message reads "element 2: 'abc': "
    // and then the reason.
    why = "'" + t + "': " + why;
    return false;
  });
  if (scalar) return py::int_(iet[0]);
  return out.attr("reshape")(shape);
}

py::object datetimeOfIet(py::handle iet) {
  const IntArray in = integers(iet, "IETs");
  py::array_t<Int64> micros(shapeOf(in));
  const Int64* t = in.data();
  Int64* out = micros.mutable_data();
  forEach(in.size(), in.ndim() == 0, [&](py::ssize_t i, std::string& why) {
    // Set first, so that an element without a time needs no conversion: the test below then
    // succeeds at once.
    out[i] = NO_TIME;
    if (t[i] == NO_TIME || leap::ietToUnixMicros(t[i], out[i])) return true;
    why = "IET " + std::to_string(t[i]) + " lies before the earliest time a datetime64[us] holds";
    return false;
  });
  // Reads the same 64 bits as microseconds since 1970 without converting anything, which turns
  // NO_TIME into NaT.
  return shaped(micros.attr("view")("datetime64[us]"));
}

py::object ietOfDatetime(py::handle time) {
  // numpy brings other units to microseconds first; what is finer, such as nanoseconds, is cut
  // off. The int64 view then gives the bare counts.
  const py::array a = numpy().attr("asarray")(time, "datetime64[us]");
  const IntArray in = IntArray::ensure(a.attr("view")("int64"));
  py::array_t<Int64> iets(shapeOf(in));
  const Int64* t = in.data();
  Int64* out = iets.mutable_data();
  // No element can fail here, so why is unused; forEach() is still needed for the table and its
  // lock.
  forEach(in.size(), in.ndim() == 0, [&](py::ssize_t i, std::string&) {
    out[i] = t[i] == NO_TIME ? NO_TIME : leap::unixMicrosToIet(t[i]);
    return true;
  });
  return shaped(iets);
}

py::object ietOfCds(py::handle days, py::handle millis, py::handle micros) {
  // Lets scalars and arrays mix: one day with three millis gives three results, the day read as
  // the same value each time.
  const py::tuple arrays = numpy().attr("broadcast_arrays")(
      integers(days, "days"), integers(millis, "millis"), integers(micros, "micros"));
  // A broadcast array may repeat one element in memory with a stride of 0; ensure() lays it out in
  // full, so that data()[i] is right for all three.
  const IntArray d = IntArray::ensure(arrays[0]), ms = IntArray::ensure(arrays[1]),
                 us = IntArray::ensure(arrays[2]);
  py::array_t<Int64> iets(shapeOf(d));
  Int64* out = iets.mutable_data();
  forEach(d.size(), d.ndim() == 0, [&](py::ssize_t i, std::string& why) {
    const Int64 dv = d.data()[i], mv = ms.data()[i], uv = us.data()[i];
    // Tested as 64-bit values, before the casts: 4294967296 would otherwise become 0 and pass for
    // a valid segment. Whether values within 32 bits make a time is left to cdsToIet().
    if (dv < 0 || mv < 0 || uv < 0 || dv > UINT32_MAX || mv > UINT32_MAX || uv > UINT32_MAX) {
      why = "time code segments " + std::to_string(dv) + ", " + std::to_string(mv) + ", " +
            std::to_string(uv) + " out of range";
      return false;
    }
    return leap::cdsToIet(static_cast<UInt32>(dv), static_cast<UInt32>(mv), static_cast<UInt32>(uv),
                          out[i], why);
  });
  return shaped(iets);
}

py::tuple cdsOfIet(py::handle iet) {
  const IntArray in = integers(iet, "IETs");
  // The widths of the time code's segments: 16 bits for days, 32 for milliseconds, 16 for
  // microseconds.
  py::array_t<UInt16> days(shapeOf(in)), micros(shapeOf(in));
  py::array_t<UInt32> millis(shapeOf(in));
  const Int64* t = in.data();
  UInt16* d = days.mutable_data();
  UInt32* ms = millis.mutable_data();
  UInt16* us = micros.mutable_data();
  forEach(in.size(), in.ndim() == 0, [&](py::ssize_t i, std::string& why) {
    UInt32 dv = 0, mv = 0, uv = 0;
    const bool done = leap::ietToCds(t[i], dv, mv, uv, why);
    // Written even when the conversion failed; forEach() then raises, and the arrays are dropped
    // unseen.
    d[i] = static_cast<UInt16>(dv);
    ms[i] = mv;
    us[i] = static_cast<UInt16>(uv);
    return done;
  });
  if (in.ndim() == 0) return py::make_tuple(int(d[0]), ms[0], int(us[0]));
  return py::make_tuple(days, millis, micros);
}

// The system's reason why file cannot be opened for reading (a directory opens, but holds no
// table), or 0 when it can.
int openError(const std::string& file) {
  struct stat info;
  // fopen() with "r" can succeed on a directory, so it is ruled out beforehand.
  if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
  std::FILE* f = std::fopen(file.c_str(), "r");
  // EIO stands in when errno was not set, as 0 means to the caller that the file can be opened.
  if (f == nullptr) return errno != 0 ? errno : EIO;
  std::fclose(f);
  return 0;
}

py::str load(const py::object& file) {
  std::string name;
  if (!file.is_none()) name = py::str(py::module_::import("os").attr("fspath")(file));
  // An empty name counts as none given. The path really used is returned, so the caller learns
  // which default was taken.
  const std::string path = name.empty() ? TimeText::defaultTable() : name;
  try {
    TimeText::instance().load(path);
    return py::str(path);
  } catch (const Inf_Exception& e) {
    const bool io = TimeText::ioFailure(e.getErrorCode());
    const int error = io ? openError(path) : 0;
    // Either the content was refused, a ValueError, or reading failed though the file opens: then
    // there is no errno to report and the reader's own message is used.
    if (error == 0) raise(io ? PyExc_OSError : PyExc_ValueError, e.getErrorString());
    // As Python's own open() raises it: FileNotFoundError, PermissionError,
    // IsADirectoryError... with errno and filename.
    const py::object raised =
        py::module_::import("builtins").attr("OSError")(error, std::strerror(error), py::str(path));
    // Calling OSError with an errno picks the subclass, ENOENT giving FileNotFoundError. The error
    // is therefore set with the type of the object made, not with OSError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
  }
}

}  // namespace

// Two ways to ask: with required false the caller gets false and goes on without times, as
// packet_table does; with true it gets true or an exception.
bool leapTable(bool required) {
  TimeText& table = TimeText::instance();
  if (!required) return table.ensure();
  try {
    table.require();
  } catch (const TimeText::NoTable& e) {
    throw PythonError(e.io ? PyExc_OSError : PyExc_ValueError, "no leap-second table: " + e.reason);
  }
  return true;
}

void registerTime(py::module_& module) {
  py::module_ m = module.def_submodule("time");
  m.def("load", &load, py::arg("file") = py::none());
  // Only reports: it does not look for a table itself, and gives None while file() is empty.
  m.def("table", []() -> py::object {
    const std::string file = TimeText::instance().file();
    if (file.empty()) return py::none();
    return py::str(file);
  });
  m.def("default_table", []() { return TimeText::defaultTable(); });
  m.def(
      "iet_to_text", [](py::handle iet, int format) { return textOf(iet, false, format); },
      py::arg("iet"), py::arg("format") = 1);
  // The 1 only fills the parameter: textOf() does not use the format when iso is true.
  m.def(
      "iet_to_iso", [](py::handle iet) { return textOf(iet, true, 1); }, py::arg("iet"));
  m.def("text_to_iet", &ietOfText, py::arg("text"));
  m.def("iet_to_datetime64", &datetimeOfIet, py::arg("iet"));
  m.def("datetime64_to_iet", &ietOfDatetime, py::arg("time"));
  m.def("cds_to_iet", &ietOfCds, py::arg("days"), py::arg("millis"), py::arg("micros"));
  m.def("iet_to_cds", &cdsOfIet, py::arg("iet"));
}

}  // namespace pygranex

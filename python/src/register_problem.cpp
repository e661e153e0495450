// granex.Problem: what a scan could not read, with the tool's reason.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "Binding.h"
#include "Records.h"

namespace py = pybind11;

namespace pygranex {

// Binds Problem to the module as a class whose properties are all read-only. Texts go through utf8
// or fsName on their way to Python, while plain numbers and flags are exposed straight from their
// fields. No constructor is bound, so Python code cannot make a Problem by calling the class: one
// comes from C++ or from unpickling.
void registerProblem(py::module_& m) {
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
          "path", [](const Problem& p) { return utf8(p.place()); },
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
            // The order of these eight values is the pickle format, and the function below reads
            // them back by position. A new field has to be added in both functions and in the size
            // check. The kind travels as a plain int, so its enum needs no Python type.
            return py::make_tuple(static_cast<int>(p.kind), py::bytes(p.file), py::bytes(p.path),
                                  p.number, py::bytes(p.reason), p.unread, p.otherByteOrderReads,
                                  py::bytes(p.location));
          },
          [](const py::tuple& t) {
            // Checked before any element is read; Python sees a RuntimeError.
            if (t.size() != 8) throw std::runtime_error("not the state of a granex.Problem");
            Problem p;
            const int kind = t[0].cast<int>();
            // Tested as an int before the cast to the enum. This relies on INVALID being the
            // lowest kind and CLOSED the highest, so a kind added after CLOSED would be refused
            // here until the bound is moved.
            if (kind < Problem::INVALID || kind > Problem::CLOSED) {
              throw std::runtime_error("not the state of a granex.Problem");
            }
            p.kind = static_cast<Problem::Kind>(kind);
            // A bytes object casts to std::string byte for byte, with no decoding.
            p.file = t[1].cast<std::string>();
            p.path = t[2].cast<std::string>();
            p.number = t[3].cast<Int32>();
            p.reason = t[4].cast<std::string>();
            p.unread = t[5].cast<Int32>();
            p.otherByteOrderReads = t[6].cast<bool>();
            p.location = t[7].cast<std::string>();
            return p;
          }))
      .def("__str__", [](const Problem& p) { return utf8(p.message()); })
      .def("__repr__", [](const Problem& p) {
        // The message is an argument of format, not part of the pattern, so braces in it are
        // printed as they are.
        return py::str("<granex.Problem {}: {}>").format(p.kindName(), utf8(p.message()));
      });
  // Pickle stores a class by its module and name, so this decides where the receiving process
  // looks it up: it imports granex and takes Problem from there.
  problem.attr("__module__") = "granex";
}

}  // namespace pygranex

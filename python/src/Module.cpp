// granex._granex: the module body. The package's Python files (python/granex) hold the
// documented entry points and call in here; each class is bound in its own register_*.cpp
// (Binding.h).
#include <pybind11/pybind11.h>

#include "Binding.h"

namespace py = pybind11;

PYBIND11_MODULE(_granex, m) {
  using namespace pygranex;
  m.doc() = "granex's readers and time service; use the package granex.";
  m.attr("NO_TIME") = py::int_(NO_TIME);
  m.attr("__version__") = GRANEX_VERSION;
  registerErrors(m);
  registerProblem(m);
  registerGranule(m);
  registerFile(m);
  registerTime(m);
  registerPds(m);
  registerPackets(m);
  registerXtce(m);
}

// What the two halves of the binding share: the granex module's reading side (Module.cpp)
// and its time side (TimeBinding.cpp).
#ifndef PYGRANEX_BINDING_H
#define PYGRANEX_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "Typedefs.h"

namespace pygranex {

// Loads the default leap-second table if none was tried yet. With required, raises the
// failure of the last load (OSError for a file that cannot be read, ValueError for one that
// was refused) when there is no table; otherwise says whether there is one.
bool leapTable(bool required);

// Defines granex._granex.time.
void defineTime(pybind11::module_& module);

// Defines granex._granex.pds (PdsBinding.cpp).
void definePds(pybind11::module_& module);

}  // namespace pygranex

#endif  // PYGRANEX_BINDING_H

// The records the module hands to Python, as the tool's JSON records hold them: the numpy
// dtypes of a granule's tables and the dicts of its static header, of a problem, of what a
// scan lost and of an APID's account. Made with the interpreter lock held.
#ifndef PYGRANEX_RECORDS_H
#define PYGRANEX_RECORDS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "FileScan.h"

namespace pygranex {

// The dtypes of the tables, made by makeDtypes() at import and never freed: arrays may
// outlive the module while the interpreter shuts down.
extern PyObject* packetDtype;
extern PyObject* apidDtype;
extern PyObject* trackerDtype;
void makeDtypes();

// Fills the rows of table, of apidDtype, from count APID list entries: the names as text, as
// the tool writes them (up to the first NUL, what is not UTF-8 replaced by U+FFFD), numpy's
// UCS-4 of as many characters as the field has bytes.
void fillApidRows(pybind11::array& table, const IngSmdCommon_ApidDetailType* apids, Int32 count);

// The static header with the JSON record's member names, the times' UTC beside them when
// times says a leap-second table is loaded.
pybind11::dict staticHeaderRecord(const IngSmdCommon_RdrStaticHeaderType& h, bool times);
// The problem as the tool's JSON `skipped` record, without its "record" member.
pybind11::dict problemRecord(const Problem& p);
// The counts of the summary record's member lost.
pybind11::dict lossRecord(const Losses& l);
// An APID's account as the apid_summary record gives it, without "record" and "product".
pybind11::dict apidRecord(const PacketSummary::Apid& a, bool times);

// Attributes as a dict by name, each typed as stored: str (what is not UTF-8 replaced), int or
// float, a list for one of more than one element and for the per-type attributes, as the
// JSON records give them (a float that is not finite included).
pybind11::dict attributesRecord(const rdrmeta::Attributes& attributes);
// A product's metadata as the JSON product record gives it, without "record" and "product":
// attributes (when its group exists), aggregate and references (when its aggregate does).
pybind11::dict productRecord(const rdrmeta::ProductMetadata& p);
// A failed check as the JSON metadata_check record gives it, without "record".
pybind11::dict checkRecord(const rdrmeta::Check& c);

}  // namespace pygranex

#endif  // PYGRANEX_RECORDS_H

// What mkpds prints: the account of a run and a construction record decoded, as text or as
// JSON Lines (one object per line, its kind in "record"; the schema is mkpds-records.schema.json).
#ifndef PDSREPORT_H
#define PDSREPORT_H

#include <ostream>

#include "PdsRecord.h"
#include "PdsRun.h"

namespace pdstext {

// Times are written with TimeText's table (TimeText.h), which must be loaded.
void printRun(std::ostream& out, const pdsexport::Result& result, bool json);
void printRecord(std::ostream& out, const std::string& path, const pds::Record& record, bool json);

}  // namespace pdstext

#endif  // PDSREPORT_H

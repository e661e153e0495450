// What mkpds prints: the account of a run and a construction record decoded, as text or as
// JSON Lines (one object per line, its kind in "record"; the schema is mkpds-records.schema.json).
#ifndef PDSTEXT_H
#define PDSTEXT_H

#include <ostream>

#include "InfUtil_TimApi.h"
#include "PdsExport.h"
#include "PdsRecord.h"

namespace pdstext {

void printRun(std::ostream& out, const pdsexport::Result& result, bool json,
              InfUtil_TimApi& timeService);
void printRecord(std::ostream& out, const std::string& path, const pds::Record& record, bool json,
                 InfUtil_TimApi& timeService);

}  // namespace pdstext

#endif  // PDSTEXT_H

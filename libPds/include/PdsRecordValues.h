// The values of mkpds's records, told once for every way out: a run's account (an input record
// per input, a data_set record per data set, then the summary) and a construction record
// decoded, each value under its member of PdsRecordMembers.h and in its order. The tool's JSON
// lines (PdsReport.h) and the Python module's dicts (granex.pds) are sinks of the same calls, so
// that the two never tell a run differently.
//
// Times are told with TimeText's table (TimeText.h): a time code that names no time, or any time
// without a table, is null and has no UTC beside it.
#ifndef PDSRECORDVALUES_H
#define PDSRECORDVALUES_H

#include <cstdint>
#include <string>

#include "PdsRecord.h"
#include "PdsRecordMembers.h"
#include "PdsRun.h"

namespace pdsrecords {

// The name of a value: a member of a description, or the UTC text beside a member's time.
// A list's items, and a record itself, have none (member null).
struct Key {
  const Member* member = nullptr;
  bool utc = false;
};

// Where the values go. Objects and lists nest, each begun and ended; a record is an object
// whose kind is its "record" member on the wire.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void beginRecord(const char* kind) = 0;
  virtual void endRecord() = 0;
  virtual void beginObject(const Key& key) = 0;
  virtual void endObject() = 0;
  virtual void beginList(const Key& key) = 0;
  virtual void endList() = 0;
  virtual void null(const Key& key) = 0;
  virtual void flag(const Key& key, bool value) = 0;
  virtual void number(const Key& key, std::uint64_t value) = 0;
  virtual void signedNumber(const Key& key, std::int64_t value) = 0;
  // Text as it stands, any bytes; fileName: a path given by the caller or found on disk, as
  // opposed to words.
  virtual void text(const Key& key, const std::string& value, bool fileName) = 0;
};

// A run's account: its input, data_set and summary records.
void tellRun(Sink& sink, const pdsexport::Result& result);
// The construction record read from path, as one construction_record.
void tellRecord(Sink& sink, const std::string& path, const pds::Record& record);

}  // namespace pdsrecords

#endif  // PDSRECORDVALUES_H

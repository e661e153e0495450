// Helpers shared by the fuzz targets: checks that stop the run with the input kept, scratch
// files, and the walk every packet reader gets.
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

class RdrPacketReader;

namespace fuzzsupport {

// Reports a broken property and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* file, int line, const char* what, const std::string& detail);

#define FUZZ_CHECK(cond, detail)                                         \
  do {                                                                   \
    if (!(cond)) fuzzsupport::fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// A file of this process's own scratch directory, removed when the process ends normally.
std::string scratchFile(const std::string& name);

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Everything the tool asks of a granule's reader, on a structure of `size` bytes: the records
// rendered as text, every packet pulled and read in full, its header rendered; then the stream
// reset and pulled again, which must give the same packets and end the same way. Checks that
// every view lies inside the reader's buffer and, with headersChecked, that every returned
// header passes validateHeader. Throws nothing the tool would not catch itself.
void walkGranule(RdrPacketReader& reader, std::size_t size, bool headersChecked);

// Quiets what the readers print on standard error for every damaged header, and makes the
// record texts go through the time service with the project's leap-second table.
void quietReaders();

}  // namespace fuzzsupport

#endif  // FUZZSUPPORT_H

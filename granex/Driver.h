// The run after the command line: the input check, the packet file, the granule scan with its
// reports, packet dump and counts, and the exit status.
#ifndef GRANEX_DRIVER_H
#define GRANEX_DRIVER_H

#include "Options.h"
#include "StandardOutput.h"

// Exit status of a run that read granules but lost data, under --strict.
const int EXIT_DATA_LOST = 3;

int runGranex(const Options& opt, StandardOutput& output);

// With --json, a command line that was refused still gives records: its error and a summary.
void reportRefusedCommandLine(const std::string& message);

#endif  // GRANEX_DRIVER_H

// granex: dumps the raw CCSDS packets of an RDR file (a mission-standard HDF5 file or a
// binary Common RDR structure) to one binary file and prints the granules' metadata.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Driver.h"
#include "Options.h"
#include "OutputSet.h"
#include "StandardOutput.h"
#include "ToolMain.h"

namespace {

int run(int argc, char* argv[]) {
  StandardOutput output;
  Options opt;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = parseCommandLine(args, opt);
  if (status == EXIT_FAILURE && jsonAsked(args)) reportRefusedCommandLine(lastFailure());
  if (status == EXIT_SUCCESS) {
    // The usage or version text, lost to a full device or a closed pipe, is an error too.
    const std::string problem = output.close();
    if (!problem.empty()) {
      std::cerr << "Error: cannot write standard output: " << problem << "\n" << std::flush;
      return EXIT_FAILURE;
    }
  }
  if (status != CONTINUE) return status;
  // A signal removes a packet file the run created, as a failure does.
  const SignalCleanup cleanup;
  return runGranex(opt, output);
}

}  // namespace

int main(int argc, char* argv[]) { return runTool(run, argc, argv); }

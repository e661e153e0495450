// The one main of the project's programs (granex, mkrdr, mkpds):
//
//   int main(int argc, char** argv) { return runTool(run, argc, argv); }
//
// Closed standard streams are opened first (no output file may take one over), HDF5's own error
// printing is turned off (it would stand next to the program's messages), run(argc, argv) runs,
// and the library is closed only when no file is left open: a file whose writing failed stays
// among its open files, half closed, and the library's own clean-up at exit would crash in it.
// Returns run's status, or 1 when the streams cannot be opened. What run installs beyond that,
// signal handlers among them, is the program's choice.
#ifndef TOOLMAIN_H
#define TOOLMAIN_H

int runTool(int (*run)(int, char**), int argc, char** argv);

#endif  // TOOLMAIN_H

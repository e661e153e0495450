// The standard descriptors 0, 1 and 2 of a program that writes files of its own.
//
// A program started with one of them closed (`2>&-`, `>&-`, `<&-`) would hand the lowest
// free descriptor, that one, to the next file it opens: its messages or reports would then go
// into that file. Every tool calls this first thing in main, before anything is opened.
#ifndef STANDARDDESCRIPTORS_H
#define STANDARDDESCRIPTORS_H

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (for reading on 0, for
// writing on 1 and 2); those already open are left as they are. False, with errno set, when
// one cannot be opened: the caller should then open no file and end.
bool openClosedStandardDescriptors();

#endif  // STANDARDDESCRIPTORS_H

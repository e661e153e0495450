// Where the leap-second table comes from. This is the one place in the libraries that reads
// the environment, and it reads two variables:
//
//   LEAP_SECOND_FILENAME  the table the reports convert times with (and mkrdr times packets
//                         with); without it the reports print IET numbers
//   DSTATICDATA           the directory of the time service's default table, IETTime.dat,
//                         loaded by InfUtil_TimApi::ietInit() without a file name
//
// Nothing else in the libraries calls getenv, so a program that links them and wants another
// table names it to the time service itself (InfUtil_TimApi::ietInit(file), or
// TimeText::load) and is not overruled behind its back. The table shipped with granex is
// TimeText::shippedTable().
#ifndef INFUTIL_TIMLEAPFILE_H
#define INFUTIL_TIMLEAPFILE_H

#include <string>

namespace leapfile {

const char* const ENVIRONMENT_VARIABLE = "LEAP_SECOND_FILENAME";

// The file LEAP_SECOND_FILENAME names, or null when it is unset. Read afresh at every call.
const char* fromEnvironment();

// $DSTATICDATA/IETTime.dat, or ./IETTime.dat when DSTATICDATA is unset.
std::string staticDataDefault();

}  // namespace leapfile

#endif  // INFUTIL_TIMLEAPFILE_H

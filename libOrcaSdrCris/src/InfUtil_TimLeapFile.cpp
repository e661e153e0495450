/*
 * Finds the leap-second file's path through environment variables; fromEnvironment yields null
 * when its variable is unset, while staticDataDefault falls back to the current directory.
 */
#include "InfUtil_TimLeapFile.h"

#include <cstdlib>

namespace leapfile {

const char* fromEnvironment() { return std::getenv(ENVIRONMENT_VARIABLE); }

std::string staticDataDefault() {
  const char* dir = std::getenv("DSTATICDATA");
  return dir != nullptr ? std::string(dir) + "/IETTime.dat" : "./IETTime.dat";
}

}  // namespace leapfile

#include "InfUtil_TimLeapFile.h"

#include <unistd.h>

#include <cstdlib>

namespace leapfile {

const char* fromEnvironment() { return std::getenv(ENVIRONMENT_VARIABLE); }

std::string staticDataDefault() {
  const char* dir = std::getenv("DSTATICDATA");
  return dir != nullptr ? std::string(dir) + "/IETTime.dat" : "./IETTime.dat";
}

std::string fromEnvironmentOr(const std::vector<std::string>& candidates) {
  if (const char* named = fromEnvironment()) return named;
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return candidates.front();
}

}  // namespace leapfile

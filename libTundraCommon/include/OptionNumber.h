// The whole-number value of a long option, for the tools that take them (mkrdr, mkpds): one
// wording of the refusal for every option and tool.
#ifndef OPTIONNUMBER_H
#define OPTIONNUMBER_H

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

// text as a decimal number from lo to hi. Throws std::invalid_argument naming option, the
// range and text when it is not one.
inline long long optionNumber(const std::string& option, const std::string& text, long long lo,
                              long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
    throw std::invalid_argument(option + " needs a number from " + std::to_string(lo) + " to " +
                                std::to_string(hi) + ", not \"" + text + "\"");
  }
  return v;
}

#endif  // OPTIONNUMBER_H

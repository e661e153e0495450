// The JSON Lines output of a run read back: every record, and those of one kind.
#ifndef JSONRECORDS_H
#define JSONRECORDS_H

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<nlohmann::json> records(const std::string& out) {
  std::vector<nlohmann::json> all;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) all.push_back(nlohmann::json::parse(line));
  return all;
}

inline std::vector<nlohmann::json> ofKind(const std::vector<nlohmann::json>& all,
                                          const std::string& kind) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& r : all) {
    if (r.at("record") == kind) found.push_back(r);
  }
  return found;
}

inline std::vector<nlohmann::json> records(const std::string& out, const std::string& kind) {
  return ofKind(records(out), kind);
}

}  // namespace testsupport

#endif

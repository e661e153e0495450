// The records' descriptions against a JSON schema of them: the member names a schema object
// gives, and those a description puts on the wire.
#ifndef RECORDSCHEMA_H
#define RECORDSCHEMA_H

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "RecordMembers.h"

namespace testsupport {

using Names = std::set<std::string>;

inline nlohmann::json schemaAt(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  return nlohmann::json::parse(in);
}

inline Names keysOf(const nlohmann::json& object) {
  Names names;
  for (const auto& member : object.items()) names.insert(member.key());
  return names;
}

// The members on the wire: with "record" for a record, and the UTC beside each time.
inline Names namesOf(const records::Record& r, bool isRecord) {
  Names names;
  if (isRecord) names.insert("record");
  for (std::size_t i = 0; i < r.count; ++i) {
    names.insert(r.members[i].name);
    if (r.members[i].type == records::Type::IET) {
      names.insert(std::string(r.members[i].name) + "UTC");
    }
  }
  return names;
}

}  // namespace testsupport

#endif

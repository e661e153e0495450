// The descriptions of the records against dist/granex-records.schema.json: every member a
// description names is in the schema's record, and every member of the schema's record is
// in its description, both ways, so that neither the writers nor the schema gain or lose a
// member alone.
#include "RecordMembers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "RecordSchema.h"

namespace {

using testsupport::keysOf;
using testsupport::namesOf;

nlohmann::json schema() { return testsupport::schemaAt(GRANEX_SCHEMA); }

TEST(RecordMembers, RecordsHoldTheSchemasMembers) {
  const nlohmann::json defs = schema().at("$defs");
  for (const records::Record& r : records::RECORDS) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(defs.contains(r.name));
    EXPECT_EQ(namesOf(r, true), keysOf(defs.at(r.name).at("properties")));
  }
}

TEST(RecordMembers, ObjectsHoldTheSchemasMembers) {
  const nlohmann::json s = schema();
  const nlohmann::json defs = s.at("$defs");
  // The objects within records, and where the schema defines each.
  const std::pair<const records::Record&, const nlohmann::json&> objects[] = {
      {records::OBJECTS[0], defs.at("timeCode").at("properties")},
      {records::OBJECTS[1], defs.at("summary").at("properties").at("lost").at("properties")},
  };
  static_assert(sizeof records::OBJECTS / sizeof *records::OBJECTS == 2, "each object checked");
  for (const auto& o : objects) {
    SCOPED_TRACE(o.first.name);
    EXPECT_EQ(namesOf(o.first, false), keysOf(o.second));
  }
}

// A struct's fields, each described once, in order and without a gap: a field added to the
// struct and not to its description leaves bytes over.
TEST(RecordMembers, HeldMembersCoverTheirStruct) {
  const struct {
    const records::Member* members;
    std::size_t count;
    std::size_t structSize;
  } kStructs[] = {
      {records::staticheader::MEMBERS, records::staticheader::COUNT,
       sizeof(IngSmdCommon_RdrStaticHeaderType)},
      {records::apid::MEMBERS, records::apid::COUNT, sizeof(IngSmdCommon_ApidDetailType)},
      {records::tracker::MEMBERS, records::tracker::COUNT, sizeof(IngSmdCommon_PktTrackerType)},
      {records::packet::MEMBERS, records::packet::COUNT, sizeof(PacketRecord)},
      {records::lost::MEMBERS, records::lost::COUNT, sizeof(ScanLosses)},
  };
  for (const auto& s : kStructs) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < s.count; ++i) {
      const records::Member& m = s.members[i];
      if (!m.held()) continue;
      EXPECT_EQ(m.offset, next) << m.name;
      next = m.offset + m.size;
    }
    EXPECT_EQ(next, s.structSize) << s.members[s.count - 1].name;
  }
}

TEST(RecordMembers, KeysAreTheJsonOfTheirNames) {
  const records::Member& m = records::tracker::MEMBERS[records::tracker::OBS_TIME];
  EXPECT_EQ(std::string(m.key.text, m.key.size), ",\"obsTime\":");
  EXPECT_EQ(std::string(m.utcKey.text, m.utcKey.size), ",\"obsTimeUTC\":\"");
  EXPECT_EQ(m.nameSize, 7u);
}

}  // namespace

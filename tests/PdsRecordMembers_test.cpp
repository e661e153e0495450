// The descriptions of mkpds's records against dist/mkpds-records.schema.json: every member a
// description names is in the schema's record or object, and every member the schema gives it
// is in its description, both ways, so that neither the writers nor the schema gain or lose a
// member alone. And the records' values, told to the JSON writer, keep their descriptions'
// order.
#include "PdsRecordMembers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "PdsReport.h"
#include "RecordSchema.h"
#include "TimeText.h"

namespace {

using testsupport::keysOf;
using testsupport::namesOf;

using nlohmann::json;

nlohmann::json schema() { return testsupport::schemaAt(MKPDS_SCHEMA); }

TEST(PdsRecordMembers, RecordsHoldTheSchemasMembers) {
  const json defs = schema().at("$defs");
  for (const records::Record& r : pdsrecords::RECORDS) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(defs.contains(r.name));
    EXPECT_EQ(namesOf(r, true), keysOf(defs.at(r.name).at("properties")));
  }
}

TEST(PdsRecordMembers, ObjectsHoldTheSchemasMembers) {
  const json defs = schema().at("$defs");
  const json& set = defs.at("data_set").at("properties");
  const json& record = defs.at("construction_record").at("properties");
  const json& recordApid = record.at("apids").at("items").at("properties");
  const json& file = record.at("files").at("items").at("properties");
  // The objects within records, and where the schema defines each.
  const std::pair<std::string, const json&> places[] = {
      {"dataSetApid", set.at("apids").at("items").at("properties")},
      {"gap", defs.at("gap").at("properties")},
      {"session", record.at("sessions").at("items").at("properties")},
      {"recordApid", recordApid},
      {"vcid", recordApid.at("vcids").at("items").at("properties")},
      {"fill", recordApid.at("fills").at("items").at("properties")},
      {"file", file},
      {"fileApid", file.at("apids").at("items").at("properties")},
  };
  ASSERT_EQ(sizeof pdsrecords::OBJECTS / sizeof *pdsrecords::OBJECTS,
            sizeof places / sizeof *places)
      << "each object checked";
  for (std::size_t i = 0; i < sizeof places / sizeof *places; ++i) {
    const records::Record& o = pdsrecords::OBJECTS[i];
    SCOPED_TRACE(o.name);
    EXPECT_EQ(places[i].first, o.name);
    EXPECT_EQ(namesOf(o, false), keysOf(places[i].second));
  }
}

// The names of a description's members in order on the wire: each time's UTC right after it.
std::vector<std::string> wireNames(const records::Member* members, std::size_t count,
                                   bool isRecord) {
  std::vector<std::string> names;
  if (isRecord) names.push_back("record");
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(members[i].name);
    if (members[i].type == records::Type::IET) names.push_back(names.back() + "UTC");
  }
  return names;
}

// nlohmann::json keeps its keys sorted: the order is read with ordered_json.
using Ordered = nlohmann::ordered_json;

std::vector<std::string> keysInOrder(const Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& m : object.items()) keys.push_back(m.key());
  return keys;
}

// The members of each line in the order of their descriptions: a construction record with an
// APID, a gap, a fill and a file, and a run's account of one input and one data set, every time
// the first day of the scale.
TEST(PdsRecordMembers, JsonLinesFollowTheDescriptionsOrder) {
  TimeText::instance().load(GRANEX_LEAP_FILE);
  pds::Record r;
  r.versionMajor = 1;
  r.name = "P1590011AAAAAAAAAAAAAT21099051420500";
  r.sessions.push_back({});
  pds::ApidEntry a;
  a.vcids.push_back({159, 0});
  a.gaps.push_back({});
  a.fills.push_back({});
  a.lengthDiscrepancies = {3, 4};
  r.apids.push_back(a);
  r.files.push_back({"P1590011AAAAAAAAAAAAAT21099051420501.PDS", {pds::FileApid()}});
  std::ostringstream record;
  pdstext::printRecord(record, "the \"path\"\n", r, true);

  namespace pr = pdsrecords;
  const Ordered parsed = Ordered::parse(record.str());
  EXPECT_EQ(parsed.at("path"), "the \"path\"\n");
  EXPECT_EQ(parsed.at("firstPacketUTC"), "1958-01-01T00:00:00.000000Z");
  EXPECT_EQ(keysInOrder(parsed),
            wireNames(pr::constructionrecord::MEMBERS, pr::constructionrecord::COUNT, true));
  const Ordered& apid = parsed.at("apids").at(0);
  EXPECT_EQ(keysInOrder(apid), wireNames(pr::recordapid::MEMBERS, pr::recordapid::COUNT, false));
  EXPECT_EQ(keysInOrder(apid.at("gaps").at(0)), wireNames(pr::gap::MEMBERS, pr::gap::COUNT, false));
  EXPECT_EQ(apid.at("lengthDiscrepancies"), Ordered({3, 4}));
  EXPECT_EQ(keysInOrder(parsed.at("files").at(0).at("apids").at(0)),
            wireNames(pr::fileapid::MEMBERS, pr::fileapid::COUNT, false));

  pdsexport::Result result;
  pdsexport::InputAccount in;
  in.path = "in.dat";
  in.losses = {"one", "two"};
  result.inputs.push_back(in);
  pdsexport::DataSet set;
  set.record = r;
  // The members said only when not 0 are said here.
  set.tallies[0].unequalCopies = 1;
  set.tallies[0].invalidTimeCodes = 2;
  result.dataSets.push_back(set);
  std::ostringstream run;
  pdstext::printRun(run, result, true);
  std::istringstream lines(run.str());
  std::vector<Ordered> records;
  for (std::string line; std::getline(lines, line);) records.push_back(Ordered::parse(line));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(keysInOrder(records[0]), wireNames(pr::input::MEMBERS, pr::input::COUNT, true));
  EXPECT_EQ(records[0].at("losses"), Ordered({"one", "two"}));
  EXPECT_EQ(keysInOrder(records[1]), wireNames(pr::dataset::MEMBERS, pr::dataset::COUNT, true));
  const Ordered& setApid = records[1].at("apids").at(0);
  EXPECT_EQ(keysInOrder(setApid),
            wireNames(pr::datasetapid::MEMBERS, pr::datasetapid::COUNT, false));
  // A run's gaps hold their packet times only: the members up to postTime.
  EXPECT_EQ(keysInOrder(setApid.at("gaps").at(0)),
            wireNames(pr::gap::MEMBERS, pr::gap::PRE_RECEIPT, false));
  EXPECT_EQ(keysInOrder(records[2]), wireNames(pr::summary::MEMBERS, pr::summary::COUNT, true));
}

}  // namespace

// Definitions and packets for the XTCE decoder's tests: a document from its three sets, the
// CCSDS primary header every test definition starts with, and packets around a body.
#ifndef XTCETESTSUPPORT_H
#define XTCETESTSUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "XtceDecoder.h"
#include "XtceDefinition.h"
#include "XtceText.h"

namespace xtcetest {

// The primary header's fields as parameters of container CCSDSPacket, abstract.
inline const char* headerTypes() {
  return R"(<IntegerParameterType name="U1"><IntegerDataEncoding sizeInBits="1"/></IntegerParameterType>
<IntegerParameterType name="U2"><IntegerDataEncoding sizeInBits="2"/></IntegerParameterType>
<IntegerParameterType name="U3"><IntegerDataEncoding sizeInBits="3"/></IntegerParameterType>
<IntegerParameterType name="U8"><IntegerDataEncoding sizeInBits="8"/></IntegerParameterType>
<IntegerParameterType name="U11"><IntegerDataEncoding sizeInBits="11"/></IntegerParameterType>
<IntegerParameterType name="U14"><IntegerDataEncoding sizeInBits="14"/></IntegerParameterType>
<IntegerParameterType name="U16"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType>
)";
}

inline const char* headerParameters() {
  return R"(<Parameter name="VERSION" parameterTypeRef="U3"/>
<Parameter name="TYPE" parameterTypeRef="U1"/>
<Parameter name="SHF" parameterTypeRef="U1"/>
<Parameter name="APID" parameterTypeRef="U11"/>
<Parameter name="FLAGS" parameterTypeRef="U2"/>
<Parameter name="SEQ" parameterTypeRef="U14"/>
<Parameter name="LEN" parameterTypeRef="U16"/>
)";
}

inline const char* headerContainer() {
  return R"(<SequenceContainer name="CCSDSPacket" abstract="true"><EntryList>
<ParameterRefEntry parameterRef="VERSION"/><ParameterRefEntry parameterRef="TYPE"/>
<ParameterRefEntry parameterRef="SHF"/><ParameterRefEntry parameterRef="APID"/>
<ParameterRefEntry parameterRef="FLAGS"/><ParameterRefEntry parameterRef="SEQ"/>
<ParameterRefEntry parameterRef="LEN"/></EntryList></SequenceContainer>
)";
}

// A whole definition: the header's types, parameters and container, then those given.
inline std::string document(const std::string& types, const std::string& parameters,
                            const std::string& containers) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<SpaceSystem name="Test" xmlns="http://www.omg.org/spec/XTCE/20180204">
<TelemetryMetaData>
<ParameterTypeSet>
)") + headerTypes() +
         types + "</ParameterTypeSet>\n<ParameterSet>\n" + headerParameters() + parameters +
         "</ParameterSet>\n<ContainerSet>\n" + headerContainer() + containers +
         "</ContainerSet>\n</TelemetryMetaData>\n</SpaceSystem>\n";
}

// A container of the given entries for the packets of one APID.
inline std::string apidContainer(const std::string& name, int apid, const std::string& entries,
                                 const std::string& extra = "") {
  return "<SequenceContainer name=\"" + name + "\"" + extra + "><EntryList>" + entries +
         "</EntryList><BaseContainer containerRef=\"CCSDSPacket\"><RestrictionCriteria>"
         "<Comparison parameterRef=\"APID\" value=\"" +
         std::to_string(apid) + "\"/></RestrictionCriteria></BaseContainer></SequenceContainer>\n";
}

// Containers L0 ... L(n-1), each from the one before (L0 from CCSDSPacket), each reading a
// 1-bit parameter, the next one's criteria comparing it with 0; with cycle, L0 from L(n-1).
inline std::string chain(int n, bool cycle) {
  std::string params, containers;
  for (int k = 0; k < n; ++k) {
    const std::string p = "P" + std::to_string(k);
    params += "<Parameter name=\"" + p + "\" parameterTypeRef=\"U1\"/>";
    const std::string base = k == 0 ? (cycle ? "L" + std::to_string(n - 1) : "CCSDSPacket")
                                    : "L" + std::to_string(k - 1);
    const std::string criteria =
        k == 0 ? "<Comparison parameterRef=\"APID\" value=\"5\"/>"
               : "<Comparison parameterRef=\"P" + std::to_string(k - 1) + "\" value=\"0\"/>";
    containers += "<SequenceContainer name=\"L" + std::to_string(k) + "\"><EntryList>" +
                  "<ParameterRefEntry parameterRef=\"" + p +
                  "\"/></EntryList><BaseContainer "
                  "containerRef=\"" +
                  base + "\"><RestrictionCriteria>" + criteria +
                  "</RestrictionCriteria></BaseContainer></SequenceContainer>";
  }
  return document("", params, containers);
}

// A binary type XT sized by parameter A with the LinearAdjustment of these attributes.
inline std::string binarySizedByA(const std::string& adjustment) {
  return "<BinaryParameterType name=\"XT\"><BinaryDataEncoding><SizeInBits><DynamicValue>"
         "<ParameterInstanceRef parameterRef=\"A\"/><LinearAdjustment " +
         adjustment + "/></DynamicValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>";
}

// A telemetry packet of APID apid (sequence count seq) around body, its length field set.
inline std::vector<std::uint8_t> packet(int apid, const std::vector<std::uint8_t>& body,
                                        int seq = 0) {
  const std::size_t length = body.empty() ? 0 : body.size() - 1;
  std::vector<std::uint8_t> p = {static_cast<std::uint8_t>((apid >> 8) & 0x07),
                                 static_cast<std::uint8_t>(apid & 0xff),
                                 static_cast<std::uint8_t>(0xc0 | ((seq >> 8) & 0x3f)),
                                 static_cast<std::uint8_t>(seq & 0xff),
                                 static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length & 0xff)};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// The raw or engineering text of the named parameter in the decoded packet, "absent" when the
// packet does not hold it.
inline std::string text(xtce::Decoder& d, const xtce::Result& r, const std::string& name,
                        bool eng) {
  const std::vector<xtce::Column>& columns = d.columns(r.leaf);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const xtce::Parameter& p = d.definition().parameters()[columns[k].parameter];
    if (p.name != name) continue;
    if (!r.row[k].present) return "absent";
    std::string out(xtce::maxTextSize(p, r.row[k]), '\0');
    char* end = eng ? xtce::writeEng(&out[0], p, r.row[k]) : xtce::writeRaw(&out[0], p, r.row[k]);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
  }
  return "not a column";
}

// A table row shown by its words in test logs, not its bytes.
template <class Case>
void printCase(const Case& c, std::ostream* os) {
  *os << c.what;
}

// A test name made of a table row's words (GoogleTest takes letters, digits and '_').
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

}  // namespace xtcetest

#endif  // XTCETESTSUPPORT_H

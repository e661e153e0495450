// Definitions the loader refuses, each with the message that names what is wrong, and hostile
// definitions and packets that end in a clear error or in a decode that accounts for the
// packet: never a crash, a hang, a stack overflow or a read out of bounds (the sanitizers
// watch these tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "XtceTestSupport.h"

namespace {

using xtcetest::apidContainer;
using xtcetest::binarySizedByA;
using xtcetest::chain;
using xtcetest::document;
using xtcetest::packet;

// Parses xml under the name "bad.xml", which the loader puts at the front of its messages, and
// turns the outcome into text the tests can search. The message is copied into the returned string
// before the caught error goes away. A definition that loads gives "loaded", which has no
// "bad.xml: " prefix, so a test expecting a refusal fails on it. Only xtce::Error is caught;
// another exception type leaves the function and fails the test by itself.
std::string loadError(const std::string& xml) {
  try {
    xtce::Definition::parse(xml, "bad.xml");
  } catch (const xtce::Error& e) {
    return e.what();
  }
  return "loaded";
}

// The line of the first place text appears in xml.
int lineOf(const std::string& xml, const std::string& text) {
  const std::size_t at = xml.find(text);
  return 1 + static_cast<int>(std::count(xml.begin(), xml.begin() + static_cast<long>(at), '\n'));
}

// The type U8 is not among the types the tests pass in, so it comes from document(). This string
// and kEntryA have to stay above kBad: namespace-scope objects in one source file are initialised
// in the order they are defined, and the rows of kBad are built from both.
const std::string kA = "<Parameter name=\"A\" parameterTypeRef=\"U8\"/>";
const std::string kEntryA = "<ParameterRefEntry parameterRef=\"A\"/>";

// Wraps a single type, which must be named XT, in a definition where it is read. Container T, for
// APID 5, reads A and then X, and X has type XT. With A first, a type whose size comes from A
// finds it already read.
std::string withType(const std::string& type) {
  return document(type, kA + "<Parameter name=\"X\" parameterTypeRef=\"XT\"/>",
                  apidContainer("T", 5, kEntryA + "<ParameterRefEntry parameterRef=\"X\"/>"));
}

// One refused definition: what labels the row, xml is the whole document and message is the text
// the loader's error has to contain.
struct BadCase {
  const char* what;
  std::string xml;
  std::string message;  // the message after "bad.xml: line N: ", or all of it
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of BadCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { xtcetest::printCase(c, os); }

// Most rows break one thing in an otherwise complete definition, so that the reason under test is
// the one reported. The two oversized integers take different paths: 4611686018427387904 is 2^62,
// fits 64 bits and is refused for its range, while 99999999999999999999 is above 2^64 and is
// refused as a number. For the size read after its field, X is entered before A, the reverse of
// the order withType gives. Messages stop short of line numbers, so the rows survive a change in
// the layout document() writes.
const BadCase kBad[] = {
    {"empty", "", "bad.xml: not XML: No document element found at line 1"},
    {"not XML", "<SpaceSystem name=\"x\">\n<TelemetryMetaData>\n</SpaceSystem>",
     "bad.xml: not XML: Start-end tags mismatch at line 3"},
    {"not XTCE", "<html><body/></html>",
     "bad.xml: not an XTCE definition: its root element is <html>, not SpaceSystem"},
    {"an undefined type", document("", "<Parameter name=\"X\" parameterTypeRef=\"NOPE\"/>", ""),
     "parameter 'X' has type 'NOPE', which is not defined"},
    {"an undefined parameter in an entry",
     document("", "", apidContainer("T", 5, "<ParameterRefEntry parameterRef=\"NOPE\"/>")),
     "container 'T' refers to parameter 'NOPE', which is not defined"},
    {"an undefined parameter in criteria",
     document("", "",
              "<SequenceContainer name=\"T\"><EntryList/><BaseContainer "
              "containerRef=\"CCSDSPacket\"><RestrictionCriteria><Comparison "
              "parameterRef=\"NOPE\" value=\"1\"/></RestrictionCriteria></BaseContainer>"
              "</SequenceContainer>"),
     "the restriction criteria of container 'T' refer to parameter 'NOPE', which is not defined"},
    {"an undefined container in an entry",
     document("", "", apidContainer("T", 5, "<ContainerRefEntry containerRef=\"NOPE\"/>")),
     "container 'T' refers to container 'NOPE', which is not defined"},
    {"an undefined base",
     document("", "",
              "<SequenceContainer name=\"T\"><EntryList/><BaseContainer containerRef=\"NOPE\"/>"
              "</SequenceContainer>"),
     "container 'T' has base container 'NOPE', which is not defined"},
    {"an inheritance cycle",
     document("", "",
              "<SequenceContainer name=\"A\"><EntryList/><BaseContainer containerRef=\"B\"/>"
              "</SequenceContainer><SequenceContainer name=\"B\"><EntryList/><BaseContainer "
              "containerRef=\"A\"/></SequenceContainer>"),
     "inheritance cycle: A -> B -> A"},
    {"a cycle of references",
     document("", "",
              apidContainer("T", 5, "<ContainerRefEntry containerRef=\"R\"/>") +
                  "<SequenceContainer name=\"R\"><EntryList><ContainerRefEntry "
                  "containerRef=\"T\"/></EntryList></SequenceContainer>"),
     "container 'R' refers to container 'T', which holds it: a cycle of container references"},
    {"a parameter defined twice", document("", kA + kA, ""),
     "parameter 'A' is defined twice (first at line"},
    {"a calibrator not decoded",
     withType("<IntegerParameterType name=\"XT\"><IntegerDataEncoding><DefaultCalibrator>"
              "<MathOperationCalibrator/></DefaultCalibrator></IntegerDataEncoding>"
              "</IntegerParameterType>"),
     "<MathOperationCalibrator> is not supported by this decoder (parameter 'X', read at line"},
    {"BCD",
     withType("<IntegerParameterType name=\"XT\"><IntegerDataEncoding encoding=\"BCD\"/>"
              "</IntegerParameterType>"),
     "<IntegerDataEncoding> with encoding 'BCD' is not supported by this decoder"},
    {"a 65-bit integer",
     withType("<IntegerParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"65\"/>"
              "</IntegerParameterType>"),
     "sizeInBits 65 of <IntegerDataEncoding> is not from 1 to 64"},
    {"a 2^62-bit integer",
     withType("<IntegerParameterType name=\"XT\"><IntegerDataEncoding "
              "sizeInBits=\"4611686018427387904\"/></IntegerParameterType>"),
     "sizeInBits 4611686018427387904 of <IntegerDataEncoding> is not from 1 to 64"},
    {"a size beyond 64 bits",
     withType("<IntegerParameterType name=\"XT\"><IntegerDataEncoding "
              "sizeInBits=\"99999999999999999999\"/></IntegerParameterType>"),
     "sizeInBits '99999999999999999999' of <IntegerDataEncoding> is not a whole number"},
    {"a 16-bit float",
     withType("<FloatParameterType name=\"XT\"><FloatDataEncoding sizeInBits=\"16\"/>"
              "</FloatParameterType>"),
     "<FloatDataEncoding> of 16 bits IEEE754_1985 is not supported by this decoder"},
    {"little-endian of 12 bits",
     withType("<IntegerParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"12\" "
              "byteOrder=\"leastSignificantByteFirst\"/></IntegerParameterType>"),
     "<IntegerDataEncoding> of 12 bits least significant byte first is not supported"},
    {"a time type read", withType("<AbsoluteTimeParameterType name=\"XT\"/>"),
     "<AbsoluteTimeParameterType> is not supported by this decoder (parameter 'X'"},
    {"a repeated entry",
     document("", kA,
              apidContainer("T", 5,
                            "<ParameterRefEntry parameterRef=\"A\"><RepeatEntry><Count>"
                            "<FixedValue>2</FixedValue></Count></RepeatEntry>"
                            "</ParameterRefEntry>")),
     "<RepeatEntry> is not supported by this decoder"},
    {"a size read after its field",
     document("<BinaryParameterType name=\"XT\"><BinaryDataEncoding><SizeInBits><DynamicValue>"
              "<ParameterInstanceRef parameterRef=\"A\"/></DynamicValue></SizeInBits>"
              "</BinaryDataEncoding></BinaryParameterType>",
              kA + "<Parameter name=\"X\" parameterTypeRef=\"XT\"/>",
              apidContainer("T", 5, "<ParameterRefEntry parameterRef=\"X\"/>" + kEntryA)),
     "the size of parameter 'X' (type 'XT') refer to parameter 'A', which is not read before "
     "them"},
    {"an unknown operator",
     document("", kA,
              apidContainer("T", 5, kEntryA) +
                  "<SequenceContainer name=\"L\"><EntryList/><BaseContainer containerRef=\"T\">"
                  "<RestrictionCriteria><Comparison parameterRef=\"A\" value=\"1\" "
                  "comparisonOperator=\"=~\"/></RestrictionCriteria></BaseContainer>"
                  "</SequenceContainer>"),
     "use the comparison operator '=~', which is not one of ==, !=, <, <=, >, >="},
    {"a comparison with a word",
     document("", kA,
              apidContainer("T", 5, kEntryA) +
                  "<SequenceContainer name=\"L\"><EntryList/><BaseContainer containerRef=\"T\">"
                  "<RestrictionCriteria><Comparison parameterRef=\"A\" value=\"abc\"/>"
                  "</RestrictionCriteria></BaseContainer></SequenceContainer>"),
     "the restriction criteria of container 'L' compare 'A' with 'abc', which is not a number"},
    {"a nested SpaceSystem", "<SpaceSystem name=\"a\"><SpaceSystem name=\"b\"/></SpaceSystem>",
     "<SpaceSystem> inside another SpaceSystem is not supported by this decoder"},
};

// Adds nothing to the googletest base; it exists to give the parameterised test a suite name and
// GetParam().
class XtceBadDefinition : public testing::TestWithParam<BadCase> {};

// Two checks on one message. rfind with position 0 can match only at the very start, so it tests
// for the prefix; find then accepts the row's text at whatever offset it has, which leaves the
// line number between the two unpinned.
TEST_P(XtceBadDefinition, IsRefusedWithItsReason) {
  const BadCase& c = GetParam();
  const std::string message = loadError(c.xml);
  EXPECT_EQ(message.rfind("bad.xml: ", 0), 0u) << message;
  EXPECT_NE(message.find(c.message), std::string::npos) << message;
}

// googletest requires the names that caseName returns to be unique within the table and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, XtceBadDefinition, testing::ValuesIn(kBad),
                         xtcetest::caseName<BadCase>);

// The newline in the type puts the calibrator one line below the start of the type that holds it.
// An error that gave the line of the type, or of parameter X that reads it, would therefore carry
// another number and fail.
TEST(XtceLoad, NamesTheLineOfWhatItDoesNotDecode) {
  const std::string xml = withType(
      "<IntegerParameterType name=\"XT\"><IntegerDataEncoding><DefaultCalibrator>\n"
      "<MathOperationCalibrator/></DefaultCalibrator></IntegerDataEncoding>"
      "</IntegerParameterType>");
  // The expected line is worked out from the same xml by lineOf, so the test does not depend on
  // how many lines document() writes before the type. Anchoring at position 0 pins the file name,
  // the line and the element together.
  EXPECT_EQ(loadError(xml).rfind("bad.xml: line " +
                                     std::to_string(lineOf(xml, "<MathOperationCalibrator")) +
                                     ": <MathOperationCalibrator> is not supported",
                                 0),
            0u)
      << loadError(xml);
}

// The counterpart of the "a time type read" row in kBad. Parameter X has a type the decoder
// refuses, but T has an entry for A alone, so the refusal must wait until a container reads the
// parameter.
TEST(XtceLoad, LoadsATypeItCannotDecodeWhenNothingReadsIt) {
  const xtce::Definition def =
      xtce::Definition::parse(document("<AbsoluteTimeParameterType name=\"TT\"/>",
                                       kA + "<Parameter name=\"X\" parameterTypeRef=\"TT\"/>",
                                       apidContainer("T", 5, kEntryA)),
                              "ok.xml");
  // The parameter is still listed even though its type cannot be decoded. Index 8 follows from
  // seven header parameters at 0 to 6, then A at 7 and X at 8.
  EXPECT_EQ(def.findParameter("X"), 8);
}

// Here the whole message is compared, including the system's own text for a missing file. FAIL()
// covers the case where load returns normally, which would otherwise let the test pass without a
// check.
TEST(XtceLoad, SaysWhichFileCannotBeRead) {
  try {
    xtce::Definition::load("/nonexistent/defs.xml");
    FAIL() << "loaded";
  } catch (const xtce::Error& e) {
    EXPECT_STREQ(e.what(), "cannot read /nonexistent/defs.xml: No such file or directory");
  }
}

// The definition itself loads; it is the decoder's constructor that refuses the unknown root name.
// The first half checks a list short enough to be given whole, the second one that is cut.
TEST(XtceLoad, ListsContainersWhenTheOneAskedForIsNotThere) {
  const xtce::Definition def =
      xtce::Definition::parse(document("", kA, apidContainer("T", 5, kEntryA)), "defs.xml");
  try {
    xtce::Decoder d(def, "Telemetry");
    FAIL() << "made a decoder";
  } catch (const xtce::Error& e) {
    EXPECT_STREQ(e.what(),
                 "defs.xml: there is no container 'Telemetry' (containers: CCSDSPacket, T)");
  }
  // Nine containers C0 to C8 and CCSDSPacket make ten. The message names five, CCSDSPacket and C0
  // to C3, and counts the other five as "5 more".
  std::string many;
  for (int k = 0; k < 9; ++k) many += apidContainer("C" + std::to_string(k), k, kEntryA);
  const xtce::Definition big = xtce::Definition::parse(document("", kA, many), "big.xml");
  // EXPECT_THROW sees only what leaves its block, so the inner catch checks the text and then
  // throws the error on. Without the rethrow the macro would report that nothing was thrown;
  // without the inner catch the text would go unchecked.
  EXPECT_THROW(
      {
        try {
          xtce::Decoder d(big, "X");
        } catch (const xtce::Error& e) {
          EXPECT_STREQ(e.what(),
                       "big.xml: there is no container 'X' (containers: CCSDSPacket, C0, C1, C2, "
                       "C3 and 5 more)");
          throw;
        }
      },
      xtce::Error);
}

// Hostile definitions and packets.

TEST(XtceHostile, DecodesTwentyThousandLevelsOfInheritance) {
  // A multiple of 8, so that one bit for each level fills 2500 bytes exactly and the last level
  // ends on the packet's last bit.
  const int n = 20000;
  const xtce::Definition def = xtce::Definition::parse(chain(n, false), "deep.xml");
  xtce::Decoder d(def);
  const std::vector<std::uint8_t> p = packet(5, std::vector<std::uint8_t>(n / 8, 0));
  const xtce::Result& r = d.decode(p.data(), p.size());
  ASSERT_TRUE(r.decoded()) << d.reasonText();
  EXPECT_EQ(def.containers()[r.leaf].name, "L19999");
  // The header's seven columns and one for each level, 20007 in all. The zero bits meet the
  // criteria at every level, so the decoder goes down to the last one.
  EXPECT_EQ(r.columns, 7u + n);
  // One bit short: the last level runs past the end.
  const std::vector<std::uint8_t> q = packet(5, std::vector<std::uint8_t>(n / 8 - 1, 0));
  // 2499 bytes hold 19992 bits, enough for L0 to L19991, so L19992 is the first level with no bit
  // to read.
  EXPECT_EQ(d.decode(q.data(), q.size()).reason, xtce::Reason::RunsPastEnd);
  // A packet whose bit at level 100 is set stops there: L101's criteria do not hold.
  std::vector<std::uint8_t> body(n / 8, 0);
  // Bits count from the most significant one of each byte. For level 100 that is byte 12 and 0x80
  // >> 4, so body[12] becomes 0x08.
  body[100 / 8] = 0x80 >> (100 % 8);
  const std::vector<std::uint8_t> s = packet(5, body);
  const xtce::Result& stopped = d.decode(s.data(), s.size());
  ASSERT_TRUE(stopped.decoded());
  EXPECT_EQ(def.containers()[stopped.leaf].name, "L100");
  // The limits, 4 MiB here and 8 MiB for the JSON, leave about 200 and 400 bytes for a container.
  // A description that repeated the whole ancestry of each container would list some 200 million
  // levels and go far beyond them.
  EXPECT_LT(def.describeText().size(), 4u << 20);
  EXPECT_LT(def.describeJson().size(), 8u << 20);
}

// With true, chain makes L19999 the base of L0, which closes the loop. The names run from a
// container to its base, as in the short cycle of kBad. Eight are written and then the total, so
// the message stays readable however long the cycle is. The substr does the same for the output of
// a failing test.
TEST(XtceHostile, RefusesTwentyThousandLevelsThatCloseACycle) {
  const std::string message = loadError(chain(20000, true));
  EXPECT_NE(message.find("inheritance cycle: L0 -> L19999 -> L19998 -> L19997 -> L19996 -> "
                         "L19995 -> L19994 -> L19993 -> ... (20000 containers) -> L0"),
            std::string::npos)
      << message.substr(0, 300);
}

TEST(XtceHostile, RefusesReferencesThatMultiplyBeyondAnyPacket) {
  // Each container holds the one before twice: 2^40 fields.
  std::string containers =
      "<SequenceContainer name=\"R0\"><EntryList>" + kEntryA + "</EntryList></SequenceContainer>";
  // R0 has one field and each step doubles it, so Rk has 2^k. R20 already stands for 1048576
  // fields and R40 for about 1.1 million million, from a document of only some forty small
  // containers. The loader therefore has to stop at its limit while expanding instead of building
  // the list and measuring it afterwards.
  for (int k = 1; k <= 40; ++k) {
    const std::string ref = "<ContainerRefEntry containerRef=\"R" + std::to_string(k - 1) + "\"/>";
    containers += "<SequenceContainer name=\"R" + std::to_string(k) + "\"><EntryList>" + ref + ref +
                  "</EntryList></SequenceContainer>";
  }
  containers += apidContainer("T", 5, "<ContainerRefEntry containerRef=\"R40\"/>");
  EXPECT_NE(loadError(document("", kA, containers))
                .find("the containers expand to more than 1048576 entries"),
            std::string::npos);
}

// The innermost condition is a valid one: it compares A, which T reads and L inherits. The depth
// of 10000 against the limit of 64 is then the one thing left to refuse.
TEST(XtceHostile, RefusesConditionsNestedDeeperThanAnyDefinitionWrites) {
  std::string open, close;
  for (int k = 0; k < 10000; ++k) {
    open += k % 2 ? "<ORedConditions>" : "<ANDedConditions>";
    // The closing tag goes in front of those already there, because the element opened last must
    // close first: after two rounds open is ANDed, ORed and close is ORed, ANDed. The parentheses
    // are needed, since + binds tighter than ?: and close would otherwise be added to the second
    // choice alone.
    close = (k % 2 ? "</ORedConditions>" : "</ANDedConditions>") + close;
  }
  const std::string xml = document(
      "", kA,
      apidContainer("T", 5, kEntryA) +
          "<SequenceContainer name=\"L\"><EntryList/><BaseContainer containerRef=\"T\">"
          "<RestrictionCriteria><BooleanExpression>" +
          open +
          "<Condition><ParameterInstanceRef parameterRef=\"A\"/><ComparisonOperator>=="
          "</ComparisonOperator><Value>1</Value></Condition>" +
          close + "</BooleanExpression></RestrictionCriteria></BaseContainer></SequenceContainer>");
  EXPECT_NE(loadError(xml).find("conditions nested more than 64 deep"), std::string::npos);
}

// The nested elements sit inside T, ahead of its entry list, so the loader has to step over them
// to reach the entries. A walk that called itself for each child would need 100000 nested calls
// here.
TEST(XtceHostile, IgnoresDeepDocumentationWithoutWalkingIt) {
  std::string deep;
  for (int k = 0; k < 100000; ++k) deep += "<AncillaryData>";
  for (int k = 0; k < 100000; ++k) deep += "</AncillaryData>";
  const xtce::Definition def = xtce::Definition::parse(
      document("", kA,
               "<SequenceContainer name=\"T\"><AncillaryDataSet>" + deep +
                   "</AncillaryDataSet><EntryList>" + kEntryA + "</EntryList></SequenceContainer>"),
      "deep.xml");
  // CCSDSPacket and T: the container holding the deep element is still loaded.
  EXPECT_EQ(def.containers().size(), 2u);
}

// Fields whose sizes the packet gives, each lying in its own way; every packet is accounted
// for with its reason.
struct LyingCase {
  // Labels the row in test output.
  const char* what;
  // The definition of a type named XT, as withType expects.
  std::string type;
  std::vector<std::uint8_t> body;  // A (8 bits), then X
  // The reason the decoder must give for ending the packet at X.
  xtce::Reason reason;
};

// Needed beside the overload for BadCase, because googletest looks one up for each parameter type.
void PrintTo(const LyingCase& c, std::ostream* os) { xtcetest::printCase(c, os); }

// These definitions all load; the size fails only once a packet is decoded. With A = 255 a slope
// of 8 asks for 2040 bits where 16 are left; A = 1 with intercept -16 gives -8 bits; A = 3 with
// slope 0.5 gives 1.5 bits; and A = 3 used directly gives a string of 3 bits, not whole bytes. In
// the last row the packet does hold a zero byte, but after 'c', beyond the 16 bits the string may
// take, so the search must end at the maximum and not at the packet's end.
const LyingCase kLying[] = {
    {"a 2^62-bit binary field",
     "<BinaryParameterType name=\"XT\"><BinaryDataEncoding><SizeInBits><FixedValue>"
     "4611686018427387904</FixedValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>",
     {0, 1, 2, 3},
     xtce::Reason::RunsPastEnd},
    {"a 2^62-bit string",
     "<StringParameterType name=\"XT\"><StringDataEncoding><SizeInBits><Fixed><FixedValue>"
     "4611686018427387904</FixedValue></Fixed></SizeInBits></StringDataEncoding>"
     "</StringParameterType>",
     {0, 1, 2, 3},
     xtce::Reason::RunsPastEnd},
    {"a size larger than the packet",
     binarySizedByA("slope=\"8\""),
     {255, 1, 2},
     xtce::Reason::RunsPastEnd},
    {"a size made negative",
     binarySizedByA("slope=\"8\" intercept=\"-16\""),
     {1, 1, 2},
     xtce::Reason::BadSize},
    {"a size of a fraction of a bit",
     binarySizedByA("slope=\"0.5\""),
     {3, 1, 2},
     xtce::Reason::BadSize},
    {"a string of bits that are not bytes",
     "<StringParameterType name=\"XT\"><StringDataEncoding><Variable maxSizeInBits=\"64\">"
     "<DynamicValue><ParameterInstanceRef parameterRef=\"A\"/></DynamicValue></Variable>"
     "</StringDataEncoding></StringParameterType>",
     {3, 1, 2},
     xtce::Reason::BadSize},
    {"a leading size past the end",
     "<StringParameterType name=\"XT\"><StringDataEncoding><Variable maxSizeInBits=\"64\">"
     "<LeadingSize sizeInBitsOfSizeTag=\"8\"/></Variable></StringDataEncoding>"
     "</StringParameterType>",
     {0, 255, 'a'},
     xtce::Reason::RunsPastEnd},
    {"a terminator never found",
     "<StringParameterType name=\"XT\"><StringDataEncoding><Variable maxSizeInBits=\"16\">"
     "<TerminationChar>00</TerminationChar></Variable></StringDataEncoding>"
     "</StringParameterType>",
     {0, 'a', 'b', 'c', 0},
     xtce::Reason::RunsPastEnd},
};

class XtceLyingSize : public testing::TestWithParam<LyingCase> {};

// The definition must parse, since an Error thrown there would fail the test before a packet is
// decoded. Besides the reason, the result has to name the field that ended the packet: X, not A,
// which is read from the first body byte before it.
TEST_P(XtceLyingSize, EndsThePacketWithItsReason) {
  const LyingCase& c = GetParam();
  const xtce::Definition def = xtce::Definition::parse(withType(c.type), "lying.xml");
  xtce::Decoder d(def);
  const std::vector<std::uint8_t> p = packet(5, c.body);
  const xtce::Result& r = d.decode(p.data(), p.size());
  EXPECT_EQ(r.reason, c.reason) << d.reasonText();
  EXPECT_EQ(def.parameters()[static_cast<std::size_t>(r.parameter)].name, "X");
}

// The prefix Table is used for the other suite too; the full test names stay distinct because the
// suite names differ.
INSTANTIATE_TEST_SUITE_P(Table, XtceLyingSize, testing::ValuesIn(kLying),
                         xtcetest::caseName<LyingCase>);

TEST(XtceHostile, EveryPrefixOfARealPacketEndsCleanly) {
  const xtce::Definition def =
      xtce::Definition::load(XTCE_DATA "/suda/suda_combined_science_definition.xml");
  xtce::Decoder d(def);
  const std::vector<std::uint8_t> stream =
      testsupport::readFile(XTCE_DATA "/idex/sciData_2023_052_14_45_05");
  // The length field in bytes 4 and 5, high byte first, holds the size of the data after the
  // 6-byte header less one, hence the 7: a field of 9 means 16 bytes.
  const std::size_t size = static_cast<std::size_t>((stream[4] << 8 | stream[5]) + 7);
  // Shows that the uncut packet decodes. Without this the loop below could pass merely because the
  // definition did not fit the stream.
  ASSERT_TRUE(d.decode(stream.data(), size).decoded()) << d.reasonText();
  // Starts at 0, so an empty buffer is tried as well, and stops before size, which has just been
  // decoded.
  for (std::size_t n = 0; n < size; ++n) {
    // Each prefix in a buffer of its own size, its length field made to fit it, so that a read
    // past it is one the sanitizer sees.
    std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(n));
    // A length field of 0 already means 7 bytes, so no value fits a shorter prefix. Below 7 the
    // unsigned n - 7 would also wrap, and below 6 the buffer does not reach byte 5.
    if (n >= 7) {
      // n = 300 gives 293, or 0x0125, stored as 0x01 and 0x25. The value fits two bytes because n
      // is less than a size that itself came from such a field.
      cut[4] = static_cast<std::uint8_t>((n - 7) >> 8);
      cut[5] = static_cast<std::uint8_t>((n - 7) & 0xff);
    }
    const xtce::Result& r = d.decode(cut.data(), cut.size());
    // A prefix may still decode, so success alone is no failure. What must not happen is a decoded
    // packet that claims more bits than the n bytes it was given.
    EXPECT_FALSE(r.decoded() && r.bitsUsed > 8 * n);
  }
}

}  // namespace

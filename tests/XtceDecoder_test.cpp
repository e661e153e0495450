// The decoder's encodings, calibrators and restriction criteria, each a row of a table over a
// small definition written here, with the value texts the records are written from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XtceTestSupport.h"

namespace {

using xtcetest::document;
using xtcetest::packet;
using xtcetest::text;

// One row of the encodings table: how parameter X is encoded, the packet body that holds it, and
// what the decoder has to make of it. The test builds a definition around the row, so a new
// encoding needs a new row and no new test code.
struct EncodingCase {
  const char* what;
  unsigned padBits;  // a parameter P of this many bits before X (none for 0)
  std::string type;  // the type XT of parameter X
  // The packet body after the header: P's bits first when there are any, then X, most significant
  // bit first, filled up to whole bytes. With 4 pad bits, {0x0f, 0xff} is P = 0 followed by the
  // twelve bits 0xfff of X.
  std::vector<std::uint8_t> body;
  // The value text exactly as a record holds it, so strings, hex data and the non-finite floats
  // carry their quotes, and a whole float keeps its ".0".
  const char* raw;
  // The text after calibration or labelling. It equals raw where the type has neither, and is a
  // float text such as "17.0" where a calibrator turned an integer into a double.
  const char* eng;
  // This is not always the size of the value: a terminated string counts its terminator ("hi"
  // takes 24 bits), one of leading size counts its tag ("xyz" takes 8 + 24 = 32), and a fixed
  // string counts its full field even when it ends early.
  unsigned bits;  // what X takes of the packet
};

// googletest finds this overload through the argument's namespace and uses it to show a failing
// row; without it the row would be printed as raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { xtcetest::printCase(c, os); }

// The encoding argument is pasted in as XML attributes and inner as child elements, which is where
// a calibrator belongs.
std::string intType(const std::string& encoding, const std::string& inner = "") {
  return "<IntegerParameterType name=\"XT\"><IntegerDataEncoding " + encoding + ">" + inner +
         "</IntegerDataEncoding></IntegerParameterType>";
}

// The polynomial 1 + 2x + 0.5x². A raw 4 gives 1 + 8 + 8 = 17, a raw -4 gives 1 - 8 + 8 = 1, and a
// raw 2 gives 1 + 4 + 2 = 7.
const std::string kPoly =
    "<DefaultCalibrator><PolynomialCalibrator><Term coefficient=\"1\" exponent=\"0\"/>"
    "<Term coefficient=\"2\" exponent=\"1\"/><Term coefficient=\"0.5\" exponent=\"2\"/>"
    "</PolynomialCalibrator></DefaultCalibrator>";
// The points are listed out of order on purpose of the check: a raw 15 must fall between 10 and 20
// and give 100 + 5 * 5 = 125, whereas joining 0 and 20 directly would give 112.5. Without the
// extrapolate attribute a raw 25 lies outside the points and gives NaN.
const std::string kSpline1 =
    "<DefaultCalibrator><SplineCalibrator order=\"1\"><SplinePoint raw=\"0\" calibrated=\"0\"/>"
    "<SplinePoint raw=\"20\" calibrated=\"150\"/><SplinePoint raw=\"10\" calibrated=\"100\"/>"
    "</SplineCalibrator></DefaultCalibrator>";
// The same curve carried on past both ends with the slope of the nearest segment: a raw 25 gives
// 150 + 5 * 5 = 175, and a raw -2 gives -2 * 10 = -20.
const std::string kSpline1Out =
    "<DefaultCalibrator><SplineCalibrator order=\"1\" extrapolate=\"true\">"
    "<SplinePoint raw=\"0\" calibrated=\"0\"/><SplinePoint raw=\"10\" calibrated=\"100\"/>"
    "<SplinePoint raw=\"20\" calibrated=\"150\"/></SplineCalibrator></DefaultCalibrator>";
// Order 0 is a step: each point's value holds from that point on, so a raw 5 still gives 1 and a
// raw 10 gives 2.
const std::string kSpline0 =
    "<DefaultCalibrator><SplineCalibrator order=\"0\"><SplinePoint raw=\"0\" calibrated=\"1\"/>"
    "<SplinePoint raw=\"10\" calibrated=\"2\"/></SplineCalibrator></DefaultCalibrator>";
// Multiplies by 10 when P is 1 and by 2 otherwise, so a raw 3 becomes 30 or 6. Rows that use it
// need pad bits, since P exists only then and must be decoded before X.
const std::string kContext =
    "<ContextCalibratorList><ContextCalibrator><ContextMatch><Comparison parameterRef=\"P\" "
    "value=\"1\"/></ContextMatch><Calibrator><PolynomialCalibrator><Term coefficient=\"10\" "
    "exponent=\"1\"/></PolynomialCalibrator></Calibrator></ContextCalibrator>"
    "</ContextCalibratorList><DefaultCalibrator><PolynomialCalibrator><Term coefficient=\"2\" "
    "exponent=\"1\"/></PolynomialCalibrator></DefaultCalibrator>";

// The encoding element is closed at once and has no room for a calibrator, so the rows with a
// calibrated float type spell out their own XML.
std::string floatType(const std::string& encoding) {
  return "<FloatParameterType name=\"XT\"><FloatDataEncoding " + encoding +
         "/></FloatParameterType>";
}

// Here size is the complete sizing element, either SizeInBits or Variable, because a string may be
// sized in both ways; binaryType takes just the content of SizeInBits.
std::string stringType(const std::string& encoding, const std::string& size) {
  return "<StringParameterType name=\"XT\"><StringDataEncoding " + encoding + ">" + size +
         "</StringDataEncoding></StringParameterType>";
}

std::string binaryType(const std::string& size) {
  return "<BinaryParameterType name=\"XT\"><BinaryDataEncoding><SizeInBits>" + size +
         "</SizeInBits></BinaryDataEncoding></BinaryParameterType>";
}

// The size in bits is 8 * P - 8, as if P counted one byte more than the data. P = 3 gives 16 bits
// and P = 1 gives none, which is the empty binary row. A row that uses it needs P before X.
const std::string kSizeFromP =
    "<DynamicValue><ParameterInstanceRef parameterRef=\"P\"/>"
    "<LinearAdjustment slope=\"8\" intercept=\"-8\"/></DynamicValue>";

// One label covers the range 2 to 9, so 5 reads as MID. A value outside every entry, such as 12,
// has its number as its engineering value.
const std::string kEnum =
    "<EnumeratedParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"8\"/>"
    "<EnumerationList><Enumeration value=\"0\" label=\"OFF\"/><Enumeration value=\"1\" "
    "label=\"ON\"/><Enumeration value=\"2\" maxValue=\"9\" label=\"MID\"/></EnumerationList>"
    "</EnumeratedParameterType>";

// The XML constants above must stay above this table, as objects in one source file are
// initialised in order of definition. Rows off a byte boundary check the bit shifting together
// with the encoding: for the little-endian 32 bits at bit 4, dropping the first four bits of 0f ef
// ff ff f0 leaves fe ff ff ff, which reversed is 0xfffffffe, or -2. The 12-bit binary row at bit 2
// reads abc and is filled with zero bits on the right to whole bytes, giving "abc0".
const EncodingCase kEncodings[] = {
    {"unsigned 8", 0, intType("sizeInBits=\"8\"").c_str(), {0xab}, "171", "171", 8},
    {"unsigned 3 at bit 5", 5, intType("sizeInBits=\"3\"").c_str(), {0x05}, "5", "5", 3},
    {"twos 12 at bit 4",
     4,
     intType("sizeInBits=\"12\" encoding=\"twosComplement\"").c_str(),
     {0x0f, 0xff},
     "-1",
     "-1",
     12},
    {"sign-magnitude",
     0,
     intType("sizeInBits=\"8\" encoding=\"signMagnitude\"").c_str(),
     {0x85},
     "-5",
     "-5",
     8},
    {"sign-magnitude minus zero",
     0,
     intType("sizeInBits=\"8\" encoding=\"signMagnitude\"").c_str(),
     {0x80},
     "0",
     "0",
     8},
    {"ones' complement",
     0,
     intType("sizeInBits=\"8\" encoding=\"onesComplement\"").c_str(),
     {0xfa},
     "-5",
     "-5",
     8},
    {"ones' complement minus zero",
     0,
     intType("sizeInBits=\"8\" encoding=\"onesComplement\"").c_str(),
     {0xff},
     "0",
     "0",
     8},
    {"unsigned 64",
     0,
     intType("sizeInBits=\"64\"").c_str(),
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     "18446744073709551615",
     "18446744073709551615",
     64},
    {"twos 64 across nine bytes",
     3,
     intType("sizeInBits=\"64\" encoding=\"twosComplement\"").c_str(),
     {0x10, 0, 0, 0, 0, 0, 0, 0, 0},
     "-9223372036854775808",
     "-9223372036854775808",
     64},
    {"ones' complement 64",
     0,
     intType("sizeInBits=\"64\" encoding=\"onesComplement\"").c_str(),
     {0x80, 0, 0, 0, 0, 0, 0, 0},
     "-9223372036854775807",
     "-9223372036854775807",
     64},
    {"little-endian 16",
     0,
     intType("sizeInBits=\"16\" byteOrder=\"leastSignificantByteFirst\"").c_str(),
     {0x34, 0x12},
     "4660",
     "4660",
     16},
    {"little-endian twos 32 at bit 4",
     4,
     intType("sizeInBits=\"32\" encoding=\"twosComplement\" "
             "byteOrder=\"leastSignificantByteFirst\"")
         .c_str(),
     {0x0f, 0xef, 0xff, 0xff, 0xf0},
     "-2",
     "-2",
     32},
    {"IEEE 32 widened",
     0,
     floatType("sizeInBits=\"32\"").c_str(),
     {0x40, 0x49, 0x0f, 0xdb},
     "3.1415927410125732",
     "3.1415927410125732",
     32},
    {"IEEE 32 minus zero",
     0,
     floatType("sizeInBits=\"32\" encoding=\"IEEE754\"").c_str(),
     {0x80, 0, 0, 0},
     "-0.0",
     "-0.0",
     32},
    {"IEEE 32 NaN",
     0,
     floatType("sizeInBits=\"32\"").c_str(),
     {0x7f, 0xc0, 0, 0},
     "\"NaN\"",
     "\"NaN\"",
     32},
    {"IEEE 32 infinity",
     0,
     floatType("sizeInBits=\"32\"").c_str(),
     {0x7f, 0x80, 0, 0},
     "\"Infinity\"",
     "\"Infinity\"",
     32},
    {"IEEE 32 minus infinity",
     0,
     floatType("sizeInBits=\"32\"").c_str(),
     {0xff, 0x80, 0, 0},
     "\"-Infinity\"",
     "\"-Infinity\"",
     32},
    {"IEEE 64 whole",
     0,
     floatType("sizeInBits=\"64\" encoding=\"IEEE754_1985\"").c_str(),
     {0x40, 0x08, 0, 0, 0, 0, 0, 0},
     "3.0",
     "3.0",
     64},
    {"IEEE 64 little-endian",
     0,
     floatType("sizeInBits=\"64\" byteOrder=\"leastSignificantByteFirst\"").c_str(),
     {0x40, 0x8c, 0xb5, 0x78, 0x1d, 0xaf, 0x15, 0x44},
     "1e+20",
     "1e+20",
     64},
    {"IEEE 32 little-endian at bit 1",
     1,
     floatType("sizeInBits=\"32\" byteOrder=\"leastSignificantByteFirst\"").c_str(),
     {0x00, 0x00, 0x10, 0x20, 0x00},
     "2.5",
     "2.5",
     32},
    {"MIL-STD-1750A 32",
     0,
     floatType("sizeInBits=\"32\" encoding=\"MILSTD_1750A\"").c_str(),
     {0x50, 0, 0, 0x04},
     "10.0",
     "10.0",
     32},
    {"MIL-STD-1750A 32 negative",
     0,
     floatType("sizeInBits=\"32\" encoding=\"MILSTD_1750A\"").c_str(),
     {0xa0, 0, 0, 0x01},
     "-1.5",
     "-1.5",
     32},
    {"MIL-STD-1750A 48",
     0,
     floatType("sizeInBits=\"48\" encoding=\"MILSTD_1750A\"").c_str(),
     {0x40, 0, 0, 0x01, 0x80, 0},
     "1.0000001192092896",
     "1.0000001192092896",
     48},
    {"float type of an integer encoding",
     0,
     "<FloatParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"16\"/>"
     "</FloatParameterType>",
     {0x01, 0x00},
     "256",
     "256",
     16},
    {"enumeration label", 0, kEnum.c_str(), {0x01}, "1", "\"ON\"", 8},
    {"enumeration range", 0, kEnum.c_str(), {0x05}, "5", "\"MID\"", 8},
    {"enumeration without a label", 0, kEnum.c_str(), {0x0c}, "12", "12", 8},
    {"signed enumeration",
     0,
     "<EnumeratedParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"8\" "
     "encoding=\"twosComplement\"/><EnumerationList><Enumeration value=\"-1\" label=\"NEG\"/>"
     "</EnumerationList></EnumeratedParameterType>",
     {0xff},
     "-1",
     "\"NEG\"",
     8},
    {"boolean true",
     7,
     "<BooleanParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"1\"/>"
     "</BooleanParameterType>",
     {0x01},
     "1",
     "true",
     1},
    {"boolean of any non-zero",
     0,
     "<BooleanParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"4\"/>"
     "</BooleanParameterType>",
     {0x20},
     "2",
     "true",
     4},
    {"boolean false",
     0,
     "<BooleanParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"4\"/>"
     "</BooleanParameterType>",
     {0x00},
     "0",
     "false",
     4},
    {"string fixed",
     0,
     stringType("", "<SizeInBits><Fixed><FixedValue>32</FixedValue></Fixed></SizeInBits>").c_str(),
     {'A', 'B', 'C', 'D'},
     "\"ABCD\"",
     "\"ABCD\"",
     32},
    {"string fixed ending at its terminator",
     0,
     stringType("encoding=\"UTF-8\"",
                "<SizeInBits><Fixed><FixedValue>48</FixedValue></Fixed>"
                "<TerminationChar>00</TerminationChar></SizeInBits>")
         .c_str(),
     {'A', 'B', 0, 'C', 'D', 0},
     "\"AB\"",
     "\"AB\"",
     48},
    {"string of leading size",
     0,
     stringType("",
                "<Variable maxSizeInBits=\"64\"><LeadingSize sizeInBitsOfSizeTag=\"8\"/>"
                "</Variable>")
         .c_str(),
     {0x03, 'x', 'y', 'z', '!'},
     "\"xyz\"",
     "\"xyz\"",
     32},
    {"string terminated",
     0,
     stringType("",
                "<Variable maxSizeInBits=\"64\"><TerminationChar>00</TerminationChar>"
                "</Variable>")
         .c_str(),
     {'h', 'i', 0, 'x'},
     "\"hi\"",
     "\"hi\"",
     24},
    {"string terminated off a byte",
     4,
     stringType("",
                "<Variable maxSizeInBits=\"64\"><TerminationChar>00</TerminationChar>"
                "</Variable>")
         .c_str(),
     {0x04, 0x16, 0x90, 0x00, 0x00},
     "\"Ai\"",
     "\"Ai\"",
     24},
    {"string sized by a parameter",
     8,
     stringType("", "<Variable maxSizeInBits=\"64\">" + kSizeFromP + "</Variable>").c_str(),
     {0x03, 'o', 'k', '?'},
     "\"ok\"",
     "\"ok\"",
     16},
    {"string off a byte",
     4,
     stringType("", "<SizeInBits><Fixed><FixedValue>16</FixedValue></Fixed></SizeInBits>").c_str(),
     {0x04, 0x14, 0x20},
     "\"AB\"",
     "\"AB\"",
     16},
    {"string not UTF-8",
     0,
     stringType("", "<SizeInBits><Fixed><FixedValue>16</FixedValue></Fixed></SizeInBits>").c_str(),
     {'a', 0xff},
     "\"a\xef\xbf\xbd\"",
     "\"a\xef\xbf\xbd\"",
     16},
    {"string of ISO-8859-1",
     0,
     stringType("encoding=\"ISO-8859-1\"",
                "<SizeInBits><Fixed><FixedValue>8</FixedValue></Fixed></SizeInBits>")
         .c_str(),
     {0xe9},
     "\"\xc3\xa9\"",
     "\"\xc3\xa9\"",
     8},
    {"string escaped",
     0,
     stringType("", "<SizeInBits><Fixed><FixedValue>32</FixedValue></Fixed></SizeInBits>").c_str(),
     {'"', '\\', '\n', 0x01},
     "\"\\\"\\\\\\n\\u0001\"",
     "\"\\\"\\\\\\n\\u0001\"",
     32},
    {"binary fixed",
     0,
     binaryType("<FixedValue>24</FixedValue>").c_str(),
     {0xde, 0xad, 0xbe},
     "\"deadbe\"",
     "\"deadbe\"",
     24},
    {"binary of 12 bits off a byte",
     2,
     binaryType("<FixedValue>12</FixedValue>").c_str(),
     {0x2a, 0xf0},
     "\"abc0\"",
     "\"abc0\"",
     12},
    {"binary sized by a parameter",
     8,
     binaryType(kSizeFromP).c_str(),
     {0x03, 0xca, 0xfe, 0x00},
     "\"cafe\"",
     "\"cafe\"",
     16},
    {"binary of no bits", 8, binaryType(kSizeFromP).c_str(), {0x01, 0xaa}, "\"\"", "\"\"", 0},
    {"polynomial", 0, intType("sizeInBits=\"8\"", kPoly).c_str(), {0x04}, "4", "17.0", 8},
    {"polynomial of a signed raw value",
     0,
     intType("sizeInBits=\"8\" encoding=\"twosComplement\"", kPoly).c_str(),
     {0xfc},
     "-4",
     "1.0",
     8},
    {"polynomial of a float type",
     0,
     "<FloatParameterType name=\"XT\"><IntegerDataEncoding sizeInBits=\"8\">" + kPoly +
         "</IntegerDataEncoding></FloatParameterType>",
     {0x02},
     "2",
     "7.0",
     8},
    {"polynomial of a float encoding",
     0,
     "<FloatParameterType name=\"XT\"><FloatDataEncoding sizeInBits=\"32\">" + kPoly +
         "</FloatDataEncoding></FloatParameterType>",
     {0x40, 0x00, 0x00, 0x00},
     "2.0",
     "7.0",
     32},
    {"spline order 1", 0, intType("sizeInBits=\"8\"", kSpline1).c_str(), {15}, "15", "125.0", 8},
    {"spline order 1 at a point",
     0,
     intType("sizeInBits=\"8\"", kSpline1).c_str(),
     {20},
     "20",
     "150.0",
     8},
    {"spline order 1 outside",
     0,
     intType("sizeInBits=\"8\"", kSpline1).c_str(),
     {25},
     "25",
     "\"NaN\"",
     8},
    {"spline order 1 extrapolated",
     0,
     intType("sizeInBits=\"8\"", kSpline1Out).c_str(),
     {25},
     "25",
     "175.0",
     8},
    {"spline order 1 extrapolated below",
     4,
     intType("sizeInBits=\"4\" encoding=\"twosComplement\"", kSpline1Out).c_str(),
     {0x0e},
     "-2",
     "-20.0",
     4},
    {"spline order 0", 0, intType("sizeInBits=\"8\"", kSpline0).c_str(), {5}, "5", "1.0", 8},
    {"spline order 0 at its last point",
     0,
     intType("sizeInBits=\"8\"", kSpline0).c_str(),
     {10},
     "10",
     "2.0",
     8},
    {"context calibrator that matches",
     8,
     intType("sizeInBits=\"8\"", kContext).c_str(),
     {0x01, 0x03},
     "3",
     "30.0",
     8},
    {"context calibrator falling back",
     8,
     intType("sizeInBits=\"8\"", kContext).c_str(),
     {0x00, 0x03},
     "3",
     "6.0",
     8},
};

class XtceEncoding : public testing::TestWithParam<EncodingCase> {};

// Builds a definition whose container T holds the optional P and then X, decodes one packet of
// APID 5, and compares both value texts, the flag that lets writers reuse the raw text, and the
// number of bits consumed.
TEST_P(XtceEncoding, DecodesRawAndEngineeringValues) {
  const EncodingCase& c = GetParam();
  std::string types = c.type;
  std::string entries;
  std::string params = "<Parameter name=\"X\" parameterTypeRef=\"XT\"/>";
  // A parameter of zero bits is not declared at all; X then starts at the first bit of the body.
  if (c.padBits) {
    types += "<IntegerParameterType name=\"PT\"><IntegerDataEncoding sizeInBits=\"" +
             std::to_string(c.padBits) + "\"/></IntegerParameterType>";
    params += "<Parameter name=\"P\" parameterTypeRef=\"PT\"/>";
    // The order of the entries, not that of the parameter declarations, sets the layout, so P has
    // to be entered before X is appended below.
    entries = "<ParameterRefEntry parameterRef=\"P\"/>";
  }
  entries += "<ParameterRefEntry parameterRef=\"X\"/>";
  const xtce::Definition def = xtce::Definition::parse(
      document(types, params, xtcetest::apidContainer("T", 5, entries)), "case.xml");
  xtce::Decoder d(def);
  const std::vector<std::uint8_t> p = packet(5, c.body);
  const xtce::Result& r = d.decode(p.data(), p.size());
  // Stops the row here on failure, since the leaf index and the values below mean something only
  // for a decoded packet.
  ASSERT_TRUE(r.decoded()) << d.reasonText();
  EXPECT_EQ(def.containers()[r.leaf].name, "T");
  // The last argument selects the value: false for raw, true for engineering.
  EXPECT_EQ(text(d, r, "X", false), c.raw);
  EXPECT_EQ(text(d, r, "X", true), c.eng);
  // What writers copy instead of writing twice.
  const xtce::Parameter& x = def.parameters()[static_cast<std::size_t>(def.findParameter("X"))];
  // The flag belongs to the definition, not to one packet: it must be set exactly when there is no
  // calibrator and the raw and engineering values are of the same kind.
  EXPECT_EQ(x.engIsRaw, x.calibrator.empty() && x.eng == x.raw);
  // This checks one direction only. Equal texts do not require the flag: an enumeration value
  // without a label also reads the same in both columns.
  if (x.engIsRaw) {
    EXPECT_EQ(text(d, r, "X", false), text(d, r, "X", true));
  }
  // The 48 bits are the six bytes of the CCSDS primary header. The twos-complement row of 12 bits
  // at bit 4, for example, must end at 48 + 4 + 12 = 64.
  EXPECT_EQ(r.bitsUsed, 48 + c.padBits + c.bits);
}

// googletest needs the names that caseName returns to be unique within the suite and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, XtceEncoding, testing::ValuesIn(kEncodings),
                         xtcetest::caseName<EncodingCase>);

// Restriction criteria: which leaf a packet reaches, or why it reaches none. Every definition
// has the header, then container T from CCSDSPacket for APID 5 (A: 8 bits, B: 8 bits, E: an
// enumeration of 8 bits with labels LOW 0 and HIGH 1), then the inheritors given.
struct CriteriaCase {
  const char* what;
  // Complete containers in XML, placed after T in the document. They may derive from T or from one
  // another.
  std::string inheritors;
  std::vector<std::uint8_t> body;  // A, B, E
  // T itself is expected where no inheritor matches, because T is not abstract and can be a leaf.
  const char* leaf;                // or the reason
};

void PrintTo(const CriteriaCase& c, std::ostream* os) { xtcetest::printCase(c, os); }

// The entry list is empty, so an inheritor reads no bits and the criteria alone decide the
// outcome. The extra text is pasted directly after the name attribute and must begin with a space.
std::string inheritor(const std::string& name, const std::string& criteria,
                      const std::string& base = "T", const std::string& extra = "") {
  return "<SequenceContainer name=\"" + name + "\"" + extra +
         "><EntryList/><BaseContainer containerRef=\"" + base + "\"><RestrictionCriteria>" +
         criteria + "</RestrictionCriteria></BaseContainer></SequenceContainer>";
}

// The operator lands unescaped in an XML attribute, so callers write &lt; and &gt; for the angle
// brackets. As in inheritor, extra must bring its own leading space.
std::string cmp(const std::string& param, const std::string& op, const std::string& value,
                const std::string& extra = "") {
  return "<Comparison parameterRef=\"" + param + "\" comparisonOperator=\"" + op + "\" value=\"" +
         value + "\"" + extra + "/>";
}

// The element form of a comparison, as used inside a BooleanExpression, where conditions can be
// nested in ANDed and ORed groups. The operator needs the same escaping as in cmp.
std::string cond(const std::string& param, const std::string& op, const std::string& value) {
  return "<Condition><ParameterInstanceRef parameterRef=\"" + param + "\"/><ComparisonOperator>" +
         op + "</ComparisonOperator><Value>" + value + "</Value></Condition>";
}

// The rows pair a criterion that holds with one that fails, often at the boundary: A = 3 is not
// less than 3 but is at most 3. E is compared by its label unless useCalibratedValue is false,
// when its raw 1 is used. Two matching inheritors are an error, not a win for the first. An
// abstract container cannot be the end: with A = 1 and B = 2 the decoder enters L1, finds that L2
// does not match, and reports L1 instead of returning to T.
const CriteriaCase kCriteria[] = {
    {"equal", inheritor("L", cmp("A", "==", "3")).c_str(), {3, 0, 0}, "L"},
    {"not equal fails", inheritor("L", cmp("A", "!=", "3")).c_str(), {3, 0, 0}, "T"},
    {"less", inheritor("L", cmp("A", "&lt;", "3")).c_str(), {2, 0, 0}, "L"},
    {"less fails at equal", inheritor("L", cmp("A", "&lt;", "3")).c_str(), {3, 0, 0}, "T"},
    {"at most", inheritor("L", cmp("A", "&lt;=", "3")).c_str(), {3, 0, 0}, "L"},
    {"greater", inheritor("L", cmp("A", "&gt;", "3")).c_str(), {4, 0, 0}, "L"},
    {"at least fails", inheritor("L", cmp("A", "&gt;=", "3")).c_str(), {2, 0, 0}, "T"},
    {"compared with a float", inheritor("L", cmp("A", "&gt;", "2.5")).c_str(), {3, 0, 0}, "L"},
    {"list: all hold",
     inheritor("L",
               "<ComparisonList>" + cmp("A", "==", "1") + cmp("B", "==", "2") + "</ComparisonList>")
         .c_str(),
     {1, 2, 0},
     "L"},
    {"list: one fails",
     inheritor("L",
               "<ComparisonList>" + cmp("A", "==", "1") + cmp("B", "==", "2") + "</ComparisonList>")
         .c_str(),
     {1, 3, 0},
     "T"},
    {"ANDed",
     inheritor("L", "<BooleanExpression><ANDedConditions>" + cond("A", "==", "1") +
                        cond("B", "&gt;", "1") + "</ANDedConditions></BooleanExpression>")
         .c_str(),
     {1, 2, 0},
     "L"},
    {"ORed, the second holds",
     inheritor("L", "<BooleanExpression><ORedConditions>" + cond("A", "==", "9") +
                        cond("B", "==", "2") + "</ORedConditions></BooleanExpression>")
         .c_str(),
     {1, 2, 0},
     "L"},
    {"ORed, none holds",
     inheritor("L", "<BooleanExpression><ORedConditions>" + cond("A", "==", "9") +
                        cond("B", "==", "9") + "</ORedConditions></BooleanExpression>")
         .c_str(),
     {1, 2, 0},
     "T"},
    {"ORed inside ANDed",
     inheritor("L", "<BooleanExpression><ANDedConditions>" + cond("A", "==", "1") +
                        "<ORedConditions>" + cond("B", "==", "7") + cond("B", "==", "2") +
                        "</ORedConditions></ANDedConditions></BooleanExpression>")
         .c_str(),
     {1, 2, 0},
     "L"},
    {"one condition",
     inheritor("L", "<BooleanExpression>" + cond("B", "!=", "0") + "</BooleanExpression>").c_str(),
     {0, 1, 0},
     "L"},
    {"two parameters compared",
     inheritor("L",
               "<BooleanExpression><Condition><ParameterInstanceRef parameterRef=\"A\"/>"
               "<ComparisonOperator>&lt;</ComparisonOperator><ParameterInstanceRef "
               "parameterRef=\"B\"/></Condition></BooleanExpression>")
         .c_str(),
     {1, 2, 0},
     "L"},
    {"a label", inheritor("L", cmp("E", "==", "HIGH")).c_str(), {0, 0, 1}, "L"},
    {"a label that differs", inheritor("L", cmp("E", "==", "HIGH")).c_str(), {0, 0, 0}, "T"},
    {"a raw value of an enumeration",
     inheritor("L", cmp("E", "==", "1", " useCalibratedValue=\"false\"")).c_str(),
     {0, 0, 1},
     "L"},
    {"two inheritors, the second",
     (inheritor("L1", cmp("A", "==", "1")) + inheritor("L2", cmp("A", "==", "2"))).c_str(),
     {2, 0, 0},
     "L2"},
    {"two that both match",
     (inheritor("L1", cmp("A", "==", "1")) + inheritor("L2", cmp("B", "==", "1"))).c_str(),
     {1, 1, 0},
     "more than one inheritor of container 'T' matches ('L1' and 'L2')"},
    {"down two levels",
     (inheritor("L1", cmp("A", "==", "1"), "T", " abstract=\"true\"") +
      inheritor("L2", cmp("B", "==", "1"), "L1"))
         .c_str(),
     {1, 1, 0},
     "L2"},
    {"an abstract container none of whose inheritors match",
     (inheritor("L1", cmp("A", "==", "1"), "T", " abstract=\"true\"") +
      inheritor("L2", cmp("B", "==", "1"), "L1"))
         .c_str(),
     {1, 2, 0},
     "no inheritor of container 'L1' matches"},
};

class XtceCriteria : public testing::TestWithParam<CriteriaCase> {};

// Each row appends its inheritors to the same container T, and the name of the leaf reached, or
// the reason for reaching none, is compared as one text.
TEST_P(XtceCriteria, LeadToTheLeafTheyHoldFor) {
  const CriteriaCase& c = GetParam();
  const std::string types =
      "<EnumeratedParameterType name=\"ET\"><IntegerDataEncoding sizeInBits=\"8\"/>"
      "<EnumerationList><Enumeration value=\"0\" label=\"LOW\"/><Enumeration value=\"1\" "
      "label=\"HIGH\"/></EnumerationList></EnumeratedParameterType>";
  // The type U8 is not declared among the types above; the document helper supplies it.
  const std::string params =
      "<Parameter name=\"A\" parameterTypeRef=\"U8\"/><Parameter name=\"B\" "
      "parameterTypeRef=\"U8\"/><Parameter name=\"E\" parameterTypeRef=\"ET\"/>";
  // The entries follow the order of the three body bytes in each row: A, B, E.
  const std::string t = xtcetest::apidContainer(
      "T", 5,
      "<ParameterRefEntry parameterRef=\"A\"/><ParameterRefEntry parameterRef=\"B\"/>"
      "<ParameterRefEntry parameterRef=\"E\"/>");
  const xtce::Definition def =
      xtce::Definition::parse(document(types, params, t + c.inheritors), "criteria.xml");
  xtce::Decoder d(def);
  const std::vector<std::uint8_t> p = packet(5, c.body);
  const xtce::Result& r = d.decode(p.data(), p.size());
  // The leaf index is used only after a successful decode. Otherwise the reason takes the name's
  // place, so a row that fails unexpectedly shows why in the test's output.
  EXPECT_EQ(r.decoded() ? def.containers()[r.leaf].name : d.reasonText(), c.leaf);
}

INSTANTIATE_TEST_SUITE_P(Table, XtceCriteria, testing::ValuesIn(kCriteria),
                         xtcetest::caseName<CriteriaCase>);

// A definition with a header of its own (container H: A, then container T for APID 5 with
// an included entry and a referenced container).
class XtceEntries : public testing::Test {
 protected:
  // The body of T is A (8 bits), B (8 bits, only when A is 1), a gap of 4 bits, and then C, which
  // comes from the referenced container H. That makes 28 bits with B and 20 without. H has no base
  // and is reached only through the reference.
  XtceEntries()
      : def_(xtce::Definition::parse(
            document("",
                     "<Parameter name=\"A\" parameterTypeRef=\"U8\"/>"
                     "<Parameter name=\"B\" parameterTypeRef=\"U8\"/>"
                     "<Parameter name=\"C\" parameterTypeRef=\"U8\"/>",
                     "<SequenceContainer name=\"H\" abstract=\"true\"><EntryList>"
                     "<ParameterRefEntry parameterRef=\"C\"/></EntryList></SequenceContainer>" +
                         xtcetest::apidContainer(
                             "T", 5,
                             "<ParameterRefEntry parameterRef=\"A\"/>"
                             "<ParameterRefEntry parameterRef=\"B\"><IncludeCondition>"
                             "<Comparison parameterRef=\"A\" value=\"1\"/></IncludeCondition>"
                             "</ParameterRefEntry><ContainerRefEntry containerRef=\"H\">"
                             "<LocationInContainerInBits referenceLocation=\"previousEntry\">"
                             "<FixedValue>4</FixedValue></LocationInContainerInBits>"
                             "</ContainerRefEntry>")),
            "entries.xml")),
        d_(def_) {}

  // Wraps the body in a packet of APID 5 and decodes it from the start of the header. The bytes
  // are kept in the fixture so that they outlive this call while the caller reads the result; the
  // next call replaces them.
  const xtce::Result& decode(const std::vector<std::uint8_t>& body) {
    p_ = packet(5, body);
    return d_.decode(p_.data(), p_.size());
  }

  // Must be declared before the decoder, which is constructed from it: members are initialised in
  // order of declaration.
  xtce::Definition def_;
  xtce::Decoder d_;
  std::vector<std::uint8_t> p_;
};

// Only B has an include condition. C comes after a gap and through a reference, which moves it but
// never leaves it out, so it must not be flagged.
TEST_F(XtceEntries, SaysWhichColumnsAConditionMayLeaveOut) {
  const int leaf = def_.container("T");
  std::vector<std::string> conditional;
  const std::vector<xtce::Column> columns = def_.columns(leaf);
  const std::vector<bool> flags = def_.conditional(leaf);
  // The flags run parallel to the columns, and the loop below indexes both with the same k.
  ASSERT_EQ(flags.size(), columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (flags[k]) conditional.push_back(def_.parameters()[columns[k].parameter].name);
  }
  EXPECT_EQ(conditional, std::vector<std::string>{"B"});
}

TEST_F(XtceEntries, IncludesAnEntryOnlyWhenItsConditionHolds) {
  // A = 1 brings in B = 7. The remaining bytes 0a b0 lose their first four bits to the gap, and
  // the next eight are 0xab = 171.
  const xtce::Result& with = decode({1, 7, 0x0a, 0xb0});
  ASSERT_TRUE(with.decoded()) << d_.reasonText();
  EXPECT_EQ(text(d_, with, "B", false), "7");
  EXPECT_EQ(text(d_, with, "C", false), "171");  // 4 bits on: 0xab

  // Both results are references obtained from the same decoder, so everything needed from the
  // first one is read before this second decode. With A = 0 the byte of B is not in the packet at
  // all, and the gap starts right after A.
  const xtce::Result& without = decode({0, 0x0a, 0xb0});
  ASSERT_TRUE(without.decoded()) << d_.reasonText();
  // A parameter that its condition left out still has a column and is told apart from one whose
  // value is zero.
  EXPECT_EQ(text(d_, without, "B", false), "absent");
  EXPECT_EQ(text(d_, without, "C", false), "171");
  // The header, A, the gap and C: 68 bits, with nothing counted for B.
  EXPECT_EQ(without.bitsUsed, 48u + 8 + 4 + 8);
}

// The columns are those of the base container first, then T's own in entry order, with C in the
// place where H is referenced. B keeps its column although a packet may lack it, so the list is
// the same for every packet of the leaf.
TEST_F(XtceEntries, ColumnsFollowTheBasesWithEachParameterOnce) {
  std::vector<std::string> names;
  for (const xtce::Column& c : def_.columns(def_.container("T"))) {
    names.push_back(def_.parameters()[c.parameter].name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"VERSION", "TYPE", "SHF", "APID", "FLAGS", "SEQ",
                                             "LEN", "A", "B", "C"}));
}

TEST_F(XtceEntries, SaysWhyAPacketIsNotDecoded) {
  // The body has 24 bits, but C would occupy bits 20 to 27.
  EXPECT_EQ(decode({1, 7, 0}).reason, xtce::Reason::RunsPastEnd);
  EXPECT_EQ(d_.reasonText(), "parameter 'C' of container 'T' runs past the end of the packet");
  p_ = packet(5, {1, 7, 0, 0});
  // Here the packet is long enough by its own header, but one byte fewer is handed over. That is
  // CutShort, unlike RunsPastEnd, where the definition asks for more than the packet declares.
  EXPECT_EQ(d_.decode(p_.data(), p_.size() - 1).reason, xtce::Reason::CutShort);
  // Five bytes do not even hold the six-byte header, so the packet's declared length cannot be
  // read in full.
  EXPECT_EQ(d_.decode(p_.data(), 5).reason, xtce::Reason::CutShort);
  EXPECT_EQ(decode({0}).reason, xtce::Reason::RunsPastEnd);  // the location skip of H
  p_ = packet(6, {0});
  // T is the only inheritor of CCSDSPacket here and wants APID 5. CCSDSPacket is abstract, so it
  // cannot serve as the leaf for APID 6.
  EXPECT_EQ(d_.decode(p_.data(), p_.size()).reason, xtce::Reason::NoInheritorMatches);
  EXPECT_EQ(d_.reasonText(), "no inheritor of container 'CCSDSPacket' matches");
}

TEST_F(XtceEntries, IgnoresWhatAPacketHoldsBeyondItsLeaf) {
  // The body has 48 bits and T uses the first 20; the surplus is neither an error nor counted as
  // used.
  const xtce::Result& r = decode({0, 0x0a, 0xb0, 1, 2, 3});
  ASSERT_TRUE(r.decoded());
  EXPECT_EQ(r.bitsUsed, 48u + 20);
  // Bytes after the packet's own length are not read either.
  std::vector<std::uint8_t> longer = packet(5, {0, 0x0a});
  // The header still declares a body of two bytes. Counting the appended ones, C would be complete
  // at bit 20 of the body, so the failure below shows that the declared length is the limit and
  // not the size of the buffer.
  longer.insert(longer.end(), {0xb0, 0xb0});
  EXPECT_EQ(d_.decode(longer.data(), longer.size()).reason, xtce::Reason::RunsPastEnd);
}

TEST_F(XtceEntries, DecodesFromANamedRootThroughItsBasesCriteria) {
  // A second decoder on the same definition that starts at T instead of CCSDSPacket. The header
  // fields and the APID criterion of T's base still apply, so the packet is given from its header
  // on.
  xtce::Decoder fromT(def_, "T");
  p_ = packet(5, {0, 0x0a, 0xb0});
  const xtce::Result& r = fromT.decode(p_.data(), p_.size());
  ASSERT_TRUE(r.decoded()) << fromT.reasonText();
  EXPECT_EQ(def_.containers()[r.leaf].name, "T");
  p_ = packet(6, {0, 0x0a, 0xb0});
  // The fixture's own decoder reports NoInheritorMatches for APID 6; with a named root there is no
  // choice of inheritor, and the root's own criteria are what fails.
  EXPECT_EQ(fromT.decode(p_.data(), p_.size()).reason, xtce::Reason::RootMismatch);
  EXPECT_EQ(fromT.reasonText(),
            "the packet does not meet the restriction criteria of container 'T'");
}

// The checks search for fragments, so other containers and parameters may be added to the output,
// but the spelling, order and indentation within each fragment are fixed.
TEST_F(XtceEntries, DescribesContainersAndParameters) {
  const std::string text = def_.describeText();
  EXPECT_NE(text.find("  CCSDSPacket (abstract): VERSION, TYPE, SHF, APID, FLAGS, SEQ, LEN\n"),
            std::string::npos)
      << text;
  // T is indented two spaces deeper than its base, and the include condition and the gap are
  // written next to the entries they affect.
  EXPECT_NE(text.find("    T from CCSDSPacket when APID == 5: A, B if A == 1, container H "
                      "after 4 bits\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  A: U8, integer, unsigned 8 bits\n"), std::string::npos) << text;
  const std::string json = def_.describeJson();
  // The fragment stops at a comma because more keys follow the inheritors, which this test leaves
  // open.
  EXPECT_NE(json.find(R"({"name":"T","abstract":false,"base":"CCSDSPacket","depth":1,)"
                      R"("restriction":"APID == 5","entries":["A","B if A == 1",)"
                      R"("container H after 4 bits"],"inheritors":[],)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"({"name":"APID","type":"U11","typeClass":"integer","raw":"unsigned",)"
                      R"("eng":"unsigned","encoding":"unsigned 11 bits","calibrator":null,)"),
            std::string::npos)
      << json;
}

}  // namespace

// The compiled form of a definition, shared by the loader that makes it and the decoder that
// runs it. Each container has one segment: the field reads of its own entries (those of the
// containers it references inlined), with the row column each one writes. A container's
// columns follow its bases' columns, so that a packet's row is the same prefix whichever
// inheritor it goes on to, and every column index is fixed when the definition is loaded.
#ifndef XTCE_PLAN_H
#define XTCE_PLAN_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "XtceDefinition.h"

namespace xtce {

// Unsigned and Ieee are the reads most fields are, given their own cases in the decode loop:
// an unsigned big-endian integer whose engineering value is its raw value, and a big-endian
// IEEE 754 float without a calibrator.
enum class OpKind : std::uint8_t { Unsigned, Ieee, Integer, Float, String, Binary, Skip, Include };
enum class IntCoding : std::uint8_t { Unsigned, TwosComplement, SignMagnitude, OnesComplement };
enum class FloatCoding : std::uint8_t { Ieee, Mil1750a };
enum class SizeFrom : std::uint8_t { Fixed, Dynamic, Leading, Terminated };

// How a comparison reads its side of a row.
enum class Operand : std::uint8_t { Unsigned, Signed, Float, Label, Bytes };
enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// A node of a compiled match criterion, in prefix order: And and Or are followed by their
// `span` nodes (their whole subtree); a comparison has span 0.
struct Cond {
  enum Node : std::uint8_t { Compare, CompareColumns, And, Or } node = Compare;
  CompareOp op = CompareOp::Eq;
  Operand lhs = Operand::Unsigned;
  bool lhsEng = false;
  Operand rhs = Operand::Unsigned;  // CompareColumns
  bool rhsEng = false;
  bool constIsInt = false;  // the constant as an integer, compared exactly with integers
  std::uint32_t span = 0;
  std::uint32_t column = 0;
  std::uint32_t column2 = 0;
  int parameter = -1;   // of column: the labels of a Label operand
  int parameter2 = -1;  // of column2
  __int128 intConst = 0;
  long double floatConst = 0;
  std::string bytesConst;  // Label (the text) and Bytes operands
};

struct Calibrator {
  enum Type : std::uint8_t { Polynomial, Spline } type = Polynomial;
  std::vector<std::pair<double, unsigned>> terms;  // coefficient, exponent
  std::vector<std::pair<double, double>> points;   // raw, calibrated, ascending raw
  int order = 1;
  bool extrapolate = false;
};

// The calibrators of one read: the first context whose match holds, or else the default.
struct Calibration {
  int fallback = -1;                                    // calibrator index, -1 for none
  std::vector<std::pair<std::uint32_t, int>> contexts;  // cond root, calibrator
};

struct Op {
  OpKind kind = OpKind::Integer;
  IntCoding intCoding = IntCoding::Unsigned;
  FloatCoding floatCoding = FloatCoding::Ieee;
  SizeFrom sizeFrom = SizeFrom::Fixed;
  Kind eng = Kind::Unsigned;
  bool littleEndian = false;
  bool first = true;        // the first read of its column in the container's chain
  bool terminated = false;  // a fixed-size string that ends at its terminator within the field
  std::uint8_t terminator = 0;
  bool sizeFromEng = false;
  bool sizeExact = false;  // slope and intercept are integers: the size in integer arithmetic
  Operand sizeOperand = Operand::Unsigned;
  std::uint32_t column = 0;
  int parameter = -1;
  std::uint64_t bits = 0;     // Integer, Float; fixed String and Binary; Skip; Leading: tag bits
  std::uint64_t maxBits = 0;  // Terminated strings: the most bits the field may take, 0 for any
  std::uint32_t sizeColumn = 0;
  std::int64_t slopeInt = 1, interceptInt = 0;
  double slope = 1, intercept = 0;
  int calibration = -1;
  std::uint32_t cond = 0;  // Include: the criterion; when it fails, the next `skip` ops are not run
  std::uint32_t skip = 0;
};

struct Segment {
  std::uint32_t opBegin = 0, opEnd = 0;
  std::uint32_t columnsEnd = 0;            // the row's columns once this container is read
  std::uint32_t newBegin = 0, newEnd = 0;  // its new columns' parameters, in Plan::newColumns
  std::int64_t criteria = -1;              // the cond root of its restriction criteria, -1 for none
  std::uint32_t depth = 0;                 // number of bases
  // Whether every read of the segment has a size fixed at load time, and their bits: then a
  // packet with room for them all is read without a check per field.
  bool fixed = false;
  std::uint64_t fixedBits = 0;
  bool abstract = false;
  bool compiled = false;
};

class Plan {
 public:
  std::string file;
  std::string spaceSystem;
  std::vector<Parameter> parameters;
  std::vector<Container> containers;
  std::unordered_map<std::string, int> containerByName;
  std::unordered_map<std::string, int> parameterByName;

  std::vector<Segment> segments;  // one per container
  std::vector<Op> ops;
  std::vector<Cond> conds;
  std::vector<Calibrator> calibrators;
  std::vector<Calibration> calibrations;
  std::vector<std::uint32_t> newColumns;  // parameters
  std::uint32_t maxColumns = 0;
};

}  // namespace xtce

#endif  // XTCE_PLAN_H

// A packet definition in XTCE 1.2 (XML Telemetric and Command Exchange), loaded and compiled
// once into a decode plan: the parameter types, parameters and sequence containers of one
// SpaceSystem, and for each container the flat list of field reads its packets need, with the
// restriction criteria that lead from a container to its inheritors.
//
// What is read: SequenceContainer (abstract, BaseContainer with RestrictionCriteria:
// Comparison, ComparisonList, BooleanExpression), ParameterRefEntry and ContainerRefEntry with
// IncludeCondition and LocationInContainerInBits relative to the previous entry; integer,
// float, enumerated, boolean, string and binary parameter types; IntegerDataEncoding
// (unsigned, twosComplement, signMagnitude, onesComplement, 1 to 64 bits, either byte order),
// FloatDataEncoding (IEEE 754 32 and 64 bits, MIL-STD-1750A 32 and 48 bits, either byte
// order), StringDataEncoding (fixed size, leading size, terminated, or sized by a parameter),
// BinaryDataEncoding (fixed, or sized by a parameter with a LinearAdjustment); polynomial,
// spline (order 0 and 1) and context calibrators. Anything else that would change a value is
// refused with an xtce::Error naming the element and its line, never read as something else.
#ifndef XTCE_DEFINITION_H
#define XTCE_DEFINITION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xtce {

// A definition that cannot be used, or a container asked for that it does not have. The message
// names the definition file, and the element, type, parameter or container at fault.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a value is held in a Value (XtceDecoder.h).
enum class Kind : std::uint8_t {
  Unsigned,  // Value::u
  Signed,    // Value::i
  Float,     // Value::f (a 32-bit float widened)
  Label,     // Value::i: the index of the label in Parameter::labels, or -1 when the raw
             // value has none (then the raw number stands for it)
  Boolean,   // Value::u: 0 or 1
  String,    // Value::bytes, Value::size: the text, without size tag or terminator
  Binary,    // Value::bytes, Value::size: the bytes, the last one padded with zero bits
};

// The parameter type's class as the definition names it.
enum class TypeClass : std::uint8_t { Integer, Float, Enumerated, Boolean, String, Binary };

// What a string's bytes are, for writing them as text.
enum class Charset : std::uint8_t { Utf8, Ascii, Latin1 };

struct Label {
  std::int64_t value;     // the range [value, maxValue] in the raw value's own signedness
  std::int64_t maxValue;  // (bit patterns of uint64 for an unsigned raw value)
  std::string text;
};

// A parameter with what its values are: the decoder's columns are parameters.
struct Parameter {
  std::string name;
  std::string typeName;
  TypeClass typeClass;
  Kind raw;
  Kind eng;
  bool engIsRaw = false;  // no calibrator, enumeration or boolean: eng is raw, and so its text
  Charset charset = Charset::Utf8;  // of a String
  std::vector<Label> labels;        // of an Enumerated type, in ascending value order
  std::string encoding;             // the encoding in words, as describe() gives it
  std::string calibrator;           // the calibrators in words, empty without one
  std::string units;                // the UnitSet's units, joined by spaces
  int line = 0;                     // of its Parameter element
};

struct Container {
  std::string name;
  bool abstract = false;
  int base = -1;                     // index of the BaseContainer, -1 for none
  std::string restriction;           // the RestrictionCriteria in words, empty for none
  std::vector<int> inheritors;       // indices, in definition order
  std::vector<std::string> entries;  // names of its own entries ("name" or "container NAME")
  int line = 0;
};

// A column of a leaf container's decoded row: the parameter it holds.
struct Column {
  std::size_t parameter;  // index in Definition::parameters()
};

class Plan;

// The loaded definition. Immutable once made: one Definition may be shared by any number of
// threads, each decoding with a Decoder of its own.
class Definition {
 public:
  // Reads and compiles the definition in the file at path. Throws xtce::Error naming the file
  // when it cannot be read, is not XML, is not XTCE, refers to a type, parameter or container
  // it does not define, has an inheritance cycle, or uses what this decoder does not decode.
  static Definition load(const std::string& path);
  // The same from the text of a definition; name stands for the file in messages.
  static Definition parse(std::string_view xml, const std::string& name);

  Definition(Definition&&) noexcept;
  Definition& operator=(Definition&&) noexcept;
  ~Definition();

  const std::string& fileName() const;
  const std::string& spaceSystem() const;
  const std::vector<Parameter>& parameters() const;
  const std::vector<Container>& containers() const;

  // Index of the container of that name. Throws xtce::Error naming the file and the name asked
  // for, with a few of the containers that exist, when there is none.
  int container(std::string_view name) const;
  // -1 when there is no such container.
  int findContainer(std::string_view name) const;
  int findParameter(std::string_view name) const;

  // The columns of a packet decoded down to container `leaf`: the parameters of its entries
  // and of its bases' entries, base first, each parameter once, in the order they are read.
  std::vector<Column> columns(int leaf) const;
  // For each of those columns, whether an IncludeCondition may leave it out of a packet: then
  // its Value's present says whether the packet holds it.
  std::vector<bool> conditional(int leaf) const;

  // The containers (each with its base, restriction criteria and entries, in the order of the
  // inheritance tree) and the parameters with their types, as lines of text, and as one JSON
  // object {"spaceSystem", "containers": [...], "parameters": [...]}.
  std::string describeText() const;
  std::string describeJson() const;

  const Plan& plan() const { return *plan_; }

 private:
  explicit Definition(std::unique_ptr<Plan> plan);
  std::unique_ptr<Plan> plan_;
};

}  // namespace xtce

#endif  // XTCE_DEFINITION_H

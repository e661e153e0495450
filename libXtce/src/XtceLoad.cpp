// Reading an XTCE document and compiling it into a Plan. The XML is pugixml's; the model
// below holds what of it changes a decoded value, with each element's place in the file for
// the messages. Nothing here recurses on the depth of the document except match criteria,
// whose nesting is limited: inheritance and container references are walked with explicit
// stacks, so that a definition of any depth ends in a plan or in an error.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "XtceDefinition.h"
#include "XtcePlan.h"

namespace xtce {

namespace {

// Deeper nesting of ANDed and ORed conditions than any definition writes by hand: a document
// nested deeper is refused rather than walked recursively.
const int MAX_CRITERIA_DEPTH = 64;
// The most field reads a definition may compile to (about 100 bytes each), a hundred times
// the largest definitions in use: one whose container references multiply beyond this is
// refused before it is expanded.
const std::size_t MAX_OPS = 1u << 20;

// Drops a namespace prefix, so "xtce:Parameter" and "Parameter" compare equal. The view points
// into the pugixml document and must not outlive it.
std::string_view localName(const pugi::xml_node& n) {
  const char* name = n.name();
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

bool is(const pugi::xml_node& n, std::string_view name) { return localName(n) == name; }

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text of nothing but white space gives an empty string, which the number readers then refuse.
std::string trimmed(std::string_view s) {
  const char* ws = " \t\r\n";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::string();
  const std::size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Element children only (no text or comments).
template <class F>
void eachElement(const pugi::xml_node& n, F f) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) f(c);
  }
}

// Elements that carry no decoding information. The readers below pass over them and refuse unknown
// elements, so a name added here is silently ignored wherever this is called.
bool isDocumentation(std::string_view name) {
  return name == "LongDescription" || name == "AliasSet" || name == "AncillaryDataSet";
}

// A match criterion as written, naming parameters.
struct CritDef {
  // Compare uses the parameter, operator and value fields; And and Or use just the kids. The text
  // stays uninterpreted until compileCond, since the parameter's type may stand later in the
  // document.
  enum Kind { Compare, And, Or } kind = Compare;
  std::string param;
  bool useEng = true;
  std::string op = "==";
  std::string value;
  // When set, the right-hand side is param2 and useEng2, and value is not used.
  bool againstParam = false;
  std::string param2;
  bool useEng2 = true;
  // A character offset into the document, as in the other definitions below; lineOf turns it into
  // a line when a message needs one.
  std::ptrdiff_t at = 0;
  std::vector<CritDef> kids;
};

// How long a string or binary value is. A dynamic size is slope * value of param + intercept, in
// bits.
struct SizeDef {
  SizeFrom from = SizeFrom::Fixed;
  // Holds the length for a fixed size and the width of the size tag for a leading one, so the two
  // cannot be combined.
  std::uint64_t bits = 0;
  std::uint64_t maxBits = 0;
  // Set when a terminator comes in addition to another size. A string sized by its terminator
  // alone has from set to Terminated and this flag clear.
  bool terminated = false;
  std::uint8_t terminator = 0;
  std::string param;
  bool useEng = true;
  double slope = 1, intercept = 0;
  std::ptrdiff_t at = 0;
};

// The type None means that no encoding element has been read yet, which readType and readEncoding
// use to find a missing or a second one.
struct EncodingDef {
  enum Type { None, Integer, Float, String, Binary } type = None;
  IntCoding intCoding = IntCoding::Unsigned;
  FloatCoding floatCoding = FloatCoding::Ieee;
  std::uint64_t bits = 0;
  bool littleEndian = false;
  SizeDef size;
  Charset charset = Charset::Utf8;
  std::string charsetName;
  // An index into the plan's calibrators, or -1 when there is no default calibrator. The second
  // member of each pair in contexts is the same kind of index.
  int fallback = -1;
  std::vector<std::pair<CritDef, int>> contexts;
  std::ptrdiff_t at = 0;
};

struct TypeDef {
  std::string name;
  std::ptrdiff_t at = 0;
  TypeClass typeClass = TypeClass::Integer;
  std::string unsupported;  // why it cannot be decoded, with its line; empty when it can
  EncodingDef encoding;
  // Runs parallel to labelTexts and labelAt, one element per Enumeration. The values stay text
  // until describeParameters, because whether they are signed depends on the encoding, which may
  // follow the list.
  std::vector<std::pair<std::string, std::string>> labelValues;  // value, maxValue
  std::vector<std::string> labelTexts;
  std::vector<std::ptrdiff_t> labelAt;
  std::string zeroText = "False", oneText = "True";
  std::string units;
};

struct ParamDef {
  std::string name;
  std::string typeRef;
  std::ptrdiff_t at = 0;
  // An index into types_, -1 until resolve has run.
  int type = -1;
};

// One line of a container's EntryList: an optional condition, an optional gap in bits, then a
// parameter or a whole container.
struct EntryDef {
  bool container = false;
  std::string ref;
  std::ptrdiff_t at = 0;
  // Null when the entry is unconditional.
  std::unique_ptr<CritDef> include;
  std::uint64_t skipBits = 0;
  // An index into containers_ when container is set and into params_ otherwise; resolve fills it
  // in.
  int target = -1;
};

struct ContainerDef {
  std::string name;
  std::ptrdiff_t at = 0;
  bool abstract = false;
  std::string baseRef;
  std::ptrdiff_t baseAt = 0;
  std::unique_ptr<CritDef> restriction;
  std::vector<EntryDef> entries;
  // resolve sets base and inheritors; until then they say nothing. A base of -1 after resolve
  // marks a top container.
  int base = -1;
  std::vector<int> inheritors;
};

// Turns one document into one Plan in two stages: the read methods fill types_, params_ and
// containers_, then the compiling methods turn these into ops, conditions and segments. Problems
// are thrown as Error with file and line. An object serves for a single run, which gives its plan
// away.
class Loader {
 public:
  // Keeps a view and a reference, not copies, so the text and the file name must live as long as
  // the Loader.
  Loader(std::string_view text, const std::string& file) : text_(text), file_(file) {}

  std::unique_ptr<Plan> run();

 private:
  // Messages.
  int lineOf(std::ptrdiff_t offset) const;
  [[noreturn]] void fail(std::ptrdiff_t at, const std::string& message) const;
  std::string where(std::ptrdiff_t at) const {
    return file_ + ": line " + std::to_string(lineOf(at)) + ": ";
  }
  // Builds the message without throwing, so that readType can store it and let the refusal wait
  // until a container reads the type.
  std::string unsupportedText(const pugi::xml_node& n, const std::string& what = "") const {
    return where(n.offset_debug()) + "<" + n.name() + ">" + what +
           " is not supported by this decoder";
  }
  [[noreturn]] void unsupported(const pugi::xml_node& n, const std::string& what = "") const {
    throw Error(unsupportedText(n, what));
  }

  // Values of attributes and text.
  std::uint64_t unsignedOf(const pugi::xml_node& n, const char* text, const char* what) const;
  double doubleOf(const pugi::xml_node& n, const char* text, const char* what) const;
  bool boolOf(const pugi::xml_node& n, const char* attribute, bool fallback) const;

  // The document.
  void readSpaceSystem(const pugi::xml_node& root);
  void readType(const pugi::xml_node& n);
  void readEncoding(const pugi::xml_node& n, TypeDef& t);
  void readCalibrators(const pugi::xml_node& child, EncodingDef& e, bool& known);
  int readCalibrator(const pugi::xml_node& n);
  void readStringSize(const pugi::xml_node& n, EncodingDef& e);
  void readDynamic(const pugi::xml_node& n, SizeDef& s);
  void readContainer(const pugi::xml_node& n);
  CritDef readMatch(const pugi::xml_node& n, int depth) const;
  CritDef readComparison(const pugi::xml_node& n) const;
  CritDef readCondition(const pugi::xml_node& n) const;
  CritDef readConditions(const pugi::xml_node& n, CritDef::Kind kind, int depth) const;

  // Compiling.
  void resolve();
  void measureExpansion();
  void describeParameters();
  void compileTree(int top);
  void compileSegment(int container);
  void emitParameter(int parameter, std::ptrdiff_t at);
  void checkOps(std::ptrdiff_t at) const;
  std::uint32_t compileCond(const CritDef& c, const std::string& context);
  std::uint32_t columnFor(const std::string& name, std::ptrdiff_t at, const std::string& context,
                          int* parameter) const;
  Operand operandOf(int parameter, bool eng) const;
  void setConstant(Cond& cond, const CritDef& c, const std::string& context) const;
  std::string criteriaText(const CritDef& c, bool top) const;
  std::string sizeText(const SizeDef& s) const;

  std::string_view text_;
  const std::string& file_;
  mutable std::vector<std::size_t> newlines_;

  std::string spaceSystem_;
  std::vector<TypeDef> types_;
  std::vector<ParamDef> params_;
  std::vector<ContainerDef> containers_;
  std::unordered_map<std::string, int> typeByName_;
  std::unordered_map<std::string, int> paramByName_;
  std::unordered_map<std::string, int> containerByName_;

  std::unique_ptr<Plan> plan_;
  // The chain being compiled: each parameter's column in it, or -1.
  std::vector<std::int64_t> columnOf_;
  // The parameters that have been given a column on the current chain, in that order. compileTree
  // pops back to a mark here to forget those of a finished branch.
  std::vector<int> undo_;
  // The next free column of the current chain, and thus the count of columns in use.
  std::uint32_t columns_ = 0;
  // Nonzero for the containers whose entries are open or waiting on compileSegment's stack;
  // meeting one of them again is a cycle.
  std::vector<char> expanding_;
  // The reads each container's whole layout (its bases' entries and its own) expands to, at
  // most MAX_OPS + 1.
  std::vector<std::uint64_t> expansion_;
};

int Loader::lineOf(std::ptrdiff_t offset) const {
  if (newlines_.empty()) {
    newlines_.push_back(0);  // a sentinel: never empty once built
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') newlines_.push_back(i + 1);
    }
  }
  if (offset < 0) offset = 0;
  const auto it =
      std::upper_bound(newlines_.begin() + 1, newlines_.end(), static_cast<std::size_t>(offset));
  return static_cast<int>(it - newlines_.begin());
}

void Loader::fail(std::ptrdiff_t at, const std::string& message) const {
  throw Error(where(at) + message);
}

// Accepts decimal digits with white space around them and nothing else: "-1", "+1", "0x10" and "12
// bits" fail, as does a value above 64 bits. A missing attribute arrives as an empty string and
// fails in the same way.
std::uint64_t Loader::unsignedOf(const pugi::xml_node& n, const char* text,
                                 const char* what) const {
  const std::string t = trimmed(text);
  std::uint64_t v = 0;
  const char* end = t.data() + t.size();
  const auto r = std::from_chars(t.data(), end, v);
  if (t.empty() || r.ec != std::errc() || r.ptr != end) {
    fail(n.offset_debug(), std::string(what) + " '" + t + "' of <" + n.name() +
                               "> is not a whole number from 0 to 18446744073709551615");
  }
  return v;
}

double Loader::doubleOf(const pugi::xml_node& n, const char* text, const char* what) const {
  std::string t = trimmed(text);
  // from_chars does not accept a leading plus sign, which a document may well write.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  double v = 0;
  const char* end = t.data() + t.size();
  const auto r = std::from_chars(t.data(), end, v);
  // from_chars reads "inf" and "nan" without an error, so the isfinite test is what keeps them out
  // of coefficients and sizes.
  if (t.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) {
    fail(n.offset_debug(),
         std::string(what) + " '" + t + "' of <" + n.name() + "> is not a finite number");
  }
  return v;
}

// An absent attribute gives fallback. A present one must be true, false, 1 or 0 in any letter
// case; other text is an error and does not count as the fallback.
bool Loader::boolOf(const pugi::xml_node& n, const char* attribute, bool fallback) const {
  const pugi::xml_attribute a = n.attribute(attribute);
  if (!a) return fallback;
  const std::string v = lower(trimmed(a.value()));
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  fail(n.offset_debug(),
       std::string(attribute) + " of <" + n.name() + "> is '" + a.value() + "', not true or false");
}

// The steps depend on each other's results and must keep this order. References may point forward,
// so the whole document is read before resolve. measureExpansion needs resolved targets, and
// compiling needs both the measured sizes and the parameter descriptions.
std::unique_ptr<Plan> Loader::run() {
  pugi::xml_document doc;
  // load_buffer parses a copy, so text_ stays unchanged and lineOf can count its lines afterwards.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    throw Error(file_ + ": not XML: " + parsed.description() + " at line " +
                std::to_string(lineOf(parsed.offset)));
  }
  const pugi::xml_node root = doc.document_element();
  if (!is(root, "SpaceSystem")) {
    throw Error(file_ + ": not an XTCE definition: its root element is <" + root.name() +
                ">, not SpaceSystem");
  }
  plan_ = std::make_unique<Plan>();
  plan_->file = file_;
  readSpaceSystem(root);
  resolve();
  measureExpansion();
  describeParameters();
  // No parameter has been read yet, so none has a column.
  columnOf_.assign(params_.size(), -1);
  expanding_.assign(containers_.size(), 0);
  // One segment per container at the same index. Sizing the vector before compiling keeps the
  // references that compileTree and compileSegment hold into it valid.
  plan_->segments.resize(containers_.size());
  for (std::size_t c = 0; c < containers_.size(); ++c) {
    // Starting from the top containers is enough, since compileTree goes on to their inheritors
    // and cycles have been refused.
    if (containers_[c].base < 0) compileTree(static_cast<int>(c));
  }
  // A member is not moved implicitly on return, so the move must be written. The Loader has no
  // plan afterwards.
  return std::move(plan_);
}

// Collects types, parameters and containers in whatever order the sets appear, without following
// references between them.
void Loader::readSpaceSystem(const pugi::xml_node& root) {
  spaceSystem_ = root.attribute("name").value();
  plan_->spaceSystem = spaceSystem_;
  eachElement(root, [&](const pugi::xml_node& n) {
    // Names are looked up in a single flat table per kind, which has no place for the names of a
    // nested SpaceSystem.
    if (is(n, "SpaceSystem")) unsupported(n, " inside another SpaceSystem");
    if (!is(n, "TelemetryMetaData")) return;  // Header, CommandMetaData, documentation
    eachElement(n, [&](const pugi::xml_node& set) {
      if (is(set, "ParameterTypeSet")) {
        eachElement(set, [&](const pugi::xml_node& t) { readType(t); });
      } else if (is(set, "ParameterSet")) {
        eachElement(set, [&](const pugi::xml_node& p) {
          if (!is(p, "Parameter")) return;
          ParamDef d;
          d.name = p.attribute("name").value();
          d.typeRef = p.attribute("parameterTypeRef").value();
          d.at = p.offset_debug();
          if (d.name.empty()) fail(d.at, "<" + std::string(p.name()) + "> has no name");
          // The index is taken before the push_back and so names the slot d is about to fill. When
          // the name exists already, emplace changes nothing and gives back the earlier entry,
          // whose line goes into the message.
          const auto [it, added] = paramByName_.emplace(d.name, static_cast<int>(params_.size()));
          if (!added) {
            fail(d.at,
                 "parameter '" + d.name + "' is defined twice (first at line " +
                     std::to_string(lineOf(params_[static_cast<std::size_t>(it->second)].at)) +
                     ")");
          }
          params_.push_back(std::move(d));
        });
      } else if (is(set, "ContainerSet")) {
        eachElement(set, [&](const pugi::xml_node& c) {
          if (is(c, "SequenceContainer")) {
            readContainer(c);
          } else {
            unsupported(c);
          }
        });
      }
      // AlgorithmSet, StreamSet, MessageSet: nothing a container's fields depend on.
    });
  });
}

// Reads one parameter type. What this decoder cannot handle is recorded in t.unsupported and
// thrown later by emitParameter or columnFor, so a document may hold such types as long as no
// container reads them. A missing or repeated name is still an immediate error.
void Loader::readType(const pugi::xml_node& n) {
  TypeDef t;
  t.name = n.attribute("name").value();
  t.at = n.offset_debug();
  if (t.name.empty()) fail(t.at, "<" + std::string(n.name()) + "> has no name");
  const std::string_view kind = localName(n);
  if (kind == "IntegerParameterType") {
    t.typeClass = TypeClass::Integer;
  } else if (kind == "FloatParameterType") {
    t.typeClass = TypeClass::Float;
  } else if (kind == "EnumeratedParameterType") {
    t.typeClass = TypeClass::Enumerated;
  } else if (kind == "BooleanParameterType") {
    t.typeClass = TypeClass::Boolean;
    if (n.attribute("zeroStringValue")) t.zeroText = n.attribute("zeroStringValue").value();
    if (n.attribute("oneStringValue")) t.oneText = n.attribute("oneStringValue").value();
  } else if (kind == "StringParameterType") {
    t.typeClass = TypeClass::String;
  } else if (kind == "BinaryParameterType") {
    t.typeClass = TypeClass::Binary;
  } else {
    // Time, array and aggregate types: refused only where a container reads them.
    t.unsupported = unsupportedText(n);
  }
  if (t.unsupported.empty() && n.attribute("baseType")) {
    t.unsupported = unsupportedText(n, " with a baseType");
  }
  if (t.unsupported.empty()) {
    // Errors from readEncoding and the calls under it are caught here and kept as the type's
    // reason, with the line they already name. The type may then be partly filled, so code that
    // uses its details must look at unsupported first.
    try {
      eachElement(n, [&](const pugi::xml_node& c) {
        const std::string_view name = localName(c);
        if (name == "IntegerDataEncoding" || name == "FloatDataEncoding" ||
            name == "StringDataEncoding" || name == "BinaryDataEncoding") {
          readEncoding(c, t);
        } else if (name == "EnumerationList" && t.typeClass == TypeClass::Enumerated) {
          eachElement(c, [&](const pugi::xml_node& e) {
            if (!is(e, "Enumeration")) unsupported(e);
            const char* value = e.attribute("value").value();
            // Without maxValue the label covers a single value, kept as a range whose two ends are
            // equal.
            const char* maxValue =
                e.attribute("maxValue") ? e.attribute("maxValue").value() : value;
            t.labelValues.emplace_back(value, maxValue);
            t.labelTexts.push_back(e.attribute("label").value());
            t.labelAt.push_back(e.offset_debug());
          });
        } else if (name == "UnitSet") {
          eachElement(c, [&](const pugi::xml_node& u) {
            // Several Unit elements are joined by spaces, so "m" and "s" give "m s".
            if (!t.units.empty()) t.units += ' ';
            t.units += trimmed(u.child_value());
          });
        } else if (isDocumentation(name) || name == "ValidRange" || name == "ValidRangeSet" ||
                   name == "DefaultAlarm" || name == "ContextAlarmList" || name == "ToString") {
          // Alarms, ranges and display: they do not change a value.
        } else {
          unsupported(c);
        }
      });
      // Tested after the loop, because the encoding may stand anywhere among the type's children.
      if (t.encoding.type == EncodingDef::None) {
        t.unsupported = where(t.at) + "type '" + t.name + "' has no data encoding";
      }
    } catch (const Error& e) {
      t.unsupported = e.what();
    }
  }
  // An unsupported type is registered like the others, so a parameter that names it still
  // resolves.
  const auto [it, added] = typeByName_.emplace(t.name, static_cast<int>(types_.size()));
  if (!added) {
    fail(t.at, "type '" + t.name + "' is defined twice (first at line " +
                   std::to_string(lineOf(types_[static_cast<std::size_t>(it->second)].at)) + ")");
  }
  types_.push_back(std::move(t));
}

// Fills t.encoding from one encoding element and checks it against the class of the type around
// it. It runs inside readType's try block, so a refusal here marks the type and does not end the
// load.
void Loader::readEncoding(const pugi::xml_node& n, TypeDef& t) {
  EncodingDef& e = t.encoding;
  e.at = n.offset_debug();
  const std::string_view name = localName(n);
  if (e.type != EncodingDef::None) fail(e.at, "type '" + t.name + "' has two data encodings");
  const std::string byteOrder = n.attribute("byteOrder").value();
  if (!byteOrder.empty() && byteOrder != "mostSignificantByteFirst" &&
      byteOrder != "leastSignificantByteFirst") {
    unsupported(n, " with byteOrder '" + byteOrder + "'");
  }
  // An absent byteOrder means most significant byte first.
  e.littleEndian = byteOrder == "leastSignificantByteFirst";
  const std::string bitOrder = n.attribute("bitOrder").value();
  if (!bitOrder.empty() && bitOrder != "mostSignificantBitFirst") {
    unsupported(n, " with bitOrder '" + bitOrder + "'");
  }
  bool calibrated = false;
  if (name == "IntegerDataEncoding") {
    // An integer encoding is accepted for integer, float, enumerated and boolean types; the last
    // two turn the raw integer into a label or a truth value.
    if (t.typeClass == TypeClass::String || t.typeClass == TypeClass::Binary) {
      unsupported(n, " in a " + std::string(localName(n.parent())));
    }
    e.type = EncodingDef::Integer;
    e.bits = n.attribute("sizeInBits")
                 ? unsignedOf(n, n.attribute("sizeInBits").value(), "sizeInBits")
                 : 8;
    // A raw integer has to fit in 64 bits, and a width of zero would read nothing.
    if (e.bits < 1 || e.bits > 64) {
      fail(e.at,
           "sizeInBits " + std::to_string(e.bits) + " of <" + n.name() + "> is not from 1 to 64");
    }
    const std::string coding =
        n.attribute("encoding") ? n.attribute("encoding").value() : "unsigned";
    if (coding == "unsigned") {
      e.intCoding = IntCoding::Unsigned;
    } else if (coding == "twosComplement") {
      e.intCoding = IntCoding::TwosComplement;
    } else if (coding == "signMagnitude") {
      e.intCoding = IntCoding::SignMagnitude;
    } else if (coding == "onesComplement") {
      e.intCoding = IntCoding::OnesComplement;
    } else {
      unsupported(n, " with encoding '" + coding + "'");
    }
    // Reversing the bytes needs whole bytes: 16 bits pass, 12 bits are refused.
    if (e.littleEndian && e.bits % 8 != 0) {
      unsupported(n, " of " + std::to_string(e.bits) + " bits least significant byte first");
    }
  } else if (name == "FloatDataEncoding") {
    // Keeping floats out of enumerated and boolean types means that their raw value is an integer,
    // which the label parsing in describeParameters and the raw comparison in setConstant count
    // on.
    if (t.typeClass != TypeClass::Integer && t.typeClass != TypeClass::Float) {
      unsupported(n, " in a " + std::string(localName(n.parent())));
    }
    e.type = EncodingDef::Float;
    e.bits = n.attribute("sizeInBits")
                 ? unsignedOf(n, n.attribute("sizeInBits").value(), "sizeInBits")
                 : 32;
    const std::string coding =
        n.attribute("encoding") ? n.attribute("encoding").value() : "IEEE754_1985";
    if (coding == "IEEE754_1985" || coding == "IEEE754") {
      e.floatCoding = FloatCoding::Ieee;
      if (e.bits != 32 && e.bits != 64) {
        unsupported(n, " of " + std::to_string(e.bits) + " bits " + coding);
      }
    } else if (coding == "MILSTD_1750A") {
      e.floatCoding = FloatCoding::Mil1750a;
      if (e.bits != 32 && e.bits != 48) {
        unsupported(n, " of " + std::to_string(e.bits) + " bits " + coding);
      }
      if (e.littleEndian) unsupported(n, " " + coding + " least significant byte first");
    } else {
      unsupported(n, " with encoding '" + coding + "'");
    }
  } else if (name == "StringDataEncoding") {
    if (t.typeClass != TypeClass::String) {
      unsupported(n, " in a " + std::string(localName(n.parent())));
    }
    e.type = EncodingDef::String;
    e.charsetName = n.attribute("encoding") ? n.attribute("encoding").value() : "UTF-8";
    if (e.charsetName == "UTF-8") {
      e.charset = Charset::Utf8;
    } else if (e.charsetName == "US-ASCII") {
      e.charset = Charset::Ascii;
    } else if (e.charsetName == "ISO-8859-1") {
      e.charset = Charset::Latin1;
    } else {
      unsupported(n, " with encoding '" + e.charsetName + "'");
    }
    // readStringSize walks the children itself and refuses a calibrator as an unknown element, so
    // the shared loop at the end is not needed for strings.
    readStringSize(n, e);
    return;
  } else {  // BinaryDataEncoding
    if (t.typeClass != TypeClass::Binary) {
      unsupported(n, " in a " + std::string(localName(n.parent())));
    }
    e.type = EncodingDef::Binary;
    bool sized = false;
    eachElement(n, [&](const pugi::xml_node& c) {
      const std::string_view cn = localName(c);
      if (cn == "SizeInBits") {
        sized = true;
        e.size.at = c.offset_debug();
        // The first element child decides the form of the size; text and comments before it are
        // passed over.
        pugi::xml_node v = c.first_child();
        while (v && v.type() != pugi::node_element) v = v.next_sibling();
        if (!v) fail(e.size.at, "<" + std::string(c.name()) + "> is empty");
        if (is(v, "Fixed")) {  // the older form, Fixed around FixedValue
          v = v.find_child([](const pugi::xml_node& x) {
            return x.type() == pugi::node_element && is(x, "FixedValue");
          });
          if (!v) fail(e.size.at, "<" + std::string(c.name()) + "> has no FixedValue");
        }
        if (is(v, "FixedValue")) {
          e.size.from = SizeFrom::Fixed;
          e.size.bits = unsignedOf(v, v.child_value(), "size");
        } else if (is(v, "DynamicValue")) {
          readDynamic(v, e.size);
        } else {
          unsupported(v);
        }
      } else if (cn == "ToBinaryTransformAlgorithm" || isDocumentation(cn)) {
        // Commanding only; documentation.
      } else {
        unsupported(c);
      }
    });
    // A binary value has no default size, unlike the integer and float encodings above with their
    // 8 and 32 bits.
    if (!sized) fail(e.at, "<" + std::string(n.name()) + "> has no SizeInBits");
    return;
  }
  // Shared by the integer and float encodings. A child is first offered to readCalibrators, which
  // reports through known whether it was one of its elements.
  eachElement(n, [&](const pugi::xml_node& c) {
    bool known = false;
    readCalibrators(c, e, known);
    if (known) {
      calibrated = true;
      return;
    }
    const std::string_view cn = localName(c);
    if (cn == "ErrorDetectCorrect" || cn == "ToString" || isDocumentation(cn)) return;
    unsupported(c);
  });
  // The engineering value of an enumerated or boolean type is a label or a truth value, so a
  // calibrated number would have nowhere to go.
  if (calibrated && t.typeClass != TypeClass::Integer && t.typeClass != TypeClass::Float) {
    unsupported(n, " with a calibrator in a " + std::string(localName(n.parent())));
  }
}

// Sets known for the two calibrator elements and leaves it alone for others, so the caller must
// pass it in as false. Context calibrators keep their document order, each with its match criteria
// still in text form.
void Loader::readCalibrators(const pugi::xml_node& c, EncodingDef& e, bool& known) {
  if (is(c, "DefaultCalibrator")) {
    known = true;
    e.fallback = readCalibrator(c);
  } else if (is(c, "ContextCalibratorList")) {
    known = true;
    eachElement(c, [&](const pugi::xml_node& cc) {
      if (!is(cc, "ContextCalibrator")) unsupported(cc);
      const pugi::xml_node match = cc.find_child([](const pugi::xml_node& x) {
        return x.type() == pugi::node_element && is(x, "ContextMatch");
      });
      const pugi::xml_node cal = cc.find_child([](const pugi::xml_node& x) {
        return x.type() == pugi::node_element && is(x, "Calibrator");
      });
      if (!match || !cal) {
        fail(cc.offset_debug(),
             "<" + std::string(cc.name()) + "> needs a ContextMatch and a Calibrator");
      }
      e.contexts.emplace_back(readMatch(match, 0), readCalibrator(cal));
    });
  }
}

// Reads the single calibrator inside n, adds it to the plan's list and returns its index there.
// Failures throw before the push_back, so the list holds complete calibrators.
int Loader::readCalibrator(const pugi::xml_node& n) {
  Calibrator cal;
  bool found = false;
  eachElement(n, [&](const pugi::xml_node& c) {
    const std::string_view name = localName(c);
    if (isDocumentation(name)) return;
    if (found) fail(c.offset_debug(), "<" + std::string(n.name()) + "> has two calibrators");
    found = true;
    if (name == "PolynomialCalibrator") {
      cal.type = Calibrator::Polynomial;
      eachElement(c, [&](const pugi::xml_node& term) {
        if (isDocumentation(localName(term))) return;
        if (!is(term, "Term")) unsupported(term);
        const double coefficient =
            doubleOf(term, term.attribute("coefficient").value(), "coefficient");
        const std::uint64_t exponent =
            unsignedOf(term, term.attribute("exponent").value(), "exponent");
        // The limit also means that the cast to unsigned below cannot lose bits.
        if (exponent > 1000) {
          fail(term.offset_debug(), "exponent " + std::to_string(exponent) + " is above 1000");
        }
        cal.terms.emplace_back(coefficient, static_cast<unsigned>(exponent));
      });
      if (cal.terms.empty()) fail(c.offset_debug(), "<" + std::string(c.name()) + "> has no Term");
    } else if (name == "SplineCalibrator") {
      cal.type = Calibrator::Spline;
      // Linear interpolation, order 1, is the default, and order 0 is accepted too.
      const std::uint64_t order =
          c.attribute("order") ? unsignedOf(c, c.attribute("order").value(), "order") : 1;
      if (order > 1) unsupported(c, " of order " + std::to_string(order));
      cal.order = static_cast<int>(order);
      cal.extrapolate = boolOf(c, "extrapolate", false);
      eachElement(c, [&](const pugi::xml_node& p) {
        if (isDocumentation(localName(p))) return;
        if (!is(p, "SplinePoint")) unsupported(p);
        cal.points.emplace_back(doubleOf(p, p.attribute("raw").value(), "raw"),
                                doubleOf(p, p.attribute("calibrated").value(), "calibrated"));
      });
      // Order 0 can work from one point; order 1 needs two to draw a line.
      if (cal.points.size() < (cal.order == 0 ? 1u : 2u)) {
        fail(c.offset_debug(), "<" + std::string(c.name()) + "> has too few SplinePoints");
      }
      // Points may be written in any order. Sorting by raw value puts equal raw values side by
      // side, so the loop below finds duplicates by comparing neighbours.
      std::stable_sort(cal.points.begin(), cal.points.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 1; i < cal.points.size(); ++i) {
        if (cal.points[i].first == cal.points[i - 1].first) {
          fail(c.offset_debug(), "<" + std::string(c.name()) + "> has two points at raw " +
                                     std::to_string(cal.points[i].first));
        }
      }
    } else {
      unsupported(c);
    }
  });
  if (!found) fail(n.offset_debug(), "<" + std::string(n.name()) + "> holds no calibrator");
  plan_->calibrators.push_back(std::move(cal));
  return static_cast<int>(plan_->calibrators.size() - 1);
}

// Reads a size taken from another parameter. Without a LinearAdjustment, slope 1 and intercept 0
// leave the parameter's value as the number of bits. The reference stays a name here;
// emitParameter turns it into a column and checks that it is a number.
void Loader::readDynamic(const pugi::xml_node& n, SizeDef& s) {
  s.from = SizeFrom::Dynamic;
  s.at = n.offset_debug();
  bool haveRef = false;
  eachElement(n, [&](const pugi::xml_node& c) {
    if (is(c, "ParameterInstanceRef")) {
      haveRef = true;
      s.param = c.attribute("parameterRef").value();
      s.useEng = boolOf(c, "useCalibratedValue", true);
      // Instance 0 is the value in the same packet. Others would need values from other packets,
      // so they are refused, as they are in comparisons and conditions.
      if (c.attribute("instance") && std::string(c.attribute("instance").value()) != "0") {
        unsupported(c, " of another instance");
      }
    } else if (is(c, "LinearAdjustment")) {
      s.slope = c.attribute("slope") ? doubleOf(c, c.attribute("slope").value(), "slope") : 1;
      s.intercept =
          c.attribute("intercept") ? doubleOf(c, c.attribute("intercept").value(), "intercept") : 0;
    } else if (!isDocumentation(localName(c))) {
      unsupported(c);
    }
  });
  if (!haveRef) fail(s.at, "<" + std::string(n.name()) + "> has no ParameterInstanceRef");
}

// Works out which of four ways gives a string's length: fixed, from a parameter, from a leading
// tag, or up to a terminator. A terminator may also accompany a fixed or parameter-given size.
void Loader::readStringSize(const pugi::xml_node& n, EncodingDef& e) {
  bool sized = false;
  auto terminator = [&](const pugi::xml_node& c) {
    const std::string hex = trimmed(c.child_value());
    unsigned v = 0;
    const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    // Exactly two hex digits make one byte: "00" and "0A" pass, while "0", "0x00" and the two-byte
    // "0000" are refused.
    if (hex.size() != 2 || r.ec != std::errc() || r.ptr != hex.data() + hex.size()) {
      unsupported(c, " '" + hex + "' (one byte in two hex digits is)");
    }
    e.size.terminated = true;
    e.size.terminator = static_cast<std::uint8_t>(v);
  };
  eachElement(n, [&](const pugi::xml_node& c) {
    const std::string_view cn = localName(c);
    if (isDocumentation(cn)) return;
    if (cn != "SizeInBits" && cn != "Variable") unsupported(c);
    if (sized) fail(c.offset_debug(), "<" + std::string(n.name()) + "> has two sizes");
    sized = true;
    e.size.at = c.offset_debug();
    bool fixed = false, dynamic = false, leading = false;
    if (cn == "Variable") {
      // Zero stands for no maximum given.
      e.size.maxBits = c.attribute("maxSizeInBits")
                           ? unsignedOf(c, c.attribute("maxSizeInBits").value(), "maxSizeInBits")
                           : 0;
    }
    eachElement(c, [&](const pugi::xml_node& s) {
      const std::string_view sn = localName(s);
      // Fixed belongs under SizeInBits and DynamicValue under Variable; in the other parent they
      // fall through to the refusal below.
      if (sn == "Fixed" && cn == "SizeInBits") {
        const pugi::xml_node v = s.find_child([](const pugi::xml_node& x) {
          return x.type() == pugi::node_element && is(x, "FixedValue");
        });
        if (!v) fail(s.offset_debug(), "<" + std::string(s.name()) + "> has no FixedValue");
        e.size.bits = unsignedOf(v, v.child_value(), "size");
        fixed = true;
      } else if (sn == "DynamicValue" && cn == "Variable") {
        readDynamic(s, e.size);
        dynamic = true;
      } else if (sn == "TerminationChar") {
        terminator(s);
      } else if (sn == "LeadingSize") {
        e.size.bits =
            s.attribute("sizeInBitsOfSizeTag")
                ? unsignedOf(s, s.attribute("sizeInBitsOfSizeTag").value(), "sizeInBitsOfSizeTag")
                : 16;
        // The tag is 16 bits wide when the attribute is absent. Its width goes into the field that
        // otherwise holds a fixed length.
        if (e.size.bits < 1 || e.size.bits > 32) {
          unsupported(s, " of " + std::to_string(e.size.bits) + " bits");
        }
        leading = true;
      } else if (!isDocumentation(sn)) {
        unsupported(s);
      }
    });
    // Tested after the loop, so the order of the children does not matter.
    if (leading && (fixed || dynamic || e.size.terminated)) {
      unsupported(c, " with a LeadingSize and another size");
    }
    if (fixed && dynamic) unsupported(c, " with two sizes");
    if (fixed) {
      e.size.from = SizeFrom::Fixed;
      // Checked for a fixed size here, while a size from a parameter or a tag is known only when a
      // packet is decoded.
      if (e.size.bits % 8 != 0) {
        unsupported(c, " of " + std::to_string(e.size.bits) + " bits (not whole bytes)");
      }
    } else if (leading) {
      e.size.from = SizeFrom::Leading;
    } else if (dynamic) {
      e.size.from = SizeFrom::Dynamic;
    } else if (e.size.terminated) {
      e.size.from = SizeFrom::Terminated;
      // The terminator is now the size itself, not an addition to one, so the flag is cleared.
      // emitParameter sets it again in the op.
      e.size.terminated = false;
    } else {
      fail(c.offset_debug(), "<" + std::string(c.name()) + "> gives no size");
    }
  });
  if (!sized) fail(e.at, "<" + std::string(n.name()) + "> has no size");
}

// The attribute form of a comparison. The operator defaults to "==" and the calibrated value is
// compared unless useCalibratedValue is false.
CritDef Loader::readComparison(const pugi::xml_node& n) const {
  CritDef c;
  c.kind = CritDef::Compare;
  c.at = n.offset_debug();
  c.param = n.attribute("parameterRef").value();
  c.value = n.attribute("value").value();
  if (n.attribute("comparisonOperator")) c.op = n.attribute("comparisonOperator").value();
  c.useEng = boolOf(n, "useCalibratedValue", true);
  if (n.attribute("instance") && std::string(n.attribute("instance").value()) != "0") {
    unsupported(n, " of another instance");
  }
  // An empty value is allowed, for instance to compare with an empty string; leaving the attribute
  // out is not.
  if (!n.attribute("value")) fail(c.at, "<" + std::string(n.name()) + "> has no value");
  return c;
}

// The element form of a comparison. The first ParameterInstanceRef is the left side; a second one
// takes the place of a Value on the right.
CritDef Loader::readCondition(const pugi::xml_node& n) const {
  CritDef c;
  c.kind = CritDef::Compare;
  c.at = n.offset_debug();
  int refs = 0;
  bool haveOp = false, haveValue = false;
  eachElement(n, [&](const pugi::xml_node& x) {
    const std::string_view name = localName(x);
    if (name == "ParameterInstanceRef") {
      if (x.attribute("instance") && std::string(x.attribute("instance").value()) != "0") {
        unsupported(x, " of another instance");
      }
      if (refs == 0) {
        c.param = x.attribute("parameterRef").value();
        c.useEng = boolOf(x, "useCalibratedValue", true);
      } else {
        c.againstParam = true;
        c.param2 = x.attribute("parameterRef").value();
        c.useEng2 = boolOf(x, "useCalibratedValue", true);
      }
      ++refs;
    } else if (name == "ComparisonOperator") {
      c.op = trimmed(x.child_value());
      haveOp = true;
    } else if (name == "Value") {
      // Kept untrimmed, because white space counts when the parameter is a string; setConstant
      // trims it for the other kinds.
      c.value = x.child_value();
      haveValue = true;
    } else if (!isDocumentation(name)) {
      unsupported(x);
    }
  });
  // The last test demands exactly one right-hand side. With one reference and no Value, haveValue
  // and refs == 2 are both false and thus equal, so it fails; with two references and a Value both
  // are true, and it fails as well.
  if (refs < 1 || refs > 2 || !haveOp || haveValue == (refs == 2)) {
    fail(c.at, "<" + std::string(n.name()) +
                   "> needs a ParameterInstanceRef, a ComparisonOperator and a Value or a "
                   "second ParameterInstanceRef");
  }
  return c;
}

CritDef Loader::readConditions(const pugi::xml_node& n, CritDef::Kind kind, int depth) const {
  // readMatch starts the outermost group at depth 1, so 64 nested groups pass and the 65th is
  // refused. The bound serves criteriaText and compileCond too, which recurse over the result.
  if (depth > MAX_CRITERIA_DEPTH) {
    fail(n.offset_debug(),
         "conditions nested more than " + std::to_string(MAX_CRITERIA_DEPTH) + " deep");
  }
  CritDef c;
  c.kind = kind;
  c.at = n.offset_debug();
  eachElement(n, [&](const pugi::xml_node& x) {
    const std::string_view name = localName(x);
    if (name == "Condition") {
      c.kids.push_back(readCondition(x));
    } else if (name == "ANDedConditions") {
      c.kids.push_back(readConditions(x, CritDef::And, depth + 1));
    } else if (name == "ORedConditions") {
      c.kids.push_back(readConditions(x, CritDef::Or, depth + 1));
    } else if (!isDocumentation(name)) {
      unsupported(x);
    }
  });
  // An empty group would have no defined truth value.
  if (c.kids.empty()) fail(c.at, "<" + std::string(n.name()) + "> holds no condition");
  return c;
}

// A MatchCriteria element (RestrictionCriteria, IncludeCondition, ContextMatch): one
// Comparison, ComparisonList or BooleanExpression.
CritDef Loader::readMatch(const pugi::xml_node& n, int depth) const {
  CritDef out;
  bool found = false;
  eachElement(n, [&](const pugi::xml_node& x) {
    const std::string_view name = localName(x);
    if (isDocumentation(name)) return;
    if (found) fail(x.offset_debug(), "<" + std::string(n.name()) + "> has two criteria");
    found = true;
    if (name == "Comparison") {
      out = readComparison(x);
    } else if (name == "ComparisonList") {
      // A ComparisonList holds when its comparisons all do, so it becomes an And node, even with a
      // single member.
      out.kind = CritDef::And;
      out.at = x.offset_debug();
      eachElement(x, [&](const pugi::xml_node& y) {
        if (isDocumentation(localName(y))) return;
        if (!is(y, "Comparison")) unsupported(y);
        out.kids.push_back(readComparison(y));
      });
      if (out.kids.empty()) fail(out.at, "<" + std::string(x.name()) + "> is empty");
    } else if (name == "BooleanExpression") {
      bool inner = false;
      eachElement(x, [&](const pugi::xml_node& y) {
        const std::string_view yn = localName(y);
        if (isDocumentation(yn)) return;
        if (inner) fail(y.offset_debug(), "<" + std::string(x.name()) + "> has two conditions");
        inner = true;
        if (yn == "Condition") {
          out = readCondition(y);
        } else if (yn == "ANDedConditions") {
          out = readConditions(y, CritDef::And, depth + 1);
        } else if (yn == "ORedConditions") {
          out = readConditions(y, CritDef::Or, depth + 1);
        } else {
          unsupported(y);
        }
      });
      if (!inner) fail(x.offset_debug(), "<" + std::string(x.name()) + "> is empty");
    } else {
      unsupported(x);
    }
  });
  if (!found) fail(n.offset_debug(), "<" + std::string(n.name()) + "> holds no criteria");
  return out;
}

// Reads one SequenceContainer with its entries, base and restriction. Names are kept as text,
// since what they refer to may be defined further down.
void Loader::readContainer(const pugi::xml_node& n) {
  ContainerDef c;
  c.name = n.attribute("name").value();
  c.at = n.offset_debug();
  if (c.name.empty()) fail(c.at, "<" + std::string(n.name()) + "> has no name");
  c.abstract = boolOf(n, "abstract", false);
  eachElement(n, [&](const pugi::xml_node& x) {
    const std::string_view name = localName(x);
    if (name == "EntryList") {
      eachElement(x, [&](const pugi::xml_node& e) {
        const std::string_view en = localName(e);
        EntryDef d;
        d.at = e.offset_debug();
        if (en == "ParameterRefEntry") {
          d.ref = e.attribute("parameterRef").value();
        } else if (en == "ContainerRefEntry") {
          d.container = true;
          d.ref = e.attribute("containerRef").value();
        } else {
          unsupported(e);
        }
        eachElement(e, [&](const pugi::xml_node& y) {
          const std::string_view yn = localName(y);
          if (yn == "IncludeCondition") {
            d.include = std::make_unique<CritDef>(readMatch(y, 0));
          } else if (yn == "LocationInContainerInBits") {
            const std::string ref = y.attribute("referenceLocation")
                                        ? y.attribute("referenceLocation").value()
                                        : "previousEntry";
            // A location is supported only as a gap after the previous entry. unsignedOf refuses a
            // negative one, so an entry cannot step back over bits already read.
            if (ref != "previousEntry") unsupported(y, " relative to " + ref);
            const pugi::xml_node v = y.find_child([](const pugi::xml_node& z) {
              return z.type() == pugi::node_element && is(z, "FixedValue");
            });
            if (!v) unsupported(y, " without a FixedValue");
            d.skipBits = unsignedOf(v, v.child_value(), "location");
          } else if (yn == "TimeAssociation" || isDocumentation(yn)) {
            // No bearing on the value.
          } else {
            unsupported(y);  // RepeatEntry among them
          }
        });
        c.entries.push_back(std::move(d));
      });
    } else if (name == "BaseContainer") {
      c.baseRef = x.attribute("containerRef").value();
      // resolve takes a nonzero baseAt as the sign that a BaseContainer element was present, even
      // if it named nothing.
      c.baseAt = x.offset_debug();
      eachElement(x, [&](const pugi::xml_node& r) {
        if (!is(r, "RestrictionCriteria")) unsupported(r);
        // Looks for NextContainer before readMatch does, which would otherwise report it as a
        // second criterion when it follows a comparison.
        eachElement(r, [&](const pugi::xml_node& q) {
          if (is(q, "NextContainer")) unsupported(q);
        });
        c.restriction = std::make_unique<CritDef>(readMatch(r, 0));
      });
    } else if (isDocumentation(name) || name == "DefaultRateInStream" ||
               name == "RateInStreamSet") {
      // Documentation and expected rates.
    } else {
      unsupported(x);  // BinaryEncoding among them
    }
  });
  const auto [it, added] = containerByName_.emplace(c.name, static_cast<int>(containers_.size()));
  if (!added) {
    fail(c.at, "container '" + c.name + "' is defined twice (first at line " +
                   std::to_string(lineOf(containers_[static_cast<std::size_t>(it->second)].at)) +
                   ")");
  }
  containers_.push_back(std::move(c));
}

// The names of references, which may be written as paths from the SpaceSystem.
std::string localRef(const std::string& ref, const std::string& spaceSystem) {
  // With the space system "Sat", "/Sat/Temp" becomes "Temp". A plain name, or a path into another
  // system, comes back unchanged and is looked up as it stands.
  const std::string prefix = "/" + spaceSystem + "/";
  if (ref.compare(0, prefix.size(), prefix) == 0) return ref.substr(prefix.size());
  return ref;
}

// Replaces names by indices into types_, params_ and containers_, refuses inheritance cycles and
// then fills in the inheritors. Undefined names are errors here even where no other container uses
// the one that holds them.
void Loader::resolve() {
  for (ParamDef& p : params_) {
    const auto it = typeByName_.find(localRef(p.typeRef, spaceSystem_));
    if (it == typeByName_.end()) {
      fail(p.at, "parameter '" + p.name + "' has type '" + p.typeRef + "', which is not defined");
    }
    p.type = it->second;
  }
  for (std::size_t i = 0; i < containers_.size(); ++i) {
    ContainerDef& c = containers_[i];
    // A BaseContainer without a containerRef has an empty baseRef but a nonzero baseAt. It is thus
    // reported as undefined and does not quietly become a top container.
    if (!c.baseRef.empty() || c.baseAt != 0) {
      const auto it = containerByName_.find(localRef(c.baseRef, spaceSystem_));
      if (it == containerByName_.end()) {
        fail(c.baseAt, "container '" + c.name + "' has base container '" + c.baseRef +
                           "', which is not defined");
      }
      c.base = it->second;
    }
    for (EntryDef& e : c.entries) {
      const std::string ref = localRef(e.ref, spaceSystem_);
      if (e.container) {
        const auto it = containerByName_.find(ref);
        if (it == containerByName_.end()) {
          fail(e.at, "container '" + c.name + "' refers to container '" + e.ref +
                         "', which is not defined");
        }
        e.target = it->second;
      } else {
        const auto it = paramByName_.find(ref);
        if (it == paramByName_.end()) {
          fail(e.at, "container '" + c.name + "' refers to parameter '" + e.ref +
                         "', which is not defined");
        }
        e.target = it->second;
      }
    }
  }
  // Inheritance cycles: follow each chain of bases, marking the containers on it.
  std::vector<char> state(containers_.size(), 0);  // 0 unseen, 1 on the chain walked, 2 done
  // Each container is marked once, so the work grows with their number and not with the depth of
  // the chains. A walk that meets state 2 has joined a chain already known to end.
  for (std::size_t i = 0; i < containers_.size(); ++i) {
    std::vector<int> chain;
    int c = static_cast<int>(i);
    while (c >= 0 && state[static_cast<std::size_t>(c)] == 0) {
      state[static_cast<std::size_t>(c)] = 1;
      chain.push_back(c);
      c = containers_[static_cast<std::size_t>(c)].base;
    }
    // Meeting state 1 closes a loop. If A has base B, B has base C and C has base B, the walk from
    // A holds A, B, C and stops at B; the cycle starts there with length 2 and reads "B -> C ->
    // B".
    if (c >= 0 && state[static_cast<std::size_t>(c)] == 1) {
      // A long cycle is named by its first containers and its length.
      const auto start = std::find(chain.begin(), chain.end(), c);
      const std::size_t length = static_cast<std::size_t>(chain.end() - start);
      std::string cycle = containers_[static_cast<std::size_t>(c)].name;
      for (std::size_t k = 1; k < std::min<std::size_t>(length, 8); ++k) {
        cycle += " -> " +
                 containers_[static_cast<std::size_t>(start[static_cast<std::ptrdiff_t>(k)])].name;
      }
      if (length > 8) cycle += " -> ... (" + std::to_string(length) + " containers)";
      cycle += " -> " + containers_[static_cast<std::size_t>(c)].name;
      fail(containers_[static_cast<std::size_t>(c)].at, "inheritance cycle: " + cycle);
    }
    // The whole chain ends at a top container or in a finished chain, so later walks can stop on
    // reaching it.
    for (int k : chain) state[static_cast<std::size_t>(k)] = 2;
  }
  // Walking in index order lists each container's inheritors in definition order, which the
  // compiler and the descriptions keep.
  for (std::size_t i = 0; i < containers_.size(); ++i) {
    if (containers_[i].base >= 0) {
      containers_[static_cast<std::size_t>(containers_[i].base)].inheritors.push_back(
          static_cast<int>(i));
    }
  }
}

// What each container expands to, over the graph of bases and references, depth first with
// an explicit stack; a container met again while its own expansion is open is a cycle.
void Loader::measureExpansion() {
  // Counts are capped one above the limit: enough to show that it is passed, and small enough that
  // adding capped counts cannot overflow 64 bits. Without the cap, containers that each refer
  // twice to the next would double the count at every level.
  const std::uint64_t most = MAX_OPS + 1;
  expansion_.assign(containers_.size(), 0);
  std::vector<char> state(containers_.size(), 0);  // 0 unseen, 1 open, 2 measured
  for (std::size_t top = 0; top < containers_.size(); ++top) {
    if (state[top]) continue;
    std::vector<int> stack{static_cast<int>(top)};
    while (!stack.empty()) {
      const int c = stack.back();
      const ContainerDef& d = containers_[static_cast<std::size_t>(c)];
      // First visit: the container is opened and stays on the stack below those it depends on. It
      // comes to the top again once they are measured.
      if (state[static_cast<std::size_t>(c)] == 0) {
        state[static_cast<std::size_t>(c)] = 1;
        const auto visit = [&](int next, std::ptrdiff_t at) {
          // An open container is one whose own expansion led here. The same test catches a
          // container that refers to itself.
          if (state[static_cast<std::size_t>(next)] == 1) {
            fail(at, "container '" + d.name + "' refers to container '" +
                         containers_[static_cast<std::size_t>(next)].name +
                         "', which holds it: a cycle of container references");
          }
          if (state[static_cast<std::size_t>(next)] == 0) stack.push_back(next);
        };
        if (d.base >= 0) visit(d.base, d.baseAt);
        for (const EntryDef& e : d.entries) {
          if (e.container) visit(e.target, e.at);
        }
        continue;
      }
      stack.pop_back();
      // A container that several others use can be pushed more than once before its first visit;
      // the later copies are dropped here.
      if (state[static_cast<std::size_t>(c)] == 2) continue;
      std::uint64_t n = d.base >= 0 ? expansion_[static_cast<std::size_t>(d.base)] : 0;
      for (const EntryDef& e : d.entries) {
        // Adds one op for a condition, one for a gap, and one for a parameter or the full count of
        // a container. On top of a base that measures 10, a parameter with both a condition and a
        // gap gives 13.
        n += (e.include ? 1 : 0) + (e.skipBits ? 1 : 0) +
             (e.container ? expansion_[static_cast<std::size_t>(e.target)] : 1);
        n = std::min(n, most);
      }
      expansion_[static_cast<std::size_t>(c)] = n;
      state[static_cast<std::size_t>(c)] = 2;
    }
  }
}

// Writes a dynamic size as a formula and leaves out what has no effect: parameter Len with slope 8
// and intercept -16 gives "8 * Len - 16 bits".
std::string Loader::sizeText(const SizeDef& s) const {
  const auto number = [](double v) {
    std::ostringstream o;
    o << v;
    return o.str();
  };
  std::string t = s.param;
  if (s.slope != 1) t = number(s.slope) + " * " + t;
  if (s.intercept > 0) t += " + " + number(s.intercept);
  if (s.intercept < 0) t += " - " + number(-s.intercept);
  return t + " bits";
}

// Fills the plan's parameters and containers in the order of params_ and containers_, so that an
// index means the same in the plan and in the loader. The compiling methods take kinds and labels
// from here, so this must run before them.
void Loader::describeParameters() {
  static const char* const CODINGS[] = {"unsigned", "twosComplement", "signMagnitude",
                                        "onesComplement"};
  plan_->parameters.reserve(params_.size());
  for (const ParamDef& d : params_) {
    const TypeDef& t = types_[static_cast<std::size_t>(d.type)];
    const EncodingDef& e = t.encoding;
    Parameter p;
    p.name = d.name;
    p.typeName = t.name;
    p.typeClass = t.typeClass;
    p.units = t.units;
    p.line = lineOf(d.at);
    p.charset = e.charset;
    const bool calibrated = e.fallback >= 0 || !e.contexts.empty();
    switch (e.type) {
      case EncodingDef::Integer:
        // The three codings other than unsigned can hold negative numbers, so their raw value is
        // signed.
        p.raw = e.intCoding == IntCoding::Unsigned ? Kind::Unsigned : Kind::Signed;
        p.encoding = std::string(CODINGS[static_cast<int>(e.intCoding)]) + " " +
                     std::to_string(e.bits) + " bits";
        break;
      case EncodingDef::Float:
        p.raw = Kind::Float;
        p.encoding = std::string(e.floatCoding == FloatCoding::Ieee ? "IEEE754" : "MILSTD_1750A") +
                     " " + std::to_string(e.bits) + " bits";
        break;
      case EncodingDef::String:
        p.raw = Kind::String;
        p.encoding = e.charsetName + " string, ";
        switch (e.size.from) {
          case SizeFrom::Fixed:
            p.encoding += std::to_string(e.size.bits) + " bits";
            break;
          case SizeFrom::Dynamic:
            p.encoding += sizeText(e.size);
            break;
          case SizeFrom::Leading:
            p.encoding += "size in a leading " + std::to_string(e.size.bits) + "-bit tag";
            break;
          case SizeFrom::Terminated:
            break;
        }
        // A string that ends at its terminator reads "UTF-8 string, terminated by 00"; a fixed one
        // with a terminator reads "UTF-8 string, 64 bits, terminated by 00".
        if (e.size.from == SizeFrom::Terminated || e.size.terminated) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "%02x", e.size.terminator);
          p.encoding +=
              std::string(e.size.from == SizeFrom::Terminated ? "" : ", ") + "terminated by " + hex;
        }
        break;
      case EncodingDef::Binary:
        p.raw = Kind::Binary;
        p.encoding =
            "binary, " + (e.size.from == SizeFrom::Fixed ? std::to_string(e.size.bits) + " bits"
                                                         : sizeText(e.size));
        break;
      case EncodingDef::None:
        // The type has no usable encoding. Reading it throws in emitParameter, so this kind just
        // fills the description.
        p.raw = Kind::Unsigned;
        p.encoding = "not decoded";
        break;
    }
    if (e.littleEndian) p.encoding += ", least significant byte first";
    switch (t.typeClass) {
      case TypeClass::Integer:
        // A calibrated number is a float whatever its encoding. Without a calibrator the raw kind
        // is kept, so an integer type with a float encoding has float values, and a float type
        // with an integer encoding has integer ones.
        p.eng = calibrated ? Kind::Float : p.raw;
        break;
      case TypeClass::Float:
        p.eng = calibrated ? Kind::Float : p.raw;
        break;
      case TypeClass::Enumerated:
        p.eng = Kind::Label;
        break;
      case TypeClass::Boolean:
        p.eng = Kind::Boolean;
        break;
      case TypeClass::String:
        p.eng = Kind::String;
        break;
      case TypeClass::Binary:
        p.eng = Kind::Binary;
        break;
    }
    // True when the engineering value is the raw value itself. An enumerated or boolean parameter
    // does not qualify even without a calibrator, since its two kinds differ.
    p.engIsRaw = !calibrated && p.eng == p.raw;
    // Terms are written as coefficient and power, such as "polynomial 1.5x^0 2x^1", and spline
    // points as raw:calibrated pairs.
    const auto calText = [&](int index) {
      const Calibrator& c = plan_->calibrators[static_cast<std::size_t>(index)];
      std::ostringstream o;
      if (c.type == Calibrator::Polynomial) {
        o << "polynomial";
        for (const auto& [coefficient, exponent] : c.terms)
          o << ' ' << coefficient << "x^" << exponent;
      } else {
        o << "spline of order " << c.order << (c.extrapolate ? ", extrapolated," : "");
        for (const auto& [raw, cal] : c.points) o << ' ' << raw << ':' << cal;
      }
      return o.str();
    };
    // Context calibrators come first with their conditions and the default last, joined as "when
    // Mode == 2: ...; otherwise ...".
    for (const auto& [match, index] : e.contexts) {
      if (!p.calibrator.empty()) p.calibrator += "; ";
      p.calibrator += "when " + criteriaText(match, true) + ": " + calText(index);
    }
    if (e.fallback >= 0) {
      if (!p.calibrator.empty()) p.calibrator += "; otherwise ";
      p.calibrator += calText(e.fallback);
    }
    // An unsupported type may have stopped halfway through its list, so its labels are left out.
    // For a supported one, a bad enumeration value ends the load here if a parameter has the type,
    // even when no container reads that parameter.
    if (t.unsupported.empty() && t.typeClass == TypeClass::Enumerated) {
      for (std::size_t k = 0; k < t.labelTexts.size(); ++k) {
        Label l;
        l.text = t.labelTexts[k];
        const auto parse = [&](const std::string& v) -> std::int64_t {
          // Unsigned values use the full 64 bits and are stored by bit pattern:
          // 18446744073709551615 is kept as -1 and turned back when it is printed.
          if (p.raw == Kind::Unsigned) {
            std::uint64_t u = 0;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), u);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size()) {
              fail(t.labelAt[k], "enumeration value '" + v + "' of type '" + t.name +
                                     "' is not a whole number its encoding holds");
            }
            return static_cast<std::int64_t>(u);
          }
          std::int64_t s = 0;
          const auto r = std::from_chars(v.data(), v.data() + v.size(), s);
          if (r.ec != std::errc() || r.ptr != v.data() + v.size()) {
            fail(t.labelAt[k],
                 "enumeration value '" + v + "' of type '" + t.name + "' is not a 64-bit integer");
          }
          return s;
        };
        l.value = parse(trimmed(t.labelValues[k].first));
        l.maxValue = parse(trimmed(t.labelValues[k].second));
        p.labels.push_back(std::move(l));
      }
    }
    // The size before the push_back is the index the parameter will have.
    plan_->parameterByName.emplace(p.name, static_cast<int>(plan_->parameters.size()));
    plan_->parameters.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < containers_.size(); ++i) {
    const ContainerDef& d = containers_[i];
    Container c;
    c.name = d.name;
    c.abstract = d.abstract;
    c.base = d.base;
    c.inheritors = d.inheritors;
    c.line = lineOf(d.at);
    if (d.restriction) c.restriction = criteriaText(*d.restriction, true);
    for (const EntryDef& e : d.entries) {
      // An entry is shown with its reference as the document writes it, path included, for example
      // "Temp after 4 bits if Mode == 1".
      std::string text = e.container ? "container " + e.ref : e.ref;
      if (e.skipBits) text += " after " + std::to_string(e.skipBits) + " bits";
      if (e.include) text += " if " + criteriaText(*e.include, true);
      c.entries.push_back(std::move(text));
    }
    plan_->containerByName.emplace(c.name, static_cast<int>(i));
    plan_->containers.push_back(std::move(c));
  }
}

// Writes criteria as one line. A nested group of several conditions gets parentheses and the
// outermost does not: "A == 1 and (B == 2 or C == 3)". A comparison of the raw value shows as
// "Mode.raw".
std::string Loader::criteriaText(const CritDef& c, bool top) const {
  if (c.kind == CritDef::Compare) {
    const auto side = [](const std::string& name, bool eng) { return eng ? name : name + ".raw"; };
    std::string t = side(c.param, c.useEng) + " " + c.op + " ";
    return t + (c.againstParam ? side(c.param2, c.useEng2) : c.value);
  }
  std::string t;
  for (const CritDef& k : c.kids) {
    if (!t.empty()) t += c.kind == CritDef::And ? " and " : " or ";
    t += criteriaText(k, false);
  }
  return top || c.kids.size() == 1 ? t : "(" + t + ")";
}

// Compiling the inheritance tree under container top, depth first, with an explicit stack.
void Loader::compileTree(int top) {
  // A container is stacked once to be compiled and once more, with leaving set, to undo its
  // columns after its inheritors are done. undoMark and columns are used in the second role only.
  struct Frame {
    int container;
    bool leaving;
    std::size_t undoMark;
    std::uint32_t columns;
  };
  std::vector<Frame> stack{{top, false, 0, 0}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.leaving) {
      // Takes back the columns this container added, so that a sibling's conditions cannot refer
      // to them. With a base of 3 columns, each inheritor numbers its own new ones from 3.
      while (undo_.size() > f.undoMark) {
        columnOf_[static_cast<std::size_t>(undo_.back())] = -1;
        undo_.pop_back();
      }
      columns_ = f.columns;
      continue;
    }
    const ContainerDef& d = containers_[static_cast<std::size_t>(f.container)];
    Segment& s = plan_->segments[static_cast<std::size_t>(f.container)];
    s.abstract = d.abstract;
    s.depth = d.base >= 0 ? plan_->segments[static_cast<std::size_t>(d.base)].depth + 1 : 0;
    // Compiled before the container's own entries, while just the columns of its bases are known.
    // A restriction on a parameter that the container itself reads first is therefore refused.
    if (d.restriction) {
      s.criteria =
          compileCond(*d.restriction, "the restriction criteria of container '" + d.name + "'");
    }
    // The marks are taken before compileSegment adds columns. The frame lies below the inheritors
    // pushed next, so these still see this container's columns.
    stack.push_back({f.container, true, undo_.size(), columns_});
    compileSegment(f.container);
    for (auto it = d.inheritors.rbegin(); it != d.inheritors.rend(); ++it) {
      stack.push_back({*it, false, 0, 0});
    }
  }
}

void Loader::checkOps(std::ptrdiff_t at) const {
  if (plan_->ops.size() > MAX_OPS) {
    fail(at, "the containers expand to more than " + std::to_string(MAX_OPS) + " entries");
  }
}

// One container's own entries, the containers they refer to expanded in place (each with its
// bases' entries first), with an explicit stack.
void Loader::compileSegment(int container) {
  Plan& plan = *plan_;
  Segment& s = plan.segments[static_cast<std::size_t>(container)];
  // Ops and new columns are recorded as half-open ranges. No other segment is compiled in between,
  // so each range is one contiguous piece of the plan's shared vectors.
  s.opBegin = static_cast<std::uint32_t>(plan.ops.size());
  s.newBegin = static_cast<std::uint32_t>(plan.newColumns.size());
  struct Item {
    enum Type { Entries, EndInclude, EndExpand } type;
    int container;
    std::size_t index;  // Entries: the next entry; EndInclude: the Include op
  };
  // EndExpand lies under Entries and so is reached once the entries are finished, which is when
  // the container may be referred to again.
  std::vector<Item> stack{{Item::EndExpand, container, 0}, {Item::Entries, container, 0}};
  expanding_[static_cast<std::size_t>(container)] = 1;
  while (!stack.empty()) {
    Item& item = stack.back();
    if (item.type == Item::EndInclude) {
      // The ops since the Include are those it governs: with the Include at 10 and 13 ops in all,
      // skip is 13 - 10 - 1 = 2.
      plan.ops[item.index].skip = static_cast<std::uint32_t>(plan.ops.size() - item.index - 1);
      stack.pop_back();
      continue;
    }
    if (item.type == Item::EndExpand) {
      expanding_[static_cast<std::size_t>(item.container)] = 0;
      stack.pop_back();
      continue;
    }
    const ContainerDef& d = containers_[static_cast<std::size_t>(item.container)];
    if (item.index == d.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before anything is pushed, so the walk resumes at the following entry
    // after a nested container has been expanded.
    const EntryDef& e = d.entries[item.index++];
    // item may move once the stack grows: nothing below uses it.
    if (e.include) {
      Op op;
      op.kind = OpKind::Include;
      op.cond =
          compileCond(*e.include, "the IncludeCondition of an entry of container '" + d.name + "'");
      plan.ops.push_back(op);
      // Pushed before the entry's own work. For a parameter it is handled in the next round; for a
      // container it waits below the whole expansion, which the condition then covers.
      stack.push_back({Item::EndInclude, -1, plan.ops.size() - 1});
    }
    if (e.skipBits) {
      Op op;
      op.kind = OpKind::Skip;
      op.bits = e.skipBits;
      plan.ops.push_back(op);
    }
    if (!e.container) {
      emitParameter(e.target, e.at);
      continue;
    }
    // The measured count shows the excess before a single op of the referred container is emitted,
    // so a document that multiplies its references fails without using the memory.
    if (plan.ops.size() + expansion_[static_cast<std::size_t>(e.target)] > MAX_OPS) {
      fail(e.at, "the containers expand to more than " + std::to_string(MAX_OPS) + " entries");
    }
    std::vector<int> chain;
    // A referred container brings its bases with it, so the chain up to its top is checked as a
    // whole and gathered, nearest first.
    for (int c = e.target; c >= 0; c = containers_[static_cast<std::size_t>(c)].base) {
      if (expanding_[static_cast<std::size_t>(c)]) {
        fail(e.at, "container '" + d.name + "' refers to container '" + e.ref +
                       "', which holds it: a cycle of container references");
      }
      chain.push_back(c);
    }
    // The last one pushed is the topmost base, which is therefore expanded first, and the referred
    // container itself last. The containers are all marked open at once, so a base that refers
    // back to its inheritor is caught.
    for (int c : chain) {
      expanding_[static_cast<std::size_t>(c)] = 1;
      stack.push_back({Item::EndExpand, c, 0});
      stack.push_back({Item::Entries, c, 0});
    }
    checkOps(e.at);
  }
  s.opEnd = static_cast<std::uint32_t>(plan.ops.size());
  // A segment is fixed when it consists of number reads alone: reads of 16, 8 and 8 bits add up to
  // 32. A condition, a gap, a string or a binary value ends the loop early, and fixedBits is then
  // a partial sum with no meaning. A segment without ops is fixed.
  s.fixed = true;
  for (std::uint32_t i = s.opBegin; i < s.opEnd && s.fixed; ++i) {
    const Op& op = plan.ops[i];
    s.fixed = op.kind == OpKind::Unsigned || op.kind == OpKind::Ieee ||
              op.kind == OpKind::Integer || op.kind == OpKind::Float;
    s.fixedBits += op.bits;
  }
  s.newEnd = static_cast<std::uint32_t>(plan.newColumns.size());
  // The columns of the whole chain down to this container, not just its own. The largest such
  // count is kept in maxColumns.
  s.columnsEnd = columns_;
  s.compiled = true;
  plan.maxColumns = std::max(plan.maxColumns, columns_);
}

// Tells in what form a parameter's calibrated or raw value takes part in a comparison or a size.
// Booleans count as unsigned numbers, and strings and binary values are both compared as bytes.
Operand Loader::operandOf(int parameter, bool eng) const {
  const Parameter& p = plan_->parameters[static_cast<std::size_t>(parameter)];
  switch (eng ? p.eng : p.raw) {
    case Kind::Unsigned:
    case Kind::Boolean:
      return Operand::Unsigned;
    case Kind::Signed:
      return Operand::Signed;
    case Kind::Float:
      return Operand::Float;
    case Kind::Label:
      return Operand::Label;
    case Kind::String:
    case Kind::Binary:
      return Operand::Bytes;
  }
  return Operand::Unsigned;
}

// Finds the column of a parameter that a condition or a size refers to. It answers for the present
// point of the compilation: the parameter must have been read earlier on this chain, and a read
// under an IncludeCondition counts as one.
std::uint32_t Loader::columnFor(const std::string& name, std::ptrdiff_t at,
                                const std::string& context, int* parameter) const {
  const auto it = paramByName_.find(localRef(name, spaceSystem_));
  if (it == paramByName_.end()) {
    fail(at, context + " refer to parameter '" + name + "', which is not defined");
  }
  if (!types_[static_cast<std::size_t>(params_[static_cast<std::size_t>(it->second)].type)]
           .unsupported.empty()) {
    // The stored message already names the file and the line of the type, so it is thrown without
    // a new prefix.
    throw Error(types_[static_cast<std::size_t>(params_[static_cast<std::size_t>(it->second)].type)]
                    .unsupported);
  }
  const std::int64_t column = columnOf_[static_cast<std::size_t>(it->second)];
  if (column < 0) {
    fail(at, context + " refer to parameter '" + name + "', which is not read before them");
  }
  *parameter = it->second;
  return static_cast<std::uint32_t>(column);
}

// 128 bits hold both the negative 64-bit range and the full unsigned one, so -5 and
// 18446744073709551615 go through the same type. The whole text must be a number; on failure out
// is left alone.
bool parseInteger(const std::string& t, __int128& out) {
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  if (b != e && *b == '-') {
    std::int64_t v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    out = v;
    return true;
  }
  std::uint64_t v = 0;
  const auto r = std::from_chars(b, e, v);
  if (b == e || r.ec != std::errc() || r.ptr != e) return false;
  out = v;
  return true;
}

// Turns the text of a comparison's right side into a constant that fits the left side, already set
// in cond by compileCond. Against an enumerated parameter it may also change the left side.
void Loader::setConstant(Cond& cond, const CritDef& c, const std::string& context) const {
  const std::string value = trimmed(c.value);
  const Parameter& p = plan_->parameters[static_cast<std::size_t>(cond.parameter)];
  const TypeDef& t =
      types_[static_cast<std::size_t>(params_[static_cast<std::size_t>(cond.parameter)].type)];
  switch (cond.lhs) {
    case Operand::Label: {
      // Labels are tried before numbers, so a label spelled "3" wins over the raw value 3.
      for (const Label& l : p.labels) {
        if (l.text == value) {
          cond.bytesConst = value;
          return;
        }
      }
      // A number where a label is expected: compared with the raw value.
      __int128 number = 0;
      if (!parseInteger(value, number)) {
        fail(c.at, context + " compare '" + c.param + "' with '" + value +
                       "', which is neither a label of type '" + p.typeName + "' nor a number");
      }
      // The left side is switched from the label to the raw integer. Raw values of enumerated
      // types are integers, so signed and unsigned cover them.
      cond.lhs = p.raw == Kind::Unsigned ? Operand::Unsigned : Operand::Signed;
      cond.lhsEng = false;
      cond.constIsInt = true;
      cond.intConst = number;
      return;
    }
    case Operand::Bytes: {
      if (p.raw == Kind::Binary) {
        std::string bytes;
        std::string hex = value;
        // Accepts "1A2B" and "0x1A2B" alike, both giving the two bytes 1A and 2B. An odd number of
        // digits is refused in the first round of the loop.
        if (hex.size() > 1 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.erase(0, 2);
        for (std::size_t i = 0; i + 1 < hex.size() + 1 && i < hex.size(); i += 2) {
          unsigned v = 0;
          const auto r =
              std::from_chars(hex.data() + i, hex.data() + std::min(i + 2, hex.size()), v, 16);
          if (hex.size() % 2 != 0 || r.ec != std::errc() || r.ptr != hex.data() + i + 2) {
            fail(c.at, context + " compare binary '" + c.param + "' with '" + value +
                           "', which is not hexadecimal bytes");
          }
          bytes.push_back(static_cast<char>(v));
        }
        cond.bytesConst = bytes;
      } else {
        // Strings are compared with the text as written, white space included.
        cond.bytesConst = c.value;
      }
      return;
    }
    default:
      break;
  }
  // "true" matches in any letter case and the type's own text exactly. Other text goes on to the
  // number parsing below, so "1" and "0" work as well.
  if (cond.lhsEng && p.eng == Kind::Boolean) {
    const std::string v = lower(value);
    if (v == "true" || value == t.oneText) {
      cond.intConst = 1;
      cond.constIsInt = true;
      return;
    }
    if (v == "false" || value == t.zeroText) {
      cond.intConst = 0;
      cond.constIsInt = true;
      return;
    }
  }
  // Integers are kept exactly, since a double cannot tell 9007199254740993 from its neighbour
  // below. The floating form is stored beside it for comparison with a float.
  if (parseInteger(value, cond.intConst)) {
    cond.constIsInt = true;
    cond.floatConst = static_cast<long double>(cond.intConst);
    return;
  }
  std::string number = value;
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  double d = 0;
  const auto r = std::from_chars(number.data(), number.data() + number.size(), d);
  if (number.empty() || r.ec != std::errc() || r.ptr != number.data() + number.size()) {
    fail(c.at, context + " compare '" + c.param + "' with '" + value + "', which is not a number");
  }
  cond.floatConst = d;
}

// Writes a criteria tree into the plan's flat list, a group directly followed by its members, and
// returns the index of its first node. Context is the start of the error messages and says where
// the criteria stand.
std::uint32_t Loader::compileCond(const CritDef& c, const std::string& context) {
  std::vector<Cond>& conds = plan_->conds;
  const std::uint32_t index = static_cast<std::uint32_t>(conds.size());
  // Takes the slot before the members are compiled, so that the group comes first. The slot is
  // reached by index afterwards, since a growing vector may move its elements.
  conds.emplace_back();
  if (c.kind != CritDef::Compare) {
    conds[index].node = c.kind == CritDef::And ? Cond::And : Cond::Or;
    for (const CritDef& k : c.kids) compileCond(k, context);
    // The number of nodes below this one, nested groups included: an And at index 4 with
    // comparisons at 5 and 6 has span 7 - 4 - 1 = 2, which lets a reader step over the whole
    // group.
    conds[index].span = static_cast<std::uint32_t>(conds.size() - index - 1);
    return index;
  }
  Cond cond;
  static const char* const OPS[] = {"==", "!=", "<", "<=", ">", ">="};
  // The position in OPS becomes the CompareOp, so the table and the enumeration must list the
  // operators in the same order.
  const auto op = std::find(std::begin(OPS), std::end(OPS), c.op);
  if (op == std::end(OPS)) {
    fail(c.at, context + " use the comparison operator '" + c.op +
                   "', which is not one of "
                   "==, !=, <, <=, >, >=");
  }
  cond.op = static_cast<CompareOp>(op - std::begin(OPS));
  cond.column = columnFor(c.param, c.at, context, &cond.parameter);
  cond.lhsEng = c.useEng;
  cond.lhs = operandOf(cond.parameter, c.useEng);
  if (c.againstParam) {
    int other = -1;
    cond.node = Cond::CompareColumns;
    cond.column2 = columnFor(c.param2, c.at, context, &other);
    cond.rhsEng = c.useEng2;
    cond.rhs = operandOf(other, c.useEng2);
    const auto numeric = [](Operand o) {
      return o == Operand::Unsigned || o == Operand::Signed || o == Operand::Float;
    };
    // Numbers of differing kinds may be compared with one another. Otherwise both sides must be of
    // the same kind, label with label or bytes with bytes.
    if (numeric(cond.lhs) != numeric(cond.rhs) || (!numeric(cond.lhs) && cond.lhs != cond.rhs)) {
      fail(c.at, context + " compare '" + c.param + "' with '" + c.param2 +
                     "', values of different kinds");
    }
    cond.parameter2 = other;
  } else {
    setConstant(cond, c, context);
  }
  conds[index] = std::move(cond);
  return index;
}

// Emits the op that reads one parameter at the present point of the chain. Since columns differ
// between chains, sizes and calibration conditions are compiled anew for each read and are not
// shared by type.
void Loader::emitParameter(int parameter, std::ptrdiff_t at) {
  Plan& plan = *plan_;
  const ParamDef& d = params_[static_cast<std::size_t>(parameter)];
  const TypeDef& t = types_[static_cast<std::size_t>(d.type)];
  // This is where a type that readType could not handle ends the load, with the reading entry's
  // line added to the stored reason.
  if (!t.unsupported.empty()) {
    throw Error(t.unsupported + " (parameter '" + d.name + "', read at line " +
                std::to_string(lineOf(at)) + ")");
  }
  const EncodingDef& e = t.encoding;
  const Parameter& p = plan.parameters[static_cast<std::size_t>(parameter)];
  Op op;
  op.parameter = parameter;
  op.eng = p.eng;
  op.littleEndian = e.littleEndian;
  switch (e.type) {
    case EncodingDef::Integer:
      op.kind = OpKind::Integer;
      op.intCoding = e.intCoding;
      op.bits = e.bits;
      break;
    case EncodingDef::Float:
      op.kind = OpKind::Float;
      op.floatCoding = e.floatCoding;
      op.bits = e.bits;
      break;
    case EncodingDef::String:
    case EncodingDef::Binary:
      op.kind = e.type == EncodingDef::String ? OpKind::String : OpKind::Binary;
      op.sizeFrom = e.size.from;
      op.bits = e.size.bits;
      op.maxBits = e.size.maxBits;
      op.terminated = e.size.terminated;
      op.terminator = e.size.terminator;
      // readStringSize clears the flag for a string sized by its terminator alone; in the op it
      // means that a terminator applies in either case.
      if (e.size.from == SizeFrom::Terminated) op.terminated = true;
      if (e.size.from == SizeFrom::Dynamic) {
        int sizeParam = -1;
        const std::string context =
            "the size of parameter '" + d.name + "' (type '" + t.name + "')";
        // Resolved before this parameter gets its column, so a size can come only from a parameter
        // read earlier.
        op.sizeColumn = columnFor(e.size.param, e.size.at, context, &sizeParam);
        op.sizeFromEng = e.size.useEng;
        op.sizeOperand = operandOf(sizeParam, e.size.useEng);
        // Booleans pass as unsigned numbers. A label, a string or a binary value has no size to
        // give; an enumerated parameter can still serve through its raw value.
        if (op.sizeOperand != Operand::Unsigned && op.sizeOperand != Operand::Signed &&
            op.sizeOperand != Operand::Float) {
          fail(e.size.at, context + " is taken from '" + e.size.param + "', which is not a number");
        }
        op.slope = e.size.slope;
        op.intercept = e.size.intercept;
        // Below 2^62, so that slope * value + intercept stays inside 128 bits.
        const double bound = 4.6e18;
        // Whole numbers allow the size to be computed in integers: slope 8 and intercept -16
        // qualify, slope 0.5 does not. The bound is tested first, so the casts below stay within
        // the 64-bit range.
        op.sizeExact = e.size.slope == std::floor(e.size.slope) &&
                       e.size.intercept == std::floor(e.size.intercept) &&
                       std::fabs(e.size.slope) < bound && std::fabs(e.size.intercept) < bound;
        if (op.sizeExact) {
          op.slopeInt = static_cast<std::int64_t>(e.size.slope);
          op.interceptInt = static_cast<std::int64_t>(e.size.intercept);
        }
      }
      break;
    case EncodingDef::None:
      break;
  }
  // The conditions of context calibrators are compiled ahead of the column assignment below, so on
  // a parameter's first read they can name only parameters read before it.
  if (e.fallback >= 0 || !e.contexts.empty()) {
    Calibration cal;
    cal.fallback = e.fallback;
    for (const auto& [match, index] : e.contexts) {
      cal.contexts.emplace_back(
          compileCond(match, "the ContextCalibrator of type '" + t.name + "' for '" + d.name + "'"),
          index);
    }
    plan.calibrations.push_back(std::move(cal));
    op.calibration = static_cast<int>(plan.calibrations.size() - 1);
  }
  std::int64_t& column = columnOf_[static_cast<std::size_t>(parameter)];
  // A parameter read again on the same chain keeps its column, and first is false for that read. A
  // new one takes the next column and goes on the undo list, so that compileTree can forget it.
  op.first = column < 0;
  if (op.first) {
    column = columns_++;
    undo_.push_back(parameter);
    plan.newColumns.push_back(static_cast<std::uint32_t>(parameter));
  }
  op.column = static_cast<std::uint32_t>(column);
  // Plain reads get kinds of their own: big-endian and uncalibrated, with the engineering kind
  // equal to the raw one. An enumerated parameter with an unsigned encoding stays Integer, because
  // its engineering kind is Label.
  if (op.calibration < 0 && !op.littleEndian) {
    if (op.kind == OpKind::Integer && op.intCoding == IntCoding::Unsigned &&
        op.eng == Kind::Unsigned) {
      op.kind = OpKind::Unsigned;
    } else if (op.kind == OpKind::Float && op.floatCoding == FloatCoding::Ieee &&
               op.eng == Kind::Float) {
      op.kind = OpKind::Ieee;
    }
  }
  plan.ops.push_back(op);
}

}  // namespace

// The loader refers to xml and name during this call alone; run copies the name into the plan. For
// text that did not come from a file, name is what the messages show.
Definition Definition::parse(std::string_view xml, const std::string& name) {
  Loader loader(xml, name);
  return Definition(loader.run());
}

Definition Definition::load(const std::string& path) {
  // Binary mode keeps the bytes as they are, so offsets reported by the parser match the text that
  // lineOf counts in.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set bad; a read error does, and would otherwise leave a
  // shortened document to be parsed.
  if (in.bad()) throw Error("cannot read " + path + ": " + std::strerror(errno));
  return parse(text, path);
}

}  // namespace xtce

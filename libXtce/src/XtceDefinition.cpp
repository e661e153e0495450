// The Definition's queries and its description as text and JSON.
#include "XtceDefinition.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "XtcePlan.h"

namespace xtce {

// Takes ownership of a plan that Loader::run has finished. The queries below dereference plan_
// without a test, so it must not be null.
Definition::Definition(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
// The move operations and the destructor are defaulted here, where XtcePlan.h has made Plan a
// complete type, which a unique_ptr needs to delete it. A moved-from Definition has lost its plan
// and may be assigned to or destroyed but not queried.
Definition::Definition(Definition&&) noexcept = default;
Definition& Definition::operator=(Definition&&) noexcept = default;
Definition::~Definition() = default;

// These four hand out references into the plan, which stay valid as long as the plan does. Moving
// the Definition hands the same plan on and leaves them valid.
const std::string& Definition::fileName() const { return plan_->file; }
const std::string& Definition::spaceSystem() const { return plan_->spaceSystem; }
const std::vector<Parameter>& Definition::parameters() const { return plan_->parameters; }
const std::vector<Container>& Definition::containers() const { return plan_->containers; }

// The result is an index into containers(), and also into the plan's segments, which the loader
// keeps in the same order. An unknown name gives -1 and no error; container() is the variant that
// throws.
int Definition::findContainer(std::string_view name) const {
  const auto it = plan_->containerByName.find(std::string(name));
  return it == plan_->containerByName.end() ? -1 : it->second;
}

int Definition::findParameter(std::string_view name) const {
  const auto it = plan_->parameterByName.find(std::string(name));
  return it == plan_->parameterByName.end() ? -1 : it->second;
}

// Looks the name up through findContainer and turns a miss into an Error that names the file and
// what it does define. With seven containers A to G the list reads "A, B, C, D, E and 2 more".
int Definition::container(std::string_view name) const {
  const int c = findContainer(name);
  if (c >= 0) return c;
  const std::vector<Container>& all = plan_->containers;
  std::string known;
  const std::size_t shown = std::min<std::size_t>(all.size(), 5);
  for (std::size_t k = 0; k < shown; ++k) known += (k ? ", " : "") + all[k].name;
  if (all.size() > shown) known += " and " + std::to_string(all.size() - shown) + " more";
  throw Error(plan_->file + ": there is no container '" + std::string(name) + "' (" +
              (all.empty() ? std::string("it defines none") : "containers: " + known) + ")");
}

// The parameters seen by a packet of container leaf, where the position in the result is the
// column number. The chain is gathered from leaf up to its top container and then walked
// backwards, because columns are numbered from the top container down. leaf must be a valid index.
std::vector<Column> Definition::columns(int leaf) const {
  std::vector<int> chain;
  for (int c = leaf; c >= 0; c = plan_->containers[static_cast<std::size_t>(c)].base)
    chain.push_back(c);
  std::vector<Column> out;
  // columnsEnd counts the columns of the whole chain, so this is the exact final size.
  out.reserve(plan_->segments[static_cast<std::size_t>(leaf)].columnsEnd);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Segment& s = plan_->segments[static_cast<std::size_t>(*it)];
    for (std::uint32_t k = s.newBegin; k < s.newEnd; ++k) {
      out.push_back(Column{plan_->newColumns[k]});
    }
  }
  return out;
}

// Marks the columns that have at least one read under an IncludeCondition. A column read once
// plainly and once under a condition is marked too. Segments are visited from leaf upwards; the
// order does not matter, since marks are only ever set.
std::vector<bool> Definition::conditional(int leaf) const {
  const Plan& plan = *plan_;
  std::vector<bool> out(plan.segments[static_cast<std::size_t>(leaf)].columnsEnd, false);
  for (int c = leaf; c >= 0; c = plan.containers[static_cast<std::size_t>(c)].base) {
    const Segment& s = plan.segments[static_cast<std::size_t>(c)];
    for (std::uint32_t i = s.opBegin; i < s.opEnd; ++i) {
      const Op& op = plan.ops[i];
      if (op.kind != OpKind::Include) continue;
      // skip counts the ops after the Include that depend on it: an Include at op 10 with skip 2
      // governs ops 11 and 12. A nested Include lies inside that span and is also visited by the
      // outer loop in its own turn.
      for (std::uint32_t k = i + 1; k <= i + op.skip && k < s.opEnd; ++k) {
        // Skip and Include ops read no parameter, so their column field means nothing and must not
        // be used as an index.
        const Op& within = plan.ops[k];
        if (within.kind != OpKind::Skip && within.kind != OpKind::Include &&
            within.column < out.size()) {
          out[within.column] = true;
        }
      }
    }
  }
  return out;
}

namespace {

// The table is indexed by the enumerator's value, so a change to the order of Kind must be made
// here as well. The same holds for typeClassName and TypeClass.
const char* kindName(Kind k) {
  static const char* const NAMES[] = {"unsigned", "signed", "float", "label",
                                      "boolean",  "string", "binary"};
  return NAMES[static_cast<int>(k)];
}

const char* typeClassName(TypeClass t) {
  static const char* const NAMES[] = {"integer", "float",  "enumerated",
                                      "boolean", "string", "binary"};
  return NAMES[static_cast<int>(t)];
}

// The containers in the order of the inheritance tree: each top container (one without a
// base) in definition order, each followed by its inheritors, depth first.
std::vector<int> treeOrder(const Plan& plan) {
  std::vector<int> out;
  out.reserve(plan.containers.size());
  std::vector<int> stack;
  for (std::size_t c = 0; c < plan.containers.size(); ++c) {
    // An inheritor is reached through its base. The loader has refused inheritance cycles, so each
    // container is listed exactly once.
    if (plan.containers[c].base >= 0) continue;
    stack.push_back(static_cast<int>(c));
    while (!stack.empty()) {
      const int k = stack.back();
      stack.pop_back();
      out.push_back(k);
      const std::vector<int>& kids = plan.containers[static_cast<std::size_t>(k)].inheritors;
      // Pushed in reverse, so that the first inheritor is popped first and definition order is
      // kept among siblings.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
  }
  return out;
}

// Label values are held as signed 64-bit integers whatever the encoding. For an unsigned raw value
// the bits are read back as unsigned: a stored -1 prints as 18446744073709551615.
std::string labelValue(const Parameter& p, std::int64_t v) {
  return p.raw == Kind::Unsigned ? std::to_string(static_cast<std::uint64_t>(v))
                                 : std::to_string(v);
}

}  // namespace

std::string Definition::describeText() const {
  const Plan& plan = *plan_;
  std::string out = "space system " + plan.spaceSystem + " (" + plan.file + ")\n";
  out += "containers (" + std::to_string(plan.containers.size()) + "):\n";
  // Indented by depth in the tree up to a limit, past which the depth is written instead, so
  // that a deep tree does not make text of quadratic size.
  const std::uint32_t maxIndent = 16;
  for (const int k : treeOrder(plan)) {
    const Container& c = plan.containers[static_cast<std::size_t>(k)];
    const std::uint32_t depth = plan.segments[static_cast<std::size_t>(k)].depth;
    // A container at depth 3 gets 2 + 2 * 3 = 8 spaces. From depth 17 on the indent stays at 34
    // spaces and the depth is printed.
    out.append(2 + 2 * std::min(depth, maxIndent), ' ');
    if (depth > maxIndent) out += "[depth " + std::to_string(depth) + "] ";
    out += c.name;
    if (c.abstract) out += " (abstract)";
    if (c.base >= 0) out += " from " + plan.containers[static_cast<std::size_t>(c.base)].name;
    if (!c.restriction.empty()) out += " when " + c.restriction;
    if (!c.entries.empty()) {
      out += ": ";
      for (std::size_t e = 0; e < c.entries.size(); ++e) out += (e ? ", " : "") + c.entries[e];
    }
    out += '\n';
  }
  out += "parameters (" + std::to_string(plan.parameters.size()) + "):\n";
  for (const Parameter& p : plan.parameters) {
    out +=
        "  " + p.name + ": " + p.typeName + ", " + typeClassName(p.typeClass) + ", " + p.encoding;
    if (!p.units.empty()) out += ", units " + p.units;
    if (!p.calibrator.empty()) out += ", calibrated: " + p.calibrator;
    if (!p.labels.empty()) {
      out += ", labels";
      for (const Label& l : p.labels) {
        out += ' ' + labelValue(p, l.value);
        // A label for a single value has maxValue equal to value and prints as "3=ON"; a range
        // prints as "3..5=ON".
        if (l.maxValue != l.value) out += ".." + labelValue(p, l.maxValue);
        out += '=' + l.text;
      }
    }
    out += '\n';
  }
  return out;
}

// Gives the same content as describeText in the same container order, plus raw and engineering
// kinds and line numbers. ordered_json keeps the keys in the order written here. An absent base,
// restriction or calibrator becomes null, while absent units stay an empty string.
std::string Definition::describeJson() const {
  const Plan& plan = *plan_;
  using json = nlohmann::ordered_json;
  json containers = json::array();
  for (const int k : treeOrder(plan)) {
    const Container& c = plan.containers[static_cast<std::size_t>(k)];
    json inheritors = json::array();
    for (const int i : c.inheritors)
      inheritors.push_back(plan.containers[static_cast<std::size_t>(i)].name);
    containers.push_back(
        {{"name", c.name},
         {"abstract", c.abstract},
         {"base",
          c.base >= 0 ? json(plan.containers[static_cast<std::size_t>(c.base)].name) : json()},
         {"depth", plan.segments[static_cast<std::size_t>(k)].depth},
         {"restriction", c.restriction.empty() ? json() : json(c.restriction)},
         {"entries", c.entries},
         {"inheritors", inheritors},
         {"line", c.line}});
  }
  json parameters = json::array();
  for (const Parameter& p : plan.parameters) {
    json labels = json::array();
    for (const Label& l : p.labels) {
      json value =
          p.raw == Kind::Unsigned ? json(static_cast<std::uint64_t>(l.value)) : json(l.value);
      json maxValue =
          p.raw == Kind::Unsigned ? json(static_cast<std::uint64_t>(l.maxValue)) : json(l.maxValue);
      labels.push_back({{"value", value}, {"maxValue", maxValue}, {"label", l.text}});
    }
    json entry = {{"name", p.name},
                  {"type", p.typeName},
                  {"typeClass", typeClassName(p.typeClass)},
                  {"raw", kindName(p.raw)},
                  {"eng", kindName(p.eng)},
                  {"encoding", p.encoding},
                  {"calibrator", p.calibrator.empty() ? json() : json(p.calibrator)},
                  {"units", p.units},
                  {"line", p.line}};
    // The key is present for an enumerated type even when its list is empty, and left out for the
    // other classes.
    if (p.typeClass == TypeClass::Enumerated) entry["labels"] = labels;
    parameters.push_back(std::move(entry));
  }
  const json out = {
      {"spaceSystem", plan.spaceSystem}, {"containers", containers}, {"parameters", parameters}};
  // An indent of -1 writes one compact line. The replace handler puts U+FFFD in place of invalid
  // UTF-8, where the default handler would throw on a name or label with stray bytes.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace xtce

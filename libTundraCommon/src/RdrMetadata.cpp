#include "RdrMetadata.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "H5Handle.h"
#include "InfUtil_TimApi.h"
#include "InfUtil_TimCds.h"
#include "Inf_Exception.h"
#include "TimeText.h"

namespace rdrmeta {

const AttributeLayout LAYOUT[] = {
    {"Distributor", Place::ROOT, Stored::TEXT, false},
    {"Mission_Name", Place::ROOT, Stored::TEXT, false},
    {"N_Dataset_Source", Place::ROOT, Stored::TEXT, false},
    {"N_HDF_Creation_Date", Place::ROOT, Stored::TEXT, false},
    {"N_HDF_Creation_Time", Place::ROOT, Stored::TEXT, false},
    {"Platform_Short_Name", Place::ROOT, Stored::TEXT, false},
    {"Instrument_Short_Name", Place::PRODUCT, Stored::TEXT, false},
    {"N_Collection_Short_Name", Place::PRODUCT, Stored::TEXT, false},
    {"N_Dataset_Type_Tag", Place::PRODUCT, Stored::TEXT, false},
    {"N_Processing_Domain", Place::PRODUCT, Stored::TEXT, false},
    {"AggregateBeginningDate", Place::AGGREGATE, Stored::TEXT, false},
    {"AggregateBeginningGranuleID", Place::AGGREGATE, Stored::TEXT, false},
    {"AggregateBeginningOrbitNumber", Place::AGGREGATE, Stored::UINT64, false},
    {"AggregateBeginningTime", Place::AGGREGATE, Stored::TEXT, false},
    {"AggregateEndingDate", Place::AGGREGATE, Stored::TEXT, false},
    {"AggregateEndingGranuleID", Place::AGGREGATE, Stored::TEXT, false},
    {"AggregateEndingOrbitNumber", Place::AGGREGATE, Stored::UINT64, false},
    {"AggregateEndingTime", Place::AGGREGATE, Stored::TEXT, false},
    {"AggregateNumberGranules", Place::AGGREGATE, Stored::UINT64, false},
    {"Beginning_Date", Place::GRANULE, Stored::TEXT, false},
    {"Beginning_Time", Place::GRANULE, Stored::TEXT, false},
    {"Ending_Date", Place::GRANULE, Stored::TEXT, false},
    {"Ending_Time", Place::GRANULE, Stored::TEXT, false},
    {"N_Beginning_Orbit_Number", Place::GRANULE, Stored::UINT64, false},
    {"N_Beginning_Time_IET", Place::GRANULE, Stored::UINT64, false},
    {"N_Creation_Date", Place::GRANULE, Stored::TEXT, false},
    {"N_Creation_Time", Place::GRANULE, Stored::TEXT, false},
    {"N_Ending_Time_IET", Place::GRANULE, Stored::UINT64, false},
    {"N_Granule_ID", Place::GRANULE, Stored::TEXT, false},
    {"N_Granule_Status", Place::GRANULE, Stored::TEXT, false},
    {"N_Granule_Version", Place::GRANULE, Stored::TEXT, false},
    {"N_IDPS_Mode", Place::GRANULE, Stored::TEXT, false},
    {"N_JPSS_Document_Ref", Place::GRANULE, Stored::TEXT, false},
    {"N_LEOA_Flag", Place::GRANULE, Stored::TEXT, false},
    {"N_Packet_Type", Place::GRANULE, Stored::TEXT, true},
    {"N_Packet_Type_Count", Place::GRANULE, Stored::UINT64, true},
    {"N_Percent_Missing_Data", Place::GRANULE, Stored::FLOAT32, false},
    {"N_Primary_Label", Place::GRANULE, Stored::TEXT, false},
    {"N_Reference_ID", Place::GRANULE, Stored::TEXT, false},
    {"N_Software_Version", Place::GRANULE, Stored::TEXT, false},
};
const std::size_t LAYOUT_SIZE = sizeof LAYOUT / sizeof *LAYOUT;

namespace {

const char DATA_PRODUCTS[] = "/Data_Products";

std::string iet(Int64 value) { return "IET " + std::to_string(value); }

template <class T>
std::string shortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// An HDF5 object's name as the library gives it for an open identifier, bounded.
std::string nameOf(hid_t object) {
  char name[4096];
  const ssize_t n = H5Iget_name(object, name, sizeof name);
  if (n <= 0) return "";
  return std::string(name, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof name - 1));
}

const char* className(H5T_class_t c) {
  switch (c) {
    case H5T_COMPOUND:
      return "a compound";
    case H5T_REFERENCE:
      return "a reference";
    case H5T_ENUM:
      return "an enumeration";
    case H5T_ARRAY:
      return "an array";
    case H5T_OPAQUE:
      return "an opaque";
    case H5T_BITFIELD:
      return "a bit field";
    case H5T_VLEN:
      return "a variable-length sequence";
    case H5T_TIME:
      return "a time";
    default:
      return "an unknown";
  }
}

// The attributes of one object, read within the bounds.
class AttributeReader {
 public:
  AttributeReader(const std::string& object, std::vector<Check>& checks)
      : object_(object), checks_(checks) {}

  Attributes read(hid_t object) {
    Attributes attributes;
    hsize_t count = 0;
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    if (H5Oget_info3(object, &info, H5O_INFO_NUM_ATTRS) < 0) {
#else
    H5O_info_t info;
    if (H5Oget_info2(object, &info, H5O_INFO_NUM_ATTRS) < 0) {
#endif
      problem("", "its attributes cannot be listed");
      return attributes;
    }
    count = info.num_attrs;
    if (count > MAX_ATTRIBUTES) {
      problem("", "it has " + std::to_string(count) + " attributes; only the first " +
                      std::to_string(MAX_ATTRIBUTES) + " in name order are read");
      count = MAX_ATTRIBUTES;
    }
    // One walk in name order: opening each by its index would sort the names again for each.
    Walk walk{this, &attributes, count};
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, nullptr, visit, &walk);
    return attributes;
  }

 private:
  struct Walk {
    AttributeReader* reader;
    Attributes* attributes;
    hsize_t left;  // attributes still to read
  };

  static herr_t visit(hid_t object, const char* name, const H5A_info_t*, void* data) {
    Walk& w = *static_cast<Walk*>(data);
    if (w.left == 0) return 1;
    --w.left;
    const std::size_t length = strnlen(name, MAX_NAME_BYTES + 1);
    if (length > MAX_NAME_BYTES) {
      w.reader->problem("", "an attribute has a name of more than " +
                                std::to_string(MAX_NAME_BYTES) + " bytes: not read");
      return 0;
    }
    const H5Handle a(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    Attribute attribute{std::string(name, length), Value()};
    if (!a.valid()) {
      w.reader->problem(attribute.name, "cannot be opened");
    } else if (w.reader->value(a.get(), attribute.name, attribute.value)) {
      w.attributes->push_back(std::move(attribute));
    }
    return 0;
  }

  void problem(const std::string& attribute, const std::string& what) {
    checks_.push_back(
        {"attribute", object_, "", attribute,
         object_ + ": " + (attribute.empty() ? "" : "attribute " + attribute + " ") + what});
  }

  bool value(hid_t a, const std::string& name, Value& v) {
    const H5Handle type(H5Aget_type(a), H5Tclose);
    const H5Handle space(H5Aget_space(a), H5Sclose);
    if (!type.valid() || !space.valid()) {
      problem(name, "cannot be read");
      return false;
    }
    hssize_t elements = 0;
    switch (H5Sget_simple_extent_type(space.get())) {
      case H5S_SCALAR:
        elements = 1;
        break;
      case H5S_SIMPLE:
        elements = H5Sget_simple_extent_npoints(space.get());
        break;
      default:
        elements = 0;
        break;
    }
    if (elements < 0 || static_cast<std::size_t>(elements) > MAX_ELEMENTS) {
      problem(name, "holds " + std::to_string(elements) + " elements, more than " +
                        std::to_string(MAX_ELEMENTS) + ": not read");
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(elements);
    v.list = n != 1;
    const H5T_class_t c = H5Tget_class(type.get());
    const std::size_t size = H5Tget_size(type.get());
    if (c == H5T_STRING) return strings(a, name, type.get(), space.get(), n, v);
    if (c == H5T_INTEGER && size >= 1 && size <= 8) {
      if (H5Tget_sign(type.get()) == H5T_SGN_NONE) {
        v.kind = Value::UINT;
        v.uints.resize(n);
        return read(a, name, H5T_NATIVE_UINT64, n, v.uints.data());
      }
      v.kind = Value::INT;
      v.ints.resize(n);
      return read(a, name, H5T_NATIVE_INT64, n, v.ints.data());
    }
    if (c == H5T_FLOAT && size >= 2 && size <= 8) {
      v.kind = Value::FLOAT;
      v.floats.resize(n);
      return read(a, name, H5T_NATIVE_DOUBLE, n, v.floats.data());
    }
    problem(name, std::string("is of ") +
                      (c == H5T_INTEGER || c == H5T_FLOAT ? std::to_string(size) + "-byte numbers"
                                                          : std::string(className(c)) + " type") +
                      ", which is not read");
    return false;
  }

  bool read(hid_t a, const std::string& name, hid_t memory, std::size_t n, void* out) {
    if (n == 0) return true;
    if (H5Aread(a, memory, out) < 0) {
      problem(name, "cannot be read");
      return false;
    }
    return true;
  }

  bool strings(hid_t a, const std::string& name, hid_t type, hid_t space, std::size_t n, Value& v) {
    v.kind = Value::TEXT;
    if (n == 0) return true;
    const H5Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!memory.valid() || H5Tset_cset(memory.get(), H5Tget_cset(type)) < 0) {
      problem(name, "cannot be read");
      return false;
    }
    if (H5Tis_variable_str(type) > 0) {
      std::vector<char*> texts(n, nullptr);
      if (H5Tset_size(memory.get(), H5T_VARIABLE) < 0 ||
          !read(a, name, memory.get(), n, texts.data())) {
        return false;
      }
      std::size_t total = 0;
      for (char* t : texts) {
        const std::size_t length = t == nullptr ? 0 : strnlen(t, MAX_ATTRIBUTE_BYTES + 1);
        total += length;
        if (total <= MAX_ATTRIBUTE_BYTES) v.texts.emplace_back(t == nullptr ? "" : t, length);
      }
      H5Dvlen_reclaim(memory.get(), space, H5P_DEFAULT, texts.data());
      if (total > MAX_ATTRIBUTE_BYTES) {
        v.texts.clear();
        problem(name, "holds more than " + std::to_string(MAX_ATTRIBUTE_BYTES) +
                          " bytes of text: not read");
        return false;
      }
      return true;
    }
    const std::size_t size = H5Tget_size(type);
    if (size == 0 || n > MAX_ATTRIBUTE_BYTES / size) {
      problem(name, "holds " + std::to_string(n) + " texts of " + std::to_string(size) +
                        " bytes, more than " + std::to_string(MAX_ATTRIBUTE_BYTES) +
                        " bytes: not read");
      return false;
    }
    const H5T_str_t pad = H5Tget_strpad(type);
    std::vector<char> bytes(n * size);
    if (H5Tset_size(memory.get(), size) < 0 || H5Tset_strpad(memory.get(), pad) < 0 ||
        !read(a, name, memory.get(), n, bytes.data())) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const char* t = bytes.data() + i * size;
      std::size_t length = strnlen(t, size);
      if (pad == H5T_STR_SPACEPAD) {
        while (length > 0 && t[length - 1] == ' ') --length;
      }
      v.texts.emplace_back(t, length);
    }
    return true;
  }

  std::string object_;
  std::vector<Check>& checks_;
};

// Each attribute the layout puts at place, against what object holds: missing, of another kind
// or of another shape. The per-type attributes become lists whatever their length.
void expect(Place place, const std::string& object, Attributes& attributes,
            std::vector<Check>& checks) {
  for (std::size_t i = 0; i < LAYOUT_SIZE; ++i) {
    const AttributeLayout& l = LAYOUT[i];
    if (l.place != place) continue;
    Attribute* a = nullptr;
    for (Attribute& candidate : attributes) {
      if (candidate.name == l.name) a = &candidate;
    }
    auto problem = [&](const std::string& what) {
      checks.push_back(
          {"attribute", object, "", l.name, object + ": attribute " + l.name + " " + what});
    };
    if (a == nullptr) {
      problem("is missing");
      continue;
    }
    const Value::Kind kind = a->value.kind;
    const bool kindOk = l.stored == Stored::TEXT     ? kind == Value::TEXT
                        : l.stored == Stored::UINT64 ? kind == Value::UINT || kind == Value::INT
                                                     : kind == Value::FLOAT;
    if (!kindOk) {
      problem(std::string("holds ") +
              (kind == Value::TEXT    ? "text"
               : kind == Value::FLOAT ? "floating point"
                                      : "integers") +
              ", not " +
              (l.stored == Stored::TEXT     ? "text"
               : l.stored == Stored::UINT64 ? "an unsigned integer"
                                            : "floating point"));
    }
    if (l.perType) {
      a->value.list = true;
    } else if (a->value.size() != 1) {
      problem("holds " + std::to_string(a->value.size()) + " values, not one");
    }
  }
}

// The attributes of the object at path, opened whatever its kind.
Attributes attributesAt(hid_t file, const std::string& path, Place place,
                        std::vector<Check>& checks) {
  const H5Handle object = h5open::object(file, path);
  if (!object.valid()) {
    checks.push_back({"attribute", path, "", "", path + ": cannot be opened"});
    return Attributes();
  }
  Attributes attributes = AttributeReader(path, checks).read(object.get());
  expect(place, path, attributes, checks);
  return attributes;
}

// A region reference as an element a vector can hold.
struct RegionReference {
  hdset_reg_ref_t bytes;
};

// The single element of a reference dataset that a granule object holds, or all (at most
// MAX_REFERENCES) of an aggregate's.
template <class Ref>
bool readReferences(hid_t dataset, hid_t refType, const std::string& path, std::size_t most,
                    std::vector<Ref>& refs, std::vector<Check>& checks) {
  auto problem = [&](const std::string& what) {
    checks.push_back({"reference", path, "", "", path + ": " + what});
    return false;
  };
  const H5Handle type(H5Dget_type(dataset), H5Tclose);
  if (!type.valid() || H5Tequal(type.get(), refType) <= 0) {
    return problem(refType == H5T_STD_REF_DSETREG ? "holds no region references"
                                                  : "holds no object references");
  }
  const H5Handle space = h5open::dataspace(dataset);
  const hssize_t n = space.valid() ? H5Sget_simple_extent_npoints(space.get()) : -1;
  if (n <= 0) return problem("holds no reference");
  const hsize_t count = std::min<hsize_t>(static_cast<hsize_t>(n), most);
  if (H5Sget_simple_extent_ndims(space.get()) != 1) return problem("is not one-dimensional");
  const hsize_t start = 0;
  H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr);
  const H5Handle memory(H5Screate_simple(1, &count, nullptr), H5Sclose);
  refs.resize(static_cast<std::size_t>(count));
  if (!memory.valid() ||
      H5Dread(dataset, refType, memory.get(), space.get(), H5P_DEFAULT, refs.data()) < 0) {
    return problem("its references cannot be read");
  }
  return true;
}

}  // namespace

std::string granuleId(const std::string& satellite, Int64 begin) {
  if (begin < BASE_TIME_IET) return "";
  char digits[32];
  std::snprintf(digits, sizeof digits, "%012lld",
                static_cast<long long>((begin - BASE_TIME_IET) / 100000));
  return satellite + digits;
}

std::size_t Value::size() const {
  switch (kind) {
    case TEXT:
      return texts.size();
    case INT:
      return ints.size();
    case UINT:
      return uints.size();
    case FLOAT:
      return floats.size();
  }
  return 0;
}

std::string Value::elementText(std::size_t i) const {
  switch (kind) {
    case TEXT:
      return texts[i];
    case INT:
      return std::to_string(ints[i]);
    case UINT:
      return std::to_string(uints[i]);
    case FLOAT:
      return shortest(floats[i]);
  }
  return "";
}

std::string Value::text() const {
  std::string t;
  for (std::size_t i = 0; i < size(); ++i) t += (i > 0 ? ", " : "") + elementText(i);
  return t;
}

std::string Value::json() const {
  std::string j = list ? "[" : "";
  for (std::size_t i = 0; i < size(); ++i) {
    if (i > 0) j += ',';
    if (kind == TEXT) {
      j += nlohmann::json(texts[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (kind == FLOAT && !std::isfinite(floats[i])) {
      j += "null";
    } else {
      j += elementText(i);
    }
  }
  if (list) return j + "]";
  return size() == 0 ? "null" : j;
}

const Attribute* find(const Attributes& attributes, const std::string& name) {
  for (const Attribute& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string textOf(const Attributes& attributes, const std::string& name) {
  const Attribute* a = find(attributes, name);
  if (a == nullptr || a->value.kind != Value::TEXT || a->value.size() != 1) return "";
  return a->value.texts[0];
}

bool numberOf(const Attributes& attributes, const std::string& name, UInt64& value) {
  const Attribute* a = find(attributes, name);
  if (a == nullptr || a->value.size() != 1) return false;
  if (a->value.kind == Value::UINT) {
    value = a->value.uints[0];
    return true;
  }
  if (a->value.kind == Value::INT && a->value.ints[0] >= 0) {
    value = static_cast<UInt64>(a->value.ints[0]);
    return true;
  }
  return false;
}

std::string productPath(const std::string& product) {
  return std::string(DATA_PRODUCTS) + "/" + product;
}

std::string aggregatePath(const std::string& product) {
  return productPath(product) + "/" + product + "_Aggr";
}

std::string granuleObjectPath(const std::string& product, Int64 number) {
  return productPath(product) + "/" + product + "_Gran_" + std::to_string(number);
}

bool rawGranuleOf(const std::string& path, std::string& product, Int64& number) {
  static const std::string ALL_DATA = "/All_Data/", RAW = "_All/RawApplicationPackets_";
  if (path.compare(0, ALL_DATA.size(), ALL_DATA) != 0) return false;
  const std::string::size_type raw = path.find(RAW, ALL_DATA.size());
  if (raw == std::string::npos || raw == ALL_DATA.size()) return false;
  const std::string digits = path.substr(raw + RAW.size());
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0') ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  product = path.substr(ALL_DATA.size(), raw - ALL_DATA.size());
  if (product.find('/') != std::string::npos) return false;
  number = std::stoll(digits);
  return true;
}

FileMetadata::FileMetadata(hid_t file, const std::string& name) : file_(file), name_(name) {
  const h5open::QuietErrors quiet;
  present_ = file_ >= 0 && lookups_.kindOf(file_, DATA_PRODUCTS) == H5O_TYPE_GROUP;
  if (present_) root_ = attributesAt(file_, "/", Place::ROOT, rootChecks_);
}

std::vector<std::string> FileMetadata::productNames() const {
  std::vector<std::string> names;
  if (!present_) return names;
  const h5open::QuietErrors quiet;
  const H5Handle group = lookups_.group(file_, DATA_PRODUCTS);
  H5G_info_t info;
  if (!group.valid() || H5Gget_info(group.get(), &info) < 0) return names;
  const hsize_t count = std::min<hsize_t>(info.nlinks, MAX_PRODUCTS);
  for (hsize_t i = 0; i < count; ++i) {
    char link[MAX_NAME_BYTES + 1];
    const ssize_t n = H5Lget_name_by_idx(group.get(), ".", H5_INDEX_NAME, H5_ITER_INC, i, link,
                                         sizeof link, H5P_DEFAULT);
    if (n <= 0 || static_cast<std::size_t>(n) > MAX_NAME_BYTES) continue;
    const std::string product(link, static_cast<std::size_t>(n));
    if (lookups_.kindOf(group.get(), product) == H5O_TYPE_GROUP) names.push_back(product);
  }
  return names;
}

ProductMetadata FileMetadata::product(const std::string& name, std::vector<Check>& checks) const {
  ProductMetadata p;
  p.name = name;
  if (!present_) return p;
  const h5open::QuietErrors quiet;
  const std::string group = productPath(name);
  if (lookups_.kindOf(file_, group) != H5O_TYPE_GROUP) {
    checks.push_back({"reference", group, "", "",
                      group + ": missing, so the granules of " + name + " have no metadata"});
    return p;
  }
  p.present = true;
  p.attributes = attributesAt(file_, group, Place::PRODUCT, checks);
  const std::string aggregate = aggregatePath(name);
  if (lookups_.kindOf(file_, aggregate) != H5O_TYPE_DATASET) {
    checks.push_back({"reference", aggregate, "", "", aggregate + ": missing"});
    return p;
  }
  p.aggregatePresent = true;
  p.aggregate = attributesAt(file_, aggregate, Place::AGGREGATE, checks);
  const H5Handle dataset = h5open::dataset(file_, aggregate);
  std::vector<hobj_ref_t> refs;
  if (!dataset.valid() ||
      !readReferences(dataset.get(), H5T_STD_REF_OBJ, aggregate, MAX_REFERENCES, refs, checks)) {
    return p;
  }
  const std::string data = "/All_Data/" + name + "_All";
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const H5Handle target(H5Rdereference2(dataset.get(), H5P_DEFAULT, H5R_OBJECT, &refs[i]),
                          H5Oclose);
    const std::string targetName = target.valid() ? nameOf(target.get()) : "";
    if (targetName.empty()) {
      checks.push_back({"reference", aggregate, "", "",
                        aggregate + ": object reference " + std::to_string(i) + " leads nowhere"});
      continue;
    }
    p.references.push_back(targetName);
    if (targetName != data && targetName.compare(0, data.size() + 1, data + "/") != 0) {
      checks.push_back({"reference", aggregate, "", "",
                        aggregate + ": object reference " + std::to_string(i) + " leads to " +
                            targetName + ", not to " + data});
    }
  }
  return p;
}

GranuleMetadata FileMetadata::granule(const std::string& rawPath,
                                      std::vector<Check>& checks) const {
  GranuleMetadata g;
  g.granule = rawPath;
  Int64 number = 0;
  if (!present_ || !rawGranuleOf(rawPath, g.product, number)) return g;
  const h5open::QuietErrors quiet;
  g.object = granuleObjectPath(g.product, number);
  auto problem = [&](const std::string& what) {
    checks.push_back({"reference", g.object, rawPath, "", g.object + ": " + what});
    return g;
  };
  if (lookups_.kindOf(file_, g.object) != H5O_TYPE_DATASET) {
    return problem("missing, so granule " + rawPath + " has no metadata");
  }
  const H5Handle dataset = h5open::dataset(file_, g.object);
  std::vector<RegionReference> refs;
  if (!dataset.valid()) return problem("cannot be opened");
  if (!readReferences(dataset.get(), H5T_STD_REF_DSETREG, g.object, 1, refs, checks)) return g;
  const H5Handle target(
      H5Rdereference2(dataset.get(), H5P_DEFAULT, H5R_DATASET_REGION, refs[0].bytes), H5Oclose);
  const std::string key = target.valid() ? h5open::objectKey(target.get()) : "";
  if (key.empty()) return problem("its region reference leads nowhere");
  // The name of what it leads to is looked for only when it is not the granule: the library
  // finds a name by searching the file.
  if (key != lookups_.objectKey(file_, rawPath)) {
    const std::string name = nameOf(target.get());
    return problem("its region reference leads to " +
                   (name.empty() ? "an object without a name" : name) + ", not to " + rawPath +
                   ": its attributes are not taken for " + rawPath + "'s");
  }
  g.target = rawPath;
  g.present = true;
  g.attributes = attributesAt(file_, g.object, Place::GRANULE, checks);
  return g;
}

void PacketTally::start(bool window, Int64 begin, Int64 end) {
  std::fill(counts_.begin(), counts_.end(), 0);
  std::fill(latest_.begin(), latest_.end(), UNTIMED);
  window_ = window;
  begin_ = begin;
  end_ = end;
  outside_ = 0;
  codes_ = false;
  if (!window) return;
  TimeText& times = TimeText::instance();
  const auto reading = times.reading();
  UInt64 b = 0, e = 0;
  try {
    InfUtil_TimApi* const service = InfUtil_TimApi::getInstance();
    codes_ = times.loaded() && service->iet2Cds(begin, &b) == 0 && service->iet2Cds(end, &e) == 0;
  } catch (const Inf_Exception&) {
    codes_ = false;
  }
  if (!codes_) return;
  InfUtil_TimCDS code;
  code.ll = b;
  beginCode_ = key(code.getDays(), code.getMillis(), code.getMicros());
  code.ll = e;
  endCode_ = key(code.getDays(), code.getMillis(), code.getMicros());
}

void PacketTally::outside(UInt32 apid, bool coded, Int64 obsTime, Int32 trackerIndex) {
  if (outside_++ > 0) return;
  firstApid_ = apid;
  firstTracker_ = trackerIndex;
  if (!coded) {
    firstTime_ = iet(obsTime) + " (its tracker's obsTime)";
    return;
  }
  const UInt64 k = latest_[apid];
  if (k == NO_TIME) {
    firstTime_ = "a time code that names no time";
    return;
  }
  const UInt32 days = static_cast<UInt32>(k >> 37),
               millis = static_cast<UInt32>((k >> 10) & ((1u << 27) - 1)),
               micros = static_cast<UInt32>(k & 1023);
  Int64 at = 0;
  firstTime_ = TimeText::instance().timeCodeToIet(days, millis, micros, at)
                   ? iet(at)
                   : "time code day " + std::to_string(days) + " ms " + std::to_string(millis) +
                         " us " + std::to_string(micros);
}

namespace {

// The granule's window [N_Beginning_Time_IET, N_Ending_Time_IET) when both are IETs.
bool windowOf(const Attributes& a, Int64& begin, Int64& end) {
  UInt64 b = 0, e = 0;
  if (!numberOf(a, "N_Beginning_Time_IET", b) || !numberOf(a, "N_Ending_Time_IET", e) ||
      b > static_cast<UInt64>(INT64_MAX) || e > static_cast<UInt64>(INT64_MAX)) {
    return false;
  }
  begin = static_cast<Int64>(b);
  end = static_cast<Int64>(e);
  return true;
}

std::string packets(UInt64 n) { return std::to_string(n) + (n == 1 ? " packet" : " packets"); }

}  // namespace

void GranuleChecks::startTally(const GranuleMetadata& g, PacketTally& tally) {
  Int64 begin = 0, end = 0;
  const bool window = g.present && windowOf(g.attributes, begin, end);
  tally.start(window, begin, end);
}

void GranuleChecks::granule(const GranuleMetadata& g,
                            const IngSmdCommon_RdrStaticHeaderType& header,
                            const IngSmdCommon_ApidDetailType* apids, Int32 count,
                            const PacketTally& tally, std::vector<Check>& checks) {
  if (!g.present) return;
  const Attributes& a = g.attributes;
  auto mismatch = [&](const char* check, const std::string& attribute, const std::string& what) {
    checks.push_back({check, g.object, g.granule, attribute, g.object + ": " + what});
  };
  Int64 begin = 0, end = 0;
  const bool window = windowOf(a, begin, end);
  if (window && (header.startBoundary != begin || header.endBoundary != end)) {
    mismatch("boundary", "N_Beginning_Time_IET",
             "N_Beginning_Time_IET and N_Ending_Time_IET claim [" + iet(begin) + ", " + iet(end) +
                 "), the static header of " + g.granule + " [" + iet(header.startBoundary) + ", " +
                 iet(header.endBoundary) + ")");
  }
  if (tally.outsideCount() > 0) {
    mismatch("packet_time", "N_Beginning_Time_IET",
             std::to_string(tally.outsideCount()) + " packet" +
                 (tally.outsideCount() == 1 ? "" : "s") + " of " + g.granule +
                 (tally.outsideCount() == 1 ? " lies" : " lie") + " outside its claimed [" +
                 iet(begin) + ", " + iet(end) + "): the first, APID " +
                 std::to_string(tally.firstApid_) + " at tracker " +
                 std::to_string(tally.firstTracker_) + ", at " + tally.firstTime_);
  }
  const std::string id = textOf(a, "N_Granule_ID");
  const std::string satellite(header.satellite, strnlen(header.satellite, sizeof header.satellite));
  const std::string expected = window ? granuleId(satellite, begin) : "";
  if (!expected.empty() && find(a, "N_Granule_ID") != nullptr && id != expected) {
    mismatch(
        "granule_id", "N_Granule_ID",
        "N_Granule_ID is \"" + id + "\", its start " + iet(begin) + " makes \"" + expected + "\"");
  }
  const Attribute* types = find(a, "N_Packet_Type");
  const Attribute* counts = find(a, "N_Packet_Type_Count");
  if (types != nullptr && counts != nullptr && types->value.kind == Value::TEXT &&
      counts->value.kind == Value::UINT) {
    const std::vector<std::string>& names = types->value.texts;
    const std::vector<UInt64>& claimed = counts->value.uints;
    if (names.size() != claimed.size()) {
      mismatch("packet_count", "N_Packet_Type_Count",
               "N_Packet_Type_Count holds " + std::to_string(claimed.size()) + " counts for " +
                   std::to_string(names.size()) + " packet types");
    } else {
      std::vector<bool> matched(names.size(), false);
      for (Int32 i = 0; i < count; ++i) {
        const std::string name(apids[i].name, strnlen(apids[i].name, sizeof apids[i].name));
        const UInt64 found = tally.count(apids[i].value);
        const std::string apid = "APID " + std::to_string(apids[i].value) + " (" + name + ")";
        std::size_t j = 0;
        while (j < names.size() && (matched[j] || names[j] != name)) ++j;
        if (j == names.size()) {
          if (found > 0) {
            mismatch("packet_count", "N_Packet_Type",
                     apid + " has " + packets(found) + " and no entry in N_Packet_Type");
          }
          continue;
        }
        matched[j] = true;
        if (claimed[j] != found) {
          mismatch("packet_count", "N_Packet_Type_Count",
                   "N_Packet_Type_Count claims " + packets(claimed[j]) + " of " + apid + ", " +
                       g.granule + " holds " + std::to_string(found));
        }
      }
      for (std::size_t j = 0; j < names.size(); ++j) {
        if (!matched[j] && claimed[j] > 0) {
          mismatch("packet_count", "N_Packet_Type_Count",
                   "N_Packet_Type_Count claims " + packets(claimed[j]) + " of " + names[j] +
                       ", which no APID of " + g.granule + " is named");
        }
      }
    }
  }
  const Seen s = seen(g, window, begin, end);
  if (window && !seen_.empty() && seen_.back().timed && s.begin < seen_.back().end) {
    mismatch("sequence", "N_Beginning_Time_IET",
             "begins at " + iet(begin) + ", before the granule before it, " + seen_.back().object +
                 ", ends at " + iet(static_cast<Int64>(seen_.back().end)));
  }
  seen_.push_back(s);
}

GranuleChecks::Seen GranuleChecks::seen(const GranuleMetadata& g, bool window, Int64 begin,
                                        Int64 end) {
  const Attributes& a = g.attributes;
  Seen s;
  s.granule = g.granule;
  s.object = g.object;
  s.id = textOf(a, "N_Granule_ID");
  s.beginDate = textOf(a, "Beginning_Date");
  s.beginTime = textOf(a, "Beginning_Time");
  s.endDate = textOf(a, "Ending_Date");
  s.endTime = textOf(a, "Ending_Time");
  s.timed = window;
  s.begin = static_cast<UInt64>(begin);
  s.end = static_cast<UInt64>(end);
  return s;
}

void GranuleChecks::unread(const GranuleMetadata& g) {
  if (!g.present) return;
  Int64 begin = 0, end = 0;
  const bool window = windowOf(g.attributes, begin, end);
  seen_.push_back(seen(g, window, begin, end));
}

void GranuleChecks::aggregate(const ProductMetadata& p, std::vector<Check>& checks) const {
  if (!p.aggregatePresent || seen_.empty() || incomplete_) return;
  const std::string object = aggregatePath(p.name);
  auto claim = [&](const char* attribute, const std::string& found, const std::string& what) {
    const Attribute* a = find(p.aggregate, attribute);
    if (a == nullptr || a->value.size() != 1) return;  // told when it was read
    const std::string claimed = a->value.elementText(0);
    if (claimed == found) return;
    checks.push_back(
        {"aggregate", object, "", attribute,
         object + ": " + attribute + " is \"" + claimed + "\", " + what + " \"" + found + "\""});
  };
  const Seen &first = seen_.front(), &last = seen_.back();
  claim("AggregateNumberGranules", std::to_string(seen_.size()), "the granules read number");
  claim("AggregateBeginningGranuleID", first.id,
        "the first granule read, " + first.object + ", has");
  claim("AggregateEndingGranuleID", last.id, "the last granule read, " + last.object + ", has");
  claim("AggregateBeginningDate", first.beginDate,
        "the first granule read, " + first.object + ", begins on");
  claim("AggregateBeginningTime", first.beginTime,
        "the first granule read, " + first.object + ", begins at");
  claim("AggregateEndingDate", last.endDate, "the last granule read, " + last.object + ", ends on");
  claim("AggregateEndingTime", last.endTime, "the last granule read, " + last.object + ", ends at");
}

std::string shortestText(double value) { return shortest(value); }

double missingSlotsPercent(const IngSmdCommon_PktTrackerType* trackers, Int32 count) {
  if (count <= 0) return 0;
  Int32 empty = 0;
  for (Int32 i = 0; i < count; ++i) {
    if (trackers[i].offset == PKT_NOT_RECEIVED) ++empty;
  }
  return 100.0 * empty / count;
}

}  // namespace rdrmeta

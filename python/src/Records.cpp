/*
 * Turns granule structs and scan results into Python dicts and numpy dtypes, led by the member
 * descriptions in records, which give each member's name, type, offset and size. Structs copied
 * whole go through heldMembers, while the other records are put together member by member and
 * leave out what does not apply. makeDtypes has to run before a table is made with one of the
 * dtypes. It and fillApidRows both place members with rowOffset, so a filled row matches its dtype
 * only while they share that function.
 */
#include "Records.h"

#include <cstring>
#include <string>
#include <vector>

#include "Binding.h"
#include "LeapTable.h"

namespace py = pybind11;

namespace pygranex {

PyObject* packetDtype = nullptr;
PyObject* apidDtype = nullptr;
PyObject* trackerDtype = nullptr;

namespace {

using records::Member;
using records::Type;

// The field need not end in a NUL: strnlen stops at width, so a name that fills its field is taken
// whole and nothing after it is read.
std::string text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// The integer of a member held in the struct at base.
py::int_ integerAt(const char* base, const Member& m) {
  const char* at = base + m.offset;
  // Every type but UINT reads as signed, times included. A one-byte member holding 0xFF gives 255
  // as UINT and -1 otherwise.
  const bool isSigned = m.type != Type::UINT;
  switch (m.size) {
    case 1: {
      UInt8 v;
      std::memcpy(&v, at, 1);
      return isSigned ? py::int_(static_cast<Int8>(v)) : py::int_(v);
    }
    case 2: {
      UInt16 v;
      std::memcpy(&v, at, 2);
      return isSigned ? py::int_(static_cast<Int16>(v)) : py::int_(v);
    }
    case 4: {
      UInt32 v;
      std::memcpy(&v, at, 4);
      return isSigned ? py::int_(static_cast<Int32>(v)) : py::int_(v);
    }
    // Any size other than 1, 2 or 4 lands here and reads eight bytes, so a description must give
    // no sizes but 1, 2, 4 and 8.
    default: {
      UInt64 v;
      std::memcpy(&v, at, 8);
      return isSigned ? py::int_(static_cast<Int64>(v)) : py::int_(v);
    }
  }
}

// A time as the JSON reports give it: its ISO text beside its IET, under its name with "UTC"
// appended, when a table is loaded.
void putUtc(py::dict& d, const Member& m, Int64 iet, bool times) {
  if (!times) return;
  std::string iso, why;
  bool known = false;
  {
    // Released before any Python object is made, which may run code that loads a table.
    const auto reading = TimeText::instance().reading();
    // times is the caller's word from earlier, so loaded() is asked again under the lock that the
    // conversion needs.
    known = TimeText::instance().loaded() && leap::ietToIso(iet, iso, why);
  }
  // A time that has no text leaves its UTC member out rather than raising, and why is dropped.
  if (known) d[(std::string(m.name) + "UTC").c_str()] = iso;
}

// The three fields of the code go in as they are; the IET and its UTC follow only when times is
// set, a table is loaded and the code converts.
void putTimeCode(py::dict& d, const PacketSummary::TimeCode& c, bool times) {
  namespace tc = records::timecode;
  d[tc::MEMBERS[tc::TIME_DAYS].name] = c.days;
  d[tc::MEMBERS[tc::TIME_MILLISEC].name] = c.millis;
  d[tc::MEMBERS[tc::TIME_MICROSEC].name] = c.micros;
  if (!times) return;
  Int64 iet = 0;
  std::string why;
  bool known = false;
  {
    // The lock's block ends before putUtc is called, since putUtc takes the lock itself and one
    // thread would otherwise hold it twice.
    const auto reading = TimeText::instance().reading();
    known = TimeText::instance().loaded() && leap::cdsToIet(c.days, c.millis, c.micros, iet, why);
  }
  if (!known) return;
  d[tc::MEMBERS[tc::TIME].name] = iet;
  putUtc(d, tc::MEMBERS[tc::TIME], iet, times);
}

// The members of a struct's description as a dict in their order, the UTC of its times after
// them all.
template <std::size_t N>
py::dict heldMembers(const Member (&members)[N], const void* record, bool times) {
  const char* base = static_cast<const char*>(record);
  py::dict d;
  for (const Member& m : members) {
    // A member that is not held has no bytes in the struct, so its offset must not be read.
    if (!m.held()) continue;
    if (m.type == Type::TEXT) {
      d[m.name] = utf8(text(base + m.offset, m.size));
    } else {
      d[m.name] = integerAt(base, m);
    }
  }
  for (const Member& m : members) {
    if (m.held() && m.type == Type::IET) {
      Int64 iet;
      std::memcpy(&iet, base + m.offset, sizeof iet);
      putUtc(d, m, iet, times);
    }
  }
  return d;
}

// A table's row as numpy holds it: the members a struct holds, in its order, each at its
// offset, but text as UCS-4, four bytes a character, the members after it moved along.
std::size_t rowOffset(const Member* members, std::size_t i) {
  // Each text member before i adds three bytes for each of its own. With 16 bytes of text at
  // offset 8 and a number at 24, the text stays at 8 and takes 64 bytes, and the number moves to
  // 24 + 48 = 72. This needs the members listed in the order of their offsets.
  std::size_t widened = 0;
  for (std::size_t j = 0; j < i; ++j) {
    if (members[j].held() && members[j].type == Type::TEXT) widened += 3 * members[j].size;
  }
  return members[i].offset + widened;
}

// The dtype of a table of the structs (of structSize bytes) that members describes.
template <std::size_t N>
PyObject* makeDtype(const Member (&members)[N], std::size_t structSize) {
  py::list names, formats, offsets;
  for (std::size_t i = 0; i < N; ++i) {
    const Member& m = members[i];
    if (!m.held()) continue;
    const std::string bytes = std::to_string(m.size);
    names.append(m.name);
    // numpy counts characters after U but bytes after u and i, so the struct's size serves for all
    // three: 16 bytes of text give U16, which takes 64 bytes in the row.
    formats.append(m.type == Type::TEXT   ? "U" + bytes
                   : m.type == Type::UINT ? "u" + bytes
                                          : "i" + bytes);
    offsets.append(rowOffset(members, i));
  }
  // Starting from the struct's size keeps its padding, the tail's included. A struct of 32 bytes
  // with one text of 16 gives rows of 32 + 48 = 80 bytes.
  std::size_t rowSize = structSize;
  for (const Member& m : members) {
    if (m.held() && m.type == Type::TEXT) rowSize += 3 * m.size;
  }
  py::dtype dtype(names, formats, offsets, static_cast<py::ssize_t>(rowSize));
  // release() hands the reference over without dropping it, which is what keeps the dtype alive in
  // the global pointer.
  return dtype.release().ptr();
}

}  // namespace

// Meant to run once: a second call would overwrite the pointers without dropping the references
// they own. Each description must be paired with the struct it describes, as the sizeof sets the
// row's length.
void makeDtypes() {
  packetDtype = makeDtype(records::packet::MEMBERS, sizeof(PacketRecord));
  apidDtype = makeDtype(records::apid::MEMBERS, sizeof(IngSmdCommon_ApidDetailType));
  trackerDtype = makeDtype(records::tracker::MEMBERS, sizeof(IngSmdCommon_PktTrackerType));
}

// The caller must supply a contiguous table of at least count rows, because the row pointer steps
// by the item size and is not checked against the table's end. A count of 0 writes nothing.
void fillApidRows(py::array& table, const IngSmdCommon_ApidDetailType* apids, Int32 count) {
  const Member* const members = records::apid::MEMBERS;
  const std::size_t n = records::apid::COUNT;
  const std::size_t rowSize = static_cast<std::size_t>(table.itemsize());
  char* row = static_cast<char*>(table.mutable_data());
  for (Int32 i = 0; i < count; ++i, row += rowSize) {
    const char* entry = reinterpret_cast<const char*>(&apids[i]);
    for (std::size_t j = 0; j < n; ++j) {
      const Member& m = members[j];
      if (!m.held()) continue;
      char* at = row + rowOffset(members, j);
      if (m.type != Type::TEXT) {
        std::memcpy(at, entry + m.offset, m.size);
        continue;
      }
      // A field's bytes give at most as many characters, so the text fits.
      std::vector<Py_UCS4> chars(m.size);
      const py::str name = utf8(text(entry + m.offset, m.size));
      // The last argument asks for no closing NUL, for which a name as long as its field would
      // leave no room. On failure Python's error is already set and is passed on.
      if (!PyUnicode_AsUCS4(name.ptr(), chars.data(), static_cast<Py_ssize_t>(m.size), 0)) {
        throw py::error_already_set();
      }
      // The whole width is copied, not just the name: chars starts as zeros, so a short name is
      // padded with NULs, which numpy strips on reading, and nothing the array's memory held
      // before shows through.
      std::memcpy(at, chars.data(), m.size * sizeof(Py_UCS4));
    }
  }
}

py::dict staticHeaderRecord(const IngSmdCommon_RdrStaticHeaderType& h, bool times) {
  return heldMembers(records::staticheader::MEMBERS, &h, times);
}

py::dict problemRecord(const Problem& p) {
  py::dict r;
  r["kind"] = p.kindName();
  // The key itself depends on the problem, since placeName() chooses it.
  r[p.placeName()] = utf8(p.place());
  r["number"] = p.number;
  if (!p.reason.empty()) r["reason"] = utf8(p.reason);
  r["unread"] = p.unread;
  return r;
}

namespace {

// Each kind keeps its elements in a vector of its own, and i is not checked, so the caller must
// keep it below v.size().
py::object element(const rdrmeta::Value& v, std::size_t i) {
  switch (v.kind) {
    case rdrmeta::Value::TEXT:
      return utf8(v.texts[i]);
    case rdrmeta::Value::INT:
      return py::int_(v.ints[i]);
    case rdrmeta::Value::UINT:
      return py::int_(v.uints[i]);
    case rdrmeta::Value::FLOAT:
      return py::float_(v.floats[i]);
  }
  return py::none();
}

}  // namespace

py::dict attributesRecord(const rdrmeta::Attributes& attributes) {
  py::dict d;
  for (const rdrmeta::Attribute& a : attributes) {
    const py::str name = utf8(a.name);
    // The list flag decides the shape, not the number of elements: a list of one stays a list and
    // an empty one gives [], while a single value without elements gives None.
    if (a.value.list) {
      py::list values;
      for (std::size_t i = 0; i < a.value.size(); ++i) values.append(element(a.value, i));
      d[name] = values;
    } else {
      d[name] = a.value.size() == 0 ? py::none() : element(a.value, 0);
    }
  }
  return d;
}

// A group that does not exist leaves its key out, while one that exists without attributes gives
// an empty dict, so the two can be told apart. References come with the aggregate, even as an
// empty list.
py::dict productRecord(const rdrmeta::ProductMetadata& p) {
  namespace pr = records::product;
  const Member* const m = pr::MEMBERS;
  py::dict d;
  if (p.present) d[m[pr::ATTRIBUTES].name] = attributesRecord(p.attributes);
  if (p.aggregatePresent) {
    d[m[pr::AGGREGATE].name] = attributesRecord(p.aggregate);
    py::list references;
    for (const std::string& r : p.references) references.append(utf8(r));
    d[m[pr::REFERENCES].name] = references;
  }
  return d;
}

py::dict checkRecord(const rdrmeta::Check& c) {
  namespace mc = records::metadatacheck;
  const Member* const m = mc::MEMBERS;
  py::dict d;
  d[m[mc::CHECK].name] = c.check;
  d[m[mc::OBJECT].name] = utf8(c.object);
  // An empty granule or attribute leaves its key out, so readers must not count on either.
  if (!c.granule.empty()) d[m[mc::GRANULE].name] = utf8(c.granule);
  if (!c.attribute.empty()) d[m[mc::ATTRIBUTE].name] = utf8(c.attribute);
  d[m[mc::MESSAGE].name] = utf8(c.message);
  return d;
}

py::dict lossRecord(const Losses& l) { return heldMembers(records::lost::MEMBERS, &l, false); }

py::dict apidRecord(const PacketSummary::Apid& a, bool times) {
  namespace as = records::apidsummary;
  const Member* const m = as::MEMBERS;
  py::dict d;
  d[m[as::APID].name] = a.apid;
  d[m[as::PACKETS].name] = a.packets;
  d[m[as::BYTES].name] = a.bytes;
  // Without a timed packet there is no first or last to give, and both keys are left out.
  if (a.timed) {
    py::dict first, last;
    putTimeCode(first, a.first, times);
    putTimeCode(last, a.last, times);
    d[m[as::FIRST].name] = first;
    d[m[as::LAST].name] = last;
  }
  d[m[as::GAPS].name] = a.gaps;
  d[m[as::MISSING].name] = a.missing;
  d[m[as::REPEATS].name] = a.repeats;
  return d;
}

}  // namespace pygranex

// granex._granex.xtce: XTCE definitions and the packets decoded with them, one numpy
// structured array per leaf container. The definitions load, and the packets decode, with the
// interpreter lock released; the arrays of numbers and booleans are the rows as decoded
// (XtceTables.h), those with strings, labels or binary values are made from them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Binding.h"
#include "XtceTables.h"
#include "XtceText.h"

namespace py = pybind11;

namespace pygranex {

namespace {

// A loaded definition, shared by the decodings made from it (each in a thread of its own if
// need be: a Definition is immutable).
struct Definition {
  // The pointee is const, so sharing it among decodings needs no lock.
  std::shared_ptr<const xtce::Definition> d;
};

// The path is turned into a string while the interpreter lock is held, because that works on a
// Python object; just the loading runs without it. A failure leaves the inner block as an
// exception, and unwinding takes the lock back before Python sees the ValueError.
Definition load(const py::handle& path) {
  const std::string file = inputPath(path);
  std::shared_ptr<const xtce::Definition> d;
  {
    py::gil_scoped_release nogil;
    try {
      d = std::make_shared<const xtce::Definition>(xtce::Definition::load(file));
    } catch (const xtce::Error& e) {
      throw PythonError(PyExc_ValueError, e.what());
    }
  }
  return Definition{std::move(d)};
}

// Each format is 8 bytes wide, which is what lets callers place eng at a fixed distance of 8 after
// raw. Kinds other than the two integer ones share the float format. The `<` fixes little-endian
// order while values are copied byte for byte, so the rows must hold them in that order.
const char* numberFormat(xtce::Kind k) {
  switch (k) {
    case xtce::Kind::Unsigned:
      return "<u8";
    case xtce::Kind::Signed:
      return "<i8";
    default:
      return "<f8";
  }
}

// The code points of a label's text, for the str columns.
std::u32string codePoints(const std::string& utf8) {
  // One slot per byte is enough, as UTF-8 spends at least one byte on a code point. "°C" gets 3
  // slots for its 3 bytes and is cut to 2 below.
  std::u32string out(utf8.size(), U'\0');
  const char32_t* end =
      xtce::writeCodePoints(&out[0], reinterpret_cast<const std::uint8_t*>(utf8.data()),
                            utf8.size(), xtce::Charset::Utf8);
  // The writer returns the position after the last code point, so the difference is the count
  // actually written.
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// Where one of the table's fields lies, and what it holds.
struct Field {
  std::string name;
  py::object format;
  std::size_t offset;
};

// A table's dtype, packed: the row's head, then per parameter a structured field of its raw
// and eng values (and present, when it may be absent). widths: the str fields' characters.
struct Layout {
  py::dtype dtype;
  std::size_t itemSize = 0;
  // Indexed like the table's columns. A column whose raw and eng are the same value has equal
  // rawAt and engAt; one without a flag has NO_FLAG in presentAt, so the indices stay in step.
  std::vector<std::size_t> rawAt, engAt, presentAt;  // per column, in the array's rows
};

// Appends the fields that open each row and returns where the next one starts. The offsets have to
// match the decoded rows, because flatArray exposes those directly and builtArray copies the head
// as one block.
std::size_t headFields(py::list& names, py::list& formats, py::list& offsets, bool granules) {
  const char* const head[] = {"apid", "sequenceCount", "offset", "granule"};
  const char* const headFormats[] = {"<u2", "<u2", "<i8", "<i4"};
  const std::size_t headOffsets[] = {0, 2, 4, ROW_HEAD};
  const std::size_t fields = granules ? 4 : 3;
  for (std::size_t k = 0; k < fields; ++k) {
    names.append(head[k]);
    formats.append(headFormats[k]);
    offsets.append(headOffsets[k]);
  }
  return ROW_HEAD + (granules ? ROW_GRANULE : 0);
}

// Uses numpy's dictionary form of a dtype, since explicit offsets permit unaligned fields and two
// names for the same bytes; layoutOf needs both.
py::dtype structured(const py::list& names, const py::list& formats, const py::list& offsets,
                     std::size_t itemSize) {
  py::dict layout;
  layout["names"] = names;
  layout["formats"] = formats;
  layout["offsets"] = offsets;
  layout["itemsize"] = itemSize;
  return py::dtype::from_args(layout);
}

// The dtype of a table whose str fields hold widths[k] characters (for its TEXT and LABEL
// columns; ignored for the others).
Layout layoutOf(const LeafTable& t, bool granules, const std::vector<std::size_t>& widths) {
  // Two positions advance here: `at` is the column's start in the row, `sub` the next free byte
  // inside the column. Offsets in the nested dtype are relative to the column, those kept in the
  // Layout to the row.
  Layout l;
  py::list names, formats, offsets;
  std::size_t at = headFields(names, formats, offsets, granules);
  for (std::size_t k = 0; k < t.columns.size(); ++k) {
    const TableColumn& c = t.columns[k];
    const xtce::Parameter& p = *c.parameter;
    py::list subNames, subFormats, subOffsets;
    std::size_t sub = 0;
    const auto field = [&](const char* name, const std::string& format, std::size_t bytes) {
      subNames.append(name);
      subFormats.append(format);
      subOffsets.append(sub);
      sub += bytes;
    };
    // numpy stores 4 bytes per character. A width of 0, from an empty table or from values that
    // are all empty, becomes 1, so the field takes 4 bytes; builtArray applies the same minimum
    // when it clears the field.
    const std::string text = "<U" + std::to_string(std::max<std::size_t>(widths[k], 1));
    const std::size_t textBytes = 4 * std::max<std::size_t>(widths[k], 1);
    l.rawAt.push_back(at);
    switch (c.write) {
      case TableColumn::SAME:
        field("raw", numberFormat(p.raw), 8);
        l.engAt.push_back(at);
        // The second name is added by hand at offset 0 instead of through field(), which would
        // advance `sub`. Raw and eng thus read the same 8 bytes, and the column takes 8, not 16.
        subNames.append("eng");
        subFormats.append(numberFormat(p.eng));
        subOffsets.append(0);
        break;
      case TableColumn::NUMBERS:
        field("raw", numberFormat(p.raw), 8);
        // Recorded before field() moves `sub` on: with raw taking 8 bytes, eng starts at at + 8.
        l.engAt.push_back(at + sub);
        field("eng", numberFormat(p.eng), 8);
        break;
      case TableColumn::BOOLEAN:
        field("raw", numberFormat(p.raw), 8);
        l.engAt.push_back(at + sub);
        // One byte for the truth value, so the column is 9 bytes long, or 10 with its present
        // flag. Later columns are therefore often unaligned, which is why values are moved with
        // memcpy.
        field("eng", "?", 1);
        break;
      case TableColumn::LABEL:
        field("raw", numberFormat(p.raw), 8);
        l.engAt.push_back(at + sub);
        field("eng", text, textBytes);
        break;
      case TableColumn::TEXT:
        if (p.raw == xtce::Kind::String) {
          field("raw", text, textBytes);
          l.engAt.push_back(at + sub);
          field("eng", text, textBytes);
        } else {
          // Binary values become Python objects: the row holds a pointer for raw and another for
          // eng, and each owns a reference.
          field("raw", "O", sizeof(PyObject*));
          l.engAt.push_back(at + sub);
          field("eng", "O", sizeof(PyObject*));
        }
        break;
    }
    if (c.presentAt != TableColumn::NO_FLAG) {
      l.presentAt.push_back(at + sub);
      field("present", "?", 1);
    } else {
      l.presentAt.push_back(TableColumn::NO_FLAG);
    }
    names.append(p.name);
    // The column becomes one nested field, read in Python as table[name]["raw"] and
    // table[name]["eng"].
    formats.append(structured(subNames, subFormats, subOffsets, sub));
    offsets.append(at);
    at += sub;
  }
  l.itemSize = at;
  l.dtype = structured(names, formats, offsets, at);
  return l;
}

// The rows as they are: numbers and booleans only, laid out as decoded.
py::array flatArray(LeafTable& t, bool granules) {
  // No column here has text, so the widths are placeholders. The computed offsets and itemSize
  // must agree with how the decoder laid out the row, since the array reads those bytes in place
  // with itemSize as its stride.
  const Layout l = layoutOf(t, granules, std::vector<std::size_t>(t.columns.size(), 0));
  // Ownership leaves the table here; its rows must not be read through `t` afterwards.
  unsigned char* const rows = t.rows.release();
  // The capsule frees the memory once the last array or view that refers to it is gone. It calls
  // std::free, so the rows have to come from the malloc family.
  const py::capsule owner(rows, [](void* p) { std::free(p); });
  // Passing a base object makes pybind11 wrap the memory; without one it would copy the rows.
  return py::array(l.dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(t.count)},
                   std::vector<py::ssize_t>{static_cast<py::ssize_t>(l.itemSize)}, rows, owner);
}

// The characters a text field needs: its bytes as code points, an enumeration's label or the
// number of a value without one.
std::size_t textWidth(const LeafTable& t, const TableColumn& c, std::vector<char32_t>& room) {
  // Stays 0 for a table without rows. Presence is not consulted, so the values stored for absent
  // parameters are measured too.
  std::size_t most = 0;
  const xtce::Parameter& p = *c.parameter;
  for (std::size_t r = 0; r < t.count; ++r) {
    const unsigned char* const row = t.rows.data() + r * t.rowSize;
    if (c.write == TableColumn::LABEL) {
      std::int64_t label;
      // A label column holds the raw value in its first 8 bytes and the index into the parameter's
      // labels in the next 8; a negative index means that no label matches.
      std::memcpy(&label, row + c.at + 8, 8);
      if (label >= 0) {
        most = std::max(most, codePoints(p.labels[static_cast<std::size_t>(label)].text).size());
      } else {
        // The longest cases are 18446744073709551615 and -9223372036854775808, 20 characters each.
        // One unlabelled value widens the field to at least 20, even if its number is 7.
        most = std::max<std::size_t>(most, 20);  // the digits of any 64-bit number
      }
      continue;
    }
    std::uint64_t from, size;
    // A text column holds no text itself but a start and a length in bytes within the table's
    // arena.
    std::memcpy(&from, row + c.at, 8);
    std::memcpy(&size, row + c.at + 8, 8);
    // The buffer is shared between rows and columns and just grows, which saves an allocation per
    // value. One slot per byte suffices as long as no character takes less than a byte.
    if (room.size() < size) room.resize(size);
    most = std::max(most,
                    static_cast<std::size_t>(
                        xtce::writeCodePoints(room.data(), t.arena.data() + from, size, p.charset) -
                        room.data()));
  }
  return most;
}

// Writes no terminator and does not check the room: the field must have been zeroed beforehand and
// be at least n characters wide. numpy treats the zeros left at the end as padding.
void putText(unsigned char* at, const char32_t* text, std::size_t n) {
  std::memcpy(at, text, 4 * n);
}

// The rows with str fields of the widths their values need, and Python bytes for binary
// values.
py::array builtArray(LeafTable& t, bool granules) {
  // Works in two passes, because a numpy str field has one width for the whole column: the first
  // finds the widths, the second fills the rows.
  std::vector<std::size_t> widths(t.columns.size(), 0);
  std::vector<char32_t> room;
  std::vector<std::vector<std::u32string>> labels(t.columns.size());
  for (std::size_t k = 0; k < t.columns.size(); ++k) {
    const TableColumn& c = t.columns[k];
    if (c.write == TableColumn::LABEL) {
      // Labels are decoded once per column here, so that the row loop can copy them by index.
      for (const xtce::Label& l : c.parameter->labels) labels[k].push_back(codePoints(l.text));
    }
    // Binary columns keep width 0, as their fields hold object pointers.
    if ((c.write == TableColumn::TEXT && c.parameter->raw == xtce::Kind::String) ||
        c.write == TableColumn::LABEL) {
      widths[k] = textWidth(t, c, room);
    }
  }
  const Layout l = layoutOf(t, granules, widths);
  // Apart from object fields the memory is uninitialised, so the loop has to write every byte of a
  // row, padding of text included.
  py::array a = py::module_::import("numpy").attr("empty")(t.count, l.dtype);
  unsigned char* const out = static_cast<unsigned char*>(a.mutable_data());
  for (std::size_t r = 0; r < t.count; ++r) {
    const unsigned char* const row = t.rows.data() + r * t.rowSize;
    unsigned char* const to = out + r * l.itemSize;
    std::memcpy(to, row, ROW_HEAD + (granules ? ROW_GRANULE : 0));
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
      const TableColumn& c = t.columns[k];
      const xtce::Parameter& p = *c.parameter;
      const bool present = c.presentAt == TableColumn::NO_FLAG || row[c.presentAt] != 0;
      if (l.presentAt[k] != TableColumn::NO_FLAG) to[l.presentAt[k]] = present;
      const std::size_t width = std::max<std::size_t>(widths[k], 1);
      switch (c.write) {
        case TableColumn::SAME:
          // Raw and eng share these bytes in the array, so one copy sets both.
          std::memcpy(to + l.rawAt[k], row + c.at, 8);
          break;
        case TableColumn::NUMBERS:
          std::memcpy(to + l.rawAt[k], row + c.at, 8);
          std::memcpy(to + l.engAt[k], row + c.at + 8, 8);
          break;
        case TableColumn::BOOLEAN:
          std::memcpy(to + l.rawAt[k], row + c.at, 8);
          to[l.engAt[k]] = row[c.at + 8];
          break;
        case TableColumn::LABEL: {
          std::memcpy(to + l.rawAt[k], row + c.at, 8);
          // The whole field is cleared first, which pads a short label and leaves an absent
          // parameter with an empty string. The raw number is copied in either case.
          std::memset(to + l.engAt[k], 0, 4 * width);
          if (!present) break;
          std::int64_t label;
          std::memcpy(&label, row + c.at + 8, 8);
          if (label >= 0) {
            const std::u32string& text = labels[k][static_cast<std::size_t>(label)];
            // Fits, because textWidth measured the same label for this row.
            putText(to + l.engAt[k], text.data(), text.size());
          } else {
            std::string number;
            // Signedness decides the digits: 64 set bits read as 18446744073709551615 when
            // unsigned and as -1 when signed.
            if (p.raw == xtce::Kind::Unsigned) {
              std::uint64_t v;
              std::memcpy(&v, row + c.at, 8);
              number = std::to_string(v);
            } else {
              std::int64_t v;
              std::memcpy(&v, row + c.at, 8);
              number = std::to_string(v);
            }
            // Digits and the minus sign are ASCII, so each char is its own code point.
            const std::u32string text(number.begin(), number.end());
            putText(to + l.engAt[k], text.data(), text.size());
          }
          break;
        }
        case TableColumn::TEXT: {
          std::uint64_t from, size;
          // Not conditional on `present`, so an absent value too needs a start and length that lie
          // within the arena; a length of 0 gives an empty value.
          std::memcpy(&from, row + c.at, 8);
          std::memcpy(&size, row + c.at + 8, 8);
          const std::uint8_t* const bytes = t.arena.data() + from;
          if (p.raw == xtce::Kind::String) {
            std::memset(to + l.rawAt[k], 0, 4 * width);
            if (room.size() < size) room.resize(size);
            const std::size_t n = static_cast<std::size_t>(
                xtce::writeCodePoints(room.data(), bytes, size, p.charset) - room.data());
            putText(to + l.rawAt[k], room.data(), n);
            // A string's eng value is its raw text, so the field is copied in full, padding
            // included, instead of being decoded again.
            std::memcpy(to + l.engAt[k], to + l.rawAt[k], 4 * width);
          } else {
            // numpy.empty filled the object fields with None, which these replace.
            for (const std::size_t at : {l.rawAt[k], l.engAt[k]}) {
              // Each pass creates its own bytes object, so that raw and eng each own the reference
              // they store. This needs the interpreter lock, which finish() holds.
              PyObject* const value = PyBytes_FromStringAndSize(
                  reinterpret_cast<const char*>(bytes), static_cast<Py_ssize_t>(size));
              if (value == nullptr) throw py::error_already_set();
              PyObject* old;
              std::memcpy(&old, to + at, sizeof old);
              // Gives back the reference the slot held before it is overwritten; otherwise it
              // would leak.
              Py_XDECREF(old);
              // The new reference passes to the array, which drops it when it is destroyed, hence
              // no decrement here.
              std::memcpy(to + at, &value, sizeof value);
            }
          }
          break;
        }
      }
    }
  }
  return a;
}

// The packets no container decodes: apid, sequenceCount, offset (granule), container, reason.
py::array undecodedArray(const XtceTables& tables) {
  const std::vector<UndecodedRow>& rows = tables.undecoded();
  const xtce::Definition& d = tables.definition();
  // The texts are kept from the measuring loop, so that the filling loop below need not decode
  // them again.
  std::vector<std::u32string> containers, reasons;
  std::size_t containerWidth = 1, reasonWidth = 1;
  for (const UndecodedRow& r : rows) {
    containers.push_back(codePoints(d.containers()[static_cast<std::size_t>(r.container)].name));
    reasons.push_back(codePoints(r.reason));
    containerWidth = std::max(containerWidth, containers.back().size());
    reasonWidth = std::max(reasonWidth, reasons.back().size());
  }
  py::list names, formats, offsets;
  std::size_t at = headFields(names, formats, offsets, tables.granules());
  names.append("container");
  formats.append("<U" + std::to_string(containerWidth));
  offsets.append(at);
  const std::size_t containerAt = at;
  // With the longest container name at 10 characters, the reason starts 40 bytes after it.
  at += 4 * containerWidth;
  names.append("reason");
  formats.append("<U" + std::to_string(reasonWidth));
  offsets.append(at);
  const std::size_t reasonAt = at;
  at += 4 * reasonWidth;
  py::array a(structured(names, formats, offsets, at),
              std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows.size())});
  unsigned char* const out = static_cast<unsigned char*>(a.mutable_data());
  // putText writes just the characters, so the padding of shorter texts comes from this.
  std::memset(out, 0, rows.size() * at);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    unsigned char* const to = out + k * at;
    // Copied member by member, since the array's row is packed and a C++ struct may have padding
    // between its members.
    std::memcpy(to, &rows[k].apid, 2);
    std::memcpy(to + 2, &rows[k].sequenceCount, 2);
    std::memcpy(to + 4, &rows[k].offset, 8);
    if (tables.granules()) std::memcpy(to + ROW_HEAD, &rows[k].granule, 4);
    putText(to + containerAt, containers[k].data(), containers[k].size());
    putText(to + reasonAt, reasons[k].data(), reasons[k].size());
  }
  return a;
}

// One decoding: the packets of any number of sources added, then the tables taken.
class Decoding {
 public:
  // The same skip applies to each stream added later. A definition error while the tables are set
  // up reaches Python as a ValueError.
  Decoding(const Definition& d, const std::string& root, std::size_t skip, bool granules)
      : skip_(skip) {
    try {
      tables_.reset(new XtceTables(d.d, root, granules));
    } catch (const xtce::Error& e) {
      throw PythonError(PyExc_ValueError, e.what());
    }
  }

  // A packet stream in a file; the problem of a stream that ended early, or None.
  py::object path(const py::handle& path) {
    // Tables and packet count are updated with the interpreter lock released, so one decoding must
    // not be used by two threads at a time.
    const std::string file = inputPath(path);
    rdrpackets::StreamDamage damage;
    std::size_t size = 0;
    {
      py::gil_scoped_release nogil;
      std::unique_ptr<rdrpackets::FileSource> source;
      try {
        // Opening has its own handler: its message is passed on as it is, while a failure during
        // reading gets the file's name put in front.
        source.reset(new rdrpackets::FileSource(file));
      } catch (const std::runtime_error& e) {
        throw PythonError(PyExc_OSError, e.what());
      }
      try {
        packets_ += tables_->stream(*source, skip_, damage);
      } catch (const remote::Failure&) {
        // Rethrown ahead of the broader handler, so that this failure keeps its type instead of
        // becoming an OSError.
        throw;
      } catch (const std::runtime_error& e) {
        throw PythonError(PyExc_OSError, "cannot read " + file + ": " + e.what());
      }
      // Taken while the source still exists; problemOf needs it to work out how much was lost.
      size = source->size();
    }
    return problemOf(file, damage, size);
  }

  // A packet stream in memory: bytes, a bytearray, a memoryview, a numpy array of uint8 (any
  // object of the buffer protocol whose bytes are contiguous).
  py::object buffer(const py::buffer& b, const std::string& name) {
    // Holds the view until the function returns, so the memory stays in place while the lock is
    // released. It is declared outside the inner block because giving the view back needs the
    // lock.
    const py::buffer_info info = b.request();
    // Refuses two dimensions, items wider than a byte and gaps: a uint8 array sliced with [::2]
    // has stride 2. With 0 or 1 items the stride has no effect and is not checked.
    if (info.ndim > 1 || (info.ndim == 1 && info.itemsize != 1) ||
        (info.ndim == 1 && info.strides[0] != 1 && info.shape[0] > 1)) {
      throw py::type_error("a packet stream in memory must be contiguous bytes (uint8)");
    }
    const std::size_t size = static_cast<std::size_t>(info.size * info.itemsize);
    rdrpackets::StreamDamage damage;
    {
      py::gil_scoped_release nogil;
      rdrpackets::MemorySource source(static_cast<const std::uint8_t*>(info.ptr), size);
      packets_ += tables_->stream(source, skip_, damage);
    }
    return problemOf(name, damage, size);
  }

  // The packets of a granex.Granule, rows carrying index when granules are counted.
  void granule(const py::handle& granule, std::int32_t index) {
    // The shared pointer keeps the data alive without the lock. Being declared before the release
    // guard, it is destroyed after it, with the lock held again.
    const std::shared_ptr<GranuleData> data = granuleData(granule);
    py::gil_scoped_release nogil;
    packets_ += tables_->granule(*data, index);
  }

  // {"tables": {container: array}, "undecoded": array, "packets": n}.
  py::dict finish() {
    // Must be the last call on the object: flat tables give their rows away, and the reset at the
    // end leaves no tables for the other methods to use.
    py::dict result;
    py::dict tables;
    const xtce::Definition& d = tables_->definition();
    for (std::unique_ptr<LeafTable>& t : tables_->tables()) {
      const std::string& name = d.containers()[static_cast<std::size_t>(t->leaf)].name;
      // A flat table's memory is handed over without a copy; a table with strings, labels or
      // binary values is rebuilt row by row.
      tables[utf8(name)] =
          t->flat ? flatArray(*t, tables_->granules()) : builtArray(*t, tables_->granules());
    }
    result["tables"] = tables;
    // Has to come before the reset, as it reads the rows and the definition through the tables.
    result["undecoded"] = undecodedArray(*tables_);
    result["packets"] = packets_;
    tables_.reset();
    return result;
  }

 private:
  // A stream that ended early as the loss it is: a Problem of kind ended_early, the stream's
  // own (no granule path).
  py::object problemOf(const std::string& file, const rdrpackets::StreamDamage& damage,
                       std::size_t size) {
    if (damage.kind == rdrpackets::StreamDamage::NONE) return py::none();
    Problem p;
    p.kind = Problem::ENDED_EARLY;
    p.file = file;
    // The comparison keeps the unsigned subtraction from wrapping. A size of 1000 with damage at
    // 990 gives 10 bytes; a position at or past the end gives 0.
    const std::size_t lost = size > damage.position ? size - damage.position : 0;
    p.reason = damage.reason + "; " + std::to_string(lost) + (lost == 1 ? " byte" : " bytes") +
               " from there on not read";
    return py::cast(p);
  }

  // Set by the constructor and empty once finish() has run.
  std::unique_ptr<XtceTables> tables_;
  std::size_t skip_;
  // Sums what the tables report over each source added; a call that throws adds nothing to it.
  std::size_t packets_ = 0;
};

}  // namespace

void registerXtce(py::module_& module) {
  py::module_ m = module.def_submodule("xtce");
  py::class_<Definition> definition(m, "Definition", R"(An XTCE definition, loaded and compiled
once: see granex.xtce.load(). Immutable; threads may decode with one at once.)");
  definition
      .def_property_readonly(
          "file", [](const Definition& d) { return fsName(d.d->fileName()); },
          "The file it was loaded from.")
      .def_property_readonly(
          "space_system", [](const Definition& d) { return utf8(d.d->spaceSystem()); },
          "The name of its SpaceSystem.")
      .def(
          "describe", [](const Definition& d) { return utf8(d.d->describeText()); },
          "Its containers (the inheritance tree, with each one's base, restriction criteria and "
          "entries) and its parameters with their types, as the text of granex --xtce FILE "
          "--describe.")
      .def(
          "_describe_json", [](const Definition& d) { return utf8(d.d->describeJson()); },
          "The description as the JSON of granex --describe --json, without its record's "
          "members.")
      .def("__repr__", [](const Definition& d) {
        // The file name goes through fsName, as a path need not be valid UTF-8, unlike the names
        // taken from the definition.
        return py::str("<granex.xtce.Definition {} of {}: {} containers, {} parameters>")
            .format(utf8(d.d->spaceSystem()), fsName(d.d->fileName()), d.d->containers().size(),
                    d.d->parameters().size());
      });
  // Makes the class show up under its public module instead of the extension's submodule.
  definition.attr("__module__") = "granex.xtce";
  m.def("load", &load, py::arg("path"));

  // The methods are bound without argument names, so Python has to pass their arguments by
  // position.
  py::class_<Decoding>(m, "_Decoding")
      .def(py::init<const Definition&, const std::string&, std::size_t, bool>())
      .def("path", &Decoding::path)
      .def("buffer", &Decoding::buffer)
      .def("granule", &Decoding::granule)
      .def("finish", &Decoding::finish);
}

}  // namespace pygranex

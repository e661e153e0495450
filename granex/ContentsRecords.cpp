/*
 * Turns one decode result into one line of JSON, in two steps that must come in order for the same
 * packet. room() gives an upper bound, from which the caller provides the buffer, and write()
 * fills it and returns the true end. For an undecoded packet room() already builds the whole
 * record, and write() only copies it. For a decoded one both use the texts that leafText()
 * prepares once per leaf container and keeps in leaves_.
 */
#include "ContentsRecords.h"

#include <cstring>

#include "DecimalText.h"
#include "JsonReport.h"
#include "RecordMembers.h"
#include "XtceText.h"

namespace {

using decimal::Cursor;
using records::Member;

Cursor& operator<<(Cursor& c, const records::Key& key) { return c.chars(key.text, key.size); }

std::string keyText(const records::Key& key) { return std::string(key.text, key.size); }

// The record's first members, three numbers after their keys, and its closing braces.
const std::size_t RECORD_ROOM = 64 + 3 * 24 + 3;

}  // namespace

// The cache is indexed by container and points at the definition's parameters, so one object must
// stay with one definition, which has to outlive it.
const ContentsRecords::LeafText& ContentsRecords::leafText(xtce::Decoder& decoder, int leaf) {
  const std::size_t at = static_cast<std::size_t>(leaf);
  if (leaves_.size() <= at) leaves_.resize(decoder.definition().containers().size());
  std::unique_ptr<LeafText>& made = leaves_[at];
  if (made) return *made;
  namespace pa = records::parameters;
  const Member* const m = pa::MEMBERS;
  made.reset(new LeafText);
  LeafText& t = *made;
  const xtce::Definition& d = decoder.definition();
  t.start = keyText(m[pa::CONTAINER].key) + JsonReport::quoted(d.containers()[at].name) +
            keyText(m[pa::VALUES].key) + "{";
  t.room = RECORD_ROOM + t.start.size();
  for (const xtce::Column& c : decoder.columns(leaf)) {
    const xtce::Parameter& p = d.parameters()[c.parameter];
    t.parameters.push_back(&p);
    t.keys.push_back("," + JsonReport::quoted(p.name) + ":{\"raw\":");
    // The key, ,"eng": and the closing brace; a number's or a boolean's two texts.
    t.room += t.keys.back().size() + 8;
    const bool varies =
        p.raw == xtce::Kind::String || p.raw == xtce::Kind::Binary || p.eng == xtce::Kind::Label;
    if (varies) {
      t.variable.push_back(static_cast<std::uint32_t>(t.parameters.size() - 1));
    } else {
      // The bound for these kinds does not depend on the value, so an empty one serves; it counts
      // twice, for raw and eng.
      t.room += 2 * xtce::maxTextSize(p, xtce::Value{});
    }
  }
  return t;
}

std::size_t ContentsRecords::room(const PacketContents& c) {
  const xtce::Result& r = c.result;
  if (!r.decoded()) {
    namespace un = records::undecoded;
    const Member* const m = un::MEMBERS;
    // The reason's length after quoting is not known beforehand, so the text is made here and its
    // size is exact.
    undecoded_ = "{\"record\":\"" + std::string(un::KIND) + "\"" + keyText(m[un::APID].key) +
                 std::to_string(c.apid) + keyText(m[un::SEQUENCE_COUNT].key) +
                 std::to_string(c.seqCount) + keyText(m[un::OFFSET].key) +
                 std::to_string(c.offset) + keyText(m[un::REASON].key) +
                 JsonReport::quoted(c.decoder.reasonText(r)) + "}\n";
    return undecoded_.size();
  }
  const LeafText& t = leafText(c.decoder, r.leaf);
  std::size_t n = t.room;
  // Columns absent from the packet are counted too: the result is a bound, not the record's size.
  for (const std::uint32_t k : t.variable) n += 2 * xtce::maxTextSize(*t.parameters[k], r.row[k]);
  return n;
}

// An engineering text that is the raw one is copied, not made again: the shortest text of a
// double is the dearest part of a record (bench/RESULTS.md).
char* ContentsRecords::write(char* at, const PacketContents& c) {
  const xtce::Result& r = c.result;
  if (!r.decoded()) {
    std::memcpy(at, undecoded_.data(), undecoded_.size());
    return at + undecoded_.size();
  }
  namespace pa = records::parameters;
  const Member* const m = pa::MEMBERS;
  const LeafText& t = leafText(c.decoder, r.leaf);
  Cursor head(at);
  head << "{\"record\":\"" << pa::KIND << "\"" << m[pa::APID].key;
  head.number(c.apid) << m[pa::SEQUENCE_COUNT].key;
  head.number(c.seqCount) << m[pa::OFFSET].key;
  head.number(c.offset);
  head.chars(t.start.data(), t.start.size());
  at = head.at();
  // It stays 1 past absent columns, so if A is absent and B present, B's key loses its comma and
  // the object still opens correctly.
  std::size_t comma = 1;  // the first value's key goes without its comma
  for (std::size_t k = 0; k < r.columns; ++k) {
    const xtce::Value& v = r.row[k];
    if (!v.present) continue;
    const xtce::Parameter& p = *t.parameters[k];
    const std::string& key = t.keys[k];
    std::memcpy(at, key.data() + comma, key.size() - comma);
    at += key.size() - comma;
    comma = 0;
    char* const rawText = at;
    at = xtce::writeRaw(at, p, v);
    const std::size_t rawSize = static_cast<std::size_t>(at - rawText);
    std::memcpy(at, ",\"eng\":", 7);
    at += 7;
    if (p.engIsRaw) {
      std::memcpy(at, rawText, rawSize);
      at += rawSize;
    } else {
      at = xtce::writeEng(at, p, v);
    }
    *at++ = '}';
  }
  // Closes values and the record; with no column present the line ends in "values":{}}.
  std::memcpy(at, "}}\n", 3);
  return at + 3;
}

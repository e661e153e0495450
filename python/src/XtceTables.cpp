/*
 * Decodes packets into packed binary rows, with one table for each leaf container met. stream and
 * granule walk their packets and hand each to add, which decodes it, finds the leaf's table and
 * appends one row there, or records the packet in undecoded_ when it does not decode. table lays
 * out a leaf's columns at its first packet, and add relies on that layout for every later one.
 * Rows live in a RowBuffer, which grows by doubling and gives its memory away through release.
 */
#include "XtceTables.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace pygranex {

// The caller owns the returned block and must free it with std::free, as it comes from malloc or
// realloc. An empty buffer still gives a block of one byte, so the result is never null. With its
// fields back at zero the buffer can be filled anew.
unsigned char* RowBuffer::release() {
  unsigned char* const out = data_ != nullptr ? data_ : static_cast<unsigned char*>(std::malloc(1));
  if (out == nullptr) throw std::bad_alloc();
  data_ = nullptr;
  size_ = capacity_ = populated_ = 0;
  return out;
}

void RowBuffer::grow(std::size_t least) {
  // Doubling from at least 4096 keeps the number of moves small: a need of 10000 bytes goes from
  // 4096 through 8192 to 16384.
  std::size_t capacity = capacity_ > 0 ? capacity_ : 4096;
  while (capacity < least) capacity *= 2;
  // The result is held apart from data_, because a failed realloc returns null and leaves the old
  // block valid and still owned here. After a success, pointers to earlier rows may no longer
  // hold.
  void* const moved = std::realloc(data_, capacity);
  if (moved == nullptr) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(moved);
  capacity_ = capacity;
  // What the rows hold is in place, moved or copied; the pages after it may not be.
  populated_ = size_;
}

// The rows' next pages faulted in with one call rather than one fault each: faulting them in
// one at a time took a third of a decode's time (bench/RESULTS.md, the granex.xtce figure).
// Only advice: where the system refuses it, the pages fault in as they are written.
void RowBuffer::populate(std::size_t least) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data_);
  // madvise wants a page-aligned start, so it is rounded down, which may take in a page already in
  // use; populating a page keeps its contents.
  const std::uintptr_t from = (base + populated_) & ~(page - 1);
  // The end is rounded up to a whole page but held to the last page boundary inside the capacity,
  // so that no page beyond the block is touched.
  const std::uintptr_t to = std::min<std::uintptr_t>(
      (base + std::max(least, populated_ + POPULATE_BYTES) + page - 1) & ~(page - 1),
      (base + capacity_) & ~(page - 1));
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  // The boundary can fall short of least: with 4096-byte pages, a base 16 bytes into a page and a
  // capacity of 4096, to - base is 4080, and a least of 4090 still has to count as populated.
  populated_ = std::max(least, static_cast<std::size_t>(to - base));
}

// The decoder is built from definition_, not from the parameter, which has been moved from by
// then; definition_ must therefore be declared before decoder_ in the class. byLeaf_ gets one
// empty slot for each container, so a leaf's number indexes it directly.
XtceTables::XtceTables(std::shared_ptr<const xtce::Definition> definition, const std::string& root,
                       bool granules)
    : definition_(std::move(definition)),
      decoder_(*definition_, root),
      granules_(granules),
      head_(ROW_HEAD + (granules ? ROW_GRANULE : 0)),
      byLeaf_(definition_->containers().size(), nullptr) {}

LeafTable& XtceTables::table(int leaf) {
  LeafTable* const known = byLeaf_[static_cast<std::size_t>(leaf)];
  if (known != nullptr) return *known;
  // Each table is allocated on its own, so the pointer kept in byLeaf_ stays good when tables_
  // grows.
  tables_.emplace_back(new LeafTable);
  LeafTable& t = *tables_.back();
  byLeaf_[static_cast<std::size_t>(leaf)] = &t;
  t.leaf = leaf;
  const std::vector<xtce::Column>& columns = decoder_.columns(leaf);
  const std::vector<bool> conditional = definition_->conditional(leaf);
  std::size_t at = head_;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const xtce::Parameter& p = definition_->parameters()[columns[k].parameter];
    TableColumn c{&p, TableColumn::NUMBERS, at, TableColumn::NO_FLAG};
    // The order of these tests matters: a raw string or binary value is TEXT whatever its
    // engineering kind, and engIsRaw counts only for what is neither a label nor a boolean. The
    // rest stay NUMBERS, raw and engineering value both.
    if (p.raw == xtce::Kind::String || p.raw == xtce::Kind::Binary) {
      c.write = TableColumn::TEXT;
    } else if (p.eng == xtce::Kind::Label) {
      c.write = TableColumn::LABEL;
    } else if (p.eng == xtce::Kind::Boolean) {
      c.write = TableColumn::BOOLEAN;
    } else if (p.engIsRaw) {
      c.write = TableColumn::SAME;
    }
    at += valueBytes(c.write);
    // A column that may be absent gets a flag byte right after its value. A SAME column at 16
    // takes bytes 16 to 23, its flag is at 24 and the next column starts at 25, so values may be
    // unaligned and have to be copied with memcpy.
    if (conditional[k]) c.presentAt = at++;
    t.flat = t.flat && c.write != TableColumn::TEXT && c.write != TableColumn::LABEL;
    t.columns.push_back(c);
  }
  t.rowSize = at;
  t.same = true;
  for (const TableColumn& c : t.columns) {
    // One flag byte or one column of another form is enough to clear this, since add then could
    // not step through the row eight bytes at a time.
    t.same = t.same && c.write == TableColumn::SAME && c.presentAt == TableColumn::NO_FLAG;
  }
  return t;
}

// Each call adds exactly one row, either to a leaf's table or to undecoded_, so no packet passed
// in goes uncounted.
void XtceTables::add(const unsigned char* packet, std::size_t size, std::uint32_t apid,
                     std::uint32_t sequenceCount, std::int64_t offset, std::int32_t granule) {
  const xtce::Result& r = decoder_.decode(packet, size);
  if (!r.decoded()) {
    undecoded_.push_back(UndecodedRow{static_cast<std::uint16_t>(apid),
                                      static_cast<std::uint16_t>(sequenceCount), offset, granule,
                                      r.container, decoder_.reasonText(r)});
    return;
  }
  LeafTable& t = table(r.leaf);
  unsigned char* const row = t.rows.append(t.rowSize);
  ++t.count;
  const std::uint16_t head[2] = {static_cast<std::uint16_t>(apid),
                                 static_cast<std::uint16_t>(sequenceCount)};
  std::memcpy(row, head, 4);
  std::memcpy(row + 4, &offset, 8);
  if (granules_) std::memcpy(row + ROW_HEAD, &granule, 4);
  if (t.same) {
    // Numbers that are their own engineering values, one after the other: the row's values
    // are their raw values in order.
    unsigned char* at = row + head_;
    for (std::size_t k = 0; k < r.columns; ++k, at += 8) std::memcpy(at, &r.row[k].raw, 8);
    return;
  }
  const TableColumn* const columns = t.columns.data();
  for (std::size_t k = 0; k < r.columns; ++k) {
    const TableColumn& c = columns[k];
    const xtce::Value& v = r.row[k];
    unsigned char* const at = row + c.at;
    if (c.presentAt != TableColumn::NO_FLAG) {
      row[c.presentAt] = v.present;
      if (!v.present) {
        // An absent value is written as zeros, so the row holds no leftover bytes; an absent text
        // reads as offset 0 and length 0 and adds nothing to the arena.
        std::memset(at, 0, valueBytes(c.write));
        continue;
      }
    }
    switch (c.write) {
      case TableColumn::SAME:
        std::memcpy(at, &v.raw, 8);
        break;
      case TableColumn::NUMBERS:
        std::memcpy(at, &v.raw, 8);
        std::memcpy(at + 8, &v.eng, 8);
        break;
      case TableColumn::BOOLEAN:
        std::memcpy(at, &v.raw, 8);
        at[8] = v.eng.u != 0;
        break;
      case TableColumn::LABEL:
        std::memcpy(at, &v.raw, 8);
        std::memcpy(at + 8, &v.eng.i, 8);
        break;
      case TableColumn::TEXT: {
        // The row keeps an offset and a length, not a pointer, because the arena may move as it
        // grows. With 10 bytes in the arena, a value of 5 is stored as 10 and 5, and the arena
        // ends at 15.
        const std::uint64_t from = t.arena.size(), bytes = v.size;
        t.arena.insert(t.arena.end(), v.bytes, v.bytes + v.size);
        std::memcpy(at, &from, 8);
        std::memcpy(at + 8, &bytes, 8);
        break;
      }
    }
  }
}

// Packets of a stream belong to no granule and carry -1 in its place. The count returned includes
// those that did not decode.
std::size_t XtceTables::stream(rdrpackets::ByteSource& source, std::size_t skip,
                               rdrpackets::StreamDamage& damage) {
  rdrpackets::PacketCursor cursor(source, 0, rdrpackets::PacketCursor::WHOLE, skip);
  rdrpackets::RawPacket p;
  std::size_t packets = 0;
  while (cursor.next(p, damage)) {
    ++packets;
    add(p.bytes, p.size, p.header.apid, p.header.seqCount, static_cast<std::int64_t>(p.offset), -1);
  }
  // A last packet cut short is recorded only if its header was read whole, as the row needs its
  // APID and sequence count. It is not in the count returned.
  if (damage.kind == rdrpackets::StreamDamage::CUT_SHORT && damage.headerWhole) {
    xtce::Result cut;
    cut.reason = xtce::Reason::CutShort;
    cut.container = decoder_.root();
    undecoded_.push_back(UndecodedRow{static_cast<std::uint16_t>(damage.header.apid),
                                      static_cast<std::uint16_t>(damage.header.seqCount),
                                      static_cast<std::int64_t>(damage.offset), -1, decoder_.root(),
                                      decoder_.reasonText(cut)});
  }
  return packets;
}

std::size_t XtceTables::granule(GranuleData& granule, std::int32_t index) {
  // Offsets are taken from the start of the granule's RDR data, which is fetched only when the
  // granule counts packets.
  const unsigned char* const data = granule.packets > 0 ? granule.loaded().getRdrData() : nullptr;
  std::size_t packets = 0;
  granule.forEachPacket([&](const unsigned char* packet, const RdrPacketReader::PacketHeader& h) {
    ++packets;
    add(packet, ccsds::packetBytes(h), h.apid, h.seqCount, packet - data, index);
  });
  return packets;
}

}  // namespace pygranex

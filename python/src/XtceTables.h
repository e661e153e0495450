// Packets decoded with an XTCE definition into one table per leaf container, without anything
// of Python: the rows of each table laid out as granex.xtce's numpy dtype of that container
// lays them out (packed): apid (uint16), sequenceCount (uint16), offset (int64), with a File's
// granules their index (int32), then for each parameter its raw value (8 bytes: uint64, int64
// or float64) and its engineering value (8 bytes, or 1 for a boolean; none when it is the raw
// value, a number without calibrator, which the dtype's eng field then reads from the raw
// value's bytes), and, for a parameter
// that an IncludeCondition may leave out, whether the packet holds it (1 byte). A string's or
// binary value's bytes lie in the table's arena, the row holding their offset there and their
// size; an enumeration's engineering value is the index of its label (-1 for none). The
// binding (register_xtce.cpp) makes the arrays with the interpreter lock held, and calls
// these without it.
#ifndef PYGRANEX_XTCETABLES_H
#define PYGRANEX_XTCETABLES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "FileScan.h"
#include "PacketCursor.h"
#include "XtceDecoder.h"
#include "XtceDefinition.h"

namespace pygranex {

// Rows of bytes, grown with realloc (which moves large blocks by remapping their pages rather
// than copying them), and handed whole to the numpy array that keeps them.
class RowBuffer {
 public:
  RowBuffer() = default;
  ~RowBuffer() { std::free(data_); }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  // Room for n bytes more, at the end.
  unsigned char* append(std::size_t n) {
    if (size_ + n > capacity_) grow(size_ + n);
    if (size_ + n > populated_) populate(size_ + n);
    unsigned char* const at = data_ + size_;
    size_ += n;
    return at;
  }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The bytes, now the caller's to free() (never null).
  unsigned char* release();

 private:
  void grow(std::size_t least);
  void populate(std::size_t least);
  static const std::size_t POPULATE_BYTES = std::size_t(1) << 20;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
  std::size_t populated_ = 0;  // bytes from data_ on known to be faulted in
};

// How a column's values are written into a row.
struct TableColumn {
  enum Write : std::uint8_t {
    SAME,     // a number whose engineering value is its raw value: 8 bytes, the dtype's raw
              // and eng fields over the same bytes
    NUMBERS,  // raw and engineering value, 8 bytes each
    BOOLEAN,  // raw 8 bytes, engineering 1
    TEXT,     // a string's or binary value's bytes: their offset in the arena, their size
    LABEL,    // raw 8 bytes, engineering the label's index (int64)
  };
  const xtce::Parameter* parameter;
  Write write;
  std::size_t at;         // the raw value's first byte in the row
  std::size_t presentAt;  // the present flag's, or NO_FLAG
  static constexpr std::size_t NO_FLAG = static_cast<std::size_t>(-1);
};

// The bytes of a column's values in a row, its present flag aside.
inline std::size_t valueBytes(TableColumn::Write w) {
  return w == TableColumn::SAME ? 8 : w == TableColumn::BOOLEAN ? 9 : 16;
}

// The rows of one leaf container.
struct LeafTable {
  int leaf = -1;
  std::vector<TableColumn> columns;  // the decoder's columns of the leaf, in order
  std::size_t rowSize = 0;
  bool flat = true;   // numbers and booleans only: the rows are the numpy array's as they are
  bool same = false;  // numbers only, each its own engineering value, none ever absent
  RowBuffer rows;
  std::size_t count = 0;
  std::vector<std::uint8_t> arena;  // strings' and binary values' bytes
};

// A packet no container decodes.
struct UndecodedRow {
  std::uint16_t apid, sequenceCount;
  std::int64_t offset;
  std::int32_t granule;
  int container;  // where decoding stopped
  std::string reason;
};

// The first bytes of every row: apid, sequenceCount, offset, and with granules the granule's.
const std::size_t ROW_HEAD = 2 + 2 + 8;
const std::size_t ROW_GRANULE = 4;

class XtceTables {
 public:
  // Decodes from container root (xtce::Error when there is none); granules: whether the rows
  // carry their granule's index (a File's).
  XtceTables(std::shared_ptr<const xtce::Definition> definition, const std::string& root,
             bool granules);

  // The packets of a stream, each after skip bytes of another's; damage says where the stream
  // ended early, if it did (its kind NONE otherwise): a packet cut short there, its primary
  // header whole, is an undecoded row, as the tool gives it. Returns the packets read whole.
  std::size_t stream(rdrpackets::ByteSource& source, std::size_t skip,
                     rdrpackets::StreamDamage& damage);
  // The packets of a granule, their offsets in its data; index is the granule's.
  std::size_t granule(GranuleData& granule, std::int32_t index);

  const xtce::Definition& definition() const { return *definition_; }
  // The tables, in the order their containers were first met.
  std::vector<std::unique_ptr<LeafTable>>& tables() { return tables_; }
  const std::vector<UndecodedRow>& undecoded() const { return undecoded_; }
  bool granules() const { return granules_; }

 private:
  // Benchmark: make bench (the granex.xtce figure of bench/xtce_tool_bench.py).
  void add(const unsigned char* packet, std::size_t size, std::uint32_t apid,
           std::uint32_t sequenceCount, std::int64_t offset, std::int32_t granule);
  LeafTable& table(int leaf);

  std::shared_ptr<const xtce::Definition> definition_;
  xtce::Decoder decoder_;
  bool granules_;
  std::size_t head_;  // the bytes of a row before its first column
  std::vector<std::unique_ptr<LeafTable>> tables_;
  std::vector<LeafTable*> byLeaf_;  // by container index
  std::vector<UndecodedRow> undecoded_;
};

}  // namespace pygranex

#endif  // PYGRANEX_XTCETABLES_H

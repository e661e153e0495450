// Decodes CCSDS packets with a Definition: from a root container down the inheritance tree to
// the leaf whose restriction criteria the packet meets, every parameter of the leaf's row with
// its raw and engineering value.
//
//   xtce::Definition def = xtce::Definition::load("defs.xml");
//   xtce::Decoder decoder(def);                    // from "CCSDSPacket", or a container named
//   const xtce::Result& r = decoder.decode(bytes, size);
//   if (r.decoded()) for (const xtce::Column& c : decoder.columns(r.leaf)) ...r.row[i]...
//
// A Decoder holds the row it writes, reused from packet to packet: decode() allocates nothing
// once the decoder has seen a packet of the largest size, and what it returns stays valid
// until its next decode(). Values of strings and binary fields point into the packet when the
// field starts on a byte and ends on one, and into the decoder's own room otherwise: keep the
// packet's bytes as long as the result. A Decoder is for one thread; the Definition behind it
// may be shared, and must stay where it is (neither destroyed nor moved) while the decoder
// lives.
#ifndef XTCE_DECODER_H
#define XTCE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "XtceDefinition.h"

namespace xtce {

// One parameter's value in a decoded row: raw as the encoding gives it, eng after the
// calibrator, enumeration or boolean, each held as the parameter's Kind says.
struct Value {
  union Number {
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  Number raw;
  Number eng;
  const std::uint8_t* bytes;  // String and Binary: raw and eng are these bytes
  std::uint32_t size;
  bool present;  // false for an entry its IncludeCondition left out of this packet
};

// Why a packet is not decoded.
enum class Reason : std::uint8_t {
  None,
  CutShort,            // shorter than its primary header says (or than a primary header)
  NoInheritorMatches,  // an abstract container none of whose inheritors' criteria hold
  SeveralMatch,        // more than one inheritor's criteria hold
  RunsPastEnd,         // an entry runs past the end of the packet
  BadSize,             // a size taken from a packet field is negative or not whole bits
  SizeAbsent,          // the parameter a size comes from is not in the packet
  RootMismatch,        // the packet does not meet the criteria that lead to the root named
};

struct Result {
  Reason reason = Reason::None;
  int leaf = -1;               // the leaf container, when decoded
  int container = -1;          // where decoding stopped, when not
  int other = -1;              // SeveralMatch: the first two inheritors that matched, in container
  int otherSecond = -1;        // and these two
  int parameter = -1;          // RunsPastEnd, BadSize, SizeAbsent: the parameter being read
  std::uint64_t bitsUsed = 0;  // bits of the packet read, from its first byte
  const Value* row = nullptr;  // the leaf's columns, when decoded
  std::size_t columns = 0;

  bool decoded() const { return reason == Reason::None; }
};

class Decoder {
 public:
  // Decodes from container `root` (by default "CCSDSPacket"), which must exist (xtce::Error
  // otherwise). The entries of the root's bases are read first, and their restriction criteria
  // must hold for the packet to reach the root.
  explicit Decoder(const Definition& definition, const std::string& root = "CCSDSPacket");

  // Decodes one packet: bytes [data, data + size). A packet whose primary header declares
  // fewer bytes than size is decoded within what it declares; bytes after its last entry are
  // ignored.
  const Result& decode(const std::uint8_t* data, std::size_t size);

  // The words of why the last packet was not decoded ("no inheritor of CCSDSPacket matches").
  std::string reasonText() const { return reasonText(result_); }
  std::string reasonText(const Result& result) const;

  // The columns of container leaf's rows, computed once per leaf and kept by the decoder.
  const std::vector<Column>& columns(int leaf);

  const Definition& definition() const { return definition_; }
  int root() const { return root_; }

 private:
  const Definition& definition_;
  const Plan& plan_;
  int root_;
  std::vector<int> rootChain_;  // the root's bases, topmost first, then the root
  std::vector<Value> row_;
  std::vector<std::uint8_t> room_;
  std::vector<std::vector<Column>> columns_;
  std::vector<char> columnsKnown_;
  Result result_;
};

}  // namespace xtce

#endif  // XTCE_DECODER_H

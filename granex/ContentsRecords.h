// The JSON records of packets decoded with --xtce: for a packet decoded down to a leaf
// container, {"record":"parameters","apid":A,"sequenceCount":S,"offset":O,"container":"LEAF",
// "values":{"NAME":{"raw":R,"eng":E},...}} (an entry its IncludeCondition left out of the
// packet has no member), and for one that no container decodes {"record":"undecoded",...,
// "reason":"..."}. Each record is written in place, its values' texts straight from the
// decoder's row (XtceText.h).
//
// A ContentsRecords keeps what the records of each leaf container share, made at its first
// packet; it is for one thread (each thread of a ContentsPipeline has its own).
#ifndef GRANEX_CONTENTSRECORDS_H
#define GRANEX_CONTENTSRECORDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Report.h"
#include "XtceDecoder.h"

class ContentsRecords {
 public:
  ContentsRecords() = default;
  ContentsRecords(const ContentsRecords&) = delete;
  ContentsRecords& operator=(const ContentsRecords&) = delete;

  // The most bytes the record of c takes.
  std::size_t room(const PacketContents& c);
  // Writes the record of c, newline included, at `at`, which has room() bytes; its end.
  // Benchmark: make bench (the XTCE tool figure).
  char* write(char* at, const PacketContents& c);

 private:
  // What the parameters records of a leaf container share: its container member, and each
  // column's key, ,"NAME":{"raw":.
  struct LeafText {
    std::string start;  // ,"container":"LEAF","values":{
    std::vector<const xtce::Parameter*> parameters;
    std::vector<std::string> keys;
    std::vector<std::uint32_t> variable;  // the columns whose texts' sizes vary: strings,
                                          // binary and labels
    std::size_t room = 0;                 // the most bytes of all but those columns' values
  };
  const LeafText& leafText(xtce::Decoder& decoder, int leaf);

  std::vector<std::unique_ptr<LeafText>> leaves_;  // by container, made as met
  std::string undecoded_;                          // the record of an undecoded packet
};

#endif  // GRANEX_CONTENTSRECORDS_H

// The account of a data file as its packets are written, in order: what its construction
// record tells per APID and in total. A gap is a step of the sequence count other than 0 and 1
// (modulo 16 384) between packets of an APID that follow each other in the file, as granex's
// summary counts them: the wrap from 16 383 to 0 is a step of 1, and a count that stays put
// (a step of 0) is a repeat, with no packet missing.
//
//   pds::Account account;
//   account.add(packet, size, offsetInFile, groupTime, false);  // each packet, in file order
//   pds::Record record;
//   account.fill(record, scid, vcids);  // totals and APID table
#ifndef PDSACCOUNT_H
#define PDSACCOUNT_H

#include <cstdint>
#include <map>
#include <vector>

#include "PdsRecord.h"

namespace pds {

class Account {
 public:
  // packet: its bytes, at least the 6 of its primary header; groupTime: the time of its group,
  // the post-gap time of a gap before a packet that carries none or one that names no time
  // (which is no packet time of the APID either).
  void add(const unsigned char* packet, std::size_t size, std::uint64_t offset, CdsTime groupTime,
           bool lengthDiscrepancy);

  // The totals and the APID table (APIDs 826, 821, then ascending), with the SCID and the
  // virtual channels given per APID (none for an APID not listed). Receipt times, sessions,
  // Reed-Solomon corrections and fill are not known from the packets: they stay as the record
  // has them (zero unless the caller set them).
  void fill(Record& record, std::uint32_t scid,
            const std::map<std::uint32_t, std::vector<std::uint32_t>>& vcids) const;

  std::uint64_t packets() const { return packets_; }
  std::uint64_t octets() const { return octets_; }

 private:
  struct PerApid {
    ApidEntry entry;
    std::uint32_t lastSeq = 0;
    CdsTime lastTime = 0;  // of the latest packet that carries one, for the pre-gap time
    bool timed = false;
  };
  std::map<std::uint32_t, PerApid> apids_;  // by rank
  std::uint64_t packets_ = 0, octets_ = 0;
};

}  // namespace pds

#endif  // PDSACCOUNT_H

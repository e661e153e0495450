// Builds Common RDR structures in memory: the tests' fixtures and the generator's granules.
//
//   Granule g = GranuleBuilder("J01", "CrIS", "SCIENCE")
//                   .apid(1289, "EIGHT_S_SCI").packet(PacketSpec().withSize(200))
//                   .missing()
//                   .apid(1290, "ENG").packet(PacketSpec().withSize(64))
//                   .build();
//   std::vector<uint8_t> stored = g.bytes();   // big-endian tables, as in real files
//
// A Granule keeps its records in host order and its tables back to back (APID list at 72,
// trackers after it, storage after them), whatever its header says, so a test can damage any
// header field or tracker and still get a well-formed byte image of the damage.
#ifndef RDRBUILDER_H
#define RDRBUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "IngSmdCommon_GenericRDRStructs.h"

namespace rdrbuild {

// The fields of one CCSDS packet; defaults give a valid unsegmented telemetry packet.
struct PacketSpec {
  int apid = -1;  // -1: the APID of the entry the packet is added to
  UInt32 version = 0;
  UInt32 type = 0;
  UInt32 shFlag = 1;
  UInt32 seqFlags = 3;
  UInt32 seqCount = 0;
  UInt32 days = 0;
  UInt32 millis = 0;
  UInt32 micros = 0;
  std::size_t size = 16;     // whole packet, primary header included; at least 7
  std::uint8_t fill = 0xA5;  // payload bytes after the 14 header bytes

  PacketSpec& withApid(int v) {
    apid = v;
    return *this;
  }
  PacketSpec& withSize(std::size_t v) {
    size = v;
    return *this;
  }
  PacketSpec& withSeq(UInt32 flags, UInt32 count) {
    seqFlags = flags;
    seqCount = count;
    return *this;
  }
  PacketSpec& withShFlag(UInt32 v) {
    shFlag = v;
    return *this;
  }
  PacketSpec& withVersion(UInt32 v) {
    version = v;
    return *this;
  }
  PacketSpec& withTime(UInt32 d, UInt32 ms, UInt32 us) {
    days = d;
    millis = ms;
    micros = us;
    return *this;
  }
  PacketSpec& withFill(std::uint8_t v) {
    fill = v;
    return *this;
  }
};

// The stored bytes of one packet: primary header, 8 bytes of time code (or, for a packet
// without secondary header, whatever the fields put there) and payload.
std::vector<std::uint8_t> makePacket(const PacketSpec& fields);
// The same written to out, which has room for fields.size bytes.
void writePacket(const PacketSpec& fields, std::uint8_t* out);

struct Granule {
  IngSmdCommon_RdrStaticHeaderType header;
  std::vector<IngSmdCommon_ApidDetailType> apids;
  std::vector<IngSmdCommon_PktTrackerType> trackers;
  std::vector<std::uint8_t> storage;

  // Positions of the tables in bytes(): always back to back.
  std::size_t apidListPos() const { return sizeof header; }
  std::size_t trackerListPos() const { return apidListPos() + apids.size() * sizeof(apids[0]); }
  std::size_t storagePos() const {
    return trackerListPos() + trackers.size() * sizeof(trackers[0]);
  }

  // Sets numAPIDs, the three table offsets and nextPktPos to match the tables as they are.
  void fitHeader();

  // The byte image; tables big-endian unless bigEndian is false. Packets are stored as given.
  std::vector<std::uint8_t> bytes(bool bigEndian = true) const;
};

class GranuleBuilder {
 public:
  GranuleBuilder(const std::string& satellite = "J01", const std::string& sensor = "CrIS",
                 const std::string& typeId = "SCIENCE");

  GranuleBuilder& times(Int64 startBoundary, Int64 endBoundary);
  // Starts a new APID entry; the packet() and missing() calls after it fill its slots.
  GranuleBuilder& apid(UInt32 value, const std::string& name = "");
  // Appends a packet to the storage and a filled slot to the current APID.
  GranuleBuilder& packet(const PacketSpec& fields, Int64 obsTime = 0);
  // Reserves slots that hold no packet (offset PKT_NOT_RECEIVED).
  GranuleBuilder& missing(int count = 1);

  // Fills the header consistently: numAPIDs, tight offsets, nextPktPos = storage bytes.
  Granule build() const;

 private:
  struct Slot {
    bool filled;
    std::vector<std::uint8_t> bytes;
    Int64 obsTime;
  };
  struct Entry {
    UInt32 value;
    std::string name;
    std::vector<Slot> slots;
  };
  std::string satellite_, sensor_, typeId_;
  Int64 start_ = 0, end_ = 0;
  std::vector<Entry> entries_;
};

// Copies text into a fixed-width field, NUL-padded, cut at the width.
void setText(char* field, std::size_t width, const std::string& text);

// What a granule is laid out from, as an instrument or a packet stream delivers it.
struct GranuleContent {
  std::string satellite, sensor, typeId;
  Int64 startBoundary = 0, endBoundary = 0;

  // An entry of the APID list to be, with the tracker slots reserved for the APID: at least
  // one per packet of it that arrives.
  struct Apid {
    UInt32 value;
    std::string name;
    UInt32 reserved;
  };
  std::vector<Apid> apids;  // in APID list order

  // A packet in the order of arrival; its bytes stay the caller's.
  struct Packet {
    UInt32 apid;
    const std::uint8_t* bytes;
    std::size_t size;
    Int64 obsTime;
    UInt32 seqCount;
  };
  std::vector<Packet> packets;
};

// Lays out a granule as the real ones are: the APID list as given, each APID's slots back to
// back in the tracker list (its packets in arrival order with their CCSDS sequence counts,
// then its unfilled slots at PKT_NOT_RECEIVED), and the packet storage in arrival order.
// The storage ends with zero bytes where a packet shorter than 14 bytes would otherwise leave
// its header short at the end (at most 13); nextPktPos counts the packets' bytes only.
// Throws std::invalid_argument for a packet of an APID not in the list or more packets than
// slots, and std::length_error for a storage too large for the trackers' offsets.
Granule layOutGranule(const GranuleContent& content);

}  // namespace rdrbuild

#endif  // RDRBUILDER_H

// The CCSDS space-packet header: the 6-byte primary header and the 8-byte CDS time code of the
// secondary header that follows it in the packets of these instruments. Decoding and encoding
// live side by side here, and every part of the project that reads or writes a header (the
// packet readers, the generator, the packet-stream splitter, the benchmark) goes through them,
// so that a field's bits are defined once.
//
//   const ccsds::PacketHeader h = ccsds::decode(bytes);       // 14 bytes
//   const ccsds::PacketHeader p = ccsds::decodePrimary(bytes); // 6 bytes; time fields 0
//   const ccsds::TimeCode t = ccsds::decodeTimeCode(bytes + 6); // 8 bytes, segments whole
//   ccsds::encode(h, out);                                     // 14 bytes written
//
// Decoding a header keeps the field widths of the reports: the millisecond segment keeps its
// low 28 bits and the microsecond segment its low 10, the high bits being ignored. A time code
// decoded on its own keeps every bit, as a time service reads it. Encoding writes each field
// masked to its width, and the two time segments whole (32 and 16 bits), so that
// decode(encode(h)) == h for every header whose fields fit their widths.
#ifndef CCSDSPACKETHEADER_H
#define CCSDSPACKETHEADER_H

#include <cstddef>

#include "Typedefs.h"

namespace ccsds {

const std::size_t PRIMARY_HEADER_BYTES = 6;
const std::size_t TIME_CODE_BYTES = 8;
// What a reader needs from a packet's start before it decodes it.
const std::size_t TIMED_HEADER_BYTES = PRIMARY_HEADER_BYTES + TIME_CODE_BYTES;

// Sequence flags.
const UInt32 CONTINUATION_SEGMENT = 0;
const UInt32 FIRST_SEGMENT = 1;
const UInt32 LAST_SEGMENT = 2;
const UInt32 UNSEGMENTED = 3;

// The APID of idle (fill) packets.
const UInt32 IDLE_APID = 2047;

// The decoded header of one packet.
struct PacketHeader {
  UInt32 versionNumber;
  UInt32 apidType;  // the CCSDS packet type bit
  UInt32 shFlag;
  UInt32 apid;
  UInt32 seqFlags;
  UInt32 seqCount;
  UInt32 length;  // bytes of the packet data field minus one: the packet is length + 7 bytes
  UInt32 timeDays;
  UInt32 timeMillisec;
  UInt32 timeMicrosec;
};

// The 6 bytes of the primary header at data; the time fields are 0.
inline PacketHeader decodePrimary(const unsigned char* data) {
  PacketHeader h;
  h.versionNumber = data[0] >> 5;
  h.apidType = (data[0] & 0x10) ? 1 : 0;
  h.shFlag = (data[0] & 0x08) ? 1 : 0;
  h.apid = (data[0] & 0x07) * 256u + data[1];
  h.seqFlags = data[2] >> 6;
  h.seqCount = (data[2] & 0x3F) * 256u + data[3];
  h.length = data[4] * 256u + data[5];
  h.timeDays = 0;
  h.timeMillisec = 0;
  h.timeMicrosec = 0;
  return h;
}

// The segments of a CDS time code: day, millisecond of the day, microsecond of the millisecond.
struct TimeCode {
  UInt32 days;
  UInt32 millis;
  UInt32 micros;
};

// The 8 bytes of a time code at data, each segment whole (16, 32 and 16 bits).
inline TimeCode decodeTimeCode(const unsigned char* data) {
  TimeCode t;
  t.days = data[0] * 256u + data[1];
  t.millis = UInt32(data[2]) << 24 | UInt32(data[3]) << 16 | UInt32(data[4]) << 8 | data[5];
  t.micros = data[6] * 256u + data[7];
  return t;
}

// The 14 bytes at data: primary header and time code, whatever the flags say.
inline PacketHeader decode(const unsigned char* data) {
  PacketHeader h = decodePrimary(data);
  const TimeCode t = decodeTimeCode(data + PRIMARY_HEADER_BYTES);
  h.timeDays = t.days;
  h.timeMillisec = t.millis & 0x0FFFFFFFu;
  h.timeMicrosec = t.micros & 0x3FFu;
  return h;
}

// Writes the primary header of h into out[0..5], each field masked to its width.
inline void encodePrimary(const PacketHeader& h, unsigned char* out) {
  out[0] = static_cast<unsigned char>((h.versionNumber & 7) << 5 | (h.apidType & 1) << 4 |
                                      (h.shFlag & 1) << 3 | (h.apid >> 8 & 7));
  out[1] = static_cast<unsigned char>(h.apid & 0xFF);
  out[2] = static_cast<unsigned char>((h.seqFlags & 3) << 6 | (h.seqCount >> 8 & 0x3F));
  out[3] = static_cast<unsigned char>(h.seqCount & 0xFF);
  out[4] = static_cast<unsigned char>(h.length >> 8 & 0xFF);
  out[5] = static_cast<unsigned char>(h.length & 0xFF);
}

// Writes the time code of h into out[0..7]: day (16 bits), millisecond (32), microsecond (16).
inline void encodeTimeCode(const PacketHeader& h, unsigned char* out) {
  out[0] = static_cast<unsigned char>(h.timeDays >> 8 & 0xFF);
  out[1] = static_cast<unsigned char>(h.timeDays & 0xFF);
  out[2] = static_cast<unsigned char>(h.timeMillisec >> 24 & 0xFF);
  out[3] = static_cast<unsigned char>(h.timeMillisec >> 16 & 0xFF);
  out[4] = static_cast<unsigned char>(h.timeMillisec >> 8 & 0xFF);
  out[5] = static_cast<unsigned char>(h.timeMillisec & 0xFF);
  out[6] = static_cast<unsigned char>(h.timeMicrosec >> 8 & 0xFF);
  out[7] = static_cast<unsigned char>(h.timeMicrosec & 0xFF);
}

// Writes all 14 bytes: primary header, then time code.
inline void encode(const PacketHeader& h, unsigned char* out) {
  encodePrimary(h, out);
  encodeTimeCode(h, out + PRIMARY_HEADER_BYTES);
}

// The whole packet as stored, primary header included.
inline std::size_t packetBytes(const PacketHeader& h) { return std::size_t(h.length) + 7; }

// Whether bytes 6 to 13 are a time code: the packet has a secondary header and is
// unsegmented or the first segment of a group (the other segments carry payload there).
inline bool carriesTimeCode(const PacketHeader& h) {
  return h.shFlag == 1 && (h.seqFlags == UNSEGMENTED || h.seqFlags == FIRST_SEGMENT);
}

}  // namespace ccsds

#endif  // CCSDSPACKETHEADER_H

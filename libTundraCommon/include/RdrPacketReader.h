// Reads one granule: a Common RDR structure loaded whole into a buffer the reader owns.
// Every pointer a reader returns points into that buffer and stays valid until the reader is
// destroyed. Constructors throw std::range_error when the granule is present but unusable,
// and another std::exception when it cannot be read at all.
#ifndef RDRPACKETREADER_H
#define RDRPACKETREADER_H

#include <stdexcept>
#include <string>

#include "CcsdsPacketHeader.h"
#include "IngSmdCommon_GenericRDRStructs.h"

// What a reader throws when a granule's tables fail their checks: a std::range_error that
// also says whether the tables pass them in the other byte order, so that no one has to read
// the granule again to find out.
struct RefusedTables : std::range_error {
  RefusedTables(const std::string& what, bool otherOrderPasses)
      : std::range_error(what), otherByteOrderReads(otherOrderPasses) {}
  bool otherByteOrderReads;
};

class RdrPacketReader {
 public:
  // The decoded CCSDS primary header and time-code secondary header of one packet.
  typedef ccsds::PacketHeader PacketHeader;

  // A fixed underlying type, so that a value other than the two below is a valid AccessMode
  // that the readers can refuse, not undefined behaviour.
  enum AccessMode : int { READ_ONLY = 0, READ_WRITE = 1 };

  static const Int32 MAX_PACKET_SIZE = 65500;
  static const Int32 PRIMARY_HEADER_SIZE = 6;
  static const Int32 SECONDARY_HEADER_SIZE = 8;

  RdrPacketReader() {}
  RdrPacketReader(const RdrPacketReader&) = delete;
  RdrPacketReader& operator=(const RdrPacketReader&) = delete;

  // The first byte of the loaded structure; its tables are in host byte order.
  virtual unsigned char* getRdrData() = 0;
  // The size in bytes of that structure: the whole granule as loaded.
  virtual Int32 getRdrDataSize() const = 0;
  virtual IngSmdCommon_RdrStaticHeaderType* getRdrStaticHeader() = 0;
  // Every reserved slot, those holding PKT_NOT_RECEIVED included.
  virtual IngSmdCommon_PktTrackerType* getPacketTrackers(Int32& count) = 0;
  virtual IngSmdCommon_ApidDetailType* getApidDetails(Int32& count) = 0;
  // Returns the next packet in tracker-list order after filling both records for it, or null
  // at the end of the stream. The packet's length + 7 bytes lie inside the buffer. Throws
  // std::range_error, without advancing, for a tracker whose packet lies outside the buffer.
  virtual unsigned char* getNextRawPacket(PacketHeader& header,
                                          IngSmdCommon_PktTrackerType& packetTracker) = 0;
  virtual void resetPacketStream() = 0;
  // The index in the tracker list of the packet getNextRawPacket returned last; -1 before the
  // first.
  virtual Int32 getPacketTrackerIndex() const = 0;
  // Why the packet stream was closed before its end (a header refused by the binary reader's
  // checks: the message it printed); empty while the stream is open or ended normally.
  virtual const std::string& getClosingReason() const = 0;
  virtual Int64 getGranuleStartTime() = 0;
  virtual Int64 getGranuleEndTime() = 0;
  virtual ~RdrPacketReader() {}

  // Throws std::range_error naming the first field out of range.
  static void validateRdrStaticHeader(const IngSmdCommon_RdrStaticHeaderType& h);
  // Segments that continue a group (sequence flags 0 and 2) carry no secondary header, so the
  // secondary-header flag and the time code are checked only on first and unsegmented packets.
  static void validateHeader(const PacketHeader& h);
  // Decodes the 14 bytes at data; never fails. Inline: the packet cursor calls it for every
  // packet.
  static PacketHeader bytesToHeader(const unsigned char* data) { return ccsds::decode(data); }

 protected:
  // Throws std::range_error "<valName> = <val as Int32>, inclusive range = <lo> to <hi>".
  static void rangeCheck(UInt32 val, UInt32 lowerBound, UInt32 upperBound,
                         const std::string& valName);

  // Refuses a structure size that does not fit Int32 (or is negative).
  static Int32 checkedDataSize(Int64 size);

  // One loaded Common RDR structure and the views of its tables, as the shared helpers below
  // see it. The readers keep these as their own members and pass them in one piece.
  struct GranuleTables {
    unsigned char* rdrData = nullptr;
    Int32 rdrDataSize = 0;
    IngSmdCommon_RdrStaticHeaderType* rdrStaticHeader = nullptr;
    IngSmdCommon_ApidDetailType* apidDetails = nullptr;
    Int32 numApidDetails = 0;
    IngSmdCommon_PktTrackerType* packetTrackers = nullptr;
    Int32 numPacketTrackers = 0;
  };

  // The loading work both readers share: checks that each table lies inside the data, and
  // begins after the end of the table before it, before it is reversed or read; reverses the
  // byte order when asked, checks the static header and returns the views and counts. Throws
  // RefusedTables when a check fails.
  static GranuleTables prepareTables(unsigned char* rdrData, Int32 rdrDataSize, bool doBackflip);

  // prepareTables' checks and reversals. Without withTrackers, rdrData may hold only the
  // static header and the APID list (rdrDataSize still the granule's): the trackers are then
  // located but neither pointed to nor reversed, as their contents are never checked.
  static GranuleTables checkTables(unsigned char* rdrData, Int32 rdrDataSize, bool doBackflip,
                                   bool withTrackers);

  // Reverses the tables back to their stored byte order: trackers, APID entries, header.
  static void restoreTables(const GranuleTables& tables);

  // The packet cursor both readers share. With checkedInput (the input file's name), a header
  // out of range is reported on standard error, in one write whose last line names the input,
  // and ends the stream (null) until the cursor is reset; its message is then put in
  // closingReason. Null: headers are not checked.
  static unsigned char* nextPacket(const GranuleTables& tables, Int32& curPacketTrackerIdx,
                                   const std::string* checkedInput, PacketHeader& header,
                                   IngSmdCommon_PktTrackerType& packetTracker,
                                   std::string& closingReason);
};

#endif  // RDRPACKETREADER_H

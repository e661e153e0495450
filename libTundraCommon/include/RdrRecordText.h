// The text blocks of the RDR records in the metadata reports: a separator line, one labelled
// line per field, a separator line. Times are written as UTC text when the leap-second table
// can be loaded (see ietToString), otherwise as raw IET numbers; a record is always written
// in full and no time failure is reported.
#ifndef RDRRECORDTEXT_H
#define RDRRECORDTEXT_H

#include <cstddef>
#include <ostream>

#include "IngSmdCommon_GenericRDRStructs.h"
#include "RdrPacketReader.h"

std::ostream& operator<<(std::ostream& os, const RdrPacketReader::PacketHeader& h);

// Room for the text of any packet header record: 9 lines, none longer than 58 bytes.
const std::size_t PACKET_HEADER_TEXT_BYTES = 512;
// The text of a packet header record, as operator<< writes it, at `at`, which has room for
// PACKET_HEADER_TEXT_BYTES; the end of the text.
char* packetHeaderText(const RdrPacketReader::PacketHeader& h, char* at);
std::ostream& operator<<(std::ostream& os, const IngSmdCommon_RdrStaticHeaderType& h);
std::ostream& operator<<(std::ostream& os, const IngSmdCommon_PktTrackerType& t);
std::ostream& operator<<(std::ostream& os, const IngSmdCommon_ApidDetailType& a);

// The records of count trackers, each as operator<< writes it, handed to the stream in large
// blocks rather than one write per record. Whether LEAP_SECOND_FILENAME is set is looked at
// once for the whole table.
std::ostream& writeTrackers(std::ostream& os, const IngSmdCommon_PktTrackerType* trackers,
                            Int32 count);

#endif  // RDRRECORDTEXT_H

#include "RdrRecordText.h"

#include <cstring>
#include <exception>
#include <string>

#include "Debug.h"
#include "Inf_Exception.h"

namespace {

const char* const SEPARATOR = "\t--------------------------------------------------------";

// A fixed-width text field: up to its first NUL, never past its width.
std::string text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// UTC text of both times, or both raw when either cannot be converted, so that a pair of
// boundaries is never shown half converted.
void timeTexts(Int64 first, Int64 second, std::string& firstText, std::string& secondText) {
  try {
    firstText = ietToString(first);
    secondText = ietToString(second);
    return;
  } catch (const std::exception&) {
  } catch (const Inf_Exception&) {
  }
  firstText = std::to_string(first);
  secondText = std::to_string(second);
}

std::string timeText(Int64 iet) {
  try {
    return ietToString(iet);
  } catch (const std::exception&) {
  } catch (const Inf_Exception&) {
  }
  return std::to_string(iet);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RdrPacketReader::PacketHeader& h) {
  os << SEPARATOR << std::endl;
  os << "\tVersion number         = " << h.versionNumber << std::endl;
  os << "\tApid type              = " << h.apidType << std::endl;
  os << "\tSH flag                = " << h.shFlag << std::endl;
  os << "\tAPID                   = " << h.apid << std::endl;
  os << "\tSeq flags              = " << h.seqFlags << std::endl;
  os << "\tSeq count              = " << h.seqCount << std::endl;
  os << "\tLength                 = " << h.length << std::endl;
  os << SEPARATOR << std::endl;
  return os;
}

std::ostream& operator<<(std::ostream& os, const IngSmdCommon_RdrStaticHeaderType& h) {
  std::string start, end;
  timeTexts(h.startBoundary, h.endBoundary, start, end);
  os << SEPARATOR << std::endl;
  os << "\tSatellite              = " << text(h.satellite, sizeof h.satellite) << std::endl;
  os << "\tSensor                 = " << text(h.sensor, sizeof h.sensor) << std::endl;
  os << "\tType                   = " << text(h.typeID, sizeof h.typeID) << std::endl;
  os << "\tNum APIDs              = " << h.numAPIDs << std::endl;
  os << "\tAPID List Offset       = " << h.apidListOffset << std::endl;
  os << "\tPacket Tracker Offset  = " << h.pktTrackerOffset << std::endl;
  os << "\tAP Storage Pool Offset = " << h.apStorageOffset << std::endl;
  os << "\tNext Packet Position   = " << h.nextPktPos << std::endl;
  os << "\tStart Boundary         = " << start << std::endl;
  os << "\tEnd Boundary           = " << end << std::endl;
  os << SEPARATOR << std::endl;
  return os;
}

std::ostream& operator<<(std::ostream& os, const IngSmdCommon_PktTrackerType& t) {
  os << SEPARATOR << std::endl;
  os << "\tObs Time               = " << timeText(t.obsTime) << std::endl;
  os << "\tSequence Number        = " << t.sequenceNumber << std::endl;
  os << "\tSize                   = " << t.size << std::endl;
  os << "\tOffset                 = " << t.offset << std::endl;
  os << "\tFill Percent           = " << t.fillPercent << std::endl;
  os << SEPARATOR << std::endl;
  return os;
}

std::ostream& operator<<(std::ostream& os, const IngSmdCommon_ApidDetailType& a) {
  os << SEPARATOR << std::endl;
  os << "\tName        = " << text(a.name, sizeof a.name) << std::endl;
  os << "\tValue                  = " << a.value << std::endl;
  os << "\tPacket tracker start Index = " << a.pktTrackerStartIndex << std::endl;
  os << "\tPackets reserved       = " << a.pktsReserved << std::endl;
  os << "\tPackets received       = " << a.pktsReceived << std::endl;
  os << SEPARATOR << std::endl;
  return os;
}

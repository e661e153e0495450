// The first pass of a run of mkpds (PdsRun.h): each input told by its content (an HDF5 RDR, a
// binary RDR, else a packet stream) and read once, every packet group entered in the index with
// where its bytes lie, and what the input gave and lost counted.
#ifndef PDSINDEXER_H
#define PDSINDEXER_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GranuleScan.h"
#include "PacketGroups.h"
#include "PdsDataSets.h"
#include "PdsRun.h"
#include "PdsSources.h"
#include "PdsSpill.h"
#include "RdrPacketReader.h"
#include "Remote.h"

namespace pdsexport {

struct Indexer {
  const Settings& settings;
  pds::GroupIndex& index;
  DataSets& sets;
  std::vector<Source>& sources;
  std::map<std::int64_t, std::string>& scids;  // SCID → the first input that told it
  Spill& spill;                                // the bytes of inputs given as URLs
  std::vector<std::unique_ptr<remote::Input>> remotes = {};  // inputs given as URLs
  std::set<std::uint32_t> indexed = {};                      // the APIDs of the packets indexed
  std::size_t inputCount = 0;                                // for the progress line

  // Input number `number`, indexed. Throws InputError for one that cannot be used.
  InputAccount input(const std::string& path, std::uint32_t number);

 private:
  bool wanted(std::uint32_t apid) const;
  // "reading INPUT (k of n)" and what follows, on the progress line when it is due.
  void showProgress(const std::string& path, std::uint32_t input, const std::string& more);
  void noteSatellite(const std::string& satellite, const std::string& path);
  // The packets of one granule, whichever reader holds it.
  GranuleStream granule(RdrPacketReader& reader, std::uint32_t source, const std::string& sensor,
                        const std::string& type, InputAccount& account);
  // A granule's stream that ended early or closed: counted, and told as the scan tells it.
  void countStream(const GranuleStream& stream, const std::string& path,
                   const GranuleScan::Step& step, InputAccount& account);
  std::uint32_t addSource(const Source& s);
  void hdf5(const std::string& path, std::uint32_t input, InputAccount& account);
  // where: the input's number and where its bytes lie (Source::at, spilled).
  void binary(const std::string& path, std::unique_ptr<RdrPacketReader> reader, bool backflip,
              const Source& where, InputAccount& account);
  void packets(const std::string& path, rdrpackets::ByteSource& file, const Source& where,
               InputAccount& account);
};

}  // namespace pdsexport

#endif  // PDSINDEXER_H

/*
 * Reads each input once and enters its packets in the index as references: a source number and an
 * offset within that source. input() opens the path or URL, judges its first bytes and hands over
 * to hdf5(), binary() or packets(). The first two pass each granule to granule(), while packets()
 * walks a plain stream itself; all end in DataSets::of and index.add. Problems that leave an input
 * usable are collected in its InputAccount, whereas an unusable input ends in an InputError.
 */
#include "PdsIndexer.h"

#include <cstring>

#include "BinaryRdrPacketReader.h"
#include "ByteSource.h"
#include "CcsdsPacketHeader.h"
#include "H5RdrPacketReader.h"
#include "PacketCursor.h"
#include "RdrProducts.h"

namespace pdsexport {

namespace {

// A header field that fills its whole width has no NUL, so the length is bounded by the width.
std::string textField(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// A scan's problem in granex's words (ScanProblem's); one whose words do not name the input (a
// granule skipped) names it after the granule, as the others do.
std::string lossOf(const ScanProblem& p) {
  if (p.kind != ScanProblem::INVALID) return p.message();
  ScanProblem named = p;
  named.path = p.path + " in " + p.file;
  return named.message();
}

}  // namespace

// Gives -1 for a name outside the table; noteSatellite then depends on the SCID from the settings.
std::int64_t scidOfSatellite(const std::string& satellite) {
  static const struct {
    const char* name;
    std::int64_t scid;
  } known[] = {{"NPP", 157}, {"J01", 159}, {"J02", 177}, {"J03", 178}, {"J04", 179}};
  for (const auto& k : known) {
    if (satellite == k.name) return k.scid;
  }
  return -1;
}

void Indexer::showProgress(const std::string& path, std::uint32_t input, const std::string& more) {
  // Leaves before the line is put together when nothing is to be shown.
  if (settings.progress == nullptr || !settings.progress->due()) return;
  settings.progress->show("mkpds: reading " + remote::shown(path) + " (" +
                          std::to_string(input + 1) + " of " + std::to_string(inputCount) + ")" +
                          more);
}

bool Indexer::wanted(std::uint32_t apid) const {
  // An empty set of APIDs stands for no filter.
  return settings.apids.empty() || settings.apids.count(apid) != 0;
}

void Indexer::noteSatellite(const std::string& satellite, const std::string& path) {
  const std::int64_t scid = scidOfSatellite(satellite);
  // An unknown satellite is fatal only when no SCID was given to replace it.
  if (scid < 0 && settings.scid < 0) {
    throw InputError(path + ": satellite \"" + satellite + "\" has no known SCID: give --scid");
  }
  // emplace does nothing for a SCID already there, which keeps the path of the first input that
  // told it.
  if (scid >= 0) scids.emplace(scid, path);
}

GranuleStream Indexer::granule(RdrPacketReader& reader, std::uint32_t source,
                               const std::string& sensor, const std::string& type,
                               InputAccount& account) {
  const unsigned char* base = reader.getRdrData();
  return eachPacket(reader, [&](const unsigned char* packet, const RdrPacketReader::PacketHeader& h,
                                const IngSmdCommon_PktTrackerType& tracker) {
    // Also counts the idle packets and those filtered out below, so found can exceed packets.
    ++account.found;
    // Tested ahead of wanted(), so idle packets stay out of the index even when their APID is
    // asked for.
    if (h.apid == ccsds::IDLE_APID) {
      ++account.idle;
      return true;
    }
    if (!wanted(h.apid)) return true;
    indexed.insert(h.apid);
    pds::PacketRef ref;
    ref.bytes = packet;
    ref.size = static_cast<std::uint32_t>(ccsds::packetBytes(h));
    // Counted from the start of the granule's RDR data, not of the file: Source::at, where set,
    // tells where that data begins.
    ref.offset = static_cast<std::uint64_t>(packet - base);
    ref.source = source;
    ref.dataSet = sets.of(h.apid, sensor, type);
    // The tracker's size and the length in the packet's own header should agree; the header's is
    // the one used.
    ref.lengthDiscrepancy = tracker.size != static_cast<Int32>(ref.size);
    index.add(ref);
    ++account.packets;
    return true;
  });
}

void Indexer::countStream(const GranuleStream& stream, const std::string& path,
                          const GranuleScan::Step& step, InputAccount& account) {
  if (stream.end == GranuleStream::WHOLE) return;
  ++account.streamsCut;
  account.losses.push_back(lossOf(streamProblem(path, step, stream)));
}

std::uint32_t Indexer::addSource(const Source& s) {
  // Sources are only appended: the number returned is the index that packet references keep.
  sources.push_back(s);
  return static_cast<std::uint32_t>(sources.size() - 1);
}

void Indexer::hdf5(const std::string& path, std::uint32_t input, InputAccount& account) {
  GranuleScan::Plan plan = GranuleScan::allProductsPlan(path);
  plan.hdf5 = true;
  GranuleScan::Settings scanSettings;
  scanSettings.buffers = settings.buffers;
  GranuleScan scan(path, plan, scanSettings);
  ScanLosses losses;
  for (;;) {
    showProgress(path, input, ": granule " + std::to_string(account.granules + 1));
    GranuleScan::Step step = scan.next();
    if (step.kind == GranuleScan::Step::END) break;
    if (step.kind == GranuleScan::Step::PROBLEM) {
      losses.count(step.problem);
      account.losses.push_back(lossOf(step.problem));
    } else if (step.kind == GranuleScan::Step::GRANULE) {
      RdrPacketReader& reader = *step.reader;
      const IngSmdCommon_RdrStaticHeaderType& h = *reader.getRdrStaticHeader();
      noteSatellite(textField(h.satellite, sizeof h.satellite), path);
      Source s;
      s.input = input;
      s.kind = Kind::HDF5;
      s.granulePath = step.path;
      s.size = reader.getRdrDataSize();
      if (remote::isUrl(path)) {
        // Read once: the copy pass takes the granule's bytes from the spill.
        s.at = static_cast<std::int64_t>(
            spill.append(reader.getRdrData(), static_cast<std::size_t>(s.size)));
        s.spilled = true;
      } else if (const auto* h5 = dynamic_cast<const H5RdrPacketReader*>(&reader)) {
        // For a granule from any other kind of reader, at keeps its default.
        s.at = h5->storedAt();
      }
      const std::uint32_t source = addSource(s);
      // The product of the granule as its binary form would give it: the one the tables know by
      // the group's name, else the one its static header names (a group's name does not tell
      // where the sensor ends: OMPS-TCSCIENCE-RDR holds sensor OMPS-TC, type SCIENCE), and the
      // group's name only for a header that names none.
      std::string sensor = textField(h.sensor, sizeof h.sensor);
      std::string type = textField(h.typeID, sizeof h.typeID);
      const std::string product = GranuleScan::productOf(step.path);
      rdrprod::Product p;
      if (rdrprod::knownProduct(product, p) || sensor.empty() || type.empty()) {
        try {
          // If productNamed throws, the header's sensor and type stand. When that sensor is empty,
          // DataSets::of goes by the APID.
          p = rdrprod::productNamed(product);
          sensor = p.sensor;
          type = p.type;
        } catch (const std::invalid_argument&) {
        }
      }
      ++account.granules;
      const GranuleStream stream = granule(reader, source, sensor, type, account);
      losses.count(stream);
      countStream(stream, path, step, account);
    }
  }
  // Every product is scanned whole: no granule lies past a limit.
  account.granulesSkipped = static_cast<std::uint32_t>(losses.granulesSkipped);
  account.granulesAfterGaps = static_cast<std::uint32_t>(losses.granulesAfterGaps);
  // Losses alone do not fail an input; having read no granule at all does.
  if (scan.granulesRead() == 0) {
    // In the scan's own terms: mkpds reads every product, and has no advice to give.
    throw InputError(path + ": no granule read: " + scan.whyNothingRead().reason);
  }
}

void Indexer::binary(const std::string& path, std::unique_ptr<RdrPacketReader> reader,
                     bool backflip, const Source& where, InputAccount& account) {
  const IngSmdCommon_RdrStaticHeaderType& h = *reader->getRdrStaticHeader();
  noteSatellite(textField(h.satellite, sizeof h.satellite), path);
  Source s = where;
  s.kind = Kind::BINARY;
  // The order under which input() could build the reader.
  s.backflip = backflip;
  s.size = reader->getRdrDataSize();
  const std::uint32_t source = addSource(s);
  account.granules = 1;
  const GranuleStream stream = granule(*reader, source, textField(h.sensor, sizeof h.sensor),
                                       textField(h.typeID, sizeof h.typeID), account);
  // Named as granex names the one granule of a binary input.
  GranuleScan::Step step;
  step.path = "0";
  countStream(stream, path, step, account);
}

void Indexer::packets(const std::string& path, rdrpackets::ByteSource& file, const Source& where,
                      InputAccount& account) {
  const std::uint32_t input = where.input;
  const std::uint32_t source = addSource(where);
  rdrpackets::PacketCursor cursor(file);
  rdrpackets::RawPacket p;
  const std::size_t size = file.size();
  for (;;) {
    // The size test keeps an empty file from dividing by zero; testing due() here spares building
    // the percentage for each packet. At byte 512 of 2048 it reads 25%.
    if (size > 0 && settings.progress != nullptr && settings.progress->due()) {
      showProgress(path, input, ": " + std::to_string(cursor.position() * 100 / size) + "%");
    }
    try {
      if (!cursor.next(p)) break;
    } catch (const std::runtime_error& e) {
      const std::size_t at = cursor.position();
      unsigned char header[ccsds::PRIMARY_HEADER_BYTES];
      const std::size_t got = file.read(at, header, sizeof header);
      // A nonzero version where a packet should begin is taken to mean that these bytes are no
      // CCSDS packet, so the whole input is refused. A version of 0, or fewer bytes than a header,
      // is taken as a stream cut short: the packets before it stay indexed.
      if (got == sizeof header && ccsds::decodePrimary(header).versionNumber != 0) {
        throw InputError(path + (at == 0 ? ": not an RDR and not a packet stream: " : ": ") +
                         e.what());
      }
      // With 1000 bytes and the failing packet at 940, 60 are cut short.
      account.bytesCutShort = file.size() - at;
      account.losses.push_back(path + ": " + e.what());
      break;
    }
    ++account.found;
    if (p.header.apid == ccsds::IDLE_APID) {
      ++account.idle;
      continue;
    }
    if (!wanted(p.header.apid)) continue;
    indexed.insert(p.header.apid);
    pds::PacketRef ref;
    ref.bytes = p.bytes;
    ref.size = static_cast<std::uint32_t>(p.size);
    ref.offset = p.offset;
    ref.source = source;
    // A plain stream names no product, so the APID alone picks the data set.
    ref.dataSet = sets.of(p.header.apid, "", "");
    index.add(ref);
    ++account.packets;
  }
}

InputAccount Indexer::input(const std::string& path, std::uint32_t number) {
  InputAccount account;
  account.path = path;
  bool isH5 = false, maybeBinary = false;
  // Where the input's bytes are read from: its file, or for a URL the spill, which keeps them
  // as they are fetched, once.
  std::unique_ptr<rdrpackets::ByteSource> bytes;
  Source where;
  where.input = number;
  where.at = 0;
  try {
    if (remote::isUrl(path)) {
      // Held for the run: the opens and reads of both passes share its first request.
      remotes.emplace_back(new remote::Input(path, false));
      if (!remotes.back()->problem().empty()) throw InputError(remotes.back()->problem());
    } else {
      int error = 0;
      // Checked by path first, so that a pipe or directory gets its own message before FileSource
      // opens it.
      switch (GranuleScan::checkInput(path, error)) {
        case GranuleScan::Input::CANNOT_OPEN:
          throw InputError(path + ": cannot open: " + std::strerror(error));
        case GranuleScan::Input::FIFO:
          throw InputError(path + ": a pipe: mkpds reads its inputs twice");
        case GranuleScan::Input::DIRECTORY:
          throw InputError(path + ": a directory");
        case GranuleScan::Input::OPENS:
          break;
      }
    }
    if (remote::isUrl(path)) {
      // base() is where this input begins in the spill, which other inputs share; packet offsets
      // count from it.
      std::unique_ptr<SpillSource> fetched(new SpillSource(path, spill));
      where.at = static_cast<std::int64_t>(fetched->base());
      where.spilled = true;
      bytes = std::move(fetched);
    } else {
      std::unique_ptr<rdrpackets::FileSource> file(new rdrpackets::FileSource(path));
      if (!file->seekable()) {
        throw InputError(path + ": not a regular file: mkpds reads its inputs twice");
      }
      bytes = std::move(file);
    }
    account.empty = bytes->size() == 0;
    rdrpackets::HeadCache head(*bytes);
    isH5 = GranuleScan::hasHdf5Signature(head);
    maybeBinary = !isH5 && GranuleScan::mayBeBinaryRdr(head);
  } catch (const InputError&) {
    // Already in its final words, so it passes by the handler below.
    throw;
  } catch (const std::runtime_error& e) {
    const std::string why = e.what();
    // The path is put in front only when the message lacks it, so that it is not named twice.
    throw InputError(why.find(path) != std::string::npos ? why : path + ": " + why);
  }

  // Each add made by the three readers below falls between beginInput and endInput; an InputError
  // leaves without endInput.
  index.beginInput();
  if (isH5) {
    account.kind = "hdf5";
    hdf5(path, number, account);
  } else {
    std::unique_ptr<RdrPacketReader> reader;
    bool backflip = true;
    // A range_error is taken to mean that the header made no sense in this order, so the other one
    // is tried; if both fail, reader stays null and the input is read as packets. A stream failure
    // says nothing about the format and ends the input.
    for (bool order : {true, false}) {
      if (!maybeBinary || reader != nullptr) break;
      try {
        // Spilled bytes are read through bytes rather than by path, so a URL is not fetched again.
        // bytes is declared first and outlives the reader.
        reader.reset(where.spilled
                         ? new BinaryRdrPacketReader(path, *bytes, order, settings.buffers)
                         : new BinaryRdrPacketReader(path, order, settings.buffers));
        backflip = order;
      } catch (const std::range_error&) {
      } catch (const std::ios_base::failure& e) {
        throw InputError(path + ": cannot read: " + e.what());
      }
    }
    if (reader != nullptr) {
      account.kind = "binary";
      binary(path, std::move(reader), backflip, where, account);
    } else {
      account.kind = "packets";
      packets(path, *bytes, where, account);
    }
  }
  index.endInput();
  // One note per APID, asked for after endInput. Its offset counts within a source, so for HDF5
  // the granule is named as well.
  for (const auto& n : index.noTime()) {
    const pds::Piece& at = n.second.first;
    const Source& source = sources.at(at.source);
    const pds::CdsTime code = n.second.code;
    account.notes.push_back(
        path + ": APID " + std::to_string(n.first) + ": " + std::to_string(n.second.groups) +
        (n.second.groups == 1 ? " group whose" : " groups whose") +
        " time code names no time, written in input order (the first, day " +
        std::to_string(pds::cdsDay(code)) + " ms " + std::to_string(pds::cdsMillis(code)) + " us " +
        std::to_string(pds::cdsMicros(code)) + ", at byte offset " + std::to_string(at.offset) +
        (source.kind == Kind::HDF5 ? " of " + source.granulePath : std::string()) + ")");
  }
  return account;
}

}  // namespace pdsexport

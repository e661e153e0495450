/*
 * Drives a granule reader through all it hands out and checks that what comes back lies inside the
 * granule's buffer and stays the same from pass to pass. walkGranule checks the static header, the
 * APID list and the tracker list first, then has pullAll read the packet stream to its end, once
 * more past that end, and again after a reset. Records are formatted into a stream that drops the
 * text, so the formatting code runs without output. The scratch directory is process-wide state:
 * the first scratchFile call makes it and an exit handler removes it.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "RdrPacketReader.h"
#include "RdrRecordText.h"

namespace fuzzsupport {

namespace {

// Empty until scratchFile has made the directory, and unchanged afterwards, so every name in one
// process shares it.
std::string scratchDir;

// Where the packet bytes are summed to, so that reading them cannot be left out.
volatile unsigned packetByteSum;

void removeScratchDir() {
  if (scratchDir.empty()) return;
  const std::string cmd = "rm -rf '" + scratchDir + "'";
  if (std::system(cmd.c_str()) != 0) {
    // A leftover scratch directory is harmless.
  }
}

// Takes text and keeps none of it: the records are formatted in full, nothing piles up.
class DiscardingBuffer : public std::streambuf {
 protected:
  // Returning end-of-file would count as a failed write and set badbit, after which the stream
  // skips its formatting; not_eof turns even an end-of-file argument into a success value.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The length is the header's field, seven less than the packet's bytes: a field of 9 means 16
// bytes. The pointer refers to the reader's own buffer and lasts no longer than that.
struct Pulled {
  const unsigned char* packet;
  UInt32 length;
};

// Pulls the stream to its end: the packets returned, and the message of the range error that
// ended it early ("" when it ended with a null pointer).
std::vector<Pulled> pullAll(RdrPacketReader& reader, std::size_t size, bool headersChecked,
                            std::ostream& text, std::string& endError) {
  const unsigned char* begin = reader.getRdrData();
  const unsigned char* end = begin + size;
  std::vector<Pulled> pulled;
  RdrPacketReader::PacketHeader header;
  IngSmdCommon_PktTrackerType tracker;
  endError.clear();
  try {
    while (const unsigned char* p = reader.getNextRawPacket(header, tracker)) {
      FUZZ_CHECK(p >= begin && p < end, "packet outside the buffer");
      FUZZ_CHECK(static_cast<std::size_t>(end - p) >= header.length + 7u,
                 "packet of " + std::to_string(header.length + 7u) + " bytes at position " +
                     std::to_string(p - begin) + " runs past " + std::to_string(size));
      // Read every byte, as the dump does; the address sanitizer sees any byte outside.
      unsigned sum = 0;
      for (std::size_t i = 0; i < header.length + 7u; ++i) sum += p[i];
      packetByteSum = packetByteSum + sum;
      const RdrPacketReader::PacketHeader decoded = RdrPacketReader::bytesToHeader(p);
      FUZZ_CHECK(std::memcmp(&decoded, &header, sizeof header) == 0,
                 "the header handed out is not the packet's");
      // A std::range_error thrown here reaches the same handler as one from the reader, and its
      // message is taken as the end of the stream.
      if (headersChecked) RdrPacketReader::validateHeader(header);
      text << header << tracker;
      pulled.push_back({p, header.length});
      // Bounds the loop should the reader never end: with 72 bytes, the 73rd packet fails.
      FUZZ_CHECK(pulled.size() <= size, "more packets than bytes");
    }
  } catch (const std::range_error& e) {
    endError = e.what();
  }
  return pulled;
}

}  // namespace

// Uses stdio because quietReaders silences std::cerr. The abort skips exit handlers, so the
// scratch directory stays behind after a failure.
void fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string scratchFile(const std::string& name) {
  if (scratchDir.empty()) {
    // Rewritten for every input: memory-backed where the machine has it.
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be made under the root.
    if (base == nullptr || *base == '\0')
      base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/granex-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    scratchDir = buf.data();
    std::atexit(removeScratchDir);
  }
  return scratchDir + "/" + name;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffered bytes, so the test below also sees a write that fails only then.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

void quietReaders() {
  // Without a buffer the stream is in a bad state and drops whatever is written to it.
  std::cerr.rdbuf(nullptr);
  // Set before the first record is rendered: ietToString reads it once.
  setenv("LEAP_SECOND_FILENAME", GRANEX_LEAP_FILE, 1);
}

void walkGranule(RdrPacketReader& reader, std::size_t size, bool headersChecked) {
  const unsigned char* begin = reader.getRdrData();
  const unsigned char* end = begin + size;
  // Dividing the room left avoids a product that could overflow: with 100 bytes left and 24-byte
  // records, 4 fit and a count of 5 fails. An empty list may start right at the end.
  auto inside = [&](const void* first, std::size_t count, std::size_t recordSize) {
    const unsigned char* p = static_cast<const unsigned char*>(first);
    return p >= begin && p <= end && count <= static_cast<std::size_t>(end - p) / recordSize;
  };
  DiscardingBuffer discard;
  std::ostream text(&discard);

  const IngSmdCommon_RdrStaticHeaderType* header = reader.getRdrStaticHeader();
  FUZZ_CHECK(inside(header, 1, sizeof *header), "static header outside the buffer");
  FUZZ_CHECK(reader.getGranuleStartTime() == header->startBoundary, "start time");
  FUZZ_CHECK(reader.getGranuleEndTime() == header->endBoundary, "end time");
  text << *header;

  Int32 count = -1;
  const IngSmdCommon_ApidDetailType* apids = reader.getApidDetails(count);
  FUZZ_CHECK(count >= 0 && static_cast<UInt32>(count) == header->numAPIDs, "APID count");
  FUZZ_CHECK(inside(apids, static_cast<std::size_t>(count), sizeof *apids),
             "APID list outside the buffer");
  // Summed in 64 bits, since two reservations of 2^31 would wrap to 0 in 32.
  UInt64 reserved = 0;
  for (Int32 i = 0; i < count; ++i) {
    text << apids[i];
    reserved += apids[i].pktsReserved;
  }

  const IngSmdCommon_PktTrackerType* trackers = reader.getPacketTrackers(count);
  FUZZ_CHECK(count >= 0 && static_cast<UInt64>(count) == reserved, "tracker count");
  FUZZ_CHECK(inside(trackers, static_cast<std::size_t>(count), sizeof *trackers),
             "tracker list outside the buffer");
  for (Int32 i = 0; i < count; ++i) text << trackers[i];

  std::string firstEnd, secondEnd;
  const std::vector<Pulled> first = pullAll(reader, size, headersChecked, text, firstEnd);
  // The end of the stream stays the end: nothing more, no other error.
  std::string again;
  // A stream that ended in an error must raise the same message again, and one that ended with
  // null must return null again.
  const std::vector<Pulled> more = pullAll(reader, size, headersChecked, text, again);
  FUZZ_CHECK(more.empty() && again == firstEnd, "the stream goes on after its end");

  reader.resetPacketStream();
  const std::vector<Pulled> second = pullAll(reader, size, headersChecked, text, secondEnd);
  FUZZ_CHECK(second.size() == first.size() && secondEnd == firstEnd,
             "a reset stream ends differently: " + std::to_string(first.size()) + " packets, '" +
                 firstEnd + "' then " + std::to_string(second.size()) + ", '" + secondEnd + "'");
  for (std::size_t i = 0; i < first.size(); ++i) {
    FUZZ_CHECK(first[i].packet == second[i].packet && first[i].length == second[i].length,
               "a reset stream returns other packets");
  }
}

}  // namespace fuzzsupport

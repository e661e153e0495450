// Speed and memory of the XTCE decoder (libXtce):
//
//   make bench
//   xtce_bench [--runs N] [--packets N]
//
// - the load of the 1.6 MB CTIM definition (9,493 parameters): the median of N loads;
// - hostile definitions, each loaded (and decoded) in a process of its own, with its wall
//   time and peak resident memory: 20,000 levels of inheritance, the same closing a cycle,
//   container references that multiply to 2^40 fields, a 2^62-bit field, sizes from packet
//   fields that lie;
// - the decode rate on the J01 APID 11 stream (71 bytes, 27 parameters) repeated to at least
//   720,000 packets: decoding alone, decoding with every value's raw and engineering JSON text
//   written into one reused buffer, and decoding into columns of numbers as a numpy table
//   would hold them, a chunk of rows at a time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "XtceDecoder.h"
#include "XtceDefinition.h"
#include "XtceText.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clock is the steady clock, so a change of the system time during a run cannot distort a
// measurement.
double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Ends the whole process when the file cannot be opened, so callers need no error path; an empty
// file gives an empty vector.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "xtce_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

// Sorts its own copy, so the caller's times keep their order. For an even count it takes the upper
// of the two middle values: of 4 times, index 2, the third smallest. It needs at least one value,
// which main ensures by keeping runs at 1 or more.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same header and parameters for every hostile definition.
std::string document(const std::string& types, const std::string& params,
                     const std::string& containers) {
  // CCSDSPacket holds three 16-bit fields, the 6 bytes of a packet's primary header, so the fields
  // of a container that extends it start at bit 48.
  return "<SpaceSystem name=\"H\"><TelemetryMetaData><ParameterTypeSet>"
         "<IntegerParameterType name=\"U1\"><IntegerDataEncoding sizeInBits=\"1\"/>"
         "</IntegerParameterType><IntegerParameterType name=\"U16\"><IntegerDataEncoding "
         "sizeInBits=\"16\"/></IntegerParameterType>" +
         types +
         "</ParameterTypeSet><ParameterSet><Parameter name=\"H1\" parameterTypeRef=\"U16\"/>"
         "<Parameter name=\"H2\" parameterTypeRef=\"U16\"/><Parameter name=\"LEN\" "
         "parameterTypeRef=\"U16\"/>" +
         params +
         "</ParameterSet><ContainerSet><SequenceContainer name=\"CCSDSPacket\"><EntryList>"
         "<ParameterRefEntry parameterRef=\"H1\"/><ParameterRefEntry parameterRef=\"H2\"/>"
         "<ParameterRefEntry parameterRef=\"LEN\"/></EntryList></SequenceContainer>" +
         containers + "</ContainerSet></TelemetryMetaData></SpaceSystem>";
}

// Builds n containers of one 1-bit field each, where L(k) extends L(k-1) on condition that the
// parent's bit is 0. With n = 20,000 the deepest one needs 48 + 20,000 bits, 2,506 bytes, which
// the larger packets of hostileRun can hold.
std::string deepChain(int n, bool cycle) {
  std::string params, containers;
  for (int k = 0; k < n; ++k) {
    params += "<Parameter name=\"P" + std::to_string(k) + "\" parameterTypeRef=\"U1\"/>";
    // Only L0 differs: it extends CCSDSPacket, or the last container when a cycle is asked for,
    // and then no container of the chain leads back to CCSDSPacket.
    const std::string base =
        k ? "L" + std::to_string(k - 1) : (cycle ? "L" + std::to_string(n - 1) : "CCSDSPacket");
    containers += "<SequenceContainer name=\"L" + std::to_string(k) +
                  "\"><EntryList>"
                  "<ParameterRefEntry parameterRef=\"P" +
                  std::to_string(k) + "\"/></EntryList><BaseContainer containerRef=\"" + base +
                  "\">";
    // L0 gets no condition, because there is no earlier bit to compare.
    if (k) {
      containers += "<RestrictionCriteria><Comparison parameterRef=\"P" + std::to_string(k - 1) +
                    "\" value=\"0\"/></RestrictionCriteria>";
    }
    containers += "</BaseContainer></SequenceContainer>";
  }
  return document("", params, containers);
}

// Each R(k) includes R(k-1) twice, so R(k) expands to 2^k copies of H1: R3 to 8, R40 to 2^40. The
// text grows by only one container per level, so a small definition stands for an enormous layout.
std::string multiplying() {
  std::string containers =
      "<SequenceContainer name=\"R0\"><EntryList><ParameterRefEntry "
      "parameterRef=\"H1\"/></EntryList></SequenceContainer>";
  for (int k = 1; k <= 40; ++k) {
    const std::string ref = "<ContainerRefEntry containerRef=\"R" + std::to_string(k - 1) + "\"/>";
    containers += "<SequenceContainer name=\"R" + std::to_string(k) + "\"><EntryList>" + ref + ref +
                  "</EntryList></SequenceContainer>";
  }
  return document("", "",
                  containers +
                      "<SequenceContainer name=\"T\"><EntryList><ContainerRefEntry "
                      "containerRef=\"R40\"/></EntryList><BaseContainer "
                      "containerRef=\"CCSDSPacket\"/></SequenceContainer>");
}

// The fixed size, 4611686018427387904, is 2^62: it still fits a signed 64-bit integer, yet is far
// beyond the 32,768 bits of the largest packet that hostileRun decodes.
std::string hugeField() {
  return document(
      "<BinaryParameterType name=\"B\"><BinaryDataEncoding><SizeInBits><FixedValue>"
      "4611686018427387904</FixedValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>",
      "<Parameter name=\"X\" parameterTypeRef=\"B\"/>",
      "<SequenceContainer name=\"T\"><EntryList><ParameterRefEntry parameterRef=\"X\"/>"
      "</EntryList><BaseContainer containerRef=\"CCSDSPacket\"/></SequenceContainer>");
}

// The size of X is H2 * 65536 - 8 bits, which no packet tried here can satisfy: H2 = 0 gives -8
// bits, and H2 = 1 gives 65,528 bits, or 8,191 bytes, where the largest packet has 4,096.
std::string lyingSizes() {
  return document(
      "<BinaryParameterType name=\"B\"><BinaryDataEncoding><SizeInBits><DynamicValue>"
      "<ParameterInstanceRef parameterRef=\"H2\"/><LinearAdjustment slope=\"65536\" "
      "intercept=\"-8\"/></DynamicValue></SizeInBits></BinaryDataEncoding></BinaryParameterType>",
      "<Parameter name=\"X\" parameterTypeRef=\"B\"/>",
      "<SequenceContainer name=\"T\"><EntryList><ParameterRefEntry parameterRef=\"X\"/>"
      "</EntryList><BaseContainer containerRef=\"CCSDSPacket\"/></SequenceContainer>");
}

// Loads the definition, decodes packets of every size from 6 to 4096 bytes of pseudo-random
// contents, and says how it ended.
std::string hostileRun(const std::string& xml) {
  try {
    const xtce::Definition def = xtce::Definition::parse(xml, "hostile.xml");
    xtce::Decoder d(def);
    std::vector<std::uint8_t> p(4096);
    // The fixed seed gives the same bytes in every run, so outcomes can be compared. The top byte
    // of each state is used because the low bits of such a generator repeat after short periods.
    std::uint32_t seed = 1;
    for (std::uint8_t& b : p)
      b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    std::size_t decoded = 0, undecoded = 0;
    for (std::size_t n = 6; n <= p.size(); ++n) {
      // The length field holds the total size minus 7, high byte first: 4,096 bytes give 4,089,
      // written as 0x0F 0xF9. At n = 6 the unsigned subtraction wraps around, so the line after
      // these two replaces the result with 0.
      p[4] = static_cast<std::uint8_t>((n - 7) >> 8);
      p[5] = static_cast<std::uint8_t>((n - 7) & 0xff);
      if (n == 6) p[4] = p[5] = 0;  // too short for its length: cut short
      (d.decode(p.data(), n).decoded() ? decoded : undecoded)++;
    }
    return "loaded; " + std::to_string(decoded) + " decoded, " + std::to_string(undecoded) +
           " undecoded with their reasons";
  } catch (const xtce::Error& e) {
    // Only the library's own error counts as a refusal. An exception of another type would end the
    // child through std::terminate, and the parent would report a signal. Long messages are cut to
    // 107 characters plus three dots, 110 in all.
    std::string m = e.what();
    if (m.size() > 110) m = m.substr(0, 107) + "...";
    return "refused: " + m;
  }
}

// Runs one case in a forked child and gets its outcome through a pipe, so a crash or a huge
// allocation there leaves the benchmark running. The child also builds the definition's text, so
// that work counts in both the time and the memory.
void hostile(const char* name, std::string (*make)()) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::exit(1);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    const std::string outcome = hostileRun(make());
    if (write(pipeEnds[1], outcome.data(), outcome.size()) < 0) _exit(1);
    // _exit skips the flushing of stdio buffers. With a normal exit, output that the parent had
    // buffered before the fork could be printed twice.
    _exit(0);
  }
  // The parent must close its own write end, or the read loop below would never see the end of the
  // pipe.
  close(pipeEnds[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children so far. Linux counts ru_maxrss in kilobytes, hence the division
  // by 1024 below.
  wait4(pid, &status, 0, &usage);
  const double wall = seconds(start);
  std::printf("  %-34s %7.3f s %7.1f MB  %s%s\n", name, wall,
              static_cast<double>(usage.ru_maxrss) / 1024.0, outcome.c_str(),
              WIFSIGNALED(status) ? " (KILLED BY A SIGNAL)" : "");
}

// Packets lie back to back in bytes, and offsets holds where each one starts. No sizes are stored:
// a packet ends where the next one starts, and the last at the end of bytes.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> offsets;
};

// The packets of one file, repeated until there are at least `count`.
Stream repeated(const std::vector<std::uint8_t>& one, std::size_t count) {
  Stream s;
  std::vector<std::size_t> offsets;
  // Steps from header to header by the length field plus 7: a 71-byte packet holds 64 there. A
  // tail shorter than a 6-byte header gets no offset.
  for (std::size_t at = 0; at + 6 <= one.size();) {
    offsets.push_back(at);
    at += static_cast<std::size_t>((one[at + 4] << 8 | one[at + 5]) + 7);
  }
  // Only whole copies of the file are added, so the result can exceed count: 3 packets repeated
  // for a count of 7 give 9.
  while (s.offsets.size() < count) {
    // The offsets must be added before the bytes, since s.bytes.size() is still the start of the
    // new copy here.
    for (std::size_t o : offsets) s.offsets.push_back(s.bytes.size() + o);
    s.bytes.insert(s.bytes.end(), one.begin(), one.end());
  }
  return s;
}

struct Rate {
  double seconds;
  std::size_t decoded;
};

// Times one pass over the stream, the work of perPacket included. perPacket is called for decoded
// packets only, but k counts all packets, so it also identifies the packet's place in the stream.
template <class PerPacket>
Rate decodeAll(xtce::Decoder& d, const Stream& s, PerPacket&& perPacket) {
  std::size_t decoded = 0;
  const Clock::time_point start = Clock::now();
  const std::size_t n = s.offsets.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* p = s.bytes.data() + s.offsets[k];
    const std::size_t size = (k + 1 < n ? s.offsets[k + 1] : s.bytes.size()) - s.offsets[k];
    const xtce::Result& r = d.decode(p, size);
    if (r.decoded()) {
      ++decoded;
      perPacket(r, k);
    }
  }
  return {seconds(start), decoded};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::size_t packets = 720000;
  // Options are read in pairs of name and value. An unknown name is skipped along with its value,
  // and a last argument without a partner is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--packets") == 0) packets = std::strtoul(argv[i + 1], nullptr, 10);
  }

  std::printf("XTCE definition load (median of %d)\n", runs);
  {
    std::vector<double> times;
    std::size_t parameters = 0;
    for (int r = 0; r < runs; ++r) {
      const Clock::time_point start = Clock::now();
      const xtce::Definition def = xtce::Definition::load(XTCE_DATA "/ctim/ctim_xtce_v1.xml");
      // The time is taken before def goes out of scope, so freeing the definition is not measured.
      times.push_back(seconds(start));
      parameters = def.parameters().size();
    }
    std::printf("  CTIM, 1.6 MB, %zu parameters: %.1f ms (goal: at most 50 ms)\n", parameters,
                1e3 * median(times));
  }

  // These cases come before the stream and the number columns are allocated. A forked child starts
  // with its parent's pages, so that memory, about 51 MB for the default stream alone, would
  // otherwise raise each peak.
  std::printf("XTCE hostile definitions (each in a process of its own; goal: 5 s, 300 MB)\n");
  hostile("20,000 levels of inheritance", [] { return deepChain(20000, false); });
  hostile("20,000 levels closing a cycle", [] { return deepChain(20000, true); });
  hostile("references multiplying to 2^40", multiplying);
  hostile("a 2^62-bit field", hugeField);
  hostile("sizes from fields that lie", lyingSizes);

  const xtce::Definition def =
      xtce::Definition::load(XTCE_DATA "/jpss/jpss1_geolocation_xtce_v1.xml");
  const Stream s = repeated(readFile(APID11_STREAM), packets);
  std::printf(
      "XTCE decode of the J01 APID 11 stream repeated to %zu packets of 71 bytes "
      "(median of %d)\n",
      s.offsets.size(), runs);
  xtce::Decoder d(def);
  // The loops below pair res.row[k] with columns[k], which holds only while the decoded packets
  // end in this container.
  const std::vector<xtce::Column> columns = d.columns(def.container("JPSS_ATT_EPHEM"));

  std::vector<double> alone, json, table;
  std::size_t decoded = 0, jsonBytes = 0;
  std::uint64_t checksum = 0;
  // The JSON values of a packet: "NAME":{"raw":R,"eng":E} for each column.
  std::vector<std::string> keys;
  for (const xtce::Column& c : columns) {
    keys.push_back("\"" + def.parameters()[c.parameter].name + "\":{\"raw\":");
  }
  // The text of one packet must fit in these 65,536 bytes, as the writers are given only a
  // position.
  std::vector<char> line(1 << 16);
  // Columns of numbers, one per value side, as a numpy table holds them, filled a chunk of
  // rows at a time.
  const std::size_t chunk = 1 << 16;
  // Column k has its raw numbers at index 2k and its engineering numbers at 2k + 1. Allocating
  // them here keeps that cost out of the timed passes.
  std::vector<std::vector<double>> numbers(2 * columns.size(), std::vector<double>(chunk));
  for (int r = 0; r < runs; ++r) {
    Rate a = decodeAll(d, s, [&](const xtce::Result& res, std::size_t) {
      checksum += res.row[res.columns - 1].raw.u;
    });
    alone.push_back(a.seconds);
    decoded = a.decoded;
    // Reset in each run, so that the total covers a single pass and can be divided by the packet
    // count at the end.
    jsonBytes = 0;
    Rate j = decodeAll(d, s, [&](const xtce::Result& res, std::size_t) {
      char* at = line.data();
      *at++ = '{';
      for (std::size_t k = 0; k < res.columns; ++k) {
        const xtce::Parameter& p = def.parameters()[columns[k].parameter];
        std::memcpy(at, keys[k].data(), keys[k].size());
        at += keys[k].size();
        char* const raw = at;
        at = xtce::writeRaw(at, p, res.row[k]);
        const std::size_t rawSize = static_cast<std::size_t>(at - raw);
        std::memcpy(at, ",\"eng\":", 7);
        at += 7;
        // When both values are the same, the raw text just written is copied instead of being
        // formatted again. The source ends before the target starts, as memcpy requires.
        if (p.engIsRaw) {
          std::memcpy(at, raw, rawSize);
          at += rawSize;
        } else {
          at = xtce::writeEng(at, p, res.row[k]);
        }
        *at++ = '}';
        *at++ = ',';
      }
      // Each value leaves a comma behind it; the last one becomes the brace that closes the
      // packet's object, so the loop needs no test for the last column.
      at[-1] = '}';
      jsonBytes += static_cast<std::size_t>(at - line.data());
    });
    json.push_back(j.seconds);
    Rate t = decodeAll(d, s, [&](const xtce::Result& res, std::size_t packet) {
      // Rows are reused after each chunk: packet 65,536 overwrites row 0. Memory therefore stays
      // the same however long the stream is, and a packet that does not decode leaves its row as
      // it was.
      const std::size_t row = packet % chunk;
      for (std::size_t k = 0; k < res.columns; ++k) {
        const xtce::Parameter& p = def.parameters()[columns[k].parameter];
        const xtce::Value& v = res.row[k];
        numbers[2 * k][row] = p.raw == xtce::Kind::Float ? v.raw.f : static_cast<double>(v.raw.u);
        numbers[2 * k + 1][row] =
            p.eng == xtce::Kind::Float ? v.eng.f : static_cast<double>(v.eng.u);
      }
    });
    table.push_back(t.seconds);
  }
  // Rates count every packet of the stream, decoded or not. For 720,000 packets, a median of 0.36
  // s gives 2.00 M packets/s and 500 ns each.
  const double n = static_cast<double>(s.offsets.size());
  std::printf("  decode alone:                 %6.2f M packets/s (%zu decoded; %.1f ns each)\n",
              n / median(alone) / 1e6, decoded, 1e9 * median(alone) / n);
  std::printf(
      "  decode + JSON value texts:    %6.2f M packets/s (%.0f bytes of values per packet)\n",
      n / median(json) / 1e6, static_cast<double>(jsonBytes) / n);
  std::printf("  decode + columns of numbers:  %6.2f M packets/s\n", n / median(table) / 1e6);
  if (checksum == 42) std::printf(" ");  // keeps the loop's reads
  return 0;
}

// Speed and memory of granex on realistic full-size input. Prints, per case, the time and the
// input throughput; the end-to-end case also prints the peak resident memory of the granex
// process, which stays near one granule's size however many granules the file holds.
//
//   make bench        (a Release build; takes about a minute)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BinaryRdrPacketReader.h"
#include "H5RdrPacketReader.h"
#include "H5RdrWriter.h"
#include "RdrGenerator.h"

namespace {

// The input files, made once: a full VIIRS science granule (26,256 segmented packets, about
// 88 MB) as a binary structure and in an HDF5 file, and an HDF5 file of the size of a long
// pass: 15 full CrIS and 15 full ATMS granules plus 2 full VIIRS granules.
struct Inputs {
  std::string dir, viirsBin, viirsH5, passH5, viirsPath;
  std::int64_t viirsBytes = 0, passBytes = 0;

  Inputs() {
    char templ[] = "/tmp/granex-bench-XXXXXX";
    dir = mkdtemp(templ);
    const std::uint64_t seed = 7;
    rdrgen::GranuleShape viirs;
    viirs.instrument = rdrgen::Instrument::VIIRS;
    const std::vector<std::uint8_t> viirsBytesStored = rdrgen::makeGranule(viirs, 0, seed).bytes();
    viirsBytes = static_cast<std::int64_t>(viirsBytesStored.size());
    viirsBin = dir + "/viirs.bin";
    std::ofstream(viirsBin, std::ios::binary)
        .write(reinterpret_cast<const char*>(viirsBytesStored.data()), viirsBytes);
    viirsPath = rdrgen::granulePathPrefix(rdrgen::Instrument::VIIRS, false) + "0";
    viirsH5 = dir + "/viirs.h5";
    rdrh5::writeH5(viirsH5, {{viirsPath, viirsBytesStored}});

    std::vector<rdrh5::Dataset> pass;
    const struct {
      rdrgen::Instrument instrument;
      int granules;
    } plan[] = {{rdrgen::Instrument::CRIS, 15},
                {rdrgen::Instrument::ATMS, 15},
                {rdrgen::Instrument::VIIRS, 2}};
    for (const auto& p : plan) {
      rdrgen::GranuleShape shape;
      shape.instrument = p.instrument;
      for (int g = 0; g < p.granules; ++g) {
        std::vector<std::uint8_t> bytes = rdrgen::makeGranule(shape, g, seed).bytes();
        passBytes += static_cast<std::int64_t>(bytes.size());
        pass.push_back(
            {rdrgen::granulePathPrefix(p.instrument, false) + std::to_string(g), std::move(bytes)});
      }
    }
    passH5 = dir + "/pass.h5";
    rdrh5::writeH5(passH5, pass);
  }
  ~Inputs() {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

std::int64_t drain(RdrPacketReader& reader) {
  RdrPacketReader::PacketHeader header;
  IngSmdCommon_PktTrackerType tracker;
  std::int64_t bytes = 0;
  while (reader.getNextRawPacket(header, tracker) != nullptr) bytes += header.length + 7;
  return bytes;
}

void BM_BinaryReaderFullViirsGranule(benchmark::State& state) {
  inputs();  // made before the clock starts
  for (auto _ : state) {
    BinaryRdrPacketReader reader(inputs().viirsBin, true);
    benchmark::DoNotOptimize(drain(reader));
  }
  state.SetBytesProcessed(state.iterations() * inputs().viirsBytes);
}
BENCHMARK(BM_BinaryReaderFullViirsGranule)->Unit(benchmark::kMillisecond);

void BM_H5ReaderFullViirsGranule(benchmark::State& state) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  inputs();
  for (auto _ : state) {
    H5RdrPacketReader reader(inputs().viirsH5, inputs().viirsPath, true,
                             RdrPacketReader::READ_ONLY);
    benchmark::DoNotOptimize(drain(reader));
  }
  state.SetBytesProcessed(state.iterations() * inputs().viirsBytes);
}
BENCHMARK(BM_H5ReaderFullViirsGranule)->Unit(benchmark::kMillisecond);

// The whole tool on the pass file, packets dumped: time and the child's peak memory.
void BM_GranexDumpPass(benchmark::State& state) {
  const std::string granex = GRANEX_BIN;
  const std::string out = inputs().dir + "/packets.bin";
  long peakKiB = 0;
  inputs();
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execl(granex.c_str(), granex.c_str(), "-outfile", out.c_str(), inputs().passH5.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("granex failed");
      break;
    }
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
  }
  state.SetBytesProcessed(state.iterations() * inputs().passBytes);
  state.counters["input_MB"] = static_cast<double>(inputs().passBytes) / 1e6;
  state.counters["peak_RSS_MB"] = static_cast<double>(peakKiB) / 1024.0;
}
BENCHMARK(BM_GranexDumpPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Speed and memory of granex against the floor of its job, and of the time service against the
// C library.
//
//   make bench
//   granex_bench [--runs N] [--data DIR] [--granex PATH] [--only dumps|reports]
//                [Google Benchmark flags]
//
// The first half makes a realistic input of more than 1 GiB with mkrdr (15 CrIS, 15 ATMS and
// 12 VIIRS full granules), once uncompressed and once deflate-compressed, and keeps both under
// DIR for later runs. It then runs each command N times after one warm-up, the floor and granex
// in turn, and prints the median wall time and the peak resident memory of each, and the
// ratios granex / floor (the median of the ratios of the runs taken side by side). The floor
// (floor.cpp) only opens each granule dataset, reads it with one H5Dread and writes its packet
// storage with one write: no dump can do less. Beside it, for the whole-file dump of the
// uncompressed input, the floor with -reorder: the same reading, then the packets written in
// tracker order as a dump must write them, each length read from its header, gathered per
// writev. What granex costs beyond the one is its own work; beyond the other, the reordering.
// The dump is timed against the reordering floor twice: to a new file, removed before each run,
// and over an existing file of the same size, which the floor's fopen cuts to nothing first.
// Then each report, text and JSON records, against its own floor: the tool's read-only run
// plus writing the report's bytes (cat of them), run side by side; and the per-APID summary's
// cost on a dump. --only runs one half of that, and not the time service.
//
// The second half is a Google Benchmark run of the time service: iet2String beside gmtime_r +
// snprintf of the same text, and string2Iet, iet2Gdt and gdt2Iet.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "InfUtil_TimApi.h"

namespace {

struct Config {
  int runs = 5;
  std::string data = BENCH_DATA_DIR;
  std::string granex = GRANEX_BIN;
  std::string floor = FLOOR_BIN;
  std::string mkrdr = MKRDR_BIN;
  std::string leapFile = LEAP_FILE;
  std::string only;  // "dumps" or "reports": that half of the end-to-end runs alone
};

// One command: its arguments, where its standard output goes, and extra environment.
struct Command {
  explicit Command(std::vector<std::string> a, std::string out = "/dev/null",
                   std::vector<std::string> e = {})
      : args(std::move(a)), stdoutFile(std::move(out)), env(std::move(e)) {}
  std::vector<std::string> args;
  std::string stdoutFile;
  std::vector<std::string> env;
  std::string packetFile;       // removed before each run...
  bool keepPacketFile = false;  // ...unless the run is to write over it, as it was left
};

struct Sample {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long peakKiB = 0;
};

Sample runOnce(const Command& c) {
  // The gigabyte the previous run wrote is removed and the rest written back first: otherwise
  // each run pays for the one before it (truncating a gigabyte of allocated blocks costs as
  // much as writing it), and the dump's figures hang on the order of the runs.
  if (!c.packetFile.empty() && !c.keepPacketFile) unlink(c.packetFile.c_str());
  sync();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(c.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    unsetenv("LEAP_SECOND_FILENAME");  // times raw unless a command asks for UTC text
    for (const std::string& kv : c.env) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(c.args[0] + " failed, status " + std::to_string(status));
  }
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {std::chrono::duration<double>(end - start).count(),
          seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
  double wall = 0, cpu = 0, minWall = 0, maxWall = 0;
  long peakKiB = 0;
};

Figures figures(const std::vector<Sample>& runs) {
  std::vector<double> wall, cpu;
  Figures f;
  for (const Sample& r : runs) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    f.peakKiB = std::max(f.peakKiB, r.peakKiB);
  }
  f.wall = median(wall);
  f.cpu = median(cpu);
  f.minWall = *std::min_element(wall.begin(), wall.end());
  f.maxWall = *std::max_element(wall.begin(), wall.end());
  return f;
}

void printFigures(const std::string& name, const Figures& f, const std::string& extra = "") {
  std::printf("  %-34s wall %7.3f s (%.3f to %.3f)  cpu %7.3f s  peak %7.1f MiB%s\n", name.c_str(),
              f.wall, f.minWall, f.maxWall, f.cpu, double(f.peakKiB) / 1024, extra.c_str());
  std::fflush(stdout);
}

// Runs a and b in turn, runs times each after one warm-up, and prints both and a / b.
void compare(const Config& cfg, const std::string& aName, const Command& a,
             const std::string& bName, const Command& b) {
  runOnce(a);
  runOnce(b);
  std::vector<Sample> ra, rb;
  std::vector<double> wallRatio, cpuRatio;
  for (int i = 0; i < cfg.runs; ++i) {
    ra.push_back(runOnce(a));
    rb.push_back(runOnce(b));
    wallRatio.push_back(ra.back().wall / rb.back().wall);
    cpuRatio.push_back(ra.back().cpu / rb.back().cpu);
  }
  const Figures fa = figures(ra), fb = figures(rb);
  printFigures(bName, fb);
  printFigures(aName, fa);
  std::printf("  %-34s wall %.3f  cpu %.3f  peak %+.1f MiB\n", (aName + " / " + bName).c_str(),
              median(wallRatio), median(cpuRatio), double(fa.peakKiB - fb.peakKiB) / 1024);
}

// The "Total number of packets: " figure of a granex report.
long totalPackets(const std::string& reportFile) {
  std::ifstream in(reportFile);
  const std::string label = "Total number of packets: ";
  long total = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, label.size(), label) == 0) total = std::stol(line.substr(label.size()));
  }
  if (total < 0) throw std::runtime_error("no packet total in " + reportFile);
  return total;
}

// Runs a command, runs times after one warm-up, and prints packets per second: those of the
// report it writes, or `packets` when it writes none.
long report(const Config& cfg, const std::string& name, const Command& c, long packets = -1) {
  runOnce(c);
  std::vector<Sample> runs;
  for (int i = 0; i < cfg.runs; ++i) runs.push_back(runOnce(c));
  const Figures f = figures(runs);
  if (packets < 0) packets = totalPackets(c.stdoutFile);
  char rate[64];
  std::snprintf(rate, sizeof rate, "  %9.0f packets/s", double(packets) / f.wall);
  printFigures(name, f, rate);
  return packets;
}

// The lines of a file: the records of a --json report.
long countLines(const std::string& file) {
  std::ifstream in(file);
  long lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// A report against its floor: the tool's read-only run (the same reading, no report) plus
// writing the report's bytes to a file (cat of the report the run before wrote). The three run
// side by side, runs times after one warm-up; the ratio is the median of each round's report /
// (read-only + write). Prints the rate of packets or records, the three figures and the ratio.
void againstFloor(const Config& cfg, const std::string& name, const Command& c,
                  const std::string& input, bool records) {
  const Command readOnly({cfg.granex, input});
  Command write({"/bin/cat", c.stdoutFile}, c.stdoutFile + ".copy");
  write.env = c.env;
  runOnce(c);
  runOnce(readOnly);
  runOnce(write);
  std::vector<Sample> rc, rr, rw;
  std::vector<double> wallRatio, cpuRatio;
  for (int i = 0; i < cfg.runs; ++i) {
    rc.push_back(runOnce(c));
    rr.push_back(runOnce(readOnly));
    rw.push_back(runOnce(write));
    wallRatio.push_back(rc.back().wall / (rr.back().wall + rw.back().wall));
    cpuRatio.push_back(rc.back().cpu / (rr.back().cpu + rw.back().cpu));
  }
  const Figures f = figures(rc);
  const long count = records ? countLines(c.stdoutFile) : totalPackets(c.stdoutFile);
  struct stat st;
  stat(c.stdoutFile.c_str(), &st);
  char rate[96];
  std::snprintf(rate, sizeof rate, "  %9.0f %s/s, %.1f MB", double(count) / f.wall,
                records ? "records" : "packets", double(st.st_size) / 1e6);
  printFigures(name, f, rate);
  printFigures("  its floor: read-only run", figures(rr));
  printFigures("  its floor: cat of its bytes", figures(rw));
  std::printf("  %-34s wall %.3f  cpu %.3f  (goal: 1.10)\n", "  report / floor", median(wallRatio),
              median(cpuRatio));
  std::fflush(stdout);
  unlink(write.stdoutFile.c_str());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Makes an input with mkrdr unless a previous run made it with the same arguments.
std::string makeInput(const Config& cfg, const std::string& name,
                      const std::vector<std::string>& mkrdrArgs) {
  const std::string file = cfg.data + "/" + name;
  std::string recipe;
  for (const std::string& a : mkrdrArgs) recipe += a + " ";
  const std::string stampFile = file + ".made-with";
  std::ifstream stampIn(stampFile);
  std::string stamp((std::istreambuf_iterator<char>(stampIn)), {});
  if (exists(file) && stamp == recipe) return file;
  std::printf("making %s: mkrdr %s\n", file.c_str(), recipe.c_str());
  std::fflush(stdout);
  Command c({cfg.mkrdr});
  c.args.insert(c.args.end(), mkrdrArgs.begin(), mkrdrArgs.end());
  c.args.push_back(file);
  runOnce(c);
  std::ofstream(stampFile) << recipe;
  return file;
}

void endToEnd(const Config& cfg) {
  if (mkdir(cfg.data.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + cfg.data);
  }
  const std::vector<std::string> shape = {"--cris", "15", "--atms", "15", "--viirs", "12"};
  std::vector<std::string> deflate = shape;
  deflate.insert(deflate.end(), {"--compression", "deflate"});
  const std::string plain = makeInput(cfg, "pass.h5", shape);
  const std::string packed =
      cfg.only == "reports" ? "" : makeInput(cfg, "pass-deflate.h5", deflate);
  const std::string out = cfg.data + "/packets.bin", text = cfg.data + "/report.txt";
  // The sixteen VIIRS M bands: about half of the bytes of the file.
  const std::vector<std::string> apids = {"-apid", "800", "801", "802", "803", "804",
                                          "805",   "806", "807", "808", "809", "810",
                                          "811",   "812", "814", "815", "816"};

  std::printf("\ngranex: %s\nruns per figure: %d (median), after one warm-up\n", cfg.granex.c_str(),
              cfg.runs);
  for (const std::string& input : {plain, packed}) {
    if (cfg.only == "reports") break;
    struct stat st;
    stat(input.c_str(), &st);
    std::printf("\n%s (%.1f MiB)\n", input.c_str(), double(st.st_size) / (1 << 20));
    Command floorCmd({cfg.floor, out, input});
    Command dump({cfg.granex, "-outfile", out, input});
    floorCmd.packetFile = dump.packetFile = out;
    compare(cfg, "granex -outfile", dump, "floor", floorCmd);
    if (input == plain) {
      // A new packet file (removed before each run), then an existing one that each run
      // writes over: the floor's fopen cuts it, granex writes over it and cuts what is left.
      Command reorderCmd({cfg.floor, "-reorder", out, input});
      reorderCmd.packetFile = out;
      std::printf("  to a new file:\n");
      compare(cfg, "granex -outfile (new file)", dump, "floor -reorder (new file)", reorderCmd);
      Command over = dump, reorderOver = reorderCmd;
      over.keepPacketFile = reorderOver.keepPacketFile = true;
      std::printf("  to an existing file of the same size:\n");
      compare(cfg, "granex -outfile (existing file)", over, "floor -reorder (existing file)",
              reorderOver);
    }
    dump.args.insert(dump.args.begin() + 1, apids.begin(), apids.end());
    compare(cfg, "granex -apid (M bands) -outfile", dump, "floor", floorCmd);
  }
  if (cfg.only == "dumps") return;
  std::printf("\nreports of %s to a file, each against its floor\n", plain.c_str());
  const std::string records = cfg.data + "/records.jsonl";
  const std::string leap = "LEAP_SECOND_FILENAME=" + cfg.leapFile;
  againstFloor(cfg, "granex -packet_headers", Command({cfg.granex, "-packet_headers", plain}, text),
               plain, false);
  againstFloor(cfg, "granex -packet_trackers (UTC)",
               Command{{cfg.granex, "-packet_trackers", plain}, text, {leap}}, plain, false);
  againstFloor(cfg, "granex -packet_trackers (raw IET)",
               Command({cfg.granex, "-packet_trackers", plain}, text), plain, false);
  againstFloor(cfg, "granex --json -packet_headers",
               Command{{cfg.granex, "--json", "-packet_headers", plain}, records, {leap}}, plain,
               true);
  againstFloor(cfg, "granex --json -packet_trackers",
               Command{{cfg.granex, "--json", "-packet_trackers", plain}, records, {leap}}, plain,
               true);
  // The plain floor reading alone, for the figures of earlier runs.
  report(cfg, "floor, reading only", Command({cfg.floor, "/dev/null", plain}), totalPackets(text));

  Command dump({cfg.granex, "-outfile", out, plain});
  Command summary{{cfg.granex, "--summary", "-outfile", out, plain}, text, {leap}};
  dump.packetFile = summary.packetFile = out;
  compare(cfg, "granex --summary -outfile", summary, "granex -outfile", dump);
  std::printf("\n");
  std::fflush(stdout);
}

// ---- Second half: the time service beside the C library.

const Int64 FIRST_IET = 2051222437000000;  // 2023-01-01 00:00:00 UTC
const Int64 IET_STEP = 1234567891;         // about 20 minutes, microseconds all different
const Int64 IET_SPAN = IET_STEP * 4096;    // about 58 days
const Int64 UNIX_MINUS_IET_2023 = 1672531200 - 2051222437;  // seconds, 37 leap seconds apart

InfUtil_TimApi* timeService(benchmark::State& state) {
  static InfUtil_TimApi* api = nullptr;
  if (api == nullptr) {
    InfUtil_TimApi* instance = InfUtil_TimApi::getInstance();
    if (instance->ietInit(LEAP_FILE) != 0) state.SkipWithError("cannot load the leap seconds");
    api = instance;
  }
  return api;
}

void BM_iet2String(benchmark::State& state) {
  InfUtil_TimApi* api = timeService(state);
  Int8 text[256];
  Int64 iet = FIRST_IET;
  for (auto _ : state) {
    benchmark::DoNotOptimize(api->iet2String(iet, text, 1));
    benchmark::DoNotOptimize(text);
    iet = iet + IET_STEP < FIRST_IET + IET_SPAN ? iet + IET_STEP : FIRST_IET;
  }
}
BENCHMARK(BM_iet2String);

// The C library writing the same text from the same count of microseconds.
void BM_CLibrary_gmtime_r_snprintf(benchmark::State& state) {
  char text[256];
  Int64 iet = FIRST_IET;
  for (auto _ : state) {
    const std::time_t seconds = static_cast<std::time_t>(iet / 1000000 + UNIX_MINUS_IET_2023);
    std::tm tm;
    gmtime_r(&seconds, &tm);
    benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06dZ",
                                           tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                           tm.tm_min, tm.tm_sec, static_cast<int>(iet % 1000000)));
    benchmark::DoNotOptimize(text);
    iet = iet + IET_STEP < FIRST_IET + IET_SPAN ? iet + IET_STEP : FIRST_IET;
  }
}
BENCHMARK(BM_CLibrary_gmtime_r_snprintf);

void BM_string2Iet(benchmark::State& state) {
  InfUtil_TimApi* api = timeService(state);
  const std::string text = "2023-02-14 07:31:12.654321Z";
  Int64 iet = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(api->string2Iet(text, &iet));
    benchmark::DoNotOptimize(iet);
  }
}
BENCHMARK(BM_string2Iet);

void BM_iet2Gdt(benchmark::State& state) {
  InfUtil_TimApi* api = timeService(state);
  InfUtil_TimGdtStruct gdt;
  Int64 iet = FIRST_IET;
  for (auto _ : state) {
    benchmark::DoNotOptimize(api->iet2Gdt(iet, &gdt));
    benchmark::DoNotOptimize(gdt);
    iet = iet + IET_STEP < FIRST_IET + IET_SPAN ? iet + IET_STEP : FIRST_IET;
  }
}
BENCHMARK(BM_iet2Gdt);

void BM_gdt2Iet(benchmark::State& state) {
  InfUtil_TimApi* api = timeService(state);
  const InfUtil_TimGdtStruct gdt = {2023, 2, 14, 7, 31, 12, 654, 321, 0, 0};
  Int64 iet = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(api->gdt2Iet(&gdt, &iet));
    benchmark::DoNotOptimize(iet);
  }
}
BENCHMARK(BM_gdt2Iet);

// The console report, keeping each benchmark's time per iteration for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) nanos_[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
  double nanos(const std::string& name) const {
    auto it = nanos_.find(name);
    return it == nanos_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> nanos_;
};

Config parse(int& argc, char** argv) {
  Config cfg;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      cfg.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--data" && i + 1 < argc) {
      cfg.data = argv[++i];
    } else if (arg == "--granex" && i + 1 < argc) {
      cfg.granex = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      cfg.only = argv[++i];
    } else {
      argv[kept++] = argv[i];  // for Google Benchmark
    }
  }
  argc = kept;
  return cfg;
}

}  // namespace

int main(int argc, char** argv) {
  const Config cfg = parse(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    endToEnd(cfg);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "granex_bench: %s\n", e.what());
    return 1;
  }
  if (!cfg.only.empty()) return 0;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double lib = reporter.nanos("BM_CLibrary_gmtime_r_snprintf");
  if (lib > 0) {
    std::printf("\niet2String / (gmtime_r + snprintf): %.2f\n",
                reporter.nanos("BM_iet2String") / lib);
  }
  benchmark::Shutdown();
  return 0;
}

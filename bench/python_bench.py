#!/usr/bin/python3
"""Speed of the Python module on the benchmark file, beside the tool on the same file.

    python_bench.py [--runs N] [--granex PATH] FILE

Run by make bench after granex_bench, on build/bench/data/pass.h5 (PYTHONPATH at the bench
build's package). Prints, each the median of N runs after one warm-up:

- packet_table(): the packets per second of the calls alone, over every granule of FILE
  (the granules read beforehand, one at a time);
- the full iteration of .packets() over FILE, opening and reading included, beside the
  tool's -packet_headers run to /dev/null (the ratio is the median of the ratios of runs
  taken side by side);
- the scan alone (granules read, their packet streams walked) and summary(), beside the
  tool's --summary;
- threads: summary() of FILE four times, one after another and then in two threads; and the
  packet tables of the granules, read beforehand, built four times over in one thread and
  then in two. Both run without the interpreter lock, but HDF5's reading holds the HDF5
  library's own global lock, so only the work after it runs side by side in the first.
- memory: the peak of a process that loops over FILE (for g in granex.open(FILE)), against
  its largest granule and the tool's peak on FILE; one granule is held at a time;
- a packet stream, FILE's packets as granex -outfile dumps them: packet_table() of it, and
  the packet groups granex.plot draws of that table (duplicates and gaps by the Level-0
  engine's rules), each in packets per second.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import granex


def timed(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def median_of(runs, f):
    f()
    return statistics.median(timed(f) for _ in range(runs))


def tool(granex_bin, *args):
    def run():
        with open(os.devnull, "wb") as out:
            subprocess.run([granex_bin, *args], stdout=out, check=True)

    return run


def table_seconds(path):
    """The time of the packet_table() calls alone, and the packets they gave."""
    seconds, packets = 0.0, 0
    for g in granex.open(path):
        start = time.perf_counter()
        table = g.packet_table()
        seconds += time.perf_counter() - start
        packets += table.size
        del table, g
    return seconds, packets


def iterate_packets(path):
    n = 0
    for g in granex.open(path):
        for _ in g.packets():
            n += 1
    return n


def scan_only(path):
    for g in granex.open(path):
        g.packet_count


# A loop over the file in a process of its own: its peak resident memory (the kernel's
# high-water mark), the growth of that peak over the loop and the largest granule, in bytes.
_PEAK_OF_A_LOOP = """
import sys, granex
def peak():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmHWM:"))
f = granex.open(sys.argv[1])
before = peak()
largest = 0
for g in f:
    largest = max(largest, len(g.data))
print(peak(), peak() - before, largest)
"""


def loop_peak(path):
    r = subprocess.run([sys.executable, "-c", _PEAK_OF_A_LOOP, path], capture_output=True,
                       text=True, check=True)
    return [int(x) for x in r.stdout.split()]


# A child's peak as the system counts it starts from the peak of the process it was started
# from (its memory before the exec), which here is the benchmark's own, granules held
# included: the tool is started from a small interpreter of its own instead.
_PEAK_OF_A_COMMAND = """
import os, subprocess, sys
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
sys.exit(os.waitstatus_to_exitcode(status) or print(usage.ru_maxrss * 1024))
"""


def tool_peak(granex_bin, *args):
    """The peak resident memory of one tool run, in bytes."""
    r = subprocess.run([sys.executable, "-c", _PEAK_OF_A_COMMAND, granex_bin, *args],
                       capture_output=True, text=True, check=True)
    return int(r.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--granex", default="build/bench/granex/granex")
    args = parser.parse_args()
    path, runs = args.file, args.runs
    granex.time.load()
    packets = sum(g.packet_count for g in granex.open(path))
    print(f"granex Python module, {path}: {packets:,} packets, {runs} runs, medians")
    print(f"  leap-second table: {granex.time.table()}")

    table_runs = [table_seconds(path) for _ in range(runs + 1)][1:]
    table_s = statistics.median(s for s, _ in table_runs)
    print(f"  packet_table(), the calls alone: {table_s:.3f} s, "
          f"{packets / table_s:,.0f} packets/s (goal: at least 10,000,000)")

    ratios, module_s, tool_s = [], [], []
    iterate_packets(path)
    tool(args.granex, "-packet_headers", path)()
    for _ in range(runs):
        m = timed(lambda: iterate_packets(path))
        t = timed(tool(args.granex, "-packet_headers", path))
        module_s.append(m)
        tool_s.append(t)
        ratios.append(m / t)
    print(f"  for h, data in g.packets() over the file: {statistics.median(module_s):.3f} s, "
          f"{packets / statistics.median(module_s):,.0f} packets/s")
    print(f"  granex -packet_headers > /dev/null:       {statistics.median(tool_s):.3f} s; "
          f"module / tool {statistics.median(ratios):.2f} (goal: at most 3)")

    scan_s = median_of(runs, lambda: scan_only(path))
    summary_s = median_of(runs, lambda: granex.summary(path))
    tool_summary_s = median_of(runs, tool(args.granex, "--summary", path))
    print(f"  the scan alone (read, streams walked):    {scan_s:.3f} s")
    print(f"  summary():                                {summary_s:.3f} s; "
          f"granex --summary > /dev/null {tool_summary_s:.3f} s")

    one = median_of(runs, lambda: [granex.summary(path) for _ in range(4)])
    with ThreadPoolExecutor(2) as pool:
        two = median_of(runs, lambda: list(pool.map(granex.summary, [path] * 4)))
    print(f"  summary() x4, one thread: {one:.3f} s; two threads: {two:.3f} s; "
          f"speed-up {one / two:.2f} on {os.cpu_count()} cores")

    granules = list(granex.open(path))
    tables = lambda gs: [g.packet_table() for g in gs for _ in range(4)]  # noqa: E731
    one = median_of(runs, lambda: tables(granules))
    with ThreadPoolExecutor(2) as pool:
        two = median_of(runs, lambda: list(pool.map(tables, [granules[0::2], granules[1::2]])))
    print(f"  packet_table() x4 of every granule held, one thread: {one:.3f} s; "
          f"two threads: {two:.3f} s; speed-up {one / two:.2f}")
    del granules

    mib = 1 << 20
    process, growth, largest = loop_peak(path)
    tool_bytes = tool_peak(args.granex, "-packet_headers", path)
    print(f"  for g in granex.open(FILE), peak memory: {process / mib:.1f} MiB, "
          f"{growth / mib:.1f} MiB over the loop = {growth / largest:.2f} x its largest granule "
          f"({largest / mib:.1f} MiB)")
    print(f"  granex -packet_headers, peak memory: {tool_bytes / mib:.1f} MiB; the loop's growth / "
          f"the tool's peak {growth / tool_bytes:.2f}, the whole process's {process / tool_bytes:.2f}")

    with tempfile.TemporaryDirectory() as where:
        stream = os.path.join(where, "packets.pkt")
        tool(args.granex, "-outfile", stream, path)()
        stream_s = median_of(runs, lambda: granex.packet_table(stream))
        table = granex.packet_table(stream)
        groups_s = median_of(runs, lambda: granex._granex.packet_groups([table]))
    print(f"  packet_table() of its packets as a stream: {stream_s:.3f} s, "
          f"{len(table) / stream_s:,.0f} packets/s; their groups (granex.plot): "
          f"{groups_s:.3f} s, {len(table) / groups_s:,.0f} packets/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Packets decoded with an XTCE definition by granex --xtce and by granex.xtce, on the real
J01 APID 11 stream (71-byte packets of 27 parameters) repeated to 720,000 packets.

    xtce_tool_bench.py [--runs N] --granex PATH --data DIR STREAM DEFINITION

Run by make bench after xtce_bench (PYTHONPATH at the bench build's package); the streams are
made in DIR. Prints, each the median of N runs after one warm-up:

- Python: Definition.decode() of the stream into numpy tables, from its path and from its
  bytes in memory, in packets per second (goal 5,000,000);
- the tool: granex --packets --xtce DEFINITION --json STREAM to a file, in packets per second
  (goal 1,000,000), beside its floor, granex --packets --json STREAM (the stream read, no
  record but the file's and the summary) plus a copy of a file the size of the --xtce output
  (read and written in blocks of 1 MiB), run side by side: the median of the ratios of runs
  taken in turn (goal 1.2); and the same with --threads 0, 1 and 2;
- the tool's peak memory on the stream of 720,000 packets and on one of 7,200 (the stream
  once), with the default threads and with none: their ratio (goal 1.1).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import granex.xtce
from python_bench import tool_peak

PACKETS = 7200  # in the real stream


def wall_and_peak(args, out_path):
    """The wall time and peak resident memory (KiB) of one run, its output to out_path."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        p = subprocess.Popen(args, stdout=out)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{' '.join(args)} failed: status {status}")
    return wall, usage.ru_maxrss


def copy_seconds(source, target):
    """A copy of source to target through a buffer of 1 MiB, as a writer of the bytes does."""
    start = time.perf_counter()
    with open(source, "rb", buffering=0) as i, open(target, "wb", buffering=0) as o:
        block = bytearray(1 << 20)
        view = memoryview(block)
        while True:
            n = i.readinto(block)
            if not n:
                break
            o.write(view[:n])
    return time.perf_counter() - start


def median_rate(runs, f, packets):
    f()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return packets / statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--granex", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("stream")
    parser.add_argument("definition")
    a = parser.parse_args()
    os.makedirs(a.data, exist_ok=True)
    with open(a.stream, "rb") as f:
        once = f.read()
    assert len(once) == 71 * PACKETS
    long_stream = os.path.join(a.data, "apid11x100.pkt")
    short_stream = os.path.join(a.data, "apid11.pkt")
    for path, times in ((long_stream, 100), (short_stream, 1)):
        if not os.path.exists(path) or os.path.getsize(path) != len(once) * times:
            with open(path, "wb") as f:
                f.write(once * times)
    packets = 100 * PACKETS
    out = os.path.join(a.data, "xtce.jsonl")
    floor_out = os.path.join(a.data, "floor.jsonl")
    copy = os.path.join(a.data, "copy.jsonl")

    print(f"XTCE decoding of the J01 APID 11 stream repeated to {packets:,} packets, "
          f"median of {a.runs} runs")
    d = granex.xtce.load(a.definition)
    with open(long_stream, "rb") as f:
        data = f.read()
    path_rate = median_rate(a.runs, lambda: d.decode(long_stream), packets)
    bytes_rate = median_rate(a.runs, lambda: d.decode(data), packets)
    print(f"  granex.xtce decode into numpy, from the file: {path_rate / 1e6:.2f} M packets/s"
          f" (goal 5)")
    print(f"  granex.xtce decode into numpy, from bytes:    {bytes_rate / 1e6:.2f} M packets/s")

    xtce = [a.granex, "--packets", "--xtce", a.definition, "--json"]
    floor = [a.granex, "--packets", "--json", long_stream]
    for threads in (None, "0", "1", "2"):
        args = xtce + ([] if threads is None else ["--threads", threads]) + [long_stream]
        wall_and_peak(args, out)
        ratios, walls = [], []
        for _ in range(a.runs):
            wall, _ = wall_and_peak(args, out)
            floor_wall = wall_and_peak(floor, floor_out)[0] + copy_seconds(out, copy)
            walls.append(wall)
            ratios.append(wall / floor_wall)
        wall = statistics.median(walls)
        label = "default threads" if threads is None else f"--threads {threads}"
        print(f"  granex --packets --xtce --json to a file, {label}: {packets / wall / 1e6:.2f} M"
              f" packets/s ({wall:.3f} s, {os.path.getsize(out) / packets:.0f} bytes a packet);"
              f" against its floor {statistics.median(ratios):.3f} (goal 1.2)")
    for path in (copy, floor_out):
        os.remove(path)

    # From a small interpreter of its own (python_bench.tool_peak): a child's peak starts from
    # that of the process that started it.
    for threads in ("default", "0"):
        peaks = {}
        for name, stream in (("720,000", long_stream), ("7,200", short_stream)):
            args = xtce[1:] + ([] if threads == "default" else ["--threads", threads]) + [stream]
            peaks[name] = statistics.median(tool_peak(a.granex, *args) for _ in range(a.runs))
        print(f"  peak memory of granex --xtce --json, {threads} threads:"
              f" {peaks['720,000'] / 2**20:.1f} MiB for 720,000 packets,"
              f" {peaks['7,200'] / 2**20:.1f} MiB for 7,200: ratio"
              f" {peaks['720,000'] / peaks['7,200']:.3f} (goal 1.1)")
    os.remove(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

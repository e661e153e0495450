#!/usr/bin/python3
"""Speed and memory of mkpds, beside granex's dump of the same file.

    mkpds_bench.py [--runs N] --mkpds PATH --granex PATH FILE

Run by make bench after granex_bench, on build/bench/data/pass.h5. Prints, each the median of
N runs after one warm-up, with the peak resident memory of each program:

- the export of FILE (every data set, --created fixed, into a scratch directory beside FILE)
  beside granex -outfile of FILE: the ratio of wall times (the median of runs taken side by
  side; goal 1.5), and mkpds's peak memory above granex's per packet (granex holds one granule
  and no index; goal 64 bytes);
- the merge of 24 hours of spacecraft-diary packets (APIDs 0, 8 and 11 once a second, the
  packets of the real diary's sizes) from 24 hourly packet files, half of them given twice.
"""

import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import time

LEAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "IETTime.dat")


def run(args, stdout=subprocess.DEVNULL):
    """Wall time, peak RSS (KiB) and standard output of one run."""
    env = dict(os.environ, LEAP_SECOND_FILENAME=LEAP)
    start = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.PIPE if stdout is None else stdout, env=env)
    out = p.stdout.read() if stdout is None else b""
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{args[0]} failed: status {status}")
    return wall, usage.ru_maxrss, out


def diary_files(directory, hours=24):
    """Hourly packet files of APIDs 0, 8 and 11, one packet of each a second (2021-04-09)."""
    os.makedirs(directory, exist_ok=True)
    sizes = {0: 23, 8: 165, 11: 71}
    seq = {apid: 0 for apid in sizes}
    files = []
    day, epoch_ms = 23109, 0
    for hour in range(hours):
        name = os.path.join(directory, f"diary-{hour:02d}.dat")
        files.append(name)
        if os.path.exists(name):
            for apid in sizes:
                seq[apid] = (seq[apid] + 3600) % 16384
            continue
        chunks = []
        for second in range(3600):
            ms = (hour * 3600 + second) * 1000 + epoch_ms
            for apid, size in sizes.items():
                header = struct.pack(">HHH", 0x0800 | apid, 0xC000 | seq[apid], size - 7)
                code = struct.pack(">HIH", day, ms + apid, 0)
                chunks.append(header + code + bytes(size - 14))
                seq[apid] = (seq[apid] + 1) % 16384
        with open(name, "wb") as f:
            f.write(b"".join(chunks))
    return files


def median_runs(runs, args):
    run(args)
    samples = [run(args) for _ in range(runs)]
    return (statistics.median(s[0] for s in samples), max(s[1] for s in samples))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mkpds", required=True)
    parser.add_argument("--granex", required=True)
    parser.add_argument("file")
    a = parser.parse_args()
    data = os.path.dirname(os.path.abspath(a.file))
    scratch = os.path.join(data, "pds")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

    export = [a.mkpds, "-o", scratch, "--created", "2023-01-01T00:00:00Z", "--clobber", a.file]
    dump = [a.granex, "-outfile", os.path.join(scratch, "packets.bin"), a.file]
    _, _, out = run(export[:1] + ["--json"] + export[1:], stdout=None)
    summary = json.loads(out.decode().splitlines()[-1])
    packets = summary["packets"]
    run(export)
    run(dump)
    ratios, export_samples, dump_samples = [], [], []
    for _ in range(a.runs):
        e, d = run(export), run(dump)
        export_samples.append(e)
        dump_samples.append(d)
        ratios.append(e[0] / d[0])
    e_wall = statistics.median(s[0] for s in export_samples)
    d_wall = statistics.median(s[0] for s in dump_samples)
    e_peak = max(s[1] for s in export_samples)
    d_peak = max(s[1] for s in dump_samples)
    print(f"\nmkpds: {a.mkpds}\n{a.file}: {packets} packets, "
          f"{summary['dataSets']} data sets, {summary['octets']} octets")
    print(f"  mkpds export        wall {e_wall:7.3f} s  peak {e_peak / 1024:7.1f} MiB")
    print(f"  granex -outfile     wall {d_wall:7.3f} s  peak {d_peak / 1024:7.1f} MiB")
    print(f"  mkpds / granex      wall {statistics.median(ratios):.2f} (goal 1.5)  "
          f"peak {(e_peak - d_peak) * 1024 / packets:+.1f} bytes per packet (goal 64)")

    files = diary_files(os.path.join(data, "diary"))
    inputs = files + files[::2]
    merge = [a.mkpds, "-o", scratch, "--scid", "159", "--created", "2023-01-01T00:00:00Z",
             "--clobber", *inputs]
    wall, peak = median_runs(a.runs, merge)
    total = sum(os.path.getsize(f) for f in inputs)
    given = total // 259 * 3
    print(f"  diary merge, {len(inputs)} inputs ({given} packets, {total / 2**20:.1f} MiB; "
          f"{len(files[::2])} given twice)")
    print(f"                      wall {wall:7.3f} s  peak {peak / 1024:7.1f} MiB  "
          f"{given / wall:,.0f} packets/s")
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

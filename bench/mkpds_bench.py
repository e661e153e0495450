#!/usr/bin/python3
"""Speed and memory of mkpds, beside granex's dump of the same file.

    mkpds_bench.py [--runs N] --mkpds PATH --granex PATH FILE

Run by make bench after granex_bench, on build/bench/data/pass.h5. Prints, each the median of
N runs after one warm-up, with the peak resident memory of each program:

- the export of FILE (every data set, --created fixed, into a scratch directory beside FILE),
  by product (--by sensor, the default) and by APID (--by apid), each beside granex -outfile of
  FILE: the ratio of wall times (the median of runs taken side by side; goal 1.5), and
  mkpds's peak memory above granex's per packet (granex holds one granule and no index; goal
  64 bytes). Two pairings: "replacing", each run writing over what the one before wrote (mkpds
  --clobber renames new data sets over the old ones, granex's dump writes its packet file's
  pages in place), and "new files", the outputs of the run before removed and the disk synced
  before each run, outside its time (both then write every page anew);
- the export of FILE read from a URL (nginx on loopback, when installed): the bytes it asked
  for over the file's size (goal 1.1) and its peak memory beside the local export's;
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
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "url"))
import loopback  # noqa: E402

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


def side_by_side(runs, export, dump, fresh):
    """Medians of mkpds and granex runs taken in turn, the median of their ratios, the peaks.
    fresh: called before each run, outside its time, to remove what the run before wrote."""
    for cmd in (export, dump):
        fresh()
        run(cmd)
    ratios, exports, dumps = [], [], []
    for _ in range(runs):
        fresh()
        e = run(export)
        fresh()
        d = run(dump)
        exports.append(e)
        dumps.append(d)
        ratios.append(e[0] / d[0])
    return (statistics.median(s[0] for s in exports), statistics.median(s[0] for s in dumps),
            statistics.median(ratios), max(s[1] for s in exports), max(s[1] for s in dumps))


def url_export(runs, mkpds, path, scratch):
    """Bytes asked for, wall and peak of the export of path read from loopback nginx."""
    with tempfile.TemporaryDirectory() as base:
        server = loopback.Nginx(path.parent, Path(base) / "nginx")
        try:
            server.start()
        except loopback.Unavailable as e:
            return str(e)
        try:
            cmd = [mkpds, "-o", scratch, "--created", "2023-01-01T00:00:00Z", "--clobber",
                   server.url(path.name)]
            run(cmd)
            samples, asked = [], []
            for _ in range(runs):
                server.clear_log()
                samples.append(run(cmd))
                asked.append(sum(r[4] for r in server.requests()))
        finally:
            server.stop()
    return (statistics.median(s[0] for s in samples), max(s[1] for s in samples), max(asked))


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
    packet_file = os.path.join(data, "packets.bin")

    def export_cmd(by, clobber):
        return [a.mkpds, "-o", scratch, "--by", by, "--created", "2023-01-01T00:00:00Z",
                *(["--clobber"] if clobber else []), a.file]

    _, _, out = run([*export_cmd("sensor", True), "--json"], stdout=None)
    summary = json.loads(out.decode().splitlines()[-1])
    packets = summary["packets"]
    dump = [a.granex, "-outfile", packet_file, a.file]

    def keep():
        pass

    def remove():
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        if os.path.exists(packet_file):
            os.unlink(packet_file)
        os.sync()

    print(f"\nmkpds: {a.mkpds}\n{a.file}: {packets} packets, "
          f"{summary['dataSets']} data sets by product, {summary['octets']} octets")
    local_peak = 0
    for pairing, fresh in (("replacing", keep), ("new files", remove)):
        for by in ("sensor", "apid"):
            e_wall, d_wall, ratio, e_peak, d_peak = side_by_side(
                a.runs, export_cmd(by, pairing == "replacing"), dump, fresh)
            local_peak = max(local_peak, e_peak)
            print(f"  {pairing + ',':10} --by {by:6} mkpds {e_wall:6.3f} s  granex {d_wall:6.3f} s"
                  f"  mkpds / granex {ratio:.2f} (goal 1.5)  peak {e_peak / 1024:6.1f} MiB, "
                  f"{(e_peak - d_peak) * 1024 / packets:+.1f} bytes per packet (goal 64)")
    remove()

    got = url_export(a.runs, a.mkpds, Path(a.file).resolve(), scratch)
    if isinstance(got, str):
        print(f"  URL export: skipped: {got}")
    else:
        wall, peak, asked = got
        size = os.path.getsize(a.file)
        print(f"  URL export           wall {wall:7.3f} s  peak {peak / 1024:6.1f} MiB "
              f"({(peak - local_peak) / 1024:+.1f} MiB beside the local export's)  bytes asked "
              f"{asked:,} = {asked / size:.4f} x the file's size (goal 1.1)")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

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
    if os.path.exists(packet_file):
        os.unlink(packet_file)


if __name__ == "__main__":
    main()

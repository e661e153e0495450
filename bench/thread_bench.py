#!/usr/bin/python3
"""The Python module in threads: the same work in 1, 2, 4 and 8 threads of a pool.

    thread_bench.py [--runs N] [--mkrdr PATH] [--data DIR]

Run by make bench (PYTHONPATH at the bench build's package). Makes its inputs with mkrdr in
DIR (build/bench/data/threads; made again only when their recipe changes):

- pass-K.h5, K = 0 to 15: 16 CrIS, 16 ATMS and 1 VIIRS full granules each (33 granules,
  about 170 MB), granules as large as real ones;
- small-K.h5: 20 granules of one scan of each sensor (60 granules, about 60 MB), where the
  work per granule is small beside what each granule costs to open.

The work is 16 tasks, each a loop over one file that builds every granule's packet table
(for g in granex.open(path): g.packet_table()), handed to a ThreadPoolExecutor: on 16
separate files (no two share an HDF5 file handle), and on one file 16 times. Each figure is
the median wall time of N runs after a warm-up; speed-up is one thread's time over N
threads'. Every run's tables are checked against those of one thread. The goals: N threads
never slower than one, and on separate files of full granules 2 threads at least 1.6 x one
thread and 4 threads at least 2.5 x (on a machine of at least 4 cores).
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import granex

THREADS = (1, 2, 4, 8)
FILES = 16
SHAPES = {
    "pass": ["--cris", "16", "--atms", "16", "--viirs", "1"],
    "small": ["--cris", "20", "--atms", "20", "--viirs", "20", "--scans", "1"],
}


def make_inputs(mkrdr, data, shape):
    """The 16 files of a shape, made unless a recipe file says they are as asked."""
    os.makedirs(data, exist_ok=True)
    paths = [os.path.join(data, f"{shape}-{k}.h5") for k in range(FILES)]
    recipe = " ".join(SHAPES[shape]) + "\n"
    stamp = os.path.join(data, f"{shape}.recipe")
    try:
        with open(stamp) as f:
            if f.read() == recipe and all(os.path.exists(p) for p in paths):
                return paths
    except OSError:
        pass
    print(f"  making {FILES} files: mkrdr {recipe.strip()} --seed K", flush=True)
    for k, path in enumerate(paths):
        subprocess.run([mkrdr, *SHAPES[shape], "--seed", str(k + 1), path], check=True,
                       stdout=subprocess.DEVNULL)
    with open(stamp, "w") as f:
        f.write(recipe)
    return paths


def read_tables(path):
    """What one task gives: a digest of every packet table of the file."""
    digest = hashlib.sha256()
    for g in granex.open(path):
        digest.update(g.packet_table().tobytes())
    return digest.hexdigest()


def timed_runs(paths, threads, runs, expected):
    with ThreadPoolExecutor(threads) as pool:
        if list(pool.map(read_tables, paths)) != expected:
            raise SystemExit(f"thread_bench: {threads} threads gave other tables")
        seconds = []
        for _ in range(runs):
            start = time.perf_counter()
            got = list(pool.map(read_tables, paths))
            seconds.append(time.perf_counter() - start)
            if got != expected:
                raise SystemExit(f"thread_bench: {threads} threads gave other tables")
    return statistics.median(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--mkrdr", default="build/bench/tools/mkrdr/mkrdr")
    parser.add_argument("--data", default="build/bench/data/threads")
    args = parser.parse_args()
    granex.time.load()
    print(f"granex Python module in threads: {FILES} tasks, {args.runs} runs, medians, "
          f"{os.cpu_count()} cores")
    for shape in SHAPES:
        files = make_inputs(args.mkrdr, args.data, shape)
        for where, paths in (("separate files", files), ("one file", [files[0]] * FILES)):
            expected = [read_tables(p) for p in paths]
            base = None
            line = []
            for n in THREADS:
                s = timed_runs(paths, n, args.runs, expected)
                base = base or s
                line.append(f"{n}: {s:.3f} s ({base / s:.2f} x)")
            print(f"  {shape}, {where}: " + ", ".join(line))
    print("  goals: never slower than one thread; pass, separate files: 2 threads >= 1.60 x, "
          "4 threads >= 2.50 x")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The benchmark file read over loopback nginx against the local read: time of a dump
(-outfile) each way, the URL's requests per granule and the bytes it asked for over the bytes
of its granules.

    url_bench.py --granex GRANEX [--runs N] FILE.h5

Runs alternate (local, URL, local, ...) and the medians are compared, with the floor of the
URL read: curl (when installed) fetching the whole file over the same loopback. The requests come from
nginx's access log: those of exactly one granule's bytes, and the metadata blocks (whole,
aligned blocks of 64 KiB); the granules' bytes are the granex module's (PYTHONPATH), or else
those of the granules' requests."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "url"))
import loopback  # noqa: E402

BLOCK = 64 * 1024


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--granex", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("file")
    args = parser.parse_args()
    path = Path(args.file).resolve()
    size = path.stat().st_size
    with tempfile.TemporaryDirectory() as base:
        server = loopback.Nginx(path.parent, Path(base) / "nginx")
        try:
            server.start()
        except loopback.Unavailable as e:
            print(f"url_bench.py: skipped: {e}")
            return 0
        try:
            url = server.url(path.name)
            local_cmd = [args.granex, "-outfile", os.devnull, str(path)]
            url_cmd = [args.granex, "-outfile", os.devnull, url]
            timed(local_cmd)
            timed(url_cmd)  # both warm: the file is in the page cache either way
            local, remote = [], []
            for _ in range(args.runs):
                local.append(timed(local_cmd))
                server.clear_log()
                remote.append(timed(url_cmd))
            requests = server.requests()
            # The floor: the same bytes over the same loopback, fetched whole and thrown away.
            curl = shutil.which("curl")
            fetched = [timed([curl, "-s", "-o", os.devnull, url]) for _ in range(args.runs)] \
                if curl else []
        finally:
            server.stop()
    blocks, granules = [], []
    for _, _, _, rng, sent in requests:
        first, last = (int(x) for x in rng[len("bytes="):].split("-"))
        whole_block = first % BLOCK == 0 and (last + 1) % BLOCK in (0, size % BLOCK)
        (blocks if whole_block else granules).append(sent)
    sent = sum(r[4] for r in requests)
    # The granules' own bytes, from the Python module when it is there; otherwise those of the
    # requests that are not metadata blocks (which also hold the block each granule ends in).
    try:
        import granex

        with granex.open(str(path), products="all") as f:
            granule_bytes = sum(len(g.data) for g in f)
        source = "granules' bytes"
    except ImportError:
        granule_bytes = sum(granules)
        source = "bytes of the granules' requests"
    lm, rm = statistics.median(local), statistics.median(remote)
    print(f"file: {path.name}, {size} bytes, {len(granules)} granules")
    print(f"dump (-outfile), median of {args.runs}: local {lm:.3f} s, URL {rm:.3f} s, "
          f"URL/local {rm / lm:.2f}")
    if fetched:
        fm = statistics.median(fetched)
        print(f"floor: curl fetching the whole file over the same loopback {fm:.3f} s "
              f"(URL dump / floor {rm / fm:.2f}, floor / local dump {fm / lm:.2f})")
    print(f"requests: {len(requests)} ({len(granules)} of granules, {len(blocks)} metadata "
          f"blocks): {len(requests) / max(1, len(granules)):.2f} per granule")
    print(f"bytes asked for: {sent}; over the {source} ({granule_bytes}): "
          f"{sent / max(1, granule_bytes):.4f}; over the file's size: {sent / size:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

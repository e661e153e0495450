#!/usr/bin/python3
"""What a hostile server costs a run: the peak memory of granex against answers that would
bring more than was asked for, and the time a server sending 2 bytes a second holds it, with
the default settings (no URL option, no GRANEX_URL_* variable).

    url_fault_bench.py --granex GRANEX FILE.h5

The server is the fault server of the URL tests (tests/url/loopback.py) on the loopback
address, serving FILE.h5: under its own name (an HDF5 file, read in ranged requests), and under
a name without .h5 (read as a binary RDR, in one GET of the whole object). Each run is one
process; its peak is the maximum resident set size the kernel reports for it, with the
interpreter that starts it (some 10 MiB) as its floor."""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "url"))
import loopback  # noqa: E402


# Runs the command given in a child of its own and prints its status and peak: a child of
# this process would count the pages it shares with it (the file the server holds) in its peak.
WRAPPER = r"""
import os, sys
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def measured(cmd, env):
    """(status, seconds, peak MiB, first line of standard error) of one run of cmd."""
    start = time.monotonic()
    r = subprocess.run([sys.executable, "-S", "-c", WRAPPER, *cmd], capture_output=True,
                       env=env, check=True)
    seconds = time.monotonic() - start
    status, peak = (int(x) for x in r.stdout.split())
    lines = r.stderr.decode("utf-8", "replace").strip().splitlines()
    return status, seconds, peak / 1024, lines[0] if lines else ""


def digest(path):
    """The SHA-256 of the file at path ("" when there is none)."""
    if not os.path.exists(path):
        return ""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    os.unlink(path)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--granex", required=True)
    parser.add_argument("file")
    args = parser.parse_args()
    path = Path(args.file).resolve()
    env = {k: v for k, v in os.environ.items() if not k.startswith("GRANEX_")}
    print(f"file: {path.name}, {path.stat().st_size} bytes; granex {args.granex}")
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "packets.bin")
        local = measured([args.granex, "-outfile", out, str(path)], env) + (digest(out),)
        print(f"local dump: status {local[0]}, {local[1]:.1f} s, peak {local[2]:.0f} MiB")
        hdf5, binary = path.name, "granule.bin"
        cases = [
            ("200 with a Content-Length of 10 GB", "huge", binary),
            ("200 with an endless chunked body", "endless", binary),
            ("200 with an endless chunked body", "endless", hdf5),
            ("200 with a Content-Length of 10 GB to each ranged request", "huge", hdf5),
            ("2 bytes a second, the default settings", "trickle", hdf5),
        ]
        for what, fault, name in cases:
            kind = "HDF5, ranged" if name == hdf5 else "binary, whole"
            with loopback.FaultServer(path, fault, rate=2, trickle_for=None) as server:
                status, seconds, peak, message = measured(
                    [args.granex, "-outfile", out, server.url(name)], env)
                requests = server.requests
            del server  # its copy of the file, before the next is made
            same = ""
            if status == 0:
                same = ", packets as the local dump's" if local[4] == digest(out) else \
                    ", packets NOT as the local dump's"
            print(f"{what} ({kind}): status {status}, {seconds:.1f} s, peak {peak:.0f} MiB, "
                  f"{requests} requests{same}; {message[:160]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

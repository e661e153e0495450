"""What the tests of the module share: the built tool and generator, files made with mkrdr,
and the tool's JSON records of a file, which the module's results are compared with.

CTest runs them with PYTHONPATH at the build tree's package and GRANEX_BIN, MKRDR_BIN,
GRANEX_LEAP_FILE and GRANEX_SOURCE_DIR set (tests/CMakeLists.txt).
"""

import json
import os
import subprocess

import pytest

import granex

GRANEX = os.environ["GRANEX_BIN"]
MKRDR = os.environ["MKRDR_BIN"]
LEAP_FILE = os.environ["GRANEX_LEAP_FILE"]
SOURCE_DIR = os.environ["GRANEX_SOURCE_DIR"]

# Every process of the tests converts times with the project's table, the tool included.
granex.time.load(LEAP_FILE)


def run_tool(*args, leap=True):
    """The tool's run on args: (status, standard output, standard error)."""
    env = dict(os.environ)
    env.pop("LEAP_SECOND_FILENAME", None)
    if leap:
        env["LEAP_SECOND_FILENAME"] = LEAP_FILE
    r = subprocess.run([GRANEX, *args], capture_output=True, env=env, check=False)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


def tool_records(*args):
    """The tool's --json records of a run on args, grouped: the granules in order, each with
    its records by kind, and the run's skipped, apid_summary and summary records."""
    status, out, err = run_tool("--json", *args)
    run = {"status": status, "stderr": err, "granules": [], "skipped": [], "apid_summary": []}
    for line in out.decode().splitlines():
        record = json.loads(line)
        kind = record.pop("record")
        if kind == "granule":
            run["granules"].append({"path": record["granule"], "apid": [], "tracker": [],
                                    "packet": []})
        elif kind in ("apid", "tracker", "packet"):
            run["granules"][-1][kind].append(record)
        elif kind in ("static_header", "granule_end"):
            run["granules"][-1][kind] = record
        elif kind in ("skipped", "apid_summary"):
            run[kind].append(record)
        else:
            run[kind] = record
    return run


@pytest.fixture
def make_rdr(tmp_path):
    """make_rdr(name, *mkrdr_args): a file made by mkrdr in the test's directory."""

    def make(name, *args):
        path = tmp_path / name
        subprocess.run([MKRDR, *args, str(path)], check=True, capture_output=True)
        return str(path)

    return make


def packet_stream(packets):
    """The bytes of CCSDS packets given as (apid, flags, count, time code or None, size)."""
    out = bytearray()
    for apid, flags, count, code, size in packets:
        timed = code is not None
        data_length = size - 6 - 1
        out += bytes(
            [
                (1 if timed else 0) << 3 | apid >> 8,
                apid & 0xFF,
                flags << 6 | count >> 8,
                count & 0xFF,
                data_length >> 8,
                data_length & 0xFF,
            ]
        )
        body = bytearray(size - 6)
        if timed:
            days, millis, micros = code
            body[0:8] = (
                days.to_bytes(2, "big") + millis.to_bytes(4, "big") + micros.to_bytes(2, "big")
            )
        out += body
    return bytes(out)

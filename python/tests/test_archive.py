"""examples/archive_summary.py over an archive of 20 generated files, on Dask's local
scheduler and on a two-worker LocalCluster of processes on the loopback address: every
file's result equals the tool's --summary --json of that file, the files that cannot be read
are reported as such, and the archive's totals add up."""

import json
import os
import subprocess
import sys

import distributed
import pytest

from conftest import SOURCE_DIR, tool_records

EXAMPLE = os.path.join(SOURCE_DIR, "examples", "archive_summary.py")


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """18 readable files in two directories, some damaged, one with a gap; a file that is no
    HDF5 file; one whose only granule is invalid; and a file the pattern leaves out."""
    root = tmp_path_factory.mktemp("archive")
    (root / "day2").mkdir()
    mkrdr = os.environ["MKRDR_BIN"]
    kinds = [
        ["--cris", "1"], ["--atms", "2"], ["--viirs", "1", "--drop", "10"],
        ["--atms", "3", "--damage", "bad-offset:1"], ["--atms", "4", "--damage", "missing:1"],
        ["--cris", "1", "--atms", "1", "--compression", "deflate"],
    ]
    for i in range(18):
        where = root / ("day2" if i % 2 else "") / f"rdr{i:02}.h5"
        subprocess.run([mkrdr, *kinds[i % len(kinds)], "--scans", "1", "--seed", str(i + 1),
                        str(where)], check=True, capture_output=True)
    (root / "junk.h5").write_bytes(b"\x89HDF\r\n\x1a\nnot really\n")
    subprocess.run([mkrdr, "--atms", "1", "--damage", "empty:0", str(root / "day2" / "empty.h5")],
                   check=True, capture_output=True)
    (root / "notes.txt").write_text("not an RDR file\n")
    return root


def expected_summary(path):
    tool = tool_records("--summary", path)
    if tool["status"] != 0:
        return {"record": "file_error", "file": path}
    return {
        "record": "file_summary", "file": path, "format": "hdf5",
        # granex.summary() counts per APID; the tool per product and APID (the products of
        # these files share no APID).
        "apids": sorted(({k: v for k, v in a.items() if k != "product"}
                         for a in tool["apid_summary"]), key=lambda a: a["apid"]),
        "granulesRead": tool["summary"]["granulesRead"], "packets": tool["summary"]["packets"],
        "lost": tool["summary"]["lost"],
        "problems": tool["skipped"] + [
            {"kind": g["granule_end"]["stream"], "granule": g["path"],
             "number": int(g["path"].rsplit("_", 1)[1]), "reason": g["granule_end"]["streamReason"],
             "unread": 0}
            for g in tool["granules"] if "stream" in g["granule_end"]
        ],
    }


def run_example(root, *args):
    r = subprocess.run([sys.executable, EXAMPLE, *args, str(root)], capture_output=True,
                       text=True, check=False, timeout=300)
    assert r.returncode == 1, r.stderr  # two files cannot be read
    return [json.loads(line) for line in r.stdout.splitlines()]


def check(records, root):
    *files, archive = records
    paths = sorted(str(p) for p in root.rglob("*.h5"))
    assert [r["file"] for r in files] == paths and len(paths) == 20
    totals = {}
    for record in files:
        expected = expected_summary(record["file"])
        if expected["record"] == "file_error":
            assert record["record"] == "file_error"
            assert record["error"] in ("OSError", "ValueError") and record["message"]
            continue
        # Problems in the order they happened; the tool's records give them by kind.
        record["problems"].sort(key=lambda p: p["number"])
        expected["problems"].sort(key=lambda p: p["number"])
        assert record == expected
        for a in record["apids"]:
            t = totals.setdefault(a["apid"], dict.fromkeys(("packets", "bytes", "gaps", "missing",
                                                            "repeats"), 0))
            for k in t:
                t[k] += a[k]
    assert sorted(r["file"] for r in files if r["record"] == "file_error") == [
        str(root / "day2" / "empty.h5"), str(root / "junk.h5")]
    assert archive == {
        "record": "archive_summary", "files": 20, "failed": 2,
        "apids": [{"apid": apid, **t} for apid, t in sorted(totals.items())],
    }


def test_on_the_local_scheduler(archive):
    check(run_example(archive, "--workers", "2"), archive)


def test_on_a_local_cluster(archive):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        check(run_example(archive, "--scheduler", cluster.scheduler_address), archive)

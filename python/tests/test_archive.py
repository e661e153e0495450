"""examples/archive_summary.py over an archive of 20 generated files, on Dask's local
scheduler, on a two-worker LocalCluster of processes on the loopback address, and on a
scheduler and two workers started as processes of their own (ports chosen by the system,
the directory given relative to a working directory the workers do not share): every
file's result equals the tool's --summary --json of that file (with the same products), the
files that cannot be read are reported as such, the archive's totals add up, and every
record meets the records' JSON Schema."""

import json
import os
import subprocess
import sys

import cloudpickle
import distributed
import granex
import pytest

from conftest import SOURCE_DIR, tool_records

EXAMPLE = os.path.join(SOURCE_DIR, "examples", "archive_summary.py")
SCHEMA = os.path.join(SOURCE_DIR, "dist", "granex-records.schema.json")
VALIDATOR = os.path.join(SOURCE_DIR, "tests", "validate_records.py")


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


def expected_summary(path, products=()):
    tool = tool_records("--summary", *products, path)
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


def run_example(root, *args, cwd=None):
    """The example's records; root given relative to cwd when cwd is given."""
    directory = os.path.relpath(root, cwd) if cwd else str(root)
    r = subprocess.run([sys.executable, EXAMPLE, *args, directory], capture_output=True,
                       text=True, check=False, timeout=300, cwd=cwd)
    assert r.returncode == 1, r.stderr  # some files cannot be read
    output = os.path.join(str(root), "..", f"example-{os.getpid()}-{len(args)}.jsonl")
    with open(output, "w", encoding="utf-8") as f:
        f.write(r.stdout)
    valid = subprocess.run([sys.executable, VALIDATOR, SCHEMA, output], capture_output=True,
                           text=True, check=False)
    assert valid.returncode == 0, valid.stdout + valid.stderr
    return [json.loads(line) for line in r.stdout.splitlines()]


def check(records, root, products=(), failed=("day2/empty.h5", "junk.h5")):
    *files, archive = records
    paths = sorted(str(p) for p in root.rglob("*.h5"))
    assert [r["file"] for r in files] == paths and len(paths) == 20
    totals = {}
    for record in files:
        expected = expected_summary(record["file"], products)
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
    assert sorted(r["file"] for r in files if r["record"] == "file_error") == sorted(
        str(root / f) for f in failed)
    assert archive == {
        "record": "archive_summary", "files": 20, "failed": len(failed),
        "apids": [{"apid": apid, **t} for apid, t in sorted(totals.items())],
    }


def test_on_the_local_scheduler(archive):
    check(run_example(archive, "--workers", "2"), archive)


def test_on_a_local_cluster(archive):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        check(run_example(archive, "--scheduler", cluster.scheduler_address), archive)


def test_a_product_on_the_local_scheduler(archive):
    # Only ATMS: the files of CrIS or VIIRS alone have nothing to read.
    records = run_example(archive, "--workers", "2", "--product", "ATMS-SCIENCE-RDR")
    failed = [os.path.relpath(r["file"], archive) for r in records[:-1]
              if tool_records("--product", "ATMS-SCIENCE-RDR", r["file"])["status"] != 0]
    assert "junk.h5" in failed and len(failed) > 2
    check(records, archive, ("--product", "ATMS-SCIENCE-RDR"), failed)


def problems_of(path):
    """The problems of a scan of path, read to its end."""
    with granex.open(path) as f:
        for _ in f:
            pass
        return f.problems


def test_on_a_scheduler_and_workers_of_their_own(archive, tmp_path):
    """dask scheduler and dask worker as separate processes on the loopback address, each
    on a port the system chooses, the workers in a working directory of their own."""
    scheduler_file = str(tmp_path / "scheduler.json")
    loopback = ["--host", "127.0.0.1", "--no-dashboard"]
    processes = []
    try:
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
             "--scheduler-file", scheduler_file, *loopback],
            cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for n in range(2):
            (tmp_path / f"worker{n}").mkdir()
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                 scheduler_file, "--nworkers", "1", "--nthreads", "1", *loopback],
                cwd=tmp_path / f"worker{n}", stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        # The client waits for the scheduler to write its file, and then for both workers.
        with distributed.Client(scheduler_file=scheduler_file, timeout=120) as client:
            client.wait_for_workers(2, timeout=120)
            address = client.scheduler.address
            assert address.startswith("tcp://127.0.0.1:")
            assert len({w["id"] for w in client.scheduler_info()["workers"].values()}) == 2
            # Problems come back from a worker's process as they were there.
            cloudpickle.register_pickle_by_value(sys.modules[__name__])
            damaged = str(archive / "day2" / "rdr03.h5")  # a stream that ends early
            remote = client.submit(problems_of, damaged).result(timeout=120)
            local = problems_of(damaged)
            assert local and all(isinstance(p, granex.Problem) for p in remote)
            fields = ("kind", "file", "path", "number", "reason", "unread", "other_byte_order")
            assert [[getattr(p, k) for k in fields] for p in remote] == [
                [getattr(p, k) for k in fields] for p in local]
        # The directory relative to the archive's parent, where no worker runs.
        check(run_example(archive, "--scheduler", address, cwd=archive.parent), archive)
    finally:
        for p in processes:
            p.terminate()
        for p in processes:
            p.wait(timeout=60)

#!/usr/bin/python3
"""The per-APID summary of every RDR file under a directory, one file per Dask task.

    archive_summary.py [--scheduler ADDRESS] [--workers N] [--pattern GLOB]
                       [--product NAME | --all-products] DIRECTORY
    archive_summary.py [--scheduler ADDRESS] [--workers N]
                       [--product NAME | --all-products] --urls FILE

Each file's summary is granex.summary(), the account of granex --summary --json: per APID
the packets, bytes, first and last time codes and sequence-count gaps, missing packets and
repeats, with what the scan lost. Standard output gets one JSON line per file, in path
order: {"record": "file_summary", ...} with the members of granex.summary() (its "apids" as
a list in APID order, each entry the tool's apid_summary record), or, for a file that cannot
be read, {"record": "file_error", "file": ..., "error": "OSError", "message": ...}. A last
line, {"record": "archive_summary", ...}, counts the files and totals each APID's packets,
bytes, gaps, missing packets and repeats over the archive. The records are described by
the JSON Schema installed with granex (share/granex/granex-records.schema.json). Paths are
made absolute before they go to the workers, whose working directory is their own.

Each file is scanned as granex scans it: the standard locations, or with --product NAME
(repeatable) the granules of /All_Data/NAME_All, or with --all-products every product of
the file (the spacecraft diary and the OMPS products included).

Without --scheduler the files are read on Dask's local scheduler, in worker processes on
this machine (--workers, default one per core). With --scheduler tcp://HOST:8786 they are
read by the workers of that dask.distributed cluster, which must have granex installed and
see DIRECTORY at the same path.

With --urls the files are the URLs listed in FILE, one a line (blank lines and lines that
begin with # are skipped), in that order: http://, https:// or s3://BUCKET/KEY, as granex
takes them. Each worker reads its file from the server, ranged request by ranged request,
without downloading it: the workers need no shared filesystem. GRANEX_S3_ENDPOINT,
GRANEX_URL_TIMEOUT, GRANEX_URL_MIN_RATE, GRANEX_URL_RETRIES and the AWS_* credentials act as
in granex(1); on a cluster they must be set in the workers' environment.

Exit status: 0 when every file was read, 1 when some could not be (each is reported), 2 for
a bad argument or a directory that cannot be read.
"""

import argparse
import fnmatch
import json
import os
import sys
import warnings

import dask
import dask.bag

import granex

COUNTS = ("packets", "bytes", "gaps", "missing", "repeats")


def find_files(directory, patterns):
    """The regular files under directory whose names match one of patterns, sorted."""
    found = []
    for root, _, names in os.walk(directory, onerror=_raise):
        for name in names:
            path = os.path.join(root, name)
            if any(fnmatch.fnmatch(name, p) for p in patterns) and os.path.isfile(path):
                found.append(path)
    return sorted(found)


def read_urls(path):
    """The URLs listed in the file at path, in order."""
    with open(path, encoding="utf-8") as f:
        lines = [line.strip() for line in f]
    return [line for line in lines if line and not line.startswith("#")]


def _raise(error):
    raise error


def summarize(path, products=None):
    """One file's summary as a JSON-ready record; a file that cannot be read gives an error
    record instead of an exception, so that one bad file does not fail the job. products:
    None (the standard locations), a list of product names, or "all"."""
    try:
        # The losses are in the summary's own counts; a warning per loss on a worker's
        # standard error would only repeat them.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", granex.DataLostWarning)
            summary = granex.summary(path, products=products)
    except (OSError, ValueError) as e:
        return {"record": "file_error", "file": path, "error": type(e).__name__, "message": str(e)}
    summary["apids"] = [summary["apids"][apid] for apid in sorted(summary["apids"])]
    return {"record": "file_summary", **summary}


def _apids(record):
    return record["apids"] if record["record"] == "file_summary" else []


def _add(total, apid):
    return {k: total.get(k, 0) + apid[k] for k in COUNTS}


def _merge(a, b):
    return {k: a.get(k, 0) + b.get(k, 0) for k in COUNTS}


def summarize_archive(paths, scheduler=None, workers=None, products=None):
    """The records of summarize() for each of paths, in their order, and the archive_summary
    record. scheduler: the address of a dask.distributed scheduler, or None for the local
    one with workers processes (None: one per core). Relative paths are taken from this
    process's working directory, not the workers'; URLs are passed on as they are."""
    paths = [p if "://" in p else os.path.abspath(p) for p in paths]
    files = dask.bag.from_sequence(paths, partition_size=1) if paths else None
    if files is None:
        results, totals = [], []
    else:
        records = files.map(summarize, products=products)
        per_apid = records.map(_apids).flatten().foldby(
            lambda a: a["apid"], _add, {}, _merge, {}
        )
        if scheduler:
            from dask.distributed import Client

            with Client(scheduler):
                results, totals = dask.compute(records, per_apid)
        else:
            results, totals = dask.compute(
                records, per_apid, scheduler="processes", num_workers=workers
            )
    archive = {
        "record": "archive_summary",
        "files": len(results),
        "failed": sum(r["record"] == "file_error" for r in results),
        "apids": [{"apid": apid, **counts} for apid, counts in sorted(totals)],
    }
    return results, archive


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="The per-APID summary of every RDR file under a directory, with Dask."
    )
    parser.add_argument(
        "directory", nargs="?", help="where the RDR files are, searched recursively"
    )
    parser.add_argument(
        "--urls", metavar="FILE", help="read the URLs listed in FILE, one a line, instead"
    )
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="a dask.distributed scheduler, such as tcp://10.0.0.5:8786 "
        "(default: the local scheduler)",
    )
    parser.add_argument(
        "--workers", type=int, metavar="N", help="local worker processes (default: one per core)"
    )
    parser.add_argument(
        "--pattern",
        action="append",
        metavar="GLOB",
        help="names of the files to read (repeatable; default: *.h5 and *.H5)",
    )
    chosen = parser.add_mutually_exclusive_group()
    chosen.add_argument(
        "--product",
        action="append",
        metavar="NAME",
        help="scan /All_Data/NAME_All instead of the standard locations, such as "
        "SPACECRAFT-DIARY-RDR (repeatable)",
    )
    chosen.add_argument(
        "--all-products", action="store_true", help="scan every product of each file"
    )
    args = parser.parse_args(argv)
    if (args.directory is None) == (args.urls is None):
        parser.error("give either a DIRECTORY or --urls FILE")
    source = args.urls if args.urls is not None else args.directory
    products = "all" if args.all_products else args.product
    try:
        if args.urls is not None:
            paths = read_urls(args.urls)
        else:
            paths = find_files(args.directory, args.pattern or ["*.h5", "*.H5"])
    except OSError as e:
        print(f"archive_summary.py: cannot read {source}: {e}", file=sys.stderr)
        return 2
    results, archive = summarize_archive(paths, args.scheduler, args.workers, products)
    for record in results + [archive]:
        print(json.dumps(record))
    return 1 if archive["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())

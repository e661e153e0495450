"""granex.pds tells what mkpds tells: the account of an export and a construction record
decoded are, member for member and in the same order, the records of mkpds --json on the same
inputs, for packet files that overlap and one cut short, and for an RDR's granules."""

import json
import os
import subprocess

import granex
import granex.pds
from conftest import LEAP_FILE, MKRDR, SOURCE_DIR

MKPDS = os.environ["MKPDS_BIN"]
REAL_DATA = os.path.join(SOURCE_DIR, "tests", "data", "edos",
                         "P1590011AAAAAAAAAAAAAT21099051420501.PDS")
REAL_RECORD = os.path.join(SOURCE_DIR, "tests", "data", "edos",
                           "P1590011AAAAAAAAAAAAAT21099051420500.PDS")
CREATED = "2021-04-09T05:14:20Z"
PACKET = 71


def mkpds_records(*args):
    env = dict(os.environ, LEAP_SECOND_FILENAME=LEAP_FILE)
    r = subprocess.run([MKPDS, "--json", *args], capture_output=True, env=env, check=True)
    return [json.loads(line) for line in r.stdout.decode().splitlines()]


def without_kind(record):
    kind = record.pop("record")
    return kind, record


def test_an_export_is_the_tools_account(tmp_path):
    with open(REAL_DATA, "rb") as f:
        stream = f.read()
    first, second = tmp_path / "first.dat", tmp_path / "second.dat"
    first.write_bytes(stream[: 5000 * PACKET])
    second.write_bytes(stream[4000 * PACKET: -30])
    rdr = tmp_path / "atms.h5"
    subprocess.run([MKRDR, "--atms", "2", "--scans", "2", str(rdr)], check=True,
                   capture_output=True)
    runs = [
        ([second, first], {"scid": 159}),
        ([rdr], {"by": "apid"}),
    ]
    for k, (inputs, options) in enumerate(runs):
        tool, module = tmp_path / f"tool{k}", tmp_path / f"module{k}"
        tool.mkdir()
        module.mkdir()
        args = ["-o", str(tool), "--created", CREATED]
        for name, value in options.items():
            args += [f"--{name}", str(value)]
        records = [without_kind(r) for r in mkpds_records(*args, *map(str, inputs))]
        account = granex.pds.export(inputs, module, created=CREATED, **options)
        assert list(account) == ["summary", "inputs", "data_sets", "warnings"]
        assert account["warnings"] == []
        told = ([("input", r) for r in account["inputs"]]
                + [("data_set", r) for r in account["data_sets"]]
                + [("summary", account["summary"])])
        assert [(kind, list(r.items())) for kind, r in told] == \
            [(kind, list(r.items())) for kind, r in records]
        assert sorted(os.listdir(tool)) == sorted(os.listdir(module))


def test_a_record_is_the_tools_record():
    (record,) = mkpds_records("--record", REAL_RECORD)
    assert record.pop("record") == "construction_record"
    assert list(granex.pds.read_record(REAL_RECORD).items()) == list(record.items())

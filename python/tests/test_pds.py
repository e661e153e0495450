"""granex.pds: the real construction record read as a dict, and exports that give what mkpds
gives: the real diary data set again, overlapping inputs merged, bad inputs refused with
nothing written."""

import ast
import errno
import inspect
import os

import pytest

import granex
from conftest import SOURCE_DIR

EDOS = os.path.join(SOURCE_DIR, "tests", "data", "edos")
REAL_DATA = os.path.join(EDOS, "P1590011AAAAAAAAAAAAAT21099051420501.PDS")
REAL_RECORD = os.path.join(EDOS, "P1590011AAAAAAAAAAAAAT21099051420500.PDS")
CREATED = "2021-04-09T05:14:20Z"
PACKET = 71


def test_the_stub_names_the_functions_and_their_parameters():
    stub = os.path.join(os.path.dirname(granex.pds.__file__), "pds.pyi")
    functions = [n for n in ast.parse(open(stub).read()).body if isinstance(n, ast.FunctionDef)]
    assert sorted(f.name for f in functions) == sorted(granex.pds.__all__)
    for f in functions:
        stubbed = [a.arg for a in f.args.args + f.args.kwonlyargs]
        assert stubbed == list(inspect.signature(getattr(granex.pds, f.name)).parameters)
        assert getattr(granex.pds, f.name).__doc__.strip()


def test_read_record_gives_the_real_record():
    r = granex.pds.read_record(REAL_RECORD)
    assert r["softwareVersion"] == "8.1"
    assert r["name"] == "P1590011AAAAAAAAAAAAAT21099051420500"
    assert len(r["sessions"]) == 4
    assert (r["packets"], r["octets"], r["discontinuities"]) == (7200, 511200, 0)
    assert r["firstPacketUTC"] == "2021-04-09T00:00:00.007137Z"
    (apid,) = r["apids"]
    assert (apid["scid"], apid["apid"], apid["vcids"]) == (159, 11, [{"scid": 159, "vcid": 0}])
    assert [f["name"][-6:] for f in r["files"]] == ["00.PDS", "01.PDS"]


def test_export_merges_overlapping_inputs(tmp_path):
    with open(REAL_DATA, "rb") as f:
        stream = f.read()
    first, second = tmp_path / "first.dat", tmp_path / "second.dat"
    first.write_bytes(stream[: 5000 * PACKET])
    second.write_bytes(stream[4000 * PACKET:])
    out = tmp_path / "out"
    out.mkdir()
    account = granex.pds.export([second, first], out, scid=159, created=CREATED)
    assert [i["kind"] for i in account["inputs"]] == ["packets", "packets"]
    (data_set,) = account["data_sets"]
    assert data_set["dataFile"] == "P1590011AAAAAAAAAAAAAT21099051420001.PDS"
    assert data_set["apids"][0]["duplicatePackets"] == 1000
    assert (out / data_set["dataFile"]).read_bytes() == stream
    record = granex.pds.read_record(out / data_set["recordFile"])
    assert record["packets"] == 7200 and record["completionUTC"] == "2021-04-09T05:14:20.000000Z"
    assert account["summary"]["lost"] is False

    # The same names again are refused without clobber, before anything is written.
    with pytest.raises(OSError, match="exists: give --clobber"):
        granex.pds.export([first], out, scid=159, created=CREATED)
    assert (out / data_set["dataFile"]).read_bytes() == stream
    half = granex.pds.export([first], out, scid=159, created=CREATED, clobber=True,
                             apids=[11], to_time="2021-04-09T00:30:00Z")
    assert half["data_sets"][0]["lastUTC"] < "2021-04-09T00:30:00"


def test_export_refuses_bad_inputs(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("These are not packets.\n")
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError, match="notes.txt: not an RDR and not a packet stream"):
        granex.pds.export([REAL_DATA, text], out, scid=159)
    with pytest.raises(ValueError, match="no input tells its spacecraft"):
        granex.pds.export([REAL_DATA], out)
    with pytest.raises(ValueError, match="by must be"):
        granex.pds.export([REAL_DATA], out, by="time")
    with pytest.raises(ValueError, match="construction record: the header at byte 3"):
        granex.pds.read_record(text)
    assert list(out.iterdir()) == []


def test_read_record_errors_are_the_modules_own(tmp_path):
    missing = tmp_path / "missing.PDS"
    with pytest.raises(FileNotFoundError) as e:
        granex.pds.read_record(missing)
    assert e.value.filename == str(missing) and e.value.errno == errno.ENOENT
    with pytest.raises(OSError, match="not a regular file") as e:
        granex.pds.read_record("/dev/zero")
    assert e.value.filename == "/dev/zero" and e.value.errno is None
    large = tmp_path / "large.PDS"
    with open(large, "wb") as f:
        f.truncate(300 << 20)
    with pytest.raises(ValueError, match="more than the 268435456"):
        granex.pds.read_record(large)


def test_read_record_text_that_is_not_utf8_is_replaced(tmp_path):
    with open(REAL_RECORD, "rb") as f:
        data = bytearray(f.read())
    data[4] = 0xFF
    data[300] = 0xC3
    odd = tmp_path / "odd.PDS"
    odd.write_bytes(bytes(data))
    r = granex.pds.read_record(odd)
    assert r["name"] == "\ufffd1590011AAAAAAAAAAAAAT21099051420500"
    assert r["files"][0]["name"] == "P159\ufffd011AAAAAAAAAAAAAT21099051420500.PDS"


def test_every_apid_gets_a_virtual_channel(tmp_path):
    with open(REAL_DATA, "rb") as f:
        stream = bytearray(f.read()[: 100 * PACKET])
    for at in range(0, len(stream), PACKET):  # the diary packets as APID 1500's
        stream[at : at + 2] = (0x0800 | 1500).to_bytes(2, "big")
    unknown = tmp_path / "unknown.dat"
    unknown.write_bytes(stream)
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError, match=r"APID 1500: give it one with vcids=\{1500: N\}"):
        granex.pds.export([unknown], out, scid=159, created=CREATED)
    assert list(out.iterdir()) == []
    account = granex.pds.export([unknown, REAL_DATA], out, scid=159, created=CREATED,
                                vcids={1500: 7})
    channels = {}
    for data_set in account["data_sets"]:
        for apid in granex.pds.read_record(out / data_set["recordFile"])["apids"]:
            channels[apid["apid"]] = apid["vcids"]
    assert channels == {11: [{"scid": 159, "vcid": 0}], 1500: [{"scid": 159, "vcid": 7}]}
    with pytest.raises(ValueError, match="a virtual channel is 0 to 63, not 64"):
        granex.pds.export([unknown], out, scid=159, vcids={1500: 64})


def test_export_warns_of_what_was_given_for_nothing(tmp_path):
    empty = tmp_path / "empty.dat"
    empty.write_bytes(b"")
    with pytest.warns(UserWarning) as caught:
        account = granex.pds.export([empty, REAL_DATA], tmp_path / "out", scid=159,
                                    created=CREATED, apids=[11, 999])
    expected = [f"{empty}: the file is empty", "--apid 999: no packet of it in the inputs"]
    assert [str(w.message) for w in caught] == expected
    assert account["warnings"] == expected
    assert len(account["data_sets"]) == 1

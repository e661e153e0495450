"""The module reads what the tool reads: for each file of the table, generated files of every
sensor, the binary fixtures of the fuzz corpus and damaged files, every granule's static
header, APID list, trackers, packet table, packets and problems equal the tool's --json
records and packet dump of the same file, and the run's counts its summary record."""

import os

import pytest

import granex
from conftest import SOURCE_DIR, run_tool, tool_records

CORPUS = os.path.join(SOURCE_DIR, "fuzz", "corpus", "rdr")
STREAM_KINDS = ("ended_early", "closed")


def header_record(granule):
    """The static header as the tool's record has it, UTC times as text, as it gives them."""
    return dict(granule.static_header)


def apid_records(granule):
    return [
        {
            "index": i,
            "name": a["name"],  # text, as the record's
            "value": int(a["value"]),
            "pktTrackerStartIndex": int(a["pktTrackerStartIndex"]),
            "pktsReserved": int(a["pktsReserved"]),
            "pktsReceived": int(a["pktsReceived"]),
        }
        for i, a in enumerate(granule.apids)
    ]


def tracker_records(granule):
    records = []
    for i, t in enumerate(granule.trackers.tolist()):
        r = dict(zip(granex.TRACKER_DTYPE.names, t), index=i)
        if r["obsTime"] >= 0:
            r["obsTimeUTC"] = granex.time.iet_to_iso(r["obsTime"])
        records.append(r)
    return records


def packet_records(granule):
    """The packet table as the tool's packet records: the time code only on packets that
    carry one, the IET and its text only where the table has a time."""
    table = granule.packet_table()
    assert table.dtype == granex.PACKET_DTYPE
    utc_of = granex.time.iet_to_iso(table["time"])
    records = []
    for row, text in zip(table.tolist(), utc_of.tolist()):
        r = dict(zip(granex.PACKET_DTYPE.names, row), granule=granule.path)
        timed = r["shFlag"] == 1 and r["seqFlags"] in (1, 3)
        if not timed:
            assert (r["timeDays"], r["timeMillisec"], r["timeMicrosec"]) == (0, 0, 0)
            del r["timeDays"], r["timeMillisec"], r["timeMicrosec"]
        if r["time"] == granex.NO_TIME:
            del r["time"]
        else:
            r["timeUTC"] = text
        records.append(r)
    return records


def compare(path, tmp_path, tool_args=(), **open_args):
    dump = str(tmp_path / "dump.bin")
    tool = tool_records(
        "-static_header", "-apid_list", "-packet_trackers", "-packet_headers",
        "-outfile", dump, *tool_args, path,
    )
    assert tool["status"] == 0, tool["stderr"]
    packets = bytearray()
    with granex.open(path, **open_args) as f:
        granules = list(f)
        assert [g.path for g in granules] == [t["path"] for t in tool["granules"]]
        for g, t in zip(granules, tool["granules"]):
            assert header_record(g) == {k: v for k, v in t["static_header"].items() if k != "granule"}
            assert apid_records(g) == [{k: v for k, v in a.items() if k != "granule"} for a in t["apid"]]
            assert tracker_records(g) == [{k: v for k, v in r.items() if k != "granule"} for r in t["tracker"]]
            assert packet_records(g) == t["packet"]
            for header, data in g.packets():
                assert data.readonly and len(data) == header["bytes"]
                packets += data
            end = t["granule_end"]
            assert g.packet_count == end["packets"] == len(t["packet"])
            assert (g.stream, g.stream_reason) == (
                end.get("stream", "whole"), end.get("streamReason", ""))
        problems = [p.record() for p in f.problems]
        assert [p for p in problems if p["kind"] not in STREAM_KINDS] == tool["skipped"]
        assert [(p["granule"], p["kind"], p["reason"]) for p in problems if p["kind"] in STREAM_KINDS] == [
            (t["path"], t["granule_end"]["stream"], t["granule_end"]["streamReason"])
            for t in tool["granules"] if "stream" in t["granule_end"]
        ]
        summary = tool["summary"]
        assert (f.granules_read, f.packet_count, f.lost) == (
            summary["granulesRead"], summary["packets"], summary["lost"])
    with open(dump, "rb") as written:
        assert bytes(packets) == written.read()
    return granules, f.problems


GENERATED = [
    pytest.param(["--cris", "2", "--scans", "1"], {}, id="cris"),
    pytest.param(["--atms", "2", "--diagnostic", "1", "--scans", "2"], {}, id="atms-diagnostic"),
    pytest.param(["--viirs", "2", "--scans", "1", "--drop", "5"], {}, id="viirs-dropped"),
    pytest.param(["--cris", "1", "--atms", "1", "--scans", "1", "--compression", "deflate"], {},
                 id="deflate"),
    pytest.param(["--atms", "1", "--viirs", "1", "--scans", "1", "--compression", "szip"], {},
                 id="szip"),
    pytest.param(["--atms", "2", "--little-endian"], {"endian": "little"}, id="little-endian"),
    pytest.param(["--atms", "1", "--exact-slots", "--drop", "10"], {}, id="exact-slots"),
    # Every kind of damage in one scan: skipped granules, streams that end early, a gap.
    pytest.param(["--atms", "8", "--scans", "1", "--damage", "empty:1", "--damage", "bad-header:2",
                  "--damage", "bad-offset:3", "--damage", "truncated:4", "--damage",
                  "bad-packet:5", "--damage", "missing:6"], {}, id="damaged"),
    pytest.param(["--atms", "130", "--scans", "1"], {}, id="past-the-limit"),
    pytest.param(["--binary", "--cris", "1", "--scans", "1"], {}, id="binary-cris"),
    pytest.param(["--binary", "--viirs", "1", "--scans", "1"], {}, id="binary-viirs"),
    pytest.param(["--binary", "--atms", "1", "--damage", "bad-packet:0"], {}, id="binary-closed"),
    pytest.param(["--binary", "--atms", "1", "--little-endian"], {"endian": "little"},
                 id="binary-little-endian"),
]


@pytest.mark.parametrize("mkrdr_args,open_args", GENERATED)
def test_generated_files(make_rdr, tmp_path, mkrdr_args, open_args):
    name = "file.bin" if "--binary" in mkrdr_args else "file.h5"
    path = make_rdr(name, *mkrdr_args)
    tool_args = ["-endian", "little"] if open_args.get("endian") == "little" else []
    granules, problems = compare(path, tmp_path, tool_args, **open_args)
    assert granules


def test_the_damaged_file_loses_what_the_tool_says(make_rdr, tmp_path):
    # The table above compares; this says what the comparison covered.
    path = make_rdr("d.h5", "--atms", "8", "--scans", "1", "--damage", "empty:1", "--damage",
                    "bad-header:2", "--damage", "bad-offset:3", "--damage", "truncated:4",
                    "--damage", "missing:6")
    _, problems = compare(path, tmp_path)
    assert [(p.kind, p.number, p.unread) for p in problems] == [
        ("invalid", 1, 0), ("invalid", 2, 0), ("ended_early", 3, 0), ("ended_early", 4, 0),
        ("missing", 6, 1),
    ]


def test_granules_past_the_limit_behind_a_gap_are_lost_with_it(make_rdr, tmp_path):
    # Granules 0, 1 and 130: the gap at 2 hides 130, which the limit would hide too.
    missing = [a for n in range(2, 130) for a in ("--damage", f"missing:{n}")]
    path = make_rdr("gap.h5", "--atms", "131", "--scans", "1", *missing)
    granules, problems = compare(path, tmp_path)
    assert [g.number for g in granules] == [0, 1]
    assert [(p.kind, p.number, p.unread) for p in problems] == [("missing", 2, 1)]
    assert granex.summary(path)["lost"]["granulesAfterGaps"] == 1
    with pytest.raises(granex.DataLostError):
        granex.summary(path, strict=True)


@pytest.mark.parametrize(
    "name,endian",
    [("atms-big-endian.bin", "big"), ("atms-bad-offset.bin", "big"),
     ("atms-bad-packet.bin", "big"), ("atms-truncated.bin", "big"),
     ("atms-exact-slots-dropped.bin", "big"), ("atms-little-endian.bin", "little")],
)
def test_binary_fixtures(tmp_path, name, endian):
    compare(os.path.join(CORPUS, name), tmp_path, ["-endian", endian], endian=endian)


def test_products(make_rdr, tmp_path):
    """A diary-like and an OMPS-like product beside a standard one, scanned by name and all
    together, as --product and --all-products scan them."""
    source = make_rdr("cris.h5", "--cris", "3", "--scans", "1")
    stream = str(tmp_path / "cris.pkt")
    assert run_tool("-outfile", stream, source)[0] == 0
    diary = make_rdr("products.h5", "--packets", stream, "--product", "SPACECRAFT-DIARY-RDR")
    omps = make_rdr("omps.h5", "--packets", stream, "--product", "OMPS-NPSCIENCE-RDR",
                    "--granule-length", "7000000")
    both = make_rdr("both.h5", "--cris", "1", "--atms", "1", "--scans", "1")
    for path, products in [(diary, ["SPACECRAFT-DIARY-RDR"]), (omps, "OMPS-NPSCIENCE-RDR"),
                           (omps, "all"), (both, "all"), (both, ["ATMS-SCIENCE-RDR"])]:
        names = [products] if isinstance(products, str) else products
        tool_args = ["--all-products"] if products == "all" else [
            a for n in names for a in ("--product", n)]
        granules, _ = compare(path, tmp_path, tool_args, products=products)
        assert granules


def test_apid_names_are_text_as_the_tool_writes_them(make_rdr, tmp_path):
    """Up to the first NUL within the 16 bytes, or all 16; bytes that are not UTF-8 as U+FFFD."""
    path = make_rdr("names.bin", "--binary", "--atms", "1", "--scans", "1")
    (g,) = granex.open(path)
    at = g.static_header["apidListOffset"]
    names = [b"AB\xffC\0after-NUL\xfe", b"ABCDEFGHIJKLMNOP", "é".encode() + b"\0" * 14]
    with open(path, "r+b") as f:
        for i, name in enumerate(names):
            f.seek(at + i * 32)
            f.write(name)
    granules, _ = compare(path, tmp_path)
    assert granules[0].apids["name"][:3].tolist() == ["AB\ufffdC", "ABCDEFGHIJKLMNOP", "é"]

"""granex.time against the vectors of the C++ tests of the time service (the leap second at
the end of 1972-06-30, the first entry's window in 1961, the leap second at the end of
2016), and packet times against the tool's --json of a file whose packets fall in a leap
second. Scalars and arrays, NO_TIME, the errors, and the table's loading."""

import errno
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import granex
from conftest import GRANEX, LEAP_FILE, SOURCE_DIR, packet_stream, tool_records

T = granex.time
LEAP_1972_LAST_MICROSECOND = 457488010999999  # 1972-06-30 23:59:60.999999
JULY_1972 = 457488011000000
IET_1961 = 94694400000000
MAX_IET_TIME = 5680281632999999

TEXTS = [
    (LEAP_1972_LAST_MICROSECOND, 1, "1972-06-30 23:59:60.999999Z"),
    (LEAP_1972_LAST_MICROSECOND, 2, "1972-06-30 23:59:60Z"),
    (LEAP_1972_LAST_MICROSECOND, 3, "19720630 235960.999999Z"),
    (LEAP_1972_LAST_MICROSECOND, 4, "19720630 235960Z"),
    (JULY_1972, 1, "1972-07-01 00:00:00.000000Z"),
    (0, 1, "1958-01-01 00:00:00.000000Z"),
]


@pytest.mark.parametrize("iet,fmt,text", TEXTS)
def test_text_of_the_four_formats(iet, fmt, text):
    assert T.iet_to_text(iet, fmt) == text
    if fmt == 1:
        assert T.iet_to_iso(iet) == text[:10] + "T" + text[11:]


def test_text_of_arrays_keeps_the_shape_and_no_time():
    iets = np.array([[JULY_1972, granex.NO_TIME], [0, LEAP_1972_LAST_MICROSECOND]])
    assert T.iet_to_iso(iets).tolist() == [
        ["1972-07-01T00:00:00.000000Z", ""],
        ["1958-01-01T00:00:00.000000Z", "1972-06-30T23:59:60.999999Z"],
    ]
    assert T.iet_to_text([], 1).shape == (0,)


@pytest.mark.parametrize(
    "text,iet",
    [
        ("1972-07-01 00:00:00.000000Z", JULY_1972),
        (" \t1972-07-01 00:00:00Z\n", JULY_1972),
        ("19720701 000000.000000Z", JULY_1972),
        ("\n19720701 000000Z  ", JULY_1972),
        ("1972-06-30 23:59:60.999999Z", LEAP_1972_LAST_MICROSECOND),
        ("19720630 235960.999999Z", LEAP_1972_LAST_MICROSECOND),
        ("19720630 235960.000001Z", LEAP_1972_LAST_MICROSECOND - 999998),
        # ISO 8601 too, which the service itself refuses ("missing space").
        ("1972-06-30T23:59:60.999999Z", LEAP_1972_LAST_MICROSECOND),
        (" 1972-07-01T00:00:00Z", JULY_1972),
    ],
)
def test_reading_text(text, iet):
    assert T.text_to_iet(text) == iet


def test_round_trips_through_text():
    iets = np.array([0, 94694400000000, LEAP_1972_LAST_MICROSECOND, JULY_1972,
                     1861920036123456, 2051222437000001, MAX_IET_TIME])
    for fmt in (1, 3):
        assert (T.text_to_iet(T.iet_to_text(iets, fmt)) == iets).all()
    assert (T.text_to_iet(T.iet_to_text(iets, 2)) == iets - iets % 1000000).all()
    assert (T.text_to_iet(T.iet_to_iso(iets)) == iets).all()


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: T.iet_to_text(-1), "Invalid IET - negative input"),
        (lambda: T.iet_to_iso([0, MAX_IET_TIME + 1]), "element 1: "),
        (lambda: T.iet_to_text(0, 5), "format 5 is not one of 1 to 4"),
        (lambda: T.text_to_iet("2008-06-30 12:3"), "Invalid UTC String format.: bad length"),
        (lambda: T.text_to_iet("2008-06-30 24:00:00Z"), "Invalid UTC String format.: invalid hour"),
        (lambda: T.text_to_iet(["1972-07-01 00:00:00Z", "2008-06-29 23:59:60Z"]),
         "element 1: '2008-06-29 23:59:60Z': Time GDT to IET Error: Second is beyond 60."),
        (lambda: T.iet_to_cds(-1), "outside the days a time code holds"),
        (lambda: T.iet_to_cds(MAX_IET_TIME), "outside the days a time code holds"),
        (lambda: T.cds_to_iet(5294, 86401000, 0), "no IET for the time code"),
        (lambda: T.cds_to_iet(-1, 0, 0), "out of range"),
    ],
)
def test_times_without_a_result_raise_valueerror(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert message in str(raised.value)


def test_types_are_checked():
    for call in (lambda: T.iet_to_iso(1.5), lambda: T.iet_to_datetime64(["x"]),
                 lambda: T.text_to_iet([1, 2]), lambda: T.cds_to_iet(1.0, 0, 0)):
        with pytest.raises(TypeError):
            call()


CODES = [
    (JULY_1972 - 1000001, 5294, 86399999, 999),
    (JULY_1972 - 1000000, 5294, 86400000, 0),
    (JULY_1972 - 1, 5294, 86400999, 999),
    (JULY_1972, 5295, 0, 0),
    (JULY_1972 + 999999, 5295, 999, 999),
    (JULY_1972 + 59000001, 5295, 59000, 1),
    (IET_1961, 1095, 86400000, 0),
    (IET_1961 + 1000000, 1096, 1000, 0),
    # The leap second at the end of 2016, as mkrdr's tests time packets in it.
    (1861920035500000, 21549, 86399500, 0),
    (1861920036500000, 21549, 86400500, 0),
    (1861920036900123, 21549, 86400900, 123),
    (1861920037250000, 21550, 250, 0),
    (1861920039999999, 21550, 2999, 999),
]


def test_time_codes_both_ways():
    iets, days, millis, micros = (np.array(c) for c in zip(*CODES))
    assert (T.cds_to_iet(days, millis, micros) == iets).all()
    d, ms, us = T.iet_to_cds(iets)
    assert (d == days).all() and (ms == millis).all() and (us == micros).all()
    for iet, *code in CODES:
        assert T.cds_to_iet(*code) == iet
        assert T.iet_to_cds(iet) == tuple(code)
    # Segments broadcast against each other.
    assert T.cds_to_iet(5295, [0, 999], 0).tolist() == [JULY_1972, JULY_1972 + 999000]


def test_datetime64():
    iets = np.array([JULY_1972, JULY_1972 + 1, granex.NO_TIME, 0])
    times = T.iet_to_datetime64(iets)
    assert times.dtype == np.dtype("datetime64[us]")
    expected = np.array(["1972-07-01T00:00:00", "1972-07-01T00:00:00.000001", "NaT",
                         "1958-01-01T00:00:00"], "datetime64[us]")
    assert (times[[0, 1, 3]] == expected[[0, 1, 3]]).all() and np.isnat(times[2])
    assert T.datetime64_to_iet(times).tolist() == iets.tolist()
    assert T.iet_to_datetime64(JULY_1972) == np.datetime64("1972-07-01T00:00:00", "us")
    assert T.datetime64_to_iet(np.datetime64("1972-07-01T00:00:00.5")) == JULY_1972 + 500000
    assert T.datetime64_to_iet("1972-07-01T00:00:00") == JULY_1972
    # The inserted second has no datetime64 of its own: as the service's Unix time it falls
    # on the second after it, which reads back as that later second.
    inside = T.iet_to_datetime64(LEAP_1972_LAST_MICROSECOND)
    assert inside == np.datetime64("1972-07-01T00:00:00.999999")
    assert T.datetime64_to_iet(inside) == JULY_1972 + 999999


def test_datetime64_of_the_far_past():
    # Before 1970 no leap second counts: the Unix time is the IET less 1958 to 1970. IETs
    # whose Unix time int64 cannot hold, or only as NaT, are refused, never wrapped.
    bottom = np.iinfo(np.int64).min
    earliest = bottom + 1 + 378691200000000
    assert T.iet_to_datetime64(earliest) == np.datetime64(bottom + 1, "us")
    for iet in (earliest - 1, bottom + 1):
        with pytest.raises(ValueError, match=f"IET {iet} lies before the earliest time"):
            T.iet_to_datetime64(iet)
    with pytest.raises(ValueError, match="^element 1: IET"):
        T.iet_to_datetime64([0, earliest - 1])


def test_packet_times_in_a_leap_second_equal_the_tools(tmp_path, make_rdr):
    """Packets timed in and around the leap second at the end of 2016, filed into granules by
    mkrdr: the module's times and their texts equal the tool's JSON. The tables take the
    IETs of a day of 86 400 s from its start; the day before, the day of the leap second and
    the day after are each read in one granule."""
    cases = [(1861833635999999, 21548, 86399999, 999), (1861833636000000, 21549, 0, 0)]
    cases += CODES[-5:]
    stream = packet_stream((528, 3, i, code[1:], 40) for i, code in enumerate(cases))
    stream_file = tmp_path / "leap.pkt"
    stream_file.write_bytes(stream)
    path = make_rdr("leap.h5", "--packets", str(stream_file), "--product", "ATMS-SCIENCE-RDR",
                    "--granule-base", "1861833600000000", "--granule-length", "1000000000000")
    tool = tool_records("-packet_headers", path)
    (granule,) = granex.open(path)
    table = granule.packet_table()
    json_packets = [p for g in tool["granules"] for p in g["packet"]]
    assert table["time"].tolist() == [p["time"] for p in json_packets] == [c[0] for c in cases]
    assert T.iet_to_iso(table["time"]).tolist() == [p["timeUTC"] for p in json_packets]
    assert T.iet_to_iso(table["time"]).tolist()[:4] == [
        "2016-12-30T23:59:59.999999Z", "2016-12-31T00:00:00.000000Z",
        "2016-12-31T23:59:59.500000Z", "2016-12-31T23:59:60.500000Z"]


def _python(code, **env):
    """Runs code in a fresh interpreter with env set; its standard output."""
    full = dict(os.environ, **env)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=full,
                       check=True)
    return r.stdout.strip()


def test_the_default_table_follows_leap_second_filename(tmp_path):
    probe = ("import granex; print(granex.time.iet_to_iso(0), granex.time.table() == "
             f"{LEAP_FILE!r})")
    assert _python(probe, LEAP_SECOND_FILENAME=LEAP_FILE) == "1958-01-01T00:00:00.000000Z True"
    missing = str(tmp_path / "none.dat")
    probe = (
        "import granex\n"
        "try:\n    granex.time.iet_to_iso(0)\n"
        "except OSError as e:\n    print(type(e).__name__, e, granex.time.table())"
    )
    assert _python(probe, LEAP_SECOND_FILENAME=missing) == (
        f"OSError no leap-second table: Leap second file not found file:{missing} None"
    )


def test_loading(tmp_path, make_rdr):
    path = make_rdr("atms.h5", "--atms", "1", "--scans", "1")
    bad = tmp_path / "bad.dat"
    bad.write_text(" 1972 XYZ  1 =JD 2441317.5  TAI-UTC=  10.0       S\n")
    try:
        for where, kind, error in ((tmp_path / "none.dat", FileNotFoundError, errno.ENOENT),
                                   (tmp_path, IsADirectoryError, errno.EISDIR)):
            with pytest.raises(kind) as raised:
                T.load(str(where))
            assert raised.value.errno == error and raised.value.filename == str(where)
            assert T.table() is None
        with pytest.raises(OSError, match="no leap-second table"):
            T.iet_to_iso(0)
        # Without a table the granules give their times as IETs only.
        (g,) = granex.open(path)
        assert "startBoundary" in g.static_header and "startBoundaryUTC" not in g.static_header
        assert (g.packet_table()["time"] == granex.NO_TIME).all()
        with pytest.raises(ValueError):
            T.load(bad)
        assert T.table() is None
    finally:
        assert T.load(LEAP_FILE) == LEAP_FILE
    assert T.table() == LEAP_FILE
    (g,) = granex.open(path)
    # The same UTC text as summary()'s times and the tool's records.
    assert g.static_header["startBoundaryUTC"] == "2023-01-01T00:00:00.000000Z"
    assert (g.packet_table()["time"] != granex.NO_TIME).all()


def test_packet_times_in_a_skipped_second_equal_the_tools(tmp_path, make_rdr):
    """With a table whose offset decreases at the end of 2020, the codes of the skipped
    second 2020-12-31 23:59:59 have no IET, in the module's tables as in the tool's JSON; the
    codes around it have theirs. (A process of its own: the first table a process loads fixes
    its skipped seconds.)"""
    negative = os.path.join(SOURCE_DIR, "tests", "data", "negative-leap.dat")
    day = 23010  # 2020-12-31
    codes = [(day - 1, 43200000, 0), (day, 86398999, 999), (day, 86399500, 0), (day + 1, 0, 0),
             (day + 1, 1500, 7)]
    stream_file = tmp_path / "skipped.pkt"
    stream_file.write_bytes(packet_stream((528, 3, i, c, 40) for i, c in enumerate(codes)))
    path = make_rdr("skipped.h5", "--packets", str(stream_file), "--product", "ATMS-SCIENCE-RDR",
                    "--granule-length", "1000000000000")
    env = dict(os.environ, LEAP_SECOND_FILENAME=negative)
    tool = subprocess.run([GRANEX, "--json", "-packet_headers", path], capture_output=True,
                          env=env, check=True, text=True).stdout
    expected = [p.get("time", granex.NO_TIME) for p in map(json.loads, tool.splitlines())
                if p["record"] == "packet"]
    probe = (f"import granex; (g,) = granex.open({path!r}); t = g.packet_table()['time']; "
             "print(granex.time.table(), t.tolist())")
    table, times = _python(probe, LEAP_SECOND_FILENAME=negative).split(" ", 1)
    assert table == negative
    assert json.loads(times) == expected
    assert [t == granex.NO_TIME for t in expected] == [False, False, True, False, False]
    assert expected[3] - expected[1] == 1

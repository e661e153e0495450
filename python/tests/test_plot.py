"""granex.plot: the coverage of the real APID 11 data sets and of files mkrdr makes, drawn and
written as PNG, and what the figure holds: its rows, the known gap of the two-hour set left
out (where it lies and the packets it misses), duplicates, damaged granules where they lie; the
command line; and a module that imports without matplotlib."""

import os
import subprocess
import sys

import matplotlib.dates
import matplotlib.image
import matplotlib.figure
import numpy
import pytest

import granex
import granex.plot
from conftest import SOURCE_DIR

EDOS = os.path.join(SOURCE_DIR, "tests", "data", "edos")
SETS = [os.path.join(EDOS, f"P1590011AAAAAAAAAAAAAT{created}01.PDS")
        for created in ("210990514205", "210990654369", "210990912114")]
RECORD = os.path.join(EDOS, "P1590011AAAAAAAAAAAAAT21099051420500.PDS")
ATMS = ["ATMS-SCIENCE-RDR · APID 515 CAL", "ATMS-SCIENCE-RDR · APID 528 SCI",
        "ATMS-SCIENCE-RDR · APID 530 ENG_TEMP"]
DIARY = "SPACECRAFT-DIARY-RDR · APID 11 DIARY"
STREAM = "packet streams · APID 11"
PACKET = 71
# Granules 2 (a bad static header: skipped) and 4 (its data ending inside its last packet) are
# damaged; the first begins at 2021-04-09T00:30:00Z.
ATMS_ARGS = ["--atms", "6", "--scans", "1", "--start", "1996619437000000",
             "--damage", "bad-header:2", "--damage", "truncated:4"]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    where = tmp_path_factory.mktemp("plot")
    made = {}
    for name, args in (("atms.h5", ATMS_ARGS),
                       ("diary.h5", ["--packets", SETS[1], "--product", "SPACECRAFT-DIARY-RDR"])):
        made[name] = str(where / name)
        subprocess.run([os.environ["MKRDR_BIN"], *args, made[name]], check=True,
                       capture_output=True)
    return made


@pytest.fixture
def figure(files):
    """The atms file, the diary of 02:00 to 04:00 and the first and last data sets."""
    with pytest.warns(granex.DataLostWarning):
        return granex.plot.coverage([files["atms.h5"], files["diary.h5"], SETS[0], SETS[2]])


def rows(fig):
    return [t.get_text().split("\n") for t in fig.axes[0].get_yticklabels()]


def drawn(fig, what, row):
    """The x extents (start, end) of the artists that draw what in row, as UTC text."""
    ax = fig.axes[0]
    extents = []
    for artist in ax.patches + ax.collections:
        if artist.get_gid() != f"{what}:{row}":
            continue
        paths = artist.get_paths() if hasattr(artist, "get_paths") else [artist.get_path()]
        for path in paths:
            x = artist.get_transform().transform(path.vertices)  # to display, and back to data
            x = ax.transData.inverted().transform(x)[:, 0]
            extents.append(tuple(utc(v) for v in (x.min(), x.max())))
    return sorted(extents)


def utc(x):
    return matplotlib.dates.num2date(x).strftime("%Y-%m-%dT%H:%M:%S.%f")[:23]


def texts(fig, what, row):
    return [t.get_text() for t in fig.axes[0].texts if t.get_gid() == f"{what}:{row}"]


def granule_spans(path):
    with pytest.warns(granex.DataLostWarning), granex.open(path, products="all") as f:
        return {g.number: (g.static_header["startBoundary"], g.static_header["endBoundary"])
                for g in f}


def centre(extent):
    a, b = (numpy.datetime64(t) for t in extent)
    return a + (b - a) / 2


def test_the_rows_the_known_gap_and_its_count(figure):
    assert [r[0] for r in rows(figure)] == ATMS + [DIARY, STREAM]
    assert rows(figure)[3][1] == "7,200 packets"
    assert rows(figure)[4][1] == "14,400 packets, 7,200 missing in 1 gap"
    # The gap: from the last packet of the first set to the first of the third.
    assert drawn(figure, "gap", 4) == [("2021-04-09T01:59:59.005", "2021-04-09T04:00:00.007")]
    assert texts(figure, "gap", 4) == ["7,200 missing"]
    assert drawn(figure, "present", 4) == [
        ("2021-04-09T00:00:00.007", "2021-04-09T01:59:59.005"),
        ("2021-04-09T04:00:00.007", "2021-04-09T05:59:59.005")]
    # The diary of the set left out fills the gap in a row of its own.
    assert drawn(figure, "present", 3) == [("2021-04-09T02:00:00.006", "2021-04-09T03:59:59.005")]
    assert drawn(figure, "gap", 3) == [] and drawn(figure, "duplicate", 3) == []
    assert figure.axes[0].get_xlabel() == "UTC"
    assert figure.axes[0].get_title() == "4 sources: 2021-04-09 00:00:00 to 2021-04-09 05:59:59 UTC"


def test_damaged_granules_lie_where_they_were(figure, files):
    spans = granule_spans(files["atms.h5"])
    assert sorted(spans) == [0, 1, 3, 4, 5]
    for row in range(len(ATMS)):
        damaged = drawn(figure, "damaged", row)
        assert len(damaged) == 2
        # Granule 2, not read, between 1 and 3; granule 4, read, over its own time (each
        # widened to stay visible, about its centre).
        for extent, (start, end) in zip(damaged, [(spans[1][1], spans[3][0]), spans[4]]):
            want = granex.time.iet_to_datetime64((start + end) // 2)
            assert abs(centre(extent) - want) < numpy.timedelta64(2, "ms")
        assert rows(figure)[row][1].endswith(", 2 damaged granules")
    # The skipped granule's packets are a gap of every APID.
    assert all(drawn(figure, "gap", row) for row in range(len(ATMS)))


def test_the_three_sets_leave_no_gap_and_a_set_twice_is_duplicates(tmp_path):
    fig = granex.plot.coverage(SETS)
    assert [r[0] for r in rows(fig)] == [STREAM]
    assert rows(fig)[0][1] == "21,600 packets"
    assert drawn(fig, "gap", 0) == [] and texts(fig, "gap", 0) == []
    assert drawn(fig, "present", 0) == [("2021-04-09T00:00:00.007", "2021-04-09T05:59:59.005")]
    late = tmp_path / "late.pkt"
    late.write_bytes(open(SETS[0], "rb").read()[3600 * PACKET:])
    fig = granex.plot.coverage([SETS[0], late, RECORD])
    assert rows(fig)[0][1] == "7,200 packets, 3,600 duplicate packets"
    assert drawn(fig, "duplicate", 0) == [("2021-04-09T01:00:00.008", "2021-04-09T01:59:59.005")]
    assert drawn(fig, "present", 0) == [("2021-04-09T00:00:00.007", "2021-04-09T01:59:59.005")]


def test_binary_rdr_rows_and_a_granule_missing(make_rdr):
    binary = make_rdr("atms.bin", "--atms", "1", "--scans", "1", "--binary")
    assert [r[0] for r in rows(granex.plot.coverage(binary))] == ATMS
    # Granule 2 missing ends its location: marked after granule 1, one granule long.
    missing = make_rdr("missing.h5", "--atms", "5", "--scans", "1", "--damage", "missing:2")
    spans = granule_spans(missing)
    with pytest.warns(granex.DataLostWarning):
        fig = granex.plot.coverage(missing)
    (extent,) = drawn(fig, "damaged", 0)
    start, end = spans[1]
    assert abs(centre(extent) - granex.time.iet_to_datetime64(end + (end - start) // 2)) < \
        numpy.timedelta64(2, "ms")
    assert rows(fig)[0][1].endswith(", 1 damaged granule")


def test_into_an_axes_and_as_png(figure, tmp_path):
    fig = matplotlib.figure.Figure()
    ax = fig.add_subplot()
    assert granex.plot.coverage(SETS[0], ax, title="diary") is fig
    assert ax.get_title() == "diary" and [r[0] for r in rows(fig)] == [STREAM]
    png = tmp_path / "coverage.png"
    figure.savefig(png, dpi=50)
    width, height = figure.get_size_inches() * 50
    assert matplotlib.image.imread(png).shape[:2] == (round(height), round(width))


def run_module(*args):
    return subprocess.run([sys.executable, "-m", "granex.plot", *args], capture_output=True,
                          text=True, check=False)


def test_the_command_line(files, tmp_path):
    out = tmp_path / "c.png"
    r = run_module(files["diary.h5"], SETS[0], "-o", str(out), "--title", "APID 11")
    assert (r.returncode, r.stderr) == (0, "")
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    r = run_module(str(tmp_path / "none.pkt"), "-o", str(out))
    assert r.returncode == 1
    assert r.stderr == f"granex.plot: [Errno 2] No such file or directory: '{tmp_path}/none.pkt'\n"
    assert run_module(SETS[0]).returncode == 2


def test_granex_imports_without_matplotlib():
    code = ("import sys; sys.modules['matplotlib'] = None\n"
            "import granex\n"
            "try:\n    import granex.plot\nexcept ImportError:\n    print('no plot')\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert r.stdout == "no plot\n"

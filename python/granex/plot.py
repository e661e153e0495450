"""A picture of an archive's coverage: what is there, and where the holes are.

    import granex.plot

    fig = granex.plot.coverage(["atms.h5", "P1590011AAAAAAAAAAAAAT21099051420501.PDS"])
    fig.savefig("coverage.png")            # in a notebook, the figure shows itself

or from the shell, with a title and the time axis in UTC::

    python3 -m granex.plot FILE... -o coverage.png [--title TEXT] [--dpi N]

One row per product and APID, time along the axis: a bar where packets are present, a red
band where an APID's sequence count skips, with the packets missing written above it, an
orange band over packet groups that came twice, and a hatched box over each damaged granule.
This module needs matplotlib (Debian's python3-matplotlib); ``import granex`` does not.
"""

import argparse
import os
import re
import sys

import matplotlib.dates
import matplotlib.figure
import matplotlib.patches
import matplotlib.transforms
import numpy

from . import NO_TIME, _granex
from . import open as _open
from . import packet_table, pds, time

__all__ = ["coverage", "main"]

# The row of the packet streams' APIDs: a stream names no product.
_STREAMS = None
_GRANULE_NUMBER = re.compile(r"\d+$")
_PRODUCT_PATH = re.compile(r"^/All_Data/(.+)_All/")
_COLOURS = {"present": "#4C72B0", "gap": "#C44E52", "duplicate": "#DD8452", "damaged": "#222222"}
# Gaps labelled with their count in one row, the largest first; the row's label counts all.
_LABELLED_GAPS = 6
# The share of the time axis below which a band is widened to stay visible.
_LEAST_WIDTH = 1 / 400


class _Product:
    """What the sources hold of one product (or of the packet streams): one packet table per
    input, the APIDs' short names and the damaged granules."""

    def __init__(self, name):
        self.name = name
        self.tables = []
        self.apid_names = {}
        self.damaged = []  # (start, end) IETs, the placed ones
        self.unplaced = 0  # damaged granules with no time known


def coverage(sources, ax=None, *, title=None):
    """Draws the coverage of sources and returns the matplotlib Figure.

    sources: a path or URL (http://, https://, s3://BUCKET/KEY, as granex.open takes them),
        or an iterable of them. An HDF5 RDR file (a name holding .h5) is scanned as
        granex.open(path, products="all") scans it; any other source is read as a packet
        stream (granex.packet_table), or as a binary Common RDR structure when it is not one.
        A Level-0 data set's construction record (a file whose name ends in 00.PDS, read
        whole as one) is passed over: its data file holds the packets.
    ax: a matplotlib Axes to draw into; by default a new Figure of its own, sized to the
        rows, that needs no pyplot.
    title: the figure's title; by default the sources and the time they span, in UTC.

    Rows: one per product and APID, the RDR products by name, then the APIDs of the packet
    streams (whose packets name no product). Each row's packet groups (a standalone packet,
    or a first segment with its continuation) are taken as mkpds takes them into a data set
    of them all: ordered by time, and a group of the same APID, time code and first sequence
    count as one before it, or continuation packets that a group before them holds, is a
    duplicate, drawn in orange and left out of the rest. A bar runs where the groups that
    remain follow each other; it breaks where the sequence count skips (a gap: the packets
    missing, as a construction record counts them, are written over the red band between the
    packets around it) and where no packet came for ten times the row's usual step (or for
    1/2000 of the axis). Damaged granules are those the scan reports as problems
    (File.problems) and those whose packet stream was cut short (Granule.stream): a hatched
    box over the granule's time in every row of its product, or, for a granule not read,
    over the place between the granules read before and after it. Packets without a time
    (no time code and no group before them) are not drawn. Times need a leap-second table
    (granex.time); idle packets (APID 2047) are left out.

    The artists carry gids that say what they show: "present:R", "gap:R", "duplicate:R" and
    "damaged:R" for row R (0 at the top), and the gaps' texts "gap:R" too.

    Raises as granex.open, its iteration and granex.packet_table raise for a source that
    cannot be read at all; ValueError when no source holds a packet with a time.
    """
    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]
    sources = list(sources)
    if not sources:
        raise ValueError("no source given")
    products = {}
    for source in sources:
        _read(source, products)
    rows = _rows(products)
    if not rows:
        raise ValueError("no source holds a packet with a time: " + ", ".join(map(_shown, sources)))
    if ax is None:
        figure = matplotlib.figure.Figure(figsize=(12, 1.6 + 0.55 * len(rows)),
                                          layout="constrained")
        ax = figure.add_subplot()
    else:
        figure = ax.figure
    _draw(ax, rows)
    if title is None:
        first = min(r["first"] for r in rows)
        last = max(r["last"] for r in rows)
        span = f"{_utc(first)} to {_utc(last)} UTC"
        title = (f"{_shown(sources[0])}: {span}" if len(sources) == 1
                 else f"{len(sources)} sources: {span}")
    ax.set_title(title)
    return figure


def _shown(source):
    """The source's name as the module prints it, a URL's password as ***."""
    return _granex.shown_name(source)


def _utc(iet):
    return time.iet_to_iso(int(iet))[:19].replace("T", " ")


def _is_url(name):
    return name.startswith(("http://", "https://", "s3://")) and not os.path.exists(name)


def _read(source, products):
    name = os.fsdecode(source)
    if ".h5" in name or ".H5" in name:
        _read_rdr(source, products)
        return
    try:
        table = packet_table(source)
    except ValueError:
        # Not a packet stream from its first byte on: a binary RDR, or a construction record.
        if name.upper().endswith("00.PDS") and not _is_url(name) and _is_record(source):
            return
        _read_rdr(source, products)
        return
    products.setdefault(_STREAMS, _Product(_STREAMS)).tables.append(table)


def _is_record(path):
    try:
        pds.read_record(path)
    except ValueError:
        return False
    return True


def _read_rdr(source, products):
    tables = {}
    read = {}  # (product, location) -> {granule number: (start, end)}
    with _open(source, products="all") as f:
        for g in f:
            header = g.static_header
            product = _product_of(g.path, header)
            p = products.setdefault(product, _Product(product))
            tables.setdefault(product, []).append(g.packet_table())
            for entry in g.apids:
                p.apid_names.setdefault(int(entry["value"]), str(entry["name"]))
            span = (header["startBoundary"], header["endBoundary"])
            read.setdefault((product, _location(g.path)), {})[g.number] = span
            if g.stream != "whole":
                p.damaged.append(span)
        problems = f.problems
    for product, granule_tables in tables.items():
        products[product].tables.append(numpy.concatenate(granule_tables))
    for problem in problems:
        # A cut stream's granule was read, and is marked above.
        if problem.kind in ("ended_early", "closed", "past_limit"):
            continue
        match = _PRODUCT_PATH.match(problem.path)
        product = match.group(1) if match else None
        if product not in products:
            continue
        span = _place(read.get((product, _location(problem.path)), {}), problem.number)
        if span is None:
            products[product].unplaced += 1
        else:
            products[product].damaged.append(span)


def _product_of(path, header):
    """The product of a granule: its HDF5 path's, else its static header's sensor and type
    as the product names spell them (CRIS-SCIENCE-RDR, SPACECRAFT-DIARY-RDR)."""
    match = _PRODUCT_PATH.match(path)
    if match:
        return match.group(1)
    return f"{header['sensor']}-{header['typeID']}-RDR".upper()


def _location(path):
    return _GRANULE_NUMBER.sub("", path)


def _place(granules, number):
    """The time of a granule not read, from those read at its location: from the end of the
    one before it to the start of the one after, else one granule's length beside the
    nearest; None when none was read."""
    before = [n for n in granules if n < number]
    after = [n for n in granules if n > number]
    if before and after:
        end = granules[max(before)][1]
        start = granules[min(after)][0]
        return (end, max(start, end))
    if before:
        start, end = granules[max(before)]
        return (end, end + (end - start))
    if after:
        start, end = granules[min(after)]
        return (start - (end - start), start)
    return None


def _rows(products):
    """One dict per row, in the figure's order."""
    rows = []
    names = sorted(n for n in products if n is not _STREAMS)
    if _STREAMS in products:
        names.append(_STREAMS)
    for name in names:
        p = products[name]
        if not p.tables:
            continue
        result = _granex.packet_groups(p.tables)
        groups, gaps = result["groups"], result["gaps"]
        for apid in numpy.unique(groups["apid"]):
            mine = groups["apid"] == apid
            timed = mine & (groups["time"] != NO_TIME)
            kept = timed & ~groups["duplicate"]
            if not kept.any():
                continue
            times = numpy.sort(groups["time"][kept])
            here = gaps["apid"] == apid
            row = {
                "product": name,
                "apid": int(apid),
                "apid_name": p.apid_names.get(int(apid), ""),
                "times": times,
                "packets": int(groups["packets"][mine & ~groups["duplicate"]].sum()),
                "duplicates": numpy.sort(groups["time"][timed & groups["duplicate"]]),
                "duplicate_packets": int(groups["packets"][mine & groups["duplicate"]].sum()),
                "gaps": [(int(b), int(a), int(m)) for b, a, m in
                         zip(gaps["before"][here], gaps["after"][here], gaps["missing"][here])],
                "damaged": list(p.damaged),
                "unplaced": p.unplaced,
                "first": int(times[0]),
                "last": int(times[-1]),
            }
            rows.append(row)
    return rows


def _num(iet):
    """matplotlib's date numbers of IETs, in UTC."""
    return matplotlib.dates.date2num(time.iet_to_datetime64(numpy.asarray(iet, dtype=numpy.int64)))


def _runs(times, silence, breaks=()):
    """(start, end) of the runs of sorted times whose steps are at most silence, broken
    before each of the times in breaks too."""
    if len(times) == 0:
        return []
    cut = numpy.flatnonzero(numpy.diff(times) > silence) + 1
    if len(breaks):
        at = numpy.searchsorted(times, numpy.asarray(breaks, dtype=numpy.int64))
        cut = numpy.union1d(cut, at[(at > 0) & (at < len(times))])
    starts = numpy.concatenate(([0], cut))
    ends = numpy.concatenate((cut, [len(times)])) - 1
    return list(zip(times[starts], times[ends]))


def _spans(pairs, least):
    """(x, width) in date numbers of (start, end) IET pairs, each at least least wide, about
    its centre."""
    if not len(pairs):
        return []
    x = _num(numpy.asarray(pairs, dtype=numpy.int64).reshape(-1))
    start, end = x[0::2], x[1::2]
    narrow = end - start < least
    centre = (start + end) / 2
    return list(zip(numpy.where(narrow, centre - least / 2, start),
                    numpy.where(narrow, least, end - start)))


def _bars(ax, spans, y, height, **style):
    """A broken bar of spans at y, if there are any."""
    if spans:
        ax.broken_barh(spans, (y - height / 2, height), **style)


def _count(n, one, many=None):
    return f"{n:,} {one if n == 1 else (many or one + 's')}"


def _label(row):
    if row["product"] is _STREAMS:
        head = f"packet streams · APID {row['apid']}"
    else:
        head = f"{row['product']} · APID {row['apid']}"
        if row["apid_name"]:
            head += f" {row['apid_name']}"
    notes = [_count(row["packets"], "packet")]
    missing = sum(m for _, _, m in row["gaps"])
    if row["gaps"]:
        notes.append(f"{missing:,} missing in {_count(len(row['gaps']), 'gap')}")
    if row["duplicate_packets"]:
        notes.append(_count(row["duplicate_packets"], "duplicate packet"))
    damaged = len(row["damaged"]) + row["unplaced"]
    if damaged:
        notes.append(_count(damaged, "damaged granule"))
    return head + "\n" + ", ".join(notes)


def _draw(ax, rows):
    first = min(r["first"] for r in rows)
    last = max(r["last"] for r in rows)
    span = max(last - first, 1)
    x_first, x_last = _num([first, last])
    least = max(x_last - x_first, 1e-9) * _LEAST_WIDTH
    for y, row in enumerate(rows):
        times = row["times"]
        steps = numpy.diff(times)
        usual = numpy.median(steps[steps > 0]) if (steps > 0).any() else 0
        silence = max(10 * usual, span / 2000)
        gaps = row["gaps"]
        present = _runs(times, silence, [a for _, a, _ in gaps if a != NO_TIME])
        _bars(ax, _spans(present, least / 4), y, 0.5, facecolor=_COLOURS["present"],
              gid=f"present:{y}")
        _bars(ax, _spans(_runs(row["duplicates"], silence), least / 4), y - 0.19, 0.12,
              facecolor=_COLOURS["duplicate"], gid=f"duplicate:{y}")
        _bars(ax, _spans(row["damaged"], 2 * least), y, 0.6, facecolor="white", hatch="xxxx",
              linewidth=1, edgecolor=_COLOURS["damaged"], gid=f"damaged:{y}")
        placed = [(b, a, m) for b, a, m in gaps if b != NO_TIME and a != NO_TIME]
        spans = _spans([(b, a) for b, a, _ in placed], least)
        _bars(ax, spans, y, 0.6, facecolor=_COLOURS["gap"], alpha=0.35, hatch="//",
              edgecolor=_COLOURS["gap"], linewidth=0.8, gid=f"gap:{y}")
        # The largest gaps' counts over them.
        for i in sorted(range(len(placed)), key=lambda i: -placed[i][2])[:_LABELLED_GAPS]:
            x, width = spans[i]
            ax.text(x + width / 2, y - 0.31, f"{placed[i][2]:,} missing", ha="center",
                    va="bottom", fontsize=8, color="#7A1F22", gid=f"gap:{y}")
    ax.set_ylim(len(rows) - 0.5, -0.7)
    ax.set_yticks(range(len(rows)), [_label(r) for r in rows], fontsize=8)
    margin = (x_last - x_first) * 0.01 or 1e-3
    ax.set_xlim(x_first - margin, x_last + margin)
    locator = matplotlib.dates.AutoDateLocator(tz=matplotlib.dates.UTC)
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(
        matplotlib.dates.ConciseDateFormatter(locator, tz=matplotlib.dates.UTC))
    ax.set_xlabel("UTC")
    ax.grid(axis="x", color="#DDDDDD", linewidth=0.6)
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    ax.legend(handles=[
        matplotlib.patches.Patch(facecolor=_COLOURS["present"], label="packets present"),
        matplotlib.patches.Patch(facecolor=_COLOURS["gap"], alpha=0.35, hatch="//",
                                 edgecolor=_COLOURS["gap"], label="packets missing"),
        matplotlib.patches.Patch(facecolor=_COLOURS["duplicate"], label="duplicate groups"),
        matplotlib.patches.Patch(fill=False, hatch="xxx", edgecolor=_COLOURS["damaged"],
                                 label="damaged granule"),
    ], loc="upper center", ncol=4, frameon=False, fontsize=8, bbox_to_anchor=(0.5, 0),
        # Below the time axis and its label, whatever the height of the rows.
        bbox_transform=matplotlib.transforms.offset_copy(ax.transAxes, ax.figure, y=-36,
                                                         units="points"))


def main(argv=None):
    """python3 -m granex.plot FILE... -o coverage.png [--title TEXT] [--dpi N]: the picture
    of coverage() as a file, its format told by its name (PNG, SVG, PDF), at N dots per inch
    (120). Exit status 0 when it was written; 1, with the reason on standard error, when a
    source could not be read or the file not written; 2 for a bad argument."""
    parser = argparse.ArgumentParser(
        prog="python3 -m granex.plot",
        description="Draws the coverage of RDR files and packet streams: one row per product "
                    "and APID, time in UTC along the axis, gaps, duplicates and damaged "
                    "granules marked.")
    parser.add_argument("sources", nargs="+", metavar="FILE",
                        help="an RDR file, a packet stream or a URL of one")
    parser.add_argument("-o", "--output", required=True,
                        help="the picture's file; its name's suffix gives its format")
    parser.add_argument("--title", help="the title (default: the sources and their times)")
    parser.add_argument("--dpi", type=float, default=120, help="dots per inch (default 120)")
    args = parser.parse_args(argv)
    try:
        figure = coverage(args.sources, title=args.title)
        figure.savefig(args.output, dpi=args.dpi)
    except (OSError, ValueError) as e:
        print(f"granex.plot: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

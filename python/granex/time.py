"""granex's time service: IETs, UTC text, numpy.datetime64 and CCSDS time codes.

An IET is an int: microseconds since 1958-01-01 00:00:00 UTC, leap seconds counted. Going
between IET and UTC takes a leap-second table, one per process. Unless load() is called, the
first conversion loads the default table: the file LEAP_SECOND_FILENAME names when it is set
(as the granex tool does), else the table installed with granex
(/usr/share/granex/IETTime.dat for the Debian package), or for a package installed by pip
from a wheel, the table it carries (IETTime.dat beside this file), loaded when the package
is imported.

Every conversion takes a scalar or anything numpy takes as an array, and gives a scalar or
an array of the same shape; an array is converted in one call with the interpreter lock
released. An element without a result raises ValueError naming it. NO_TIME (numpy's NaT as
an int64, what a packet without a time code has in its table) stays "no time": "" as text,
NaT as datetime64.
"""

import os

from . import _granex

_t = _granex.time

# A wheel carries the leap-second table in the package: the place the module would look for
# the installed one (share/granex under the build's prefix) is not where pip puts it.
_CARRIED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "IETTime.dat")
if not os.path.isfile(_CARRIED):
    _CARRIED = None
elif "LEAP_SECOND_FILENAME" not in os.environ:
    _t.load(_CARRIED)

NO_TIME = _granex.NO_TIME
"""The IET of no time: -2**63, numpy.datetime64("NaT") as an int64."""

__all__ = [
    "NO_TIME",
    "cds_to_iet",
    "datetime64_to_iet",
    "default_table",
    "iet_to_cds",
    "iet_to_datetime64",
    "iet_to_iso",
    "iet_to_text",
    "load",
    "table",
    "text_to_iet",
]


def load(file=None):
    """Loads a leap-second table for the whole process and returns its file name.

    file: the table (the format of the published TAI-UTC table, one entry a line), or None
    for the default (see the module's description). The table replaces the one in use; the
    skipped (negative) leap seconds of the first table loaded in the process stay in force.
    Raises OSError for a file that cannot be opened or read (FileNotFoundError,
    PermissionError, IsADirectoryError... with errno and filename, as open() raises them),
    ValueError for one refused (its first bad line, or no entry at all); the process then has
    no table until a load succeeds.
    """
    if file is None and _CARRIED is not None and "LEAP_SECOND_FILENAME" not in os.environ:
        file = _CARRIED
    return _t.load(file)


def table():
    """The file of the leap-second table in use, or None when there is none."""
    return _t.table()


def default_table():
    """The file load() reads when given none."""
    if _CARRIED is not None and "LEAP_SECOND_FILENAME" not in os.environ:
        return _CARRIED
    return _t.default_table()


def iet_to_text(iet, format=1):
    """UTC text of IETs in one of the time service's four formats (the tool's text reports
    use format 1):

    1 "YYYY-MM-DD hh:mm:ss.uuuuuuZ"   2 "YYYY-MM-DD hh:mm:ssZ"
    3 "YYYYMMDD hhmmss.uuuuuuZ"       4 "YYYYMMDD hhmmssZ"

    An inserted leap second is second 60; formats 2 and 4 truncate to the second. Negative
    IETs and those after the end of 2137 have no text.
    """
    return _t.iet_to_text(iet, format)


def iet_to_iso(iet):
    """UTC text of IETs in ISO 8601 form, "YYYY-MM-DDThh:mm:ss.uuuuuuZ", as granex --json
    writes its "...UTC" members."""
    return _t.iet_to_iso(iet)


def text_to_iet(text):
    """IETs of UTC texts: a str or an array of them, in any of the four formats of
    iet_to_text or in the ISO 8601 form of iet_to_iso, blanks around them ignored."""
    return _t.text_to_iet(text)


def iet_to_datetime64(iet):
    """IETs as numpy.datetime64[us] UTC, which counts no leap seconds: the time service's
    Unix time. An inserted leap second has no datetime64 of its own: 23:59:60.x falls on
    00:00:00.x of the next day, which datetime64_to_iet reads back as that later second.
    IETs near the bottom of int64, whose Unix time int64 cannot hold (or holds only as NaT),
    raise ValueError."""
    return _t.iet_to_datetime64(iet)


def datetime64_to_iet(time):
    """IETs of UTC times: numpy.datetime64 (any unit, taken to microseconds), datetime, or
    ISO text numpy reads, scalars or arrays. NaT gives NO_TIME."""
    return _t.datetime64_to_iet(time)


def cds_to_iet(days, millis, micros):
    """IETs of CCSDS day-segmented time codes: days since 1958-01-01, millisecond of the day
    (up to 86 400 999 in a day that ends with an inserted leap second), microsecond of the
    millisecond (0 to 999). The three broadcast against each other as numpy arrays do."""
    return _t.cds_to_iet(days, millis, micros)


def iet_to_cds(iet):
    """CCSDS day-segmented time codes of IETs, as a tuple (days, millis, micros) of ints or
    of arrays (uint16, uint32, uint16). IETs before 1958 or after day 65 535 (2137-06-06)
    have no code."""
    return _t.iet_to_cds(iet)

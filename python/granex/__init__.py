"""The granules, tables and packets of raw data records (RDRs), read by granex's own readers.

An RDR file is either a mission-standard HDF5 file, whose granules are byte datasets such as
/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_5, or a binary file that holds one
Common RDR structure. A file whose name holds ".h5" or ".H5" is read as HDF5, any other as
binary, as the granex tool reads them::

    import granex

    with granex.open("cris.h5") as f:
        for g in f:
            print(g.path, g.static_header["startBoundaryUTC"], g.packet_count)
            table = g.packet_table()            # one numpy structured array
            print(table["apid"], table["time"])
        print(f.problems)                       # what was skipped or missing, and why
                                                # (each also warned of: DataLostWarning)

    granex.summary("cris.h5")                   # the per-APID account of granex --summary
    granex.packet_table("level0.pkt")           # a packet stream's packets, the same table

granex.plot draws an archive's coverage (with matplotlib, which the rest does not need).

Field names are those of the records and of ``granex --json``: ``numAPIDs``,
``pktTrackerStartIndex``, ``sequenceNumber``, ``seqCount``... Times are IETs, microseconds
since 1958-01-01 with leap seconds counted; with a leap-second table (granex.time) they are
also given in UTC.

Granules are read, and tables built, with the interpreter lock released, so threads that
read different files run at once (see open() for what still runs one thread at a time).
"""

from . import _granex, time
from . import pds  # Level-0 data sets: granex.pds.export, granex.pds.read_record
from . import xtce  # packet contents from XTCE definitions: granex.xtce.load
from ._granex import (
    APID_DTYPE,
    NO_TIME,
    PACKET_DTYPE,
    TRACKER_DTYPE,
    DataLostError,
    DataLostWarning,
    File,
    Granule,
    Problem,
)

__all__ = [
    "APID_DTYPE",
    "NO_TIME",
    "PACKET_DTYPE",
    "TRACKER_DTYPE",
    "DataLostError",
    "DataLostWarning",
    "File",
    "Granule",
    "Problem",
    "open",
    "packet_table",
    "pds",
    "summary",
    "time",
    "xtce",
]
__version__ = _granex.__version__


def open(path, *, sds=None, products=None, endian="big", strict=False, s3_endpoint=None,
         url_timeout=None, url_min_rate=None, url_retries=None):
    """Opens an RDR file for a scan of its granules, as the granex tool scans it.

    The result is a File: an iterator of the granules read, in the tool's order (once: a
    loop over a File whose granules have all been read raises ValueError), and a context
    manager that closes it::

        with granex.open(path) as f:
            for granule in f:
                ...

    path: a str, bytes or os.PathLike, its bytes as os.fsencode gives them (a name that is
        not UTF-8 included; one holding NUL raises ValueError); or a URL (http://, https://,
        s3://BUCKET/KEY), read from the server without downloading the file, as the tool
        reads it (a local file of that exact name still wins). GRANEX_S3_ENDPOINT, GRANEX_URL_TIMEOUT,
        GRANEX_URL_MIN_RATE, GRANEX_URL_RETRIES and the AWS_* credentials of the environment
        apply, as in granex(1); a password in an http(s) URL goes as Basic authentication, and
        every name the module gives back has *** in its place.
    sds: the path of one granule to read (the tool's -sds), instead of a scan.
    products: None for the six standard locations (CrIS, ATMS, VIIRS science and diagnostic,
        granules 0 to 127 each); a product name or a list of them ("SPACECRAFT-DIARY-RDR"),
        each scanned at /All_Data/NAME_All from granule 0 upward without limit (the tool's
        --product); or "all" for every /All_Data/*_All group in name order (--all-products).
        A binary file holds one granule, whatever sds and products say.
    endian: "big" (the missions' byte order of the tables) or "little" (-endian little).
    strict: raise DataLostError at the first loss (what the tool's --strict counts) instead
        of noting it in File.problems, warning of it with DataLostWarning (a UserWarning,
        once per problem, as the iteration meets it) and going on.
    s3_endpoint, url_timeout, url_min_rate, url_retries: for a URL, what the tool's
        --s3-endpoint, --url-timeout, --url-min-rate and --url-retries set, over the
        environment's variables, for this file's requests alone (its granules read again
        included): the endpoint of s3:// URLs ("http://127.0.0.1:9000"), the seconds a
        request waits for a silent server (above 0), the least rate in bytes a second (0:
        none) and the retries after a 5xx status or a broken connection. ValueError for a
        value that is not one.

    Raises OSError at once for a file that cannot be opened (FileNotFoundError,
    PermissionError, IsADirectoryError), a FIFO (errno ESPIPE), or a file with an HDF5 name
    that is not an HDF5 file (errno None), each with the file's name as its filename; for a URL that cannot be read, OSError(None, REASON, URL), such as "HTTP status 404
    (Not Found)", the URL its filename, at once, or from the iteration when the server fails
    in the middle of the scan (after the retries). The iteration raises, when it ends without having read a single granule, the
    tool's "failed to read any granules" with its reason: ValueError when a granule was
    present but invalid, OSError otherwise. Its advice is given in open()'s terms: for a file
    whose granules all lie outside the locations scanned, products="all" or sds="PATH"; for a
    file read as binary for want of .h5 in its name, a line saying that it is an HDF5 file or
    a stream of CCSDS packets.

    A loop holds one granule at a time: when the next is read, an HDF5 granule held by one
    name alone (the loop variable, or a list that list(f) fills) and by no view of its data
    or tables is let go of, and read again from the file only if it is used after all (then
    RuntimeError if the file no longer holds it as it was).

    Threads: granules are read, and their tables built, with the interpreter lock released,
    so threads reading files at once run side by side. What still runs one thread at a time:
    HDF5's part of each granule (Debian's HDF5 runs every call under one process-wide lock;
    opening the dataset and checking its layout, some tens of microseconds, is one run of
    calls per granule, and the bytes of an unfiltered granule are then read from the file and
    its tables checked outside it); the whole read of a compressed or many-chunk granule,
    which HDF5 decompresses under its lock; making the Python objects of each granule, under
    the interpreter lock; and the granules of one File, which threads iterating it take in
    turn. A File's granules may be used from any thread.
    """
    return _granex.open(path, sds=sds, products=products, endian=endian, strict=strict,
                        s3_endpoint=s3_endpoint, url_timeout=url_timeout,
                        url_min_rate=url_min_rate, url_retries=url_retries)


def summary(path, *, sds=None, products=None, endian="big", apids=None, strict=False,
            s3_endpoint=None, url_timeout=None, url_min_rate=None, url_retries=None):
    """The per-APID account of the file's packets, as ``granex --summary --json`` gives it.

    The scan is that of open() with the same arguments (the URL keywords included); apids,
    an iterable of APIDs,
    restricts the account to those (the tool's -apid). The result is a dict::

        {"file": path, "format": "hdf5" or "binary",
         "apids": {apid: {"apid", "packets", "bytes", "first", "last",
                          "gaps", "missing", "repeats"}},
         "granulesRead": n, "packets": n,
         "lost": {"granulesSkipped", "streamsCut", "granulesPastLimit", "granulesAfterGaps"},
         "problems": [Problem.record() of each problem, in order]}

    Each APID's members are those of the tool's apid_summary record: packet and byte counts,
    the time codes of the first and last packet that carries one ("first", "last": timeDays,
    timeMillisec, timeMicrosec, and with a leap-second table the IET "time" and its ISO text
    "timeUTC"), and the continuity of the 14-bit sequence count in the order the packets come
    (gaps, packets missing by the count, repeats). "packets" of the whole file counts every
    packet read, whichever APIDs are kept.

    Raises as open() and its iteration do; when not strict, warns of each problem with
    DataLostWarning, as the iteration does.
    """
    return _granex.summary(
        path, sds=sds, products=products, endian=endian, apids=apids, strict=strict,
        s3_endpoint=s3_endpoint, url_timeout=url_timeout, url_min_rate=url_min_rate,
        url_retries=url_retries,
    )


def packet_table(path, *, strict=False):
    """Every whole packet of a packet stream, as one numpy array of PACKET_DTYPE.

    A packet stream is a plain concatenation of CCSDS packets: a level-0 file, the data file
    of a Level-0 data set (mkpds's, EDOS's), what granex -outfile wrote. The rows are those
    of Granule.packet_table(), in the stream's order: offset is the packet's byte offset in
    the file, trackerIndex -1 (a stream has no trackers); a packet that carries no time code
    has 0 there and time NO_TIME, and so does every time without a leap-second table. The
    file is read once, in blocks, never held whole, with the interpreter lock released.

    path: a str, bytes or os.PathLike, or a URL as open() takes it (read in ranged
        requests); its name says nothing of its content.

    A stream that ends inside a packet, or whose bytes stop reading as packets of CCSDS
    version 0, gives the packets before it: the loss is warned of with DataLostWarning
    (its problem None, its message naming the offset), or with strict raised as
    DataLostError. Raises ValueError for a file whose first bytes are no packet ("not a
    packet stream"), OSError as open() does for one that cannot be opened or read.
    """
    return _granex.packet_table(path, strict=strict)


def _packets(self):
    """Iterates (header, data) for each packet of the granule, in the tool's order.

    header is a row of packet_table() (a numpy.void with its field names: header["apid"],
    header["seqCount"], header["time"]...), data a read-only memoryview of the whole packet
    as stored, primary header included, inside the granule's own buffer.
    """
    table = self.packet_table()
    data = self.data
    starts = table["offset"].tolist()
    ends = (table["offset"] + table["bytes"]).tolist()
    for i, start in enumerate(starts):
        yield table[i], data[start : ends[i]]


Granule.packets = _packets

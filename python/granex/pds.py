"""Level-0 production data sets (PDS), as mkpds writes them, and their construction records.

    import granex.pds

    record = granex.pds.read_record("P1590011AAAAAAAAAAAAAT21099051420500.PDS")
    record["packets"], record["apids"][0]["gaps"]

    account = granex.pds.export(["diary-00.dat", "diary-01.dat"], "out", scid=159,
                                created="2021-04-09T05:14:20Z")
    for data_set in account["data_sets"]:
        print(data_set["dataFile"], data_set["packets"], data_set["duplicatePackets"])

The dicts are the records of ``mkpds --json`` (without their "record" member): read_record
gives the construction_record, export {"inputs": [input...], "data_sets": [data_set...],
"summary": summary, "warnings": [text...]}. Times are IETs, with their UTC text beside them.
export takes the options of mkpds as keywords (by, apids, from_time, to_time, scid, vcids,
created, clobber, test, and the URL options s3_endpoint, url_timeout, url_min_rate and
url_retries) and writes every file under a temporary name, renamed when all are whole. An input that
cannot be used raises ValueError naming it and the reason; an output that cannot be written,
or an existing data set without clobber, OSError. Nothing is written then.
"""

import warnings

from . import _granex

_p = _granex.pds

__all__ = ["export", "read_record"]


def read_record(path):
    """The construction record at path decoded: the construction_record of
    ``mkpds --record PATH --json``, as a dict; text that is not UTF-8 has U+FFFD in its
    place. ValueError for a file that is not one whole record (naming the byte where it ends or
    the byte that no field holds) or is larger than any record is read up to (256 MiB); OSError
    with the file as its filename for one that cannot be opened (FileNotFoundError...) or is no
    regular file."""
    return _p.read_record(path)


def export(inputs, output_dir=".", *, by="sensor", apids=None, from_time=None, to_time=None,
           scid=None, vcids=None, created=None, clobber=False, test=False, s3_endpoint=None,
           url_timeout=None, url_min_rate=None, url_retries=None):
    """Writes the data sets of inputs (RDR files and packet files, told by content) into
    output_dir (made as mkdir -p makes it when it does not exist) as mkpds does, and returns
    its account: {"inputs": [...], "data_sets": [...],
    "summary": {...}, "warnings": [...]}: with the tool's warnings, in its words, of what was
    given for nothing (an input empty or without packets, an APID or a time range that no
    packet matches), each also warned of as a UserWarning. by is "sensor" or "apid"; apids an iterable of APIDs to keep;
    from_time and to_time UTC text (2021-04-09T00:00:00Z), half-open; scid the spacecraft ID
    when no input tells it; vcids a mapping of APIDs to the virtual channels (0 to 63) of
    their packets, over the tables' (an APID written that neither gives one raises
    ValueError naming it); created the creation time as UTC text (default now), which makes
    the output reproducible; clobber replaces data sets of the same names; test sets the
    records' test flag; s3_endpoint, url_timeout, url_min_rate and url_retries the requests
    of inputs given as URLs, as granex.open() takes them."""
    account = _p.export(inputs, output_dir, by=by, apids=apids, from_time=from_time,
                        to_time=to_time, scid=scid, vcids=vcids, created=created,
                        clobber=clobber, test=test, s3_endpoint=s3_endpoint,
                        url_timeout=url_timeout, url_min_rate=url_min_rate,
                        url_retries=url_retries)
    for warning in account["warnings"]:
        warnings.warn(warning, UserWarning, stacklevel=2)
    return account

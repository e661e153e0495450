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
"summary": summary}. Times are IETs, with their UTC text beside them. export takes the
options of mkpds as keywords (by, apids, from_time, to_time, scid, created, clobber, test)
and writes every file under a temporary name, renamed when all are whole. An input that
cannot be used raises ValueError naming it and the reason; an output that cannot be written,
or an existing data set without clobber, OSError. Nothing is written then.
"""

from . import _granex

read_record = _granex.pds.read_record
export = _granex.pds.export

__all__ = ["export", "read_record"]

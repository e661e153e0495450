"""granex.packet_table: a packet stream's packets as a granule's table (the real EDOS data set's
the same rows as the RDR mkrdr makes of it), what a stream cut short or not a stream gives; and
the packet groups of tables by the Level-0 engine's rules: duplicates, and the known gap of a
two-hour set left out."""

import os
import re

import numpy
import pytest

import granex
from conftest import SOURCE_DIR, packet_stream

EDOS = os.path.join(SOURCE_DIR, "tests", "data", "edos")
# The three two-hour data sets' data files, in time order.
SETS = [os.path.join(EDOS, f"P1590011AAAAAAAAAAAAAT{created}01.PDS")
        for created in ("210990514205", "210990654369", "210990912114")]
RECORD = os.path.join(EDOS, "P1590011AAAAAAAAAAAAAT21099051420500.PDS")
PACKET = 71
# Every field the table has but the two a stream has otherwise than a granule.
HEADER_FIELDS = [f for f in granex.PACKET_DTYPE.names if f not in ("trackerIndex", "offset")]


def test_the_real_data_set_gives_the_rows_of_the_rdr_made_of_it(make_rdr):
    table = granex.packet_table(SETS[0])
    assert table.dtype == granex.PACKET_DTYPE and len(table) == 7200
    assert (table["trackerIndex"] == -1).all()
    assert numpy.array_equal(table["offset"], numpy.arange(7200) * PACKET)
    assert (table["seqCount"][[0, -1]] == [2606, 9805]).all()
    assert list(granex.time.iet_to_iso(table["time"][[0, -1]])) == [
        "2021-04-09T00:00:00.007137Z", "2021-04-09T01:59:59.005260Z"]
    diary = make_rdr("diary.h5", "--packets", SETS[0], "--product", "SPACECRAFT-DIARY-RDR")
    with granex.open(diary, products="all") as f:
        granules = numpy.concatenate([g.packet_table() for g in f])
    assert numpy.array_equal(table[HEADER_FIELDS], granules[HEADER_FIELDS])
    table["seqCount"][0] = 1  # the caller's own array
    assert granex.packet_table(SETS[0])["seqCount"][0] == 2606


def test_segments_after_the_first_carry_no_time(tmp_path):
    stream = tmp_path / "segments.pkt"
    stream.write_bytes(packet_stream([(800, 1, 5, (23109, 1000, 1), 40), (800, 0, 6, None, 30),
                                      (800, 2, 7, None, 20), (826, 3, 8, (23109, 2000, 0), 14),
                                      (2047, 3, 0, None, 7)]))
    table = granex.packet_table(stream)
    assert list(table["seqFlags"]) == [1, 0, 2, 3, 3]
    assert list(table["bytes"]) == [40, 30, 20, 14, 7]
    assert list(table["timeMillisec"]) == [1000, 0, 0, 2000, 0]
    assert list(table["time"] == granex.NO_TIME) == [False, True, True, False, True]
    assert table["time"][0] == granex.time.cds_to_iet(23109, 1000, 1)


@pytest.mark.parametrize("tail,reason", [
    (b"\x08\x0b\xc0", "packet at byte offset 213 is cut short: 3 bytes of its 6-byte primary "
                      "header are in the file; the stream's last 3 bytes are not read"),
    (b"\x08\x0b\xca\x2e\x00\x40" + bytes(64), "packet at byte offset 213 is cut short: 71 "
                                              "bytes long, 70 in the file; the stream's last "
                                              "70 bytes are not read"),
    (b"\x28" + bytes(20), "packet at byte offset 213: CCSDS version 1, not 0: not a packet "
                          "stream, or one that lost its step; the stream's last 21 bytes are "
                          "not read"),
], ids=["in its header", "in its data", "another version"])
def test_a_stream_that_stops_gives_the_packets_before(tmp_path, tail, reason):
    stream = tmp_path / "cut.pkt"
    whole = open(SETS[0], "rb").read(3 * PACKET)
    stream.write_bytes(whole + tail)
    with pytest.warns(granex.DataLostWarning) as warned:
        table = granex.packet_table(stream)
    assert len(table) == 3
    (warning,) = warned
    assert str(warning.message) == f"data lost: {stream}: {reason}"
    assert warning.message.problem is None
    with pytest.raises(granex.DataLostError) as raised:
        granex.packet_table(stream, strict=True)
    assert str(raised.value) == f"data lost: {stream}: {reason}"
    assert raised.value.problem is None


def test_what_is_no_stream(tmp_path, make_rdr):
    binary = make_rdr("atms.bin", "--atms", "1", "--binary")
    with pytest.raises(ValueError, match="^" + re.escape(f"{binary}: not a packet stream: packet "
                                                         "at byte offset 0: CCSDS version 2")):
        granex.packet_table(binary)
    with pytest.raises(ValueError, match="not a packet stream: packet at byte offset 0 is cut"):
        granex.packet_table(RECORD)
    empty = tmp_path / "empty.pkt"
    empty.write_bytes(b"")
    assert len(granex.packet_table(empty)) == 0
    # The content tells, not the name.
    named = tmp_path / "stream.h5"
    named.write_bytes(open(SETS[0], "rb").read(2 * PACKET))
    assert len(granex.packet_table(named)) == 2
    for path, error in ((tmp_path / "none.pkt", FileNotFoundError),
                        (tmp_path, IsADirectoryError)):
        with pytest.raises(error) as raised:
            granex.packet_table(path)
        assert raised.value.filename == str(path)


def groups_of(*tables):
    r = granex._granex.packet_groups(list(tables))
    return r["groups"], r["gaps"]


def test_a_set_left_out_is_the_known_gap_and_none_is_without():
    tables = [granex.packet_table(s) for s in SETS]
    groups, gaps = groups_of(tables[0], tables[2])
    assert len(groups["apid"]) == 14400 and not groups["duplicate"].any()
    assert (list(gaps["apid"]), list(gaps["firstMissing"]), list(gaps["missing"])) == (
        [11], [9806], [7200])
    assert list(granex.time.iet_to_iso(numpy.concatenate([gaps["before"], gaps["after"]]))) == [
        "2021-04-09T01:59:59.005260Z", "2021-04-09T04:00:00.007779Z"]
    # In the order of time, whatever the order given; the wrap of the count is no gap.
    groups, gaps = groups_of(tables[2], tables[1], tables[0])
    assert len(gaps["apid"]) == 0
    assert (numpy.diff(groups["time"]) > 0).all()
    assert list(groups["input"][[0, 7200, 14400]]) == [2, 1, 0]
    assert list(groups["row"][[0, 1, 7200]]) == [0, 1, 0]


def test_groups_given_twice_are_duplicates_once(tmp_path):
    data = open(SETS[0], "rb").read()
    first, second = tmp_path / "first.pkt", tmp_path / "second.pkt"
    first.write_bytes(data[: 5000 * PACKET])
    second.write_bytes(data[4000 * PACKET:])
    groups, gaps = groups_of(granex.packet_table(second), granex.packet_table(first))
    assert groups["duplicate"].sum() == 1000 and len(gaps["apid"]) == 0
    # The kept come first, in time order; the duplicates are one copy of each group of the
    # overlap (which copy, the engine chooses by content: here they are equal).
    assert not groups["duplicate"][:7200].any()
    overlap = granex.packet_table(first)[4000:5000]
    assert sorted(groups["firstSeq"][7200:]) == sorted(overlap["seqCount"])


def test_continuation_packets_and_idle_packets(tmp_path):
    group = [(800, 1, 5, (23109, 1000, 0), 40), (800, 0, 6, None, 30), (800, 2, 7, None, 20)]
    whole = tmp_path / "whole.pkt"
    whole.write_bytes(packet_stream(group + [(2047, 3, 0, None, 7),
                                             (800, 3, 9, (23109, 3000, 0), 14)]))
    tail = tmp_path / "tail.pkt"
    tail.write_bytes(packet_stream(group[1:] + [(800, 3, 9, (23109, 3000, 0), 14)]))
    groups, gaps = groups_of(granex.packet_table(whole), granex.packet_table(tail))
    # The group of three and the standalone packet after a skipped count; then the duplicates:
    # the continuation packets that the first group holds, and the standalone packet again.
    # The idle packet is none of them.
    assert list(groups["packets"]) == [3, 1, 2, 1]
    assert list(groups["kind"]) == [0, 0, 2, 0]
    assert list(groups["duplicate"]) == [False, False, True, True]
    assert list(groups["time"][:2]) == list(granex.time.cds_to_iet(23109, [1000, 3000], 0))
    assert (list(gaps["firstMissing"]), list(gaps["missing"])) == ([8], [1])


def test_tables_of_another_dtype_are_refused():
    with pytest.raises(TypeError, match="PACKET_DTYPE"):
        granex._granex.packet_groups([numpy.zeros(3)])

"""Memory stays flat over 1 000 opens: no HDF5 identifier left open (counted as the C++ tests
count them), no heap growth in the C library's allocator (what the readers and HDF5 take),
and no Python object left behind (tracemalloc)."""

import ctypes
import gc
import tracemalloc

import granex

_libc = ctypes.CDLL("libc.so.6")


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


_libc.mallinfo2.restype = _Mallinfo2


def heap_in_use():
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


def test_memory_stays_flat_over_1000_opens(make_rdr):
    # Granules read, one skipped, one whose stream ends early; and a binary file.
    path = make_rdr("m.h5", "--cris", "1", "--atms", "3", "--scans", "1", "--damage", "empty:1",
                    "--damage", "bad-offset:2")
    binary = make_rdr("m.bin", "--binary", "--atms", "1")
    baseline = granex._granex._hdf5_open_objects()

    def use_everything():
        with granex.open(path) as f:
            for g in f:
                g.static_header, g.apids, g.trackers, bytes(g.data[:72])
                assert sum(1 for _ in g.packets()) == g.packet_count
            # A granule, and each view of it, holds its dataset open until it goes.
            del g
            assert [p.kind for p in f.problems] == ["invalid", "ended_early"]
        assert granex._granex._hdf5_open_objects() == baseline
        granex.summary(binary)
        (g,) = granex.open(binary)
        table = g.packet_table()
        del g
        return table

    for _ in range(50):
        use_everything()
    gc.collect()
    heap = heap_in_use()
    tracemalloc.start()
    traced = tracemalloc.get_traced_memory()[0]
    kept = None
    for _ in range(1000):
        kept = use_everything()
    del kept
    gc.collect()
    traced_growth = tracemalloc.get_traced_memory()[0] - traced
    tracemalloc.stop()
    heap_growth = heap_in_use() - heap
    assert granex._granex._hdf5_open_objects() == baseline
    # Measured: under 100 bytes of heap over the 1 000 opens. A string or a small record
    # left behind per open would be 64 kB.
    assert heap_growth < 64 * 1024, heap_growth
    assert traced_growth < 64 * 1024, traced_growth


def test_a_granule_outlives_its_file_and_frees_all_it_holds(make_rdr):
    path = make_rdr("k.h5", "--atms", "2", "--scans", "1")
    baseline = granex._granex._hdf5_open_objects()
    with granex.open(path) as f:
        granules = list(f)
    # Each granule holds its dataset open until it goes, with its buffer and the views of it.
    assert granex._granex._hdf5_open_objects() > baseline
    data = granules[1].data
    table = granules[1].packet_table()
    trackers = granules[1].trackers
    del granules
    gc.collect()
    assert granex._granex._hdf5_open_objects() > baseline
    header = bytes(data[table["offset"][0] : table["offset"][0] + 6])
    assert header[1] == table["apid"][0] & 0xFF
    assert not trackers.flags.writeable
    del data, trackers
    assert granex._granex._hdf5_open_objects() == baseline

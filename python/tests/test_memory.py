"""Memory stays flat over 1 000 opens: no HDF5 identifier left open (counted as the C++ tests
count them), no heap growth in the C library's allocator (what the readers and HDF5 take),
and no Python object left behind (tracemalloc). A loop over a file holds one granule at a
time unless the caller keeps more, by the peak memory of a process of its own."""

import ctypes
import gc
import os
import subprocess
import sys
import tracemalloc

import pytest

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
    # Nothing but the list held each granule when the iteration went on: each was let go of,
    # and holds nothing until it is used again.
    assert granex._granex._hdf5_open_objects() == baseline
    # Used, it is read again, and holds its dataset open until it goes, with its buffer and the
    # views of it.
    data = granules[1].data
    assert granex._granex._hdf5_open_objects() > baseline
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


# Run in a process of its own, so that nothing read before counts: the growth of the peak
# resident memory over the loop (the kernel's high-water mark of this process's memory, which
# the resource module's figure is not: that one survives the exec), in bytes, and the size of
# the largest granule.
_PEAK_OF_A_LOOP = """
import sys, granex
def peak():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmHWM:"))
f = granex.open(sys.argv[1])
before = peak()
largest = 0
kept = []
for g in f:
    largest = max(largest, len(g.data))
    if sys.argv[2] == "views":
        kept.append(g.trackers)
    elif sys.argv[2] == "granules":
        kept.append(g)
print(peak() - before, largest)
"""


@pytest.mark.parametrize("keep, granules_held", [
    ("nothing", (0.5, 1.5)),   # the loop variable alone: one granule at a time, not two
    ("views", (3.5, 5.5)),     # a view of each granule: all five stay
    ("granules", (3.5, 5.5)),  # each granule object: all five stay
])
def test_a_loop_holds_one_granule_unless_the_caller_keeps_more(make_rdr, keep, granules_held):
    path = make_rdr("v.h5", "--viirs", "5", "--scans", "8")
    r = subprocess.run([sys.executable, "-c", _PEAK_OF_A_LOOP, path, keep], capture_output=True,
                       text=True, check=True, env=os.environ)
    growth, largest = map(int, r.stdout.split())
    low, high = granules_held
    assert low * largest < growth < high * largest, (growth / largest, r.stderr)


def test_a_granule_let_go_of_is_read_again_or_fails(make_rdr, tmp_path):
    path = make_rdr("a.h5", "--atms", "3", "--scans", "1")
    with granex.open(path) as f:
        first = next(f)
        data = bytes(first.data)
        granules = [first] + list(f)
    assert bytes(granules[0].data) == data  # read again: the same bytes
    os.rename(path, tmp_path / "gone.h5")
    with pytest.raises(RuntimeError, match=r"cannot read granule \S+_1 of .*a\.h5 again"):
        granules[1].trackers
    assert granules[2].packet_count > 0  # what the scan counted needs no data

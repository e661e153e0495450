"""Threads: the module reads with the interpreter lock released, so threads really run its
calls at once; what they get must be what one thread gets. One file iterated by two
threads hands each granule out once; one granule's table built by many threads is the same
table; summaries of many files in a pool equal those made one by one; and loading the
leap-second table while other threads convert leaves every conversion whole; a file closed
while another thread reads it ends that thread's iteration with ValueError."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import granex
from conftest import LEAP_FILE


def test_one_file_shared_by_two_threads(make_rdr):
    path = make_rdr("shared.h5", "--atms", "12", "--scans", "1")
    f = granex.open(path)
    taken = [[], []]

    def take(mine):
        for g in f:
            mine.append(g.number)

    threads = [threading.Thread(target=take, args=(t,)) for t in taken]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(taken[0] + taken[1]) == list(range(12))
    assert f.granules_read == 12


def test_one_granule_read_by_many_threads(make_rdr):
    path = make_rdr("viirs.h5", "--viirs", "1", "--scans", "2")
    (g,) = granex.open(path)
    expected = g.packet_table()
    with ThreadPoolExecutor(4) as pool:
        tables = list(pool.map(lambda _: g.packet_table(), range(16)))
    for t in tables:
        assert np.array_equal(t, expected)


def test_summaries_in_a_pool_equal_those_made_one_by_one(make_rdr):
    paths = [make_rdr(f"f{i}.h5", "--cris", "1", "--atms", "2", "--scans", "1", "--seed",
                      str(i + 1)) for i in range(8)]
    alone = [granex.summary(p) for p in paths]
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(granex.summary, paths)) == alone


def test_loading_the_table_while_others_convert():
    iets = np.arange(2051222437000000, 2051222437000000 + 86400 * 10**6, 10**6 * 7)
    expected = granex.time.iet_to_iso(iets)
    results = []

    def convert():
        for _ in range(20):
            results.append(np.array_equal(granex.time.iet_to_iso(iets), expected))

    threads = [threading.Thread(target=convert) for _ in range(3)]
    for t in threads:
        t.start()
    for _ in range(50):
        granex.time.load(LEAP_FILE)
    for t in threads:
        t.join()
    assert results == [True] * 60


def test_closing_a_file_that_another_thread_reads(make_rdr):
    path = make_rdr("many.h5", "--atms", "40", "--scans", "1")
    for _ in range(20):
        f = granex.open(path)
        raised = []

        def read():
            try:
                for _ in f:
                    pass
            except ValueError as e:
                raised.append(str(e))

        reader = threading.Thread(target=read)
        reader.start()
        f.close()
        reader.join()
        assert f.closed
        assert all(r == f"I/O operation on closed file: {path}" for r in raised)

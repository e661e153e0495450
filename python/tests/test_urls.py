"""granex.open(), granex.summary(), granex.packet_table() and granex.plot on URLs served by nginx
on loopback, and the Dask example reading a file of URLs on a two-worker LocalCluster: the same
results as the local files, and a server's failures as OSError naming the URL."""

import json
import os
import re
import shutil
import subprocess
import sys

import distributed
import numpy
import pytest

import granex
import granex.plot
from conftest import MKRDR, SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "url"))
import loopback  # noqa: E402

EXAMPLE = os.path.join(SOURCE_DIR, "examples", "archive_summary.py")
FILES = {
    "plain.h5": ["--cris", "1", "--atms", "2", "--scans", "1", "--drop", "5"],
    "deflate.h5": ["--atms", "2", "--compression", "deflate", "--damage", "missing:1"],
    "granule.bin": ["--atms", "1", "--binary"],
}


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    base = tmp_path_factory.mktemp("served")
    root = base / "root"
    root.mkdir()
    for name, args in FILES.items():
        subprocess.run([MKRDR, *args, str(root / name)], check=True, capture_output=True)
    (root / "bucket").mkdir()
    shutil.copy(root / "plain.h5", root / "bucket" / "plain.h5")
    server = loopback.Nginx(root, base / "nginx")
    try:
        server.start()
    except loopback.Unavailable as e:
        pytest.skip(str(e))
    yield server
    server.stop()


def renamed(value, old, new):
    """value with old replaced by new in every text it holds."""
    if isinstance(value, str):
        return value.replace(old, new)
    if isinstance(value, dict):
        return {k: renamed(v, old, new) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(renamed(v, old, new) for v in value)
    return value


def granules(path, **kwargs):
    with granex.open(path, **kwargs) as f:
        out = [(g.path, g.number, g.static_header, bytes(g.data), g.packet_table())
               for g in f]
        return out, [p.record() for p in f.problems], f.granules_read


@pytest.mark.parametrize("name", list(FILES))
@pytest.mark.parametrize("products", [None, "all"])
def test_open_as_local(served, name, products):
    local, url = str(served.root / name), served.url(name)
    want, want_problems, want_read = granules(local, products=products)
    got, got_problems, got_read = granules(url, products=products)
    assert got_read == want_read > 0
    assert got_problems == renamed(want_problems, local, url)
    for g, w in zip(got, want, strict=True):
        assert g[:4] == w[:4]
        assert numpy.array_equal(g[4], w[4])


@pytest.mark.parametrize("name", list(FILES))
def test_summary_as_local(served, name):
    local, url = str(served.root / name), served.url(name)
    assert granex.summary(url) == renamed(granex.summary(local), local, url)


def url_error(e):
    """An OSError's errno, reason and file name."""
    return e.errno, e.strerror, e.filename


def test_status_raises_oserror(served):
    url = served.url("missing.h5")
    for call in (granex.open, granex.summary):
        with pytest.raises(OSError) as e:
            call(url)
        assert url_error(e.value) == (None, "HTTP status 404 (Not Found)", url)
        assert url in str(e.value)


def test_failure_in_the_middle_raises_oserror(served, monkeypatch):
    monkeypatch.setenv("GRANEX_URL_RETRIES", "0")
    with loopback.FaultServer(served.root / "plain.h5", "drop", after=3) as server:
        url = server.url("plain.h5")
        with pytest.raises(OSError) as e:
            granules(url)
    assert url_error(e.value) == (None, "Transferred a partial file (1 attempt)", url)


@pytest.mark.parametrize("after", [0, 3], ids=["at open", "in the middle"])
def test_a_short_answer_raises_oserror(served, monkeypatch, after):
    monkeypatch.setenv("GRANEX_URL_RETRIES", "0")
    with loopback.FaultServer(served.root / "plain.h5", "short", after=after) as server:
        url = server.url("plain.h5")
        with pytest.raises(OSError) as e:
            granules(url)
    errno, reason, filename = url_error(e.value)
    assert (errno, filename) == (None, url)
    assert re.fullmatch(r"the server sent bytes \d+-\d+ of \d+, not \d+-\d+ \(1 attempt\)", reason)


def read_all(path, **keywords):
    with granex.open(path, **keywords) as f:
        return [g.path for g in f]


def export(path, **keywords):
    out = keywords.pop("out")
    return granex.pds.export([path], out, **keywords)


CALLS = {"open": read_all, "summary": granex.summary, "pds.export": export}


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize("keywords,env,attempts", [
    ({"url_retries": 0}, {}, "1 attempt"),
    ({"url_retries": 1}, {"GRANEX_URL_RETRIES": "0"}, "2 attempts"),
    ({}, {"GRANEX_URL_RETRIES": "2"}, "3 attempts"),
])
def test_url_keywords_over_the_environment(served, monkeypatch, tmp_path, call, keywords, env,
                                           attempts):
    """The tool's --url-* options as keywords, over the environment's variables, for the
    call's requests alone."""
    monkeypatch.delenv("GRANEX_URL_RETRIES", raising=False)
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    if call == "pds.export":
        keywords = dict(keywords, out=tmp_path / "out", scid=159)
    with loopback.FaultServer(served.root / "plain.h5", "drop", after=2) as server:
        url = server.url("plain.h5")
        with pytest.raises((OSError, ValueError)) as e:
            CALLS[call](url, **keywords)
    assert f"Transferred a partial file ({attempts})" in str(e.value)


def test_s3_endpoint_keyword(served, monkeypatch, tmp_path):
    monkeypatch.delenv("GRANEX_S3_ENDPOINT", raising=False)
    endpoint = f"http://127.0.0.1:{served.port}"
    local, url = str(served.root / "plain.h5"), "s3://bucket/plain.h5"
    assert granex.summary(url, s3_endpoint=endpoint) == renamed(granex.summary(local), local, url)
    assert read_all(url, s3_endpoint=endpoint, url_timeout=5) == read_all(local)
    account = granex.pds.export([url], tmp_path / "out", s3_endpoint=endpoint,
                                created="2021-04-09T05:14:20Z")
    assert account["summary"]["packets"] == granex.summary(local)["packets"]


@pytest.mark.parametrize("keywords,message", [
    ({"url_timeout": 0}, "url_timeout must be a number of seconds above 0, not 0"),
    ({"url_timeout": "5"}, "url_timeout must be a number of seconds above 0, not '5'"),
    ({"url_retries": -1}, r"url_retries must be a count of retries \(0 or more\), not -1"),
    ({"url_min_rate": True}, r"url_min_rate must be a number of bytes a second \(0 or more\)"),
    ({"s3_endpoint": ""}, "s3_endpoint must be a URL"),
])
def test_url_keywords_refused(served, keywords, message):
    for call in (granex.open, granex.summary):
        with pytest.raises(ValueError, match=message):
            call(served.url("plain.h5"), **keywords)
    with pytest.raises(ValueError, match=message):
        granex.pds.export([served.url("plain.h5")], scid=159, **keywords)


def test_a_trickle_raises_oserror(served, monkeypatch):
    # The server closes after a minute: without a least rate, the call would end then, with
    # another reason.
    monkeypatch.setenv("GRANEX_URL_RETRIES", "0")
    monkeypatch.setenv("GRANEX_URL_TIMEOUT", "1")
    monkeypatch.setenv("GRANEX_URL_MIN_RATE", "100")
    with loopback.FaultServer(served.root / "plain.h5", "trickle", rate=2) as server:
        url = server.url("plain.h5")
        with pytest.raises(OSError) as e:
            granex.open(url)
    assert e.value.filename == url
    assert "behind the least rate of 100 bytes a second" in e.value.strerror


SECRET = "S3cr3tPass"


def test_a_password_is_used_and_never_shown(served, monkeypatch, tmp_path):
    """The URL's credentials reach the server; every name the module gives back, in results,
    problems and exceptions, has *** for the password."""
    local = str(tmp_path / "warned.h5")  # a granule missing before the last: a problem
    subprocess.run([MKRDR, "--atms", "3", "--scans", "1", "--damage", "missing:1", local],
                   check=True, capture_output=True)
    with pytest.warns(granex.DataLostWarning):
        want, want_problems, want_read = granules(local)
    with loopback.FaultServer(local, None, credentials=f"alice:{SECRET}") as server:
        url, shown = server.url("warned.h5", f"alice:{SECRET}"), server.url("warned.h5", "alice:***")
        with pytest.warns(granex.DataLostWarning) as warned:
            got, got_problems, got_read = granules(url)
        summary = granex.summary(url)
    assert got_read == want_read > 0 and [g[:4] for g in got] == [w[:4] for w in want]
    assert want_problems and got_problems == renamed(want_problems, local, shown)
    assert all(SECRET not in str(w.message) and shown in str(w.message) for w in warned)
    assert summary["file"] == shown
    monkeypatch.setenv("GRANEX_URL_RETRIES", "0")
    for fault, after in (("status", 0), ("drop", 3)):
        with loopback.FaultServer(served.root / "plain.h5", fault, status=404, after=after,
                                  credentials=f"alice:{SECRET}") as server:
            with pytest.raises(OSError) as e:
                granules(server.url("plain.h5", f"alice:{SECRET}"))
        assert e.value.filename == server.url("plain.h5", "alice:***")
        assert SECRET not in str(e.value)


def test_packet_streams_and_their_picture_as_local(served, tmp_path):
    """A packet stream read from a URL gives the table of the local file, a stream cut short
    the same loss under the URL's name (its password hidden), and the coverage of URLs is that
    of the local files."""
    data_set = os.path.join(SOURCE_DIR, "tests", "data", "edos",
                            "P1590011AAAAAAAAAAAAAT21099051420501.PDS")
    local = str(served.root / "diary.pkt")
    shutil.copy(data_set, local)
    assert numpy.array_equal(granex.packet_table(served.url("diary.pkt")),
                             granex.packet_table(local))
    cut = tmp_path / "cut.pkt"
    cut.write_bytes(open(data_set, "rb").read(100))
    with pytest.warns(granex.DataLostWarning) as warned:
        granex.packet_table(cut)
    with loopback.FaultServer(cut, None, credentials=f"alice:{SECRET}") as server:
        with pytest.warns(granex.DataLostWarning) as warned_url:
            table = granex.packet_table(server.url("cut.pkt", f"alice:{SECRET}"))
        with pytest.warns(granex.DataLostWarning):
            fig = granex.plot.coverage(server.url("cut.pkt", f"alice:{SECRET}"))
    assert len(table) == 1
    assert str(warned_url[0].message) == str(warned[0].message).replace(
        str(cut), server.url("cut.pkt", "alice:***"))
    assert fig.axes[0].get_title().startswith(
        server.url("cut.pkt", "alice:***") + ": 2021-04-09 00:00:00 to ")

    def drawn(sources):
        fig = granex.plot.coverage(sources)
        return ([t.get_text() for t in fig.axes[0].get_yticklabels()],
                [t.get_text() for t in fig.axes[0].texts])

    names = ["plain.h5", "granule.bin", "diary.pkt"]
    want = drawn([str(served.root / n) for n in names])
    got = drawn([served.url(n) for n in names])
    assert got == want and len(want[0]) > 3 and want[1]


def test_dask_example_on_urls(served, tmp_path):
    hdf5 = [name for name in FILES if name.endswith(".h5")]
    # The local files, from a directory of their own, as the example reads them today.
    local = tmp_path / "local"
    local.mkdir()
    for name in hdf5:
        shutil.copy(served.root / name, local / name)
    urls = tmp_path / "urls.txt"
    urls.write_text("# the archive on loopback\n\n" +
                    "".join(served.url(name) + "\n" for name in sorted(hdf5)) +
                    served.url("missing.h5") + "\n")

    def run(*args):
        r = subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                           check=False, timeout=300)
        return r.returncode, [json.loads(line) for line in r.stdout.splitlines()], r.stderr

    _, want, _ = run("--workers", "2", str(local))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        status, got, stderr = run("--scheduler", cluster.scheduler_address, "--urls", str(urls))
    assert status == 1, stderr  # the missing one
    *files, archive = got
    assert [r["file"] for r in files] == [served.url(n) for n in sorted(hdf5)] + [
        served.url("missing.h5")]
    assert files[-1]["record"] == "file_error"
    assert files[-1]["message"] == str(OSError(None, "HTTP status 404 (Not Found)",
                                               served.url("missing.h5")))
    for record, expected in zip(files, want[:-1]):
        expected["file"] = record["file"]
        for p in expected["problems"]:
            if "file" in p:
                p["file"] = record["file"]
        assert record == expected
    assert archive["apids"] == want[-1]["apids"]
    assert (archive["files"], archive["failed"]) == (len(hdf5) + 1, 1)

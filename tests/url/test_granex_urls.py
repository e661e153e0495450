"""granex on URLs, against nginx and a server of faults on loopback: the same reports, dumps and
JSON as the local runs, one request per contiguously stored granule, and the failures of a
server named, with nothing left behind.

CTest runs this with GRANEX_BIN, MKRDR_BIN and GRANEX_LEAP_FILE set (tests/CMakeLists.txt)."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import loopback  # noqa: E402

GRANEX = os.environ["GRANEX_BIN"]
MKRDR = os.environ["MKRDR_BIN"]
LEAP_FILE = os.environ["GRANEX_LEAP_FILE"]
BLOCK = 64 * 1024  # the driver's metadata block

H5USERBLOCK = os.environ["H5USERBLOCK_BIN"]

FILES = {
    # Contiguous granules of two sensors and their diagnostics.
    "plain.h5": [MKRDR, "--cris", "2", "--atms", "2", "--diagnostic", "1", "--scans", "2"],
    # Deflated granules, read through the file driver chunk by chunk.
    "sample.h5": [MKRDR, "--sample"],
    "granule.bin": [MKRDR, "--atms", "1", "--binary"],
    # HDF5 data after a user block, as in the real files: several candidate addresses.
    "userblock.h5": [H5USERBLOCK, "{path}", "2048", "0"],
    "userblock-chunk.h5": [H5USERBLOCK, "{path}", "1024", "1"],
}
# Served too, for the faults alone: a file whose scan warns, naming the file.
EXTRA = {
    "warned.h5": [MKRDR, "--atms", "3", "--scans", "1", "--damage", "missing:1"],
}


def run(*args, env=None, cwd=None):
    e = dict(os.environ)
    e["LEAP_SECOND_FILENAME"] = LEAP_FILE
    for name in ("GRANEX_S3_ENDPOINT", "GRANEX_URL_TIMEOUT", "GRANEX_URL_RETRIES",
                 "GRANEX_URL_MIN_RATE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"):
        e.pop(name, None)
    e.update(env or {})
    r = subprocess.run([GRANEX, *args], capture_output=True, env=e, cwd=cwd, check=False)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """nginx serving the generated files from root/ (and root/bucket/ for s3:// URLs)."""
    base = tmp_path_factory.mktemp("served")
    root = base / "root"
    (root / "bucket" / "dir").mkdir(parents=True)
    (root / "forbidden").mkdir()
    for name, args in {**FILES, **EXTRA}.items():
        path = str(root / name)
        command = [a.format(path=path) for a in args]
        subprocess.run(command if "{path}" in args else [*command, path], check=True,
                       capture_output=True)
    shutil.copy(root / "plain.h5", root / "bucket" / "dir" / "plain.h5")
    shutil.copy(root / "granule.bin", root / "forbidden" / "granule.bin")
    # A packet stream: the packets of plain.h5, dumped.
    assert run("-outfile", str(root / "stream.pkt"), "--all-products", str(root / "plain.h5"))[0] == 0
    server = loopback.Nginx(root, base / "nginx")
    try:
        server.start()
    except loopback.Unavailable as e:
        pytest.skip(str(e))
    yield server
    server.stop()


REPORTS = [
    [],
    ["-static_header", "-apid_list", "-packet_trackers"],
    ["-packet_headers"],
    ["--json", "-static_header", "-apid_list", "-packet_trackers", "-packet_headers"],
    ["--summary"],
    ["--json", "--summary", "--all-products"],
    ["--all-products", "-apid", "1290"],
]


@pytest.mark.parametrize("name", list(FILES))
@pytest.mark.parametrize("args", REPORTS, ids=lambda a: " ".join(a) or "plain")
def test_reports_as_local(served, name, args, tmp_path):
    local = str(served.root / name)
    url = served.url(name)
    want = run(*args, "-outfile", str(tmp_path / "local.bin"), local)
    got = run(*args, "-outfile", str(tmp_path / "url.bin"), url)
    assert got[0] == want[0] == 0
    assert got[1] == want[1].replace(local.encode(), url.encode())
    assert got[2] == want[2].replace(local, url)
    assert (tmp_path / "url.bin").read_bytes() == (tmp_path / "local.bin").read_bytes()


def granule_count(path):
    status, out, _ = run("--json", "--all-products", str(path))
    assert status == 0
    return out.count(b'"record":"granule"')


@pytest.mark.parametrize("name", ["plain.h5", "userblock.h5", "userblock-chunk.h5"])
def test_one_request_per_contiguous_granule(served, name):
    served.clear_log()
    assert run("--all-products", "-outfile", os.devnull, served.url(name))[0] == 0
    size = (served.root / name).stat().st_size
    ranges = []
    for method, path, status, rng, sent in served.requests():
        assert (method, path, status) == ("GET", "/" + name, 206)
        first, last = (int(x) for x in rng[len("bytes="):].split("-"))
        assert sent == last - first + 1
        ranges.append((first, last))
    # Metadata comes in whole blocks, each asked for once; every other request is one whole
    # granule.
    blocks = [r for r in ranges if r[0] % BLOCK == 0 and (r[1] + 1) % BLOCK in (0, size % BLOCK)]
    granules = [r for r in ranges if r not in blocks]
    ordered = sorted(blocks)
    assert all(a[1] < b[0] for a, b in zip(ordered, ordered[1:]))
    assert len(granules) == len(set(granules)) == granule_count(served.root / name)
    assert len(blocks) <= len(granules)


@pytest.mark.parametrize("args", [
    ["-packet_headers"],
    ["--json", "-packet_headers", "--summary"],
    ["--json", "--skip-header-bytes", "1", "--strict"],
], ids=lambda a: " ".join(a))
def test_packet_stream_as_local(served, args, tmp_path):
    local = str(served.root / "stream.pkt")
    url = served.url("stream.pkt")
    want = run("--packets", *args, "-outfile", str(tmp_path / "local.bin"), local)
    served.clear_log()
    got = run("--packets", *args, "-outfile", str(tmp_path / "url.bin"), url)
    assert got[0] == want[0]
    assert got[1] == want[1].replace(local.encode(), url.encode())
    assert got[2] == want[2].replace(local, url)
    assert (tmp_path / "url.bin").read_bytes() == (tmp_path / "local.bin").read_bytes()
    # Its size asked for, then read where the cursor stands, a block at a time, each byte once.
    assert Path(local).stat().st_size > 1 << 20
    spans = []
    for method, path, status, rng, sent in served.requests():
        assert (method, path, status) == ("GET", "/stream.pkt", 206)
        spans.append(tuple(int(x) for x in rng[len("bytes="):].split("-")))
        assert sent == spans[-1][1] - spans[-1][0] + 1
    assert spans[0] == (0, 0)
    assert [first for first, _ in spans[1:]] == [0] + [last + 1 for _, last in spans[1:-1]]


def test_binary_in_one_request(served):
    served.clear_log()
    assert run("-apid_list", served.url("granule.bin"))[0] == 0
    assert [r[:4] for r in served.requests()] == [("GET", "/granule.bin", 200, "")]


@pytest.mark.parametrize("args,env", [
    (["--s3-endpoint", "{endpoint}"], {}),
    (["--s3-endpoint={endpoint}/"], {}),
    ([], {"GRANEX_S3_ENDPOINT": "{endpoint}"}),
])
def test_s3_urls_at_an_endpoint(served, args, env):
    endpoint = f"http://127.0.0.1:{served.port}"
    args = [a.format(endpoint=endpoint) for a in args]
    env = {k: v.format(endpoint=endpoint) for k, v in env.items()}
    local = str(served.root / "plain.h5")
    want = run("--json", "--summary", local)
    got = run(*args, "--json", "--summary", "s3://bucket/dir/plain.h5", env=env)
    assert got[0] == 0
    assert got[1] == want[1].replace(local.encode(), b"s3://bucket/dir/plain.h5")


def test_local_file_of_that_name_wins(served, tmp_path):
    name = served.url("plain.h5")  # http://127.0.0.1:PORT/plain.h5, as a relative path
    sample = str(served.root / "sample.h5")
    (tmp_path / name).parent.mkdir(parents=True)
    shutil.copy(sample, tmp_path / name)
    served.clear_log()
    got = run("--json", "--summary", name, cwd=tmp_path)
    assert served.requests() == []
    assert got[0] == 0
    assert got[1] == run("--json", "--summary", sample)[1].replace(sample.encode(), name.encode())


@pytest.mark.parametrize("name,message", [
    ("missing.h5", "HTTP status 404 (Not Found)"),
    ("missing.bin", "HTTP status 404 (Not Found)"),
    ("forbidden/granule.bin", "HTTP status 403 (Forbidden)"),
])
def test_statuses_named_and_nothing_written(served, name, message, tmp_path):
    out = tmp_path / "out.bin"
    status, stdout, stderr = run("--json", "-outfile", str(out), served.url(name))
    text = f"Error: cannot read {served.url(name)}: {message}\n   input: {served.url(name)}\n"
    assert (status, stderr) == (1, text)
    records = [json.loads(line) for line in stdout.splitlines()]
    assert [r["record"] for r in records] == ["file", "error", "summary"]
    assert (records[1]["kind"], records[1]["message"] + "\n") == ("unreadable", text)
    assert not out.exists()
    # An existing packet file keeps its bytes, as with a local file that cannot be read.
    out.write_bytes(b"kept")
    assert run("-outfile", str(out), served.url(name))[0] == 1
    assert out.read_bytes() == b"kept"


@pytest.mark.parametrize("name,args", [
    ("s3://bucket", []),
    ("s3:///key.h5", []),
])
def test_s3_url_without_bucket_or_key(name, args):
    status, stdout, stderr = run(*args, name)
    assert (status, stdout) == (1, b"")
    assert stderr == f"Error: not an S3 URL (s3://BUCKET/KEY): {name}\n"


@pytest.mark.parametrize("args,message", [
    (["--url-timeout", "0"], "option --url-timeout must be followed by a number of seconds above 0"),
    (["--url-timeout=x"], "option --url-timeout must be followed by a number of seconds above 0"),
    (["--url-retries", "-1"], "option --url-retries must be followed by a count of retries (0 or more)"),
    (["--url-min-rate", "1k"], "option --url-min-rate must be followed by a number of bytes a second (0 or more)"),
    (["--url-min-rate="], "option --url-min-rate must be followed by a number of bytes a second (0 or more)"),
    (["--s3-endpoint="], "option --s3-endpoint must be followed by a URL, such as http://127.0.0.1:9000"),
])
def test_option_values(args, message):
    assert run(*args, "file.h5") == (1, b"", f"Error: {message}\n")


def test_bad_environment_value(served):
    status, _, stderr = run(served.url("plain.h5"), env={"GRANEX_URL_TIMEOUT": "soon"})
    assert status == 1
    assert stderr == ("Error: GRANEX_URL_TIMEOUT is not a number of seconds above 0: soon\n"
                      f"   input: {served.url('plain.h5')}\n")


def test_dropped_connection_is_retried(served, tmp_path):
    local = served.root / "sample.h5"
    want = run("--json", "-apid_list", "-outfile", str(tmp_path / "local.bin"), str(local))
    with loopback.FaultServer(local, "drop", times=1, after=2) as server:
        url = server.url("sample.h5")
        got = run("--json", "-apid_list", "-outfile", str(tmp_path / "url.bin"), url)
    assert got[0] == 0
    assert got[1] == want[1].replace(str(local).encode(), url.encode())
    assert (tmp_path / "url.bin").read_bytes() == (tmp_path / "local.bin").read_bytes()


@pytest.mark.parametrize("fault,times,after,retries,message", [
    # At the first request: nothing is read.
    ("drop", None, 0, "0", "Transferred a partial file (1 attempt)"),
    ("status", None, 0, "2", "HTTP status 503 (Service Unavailable) (3 attempts)"),
    # In the middle of the run, after granules were read and dumped.
    ("drop", None, 4, "1", "Transferred a partial file (2 attempts)"),
])
def test_failures_after_retries(served, fault, times, after, retries, message, tmp_path):
    out = tmp_path / "out.bin"
    with loopback.FaultServer(served.root / "plain.h5", fault, times=times, after=after) as server:
        url = server.url("plain.h5")
        status, _, stderr = run("--url-retries", retries, "-outfile", str(out), url)
        requests = server.requests
    assert status == 1
    assert stderr.endswith(f"Error: cannot read {url}: {message}\n   input: {url}\n")
    assert requests == after + int(retries) + 1
    assert not out.exists()


def test_server_errors_then_success(served):
    local = served.root / "plain.h5"
    with loopback.FaultServer(local, "status", times=2, status=502) as server:
        url = server.url("plain.h5")
        got = run("--summary", url)
    assert got[0] == 0
    assert got[1] == run("--summary", str(local))[1].replace(str(local).encode(), url.encode())


def test_bad_least_rate_in_the_environment(served):
    status, _, stderr = run(served.url("plain.h5"), env={"GRANEX_URL_MIN_RATE": "-5"})
    assert status == 1
    assert stderr == ("Error: GRANEX_URL_MIN_RATE is not a number of bytes a second: -5\n"
                      f"   input: {served.url('plain.h5')}\n")


@pytest.mark.parametrize("args,env", [
    (["--url-timeout", "1"], {}),
    ([], {"GRANEX_URL_TIMEOUT": "1"}),
])
def test_silent_server_times_out(served, args, env, tmp_path):
    out = tmp_path / "out.bin"
    with loopback.FaultServer(served.root / "plain.h5", "stall", after=3) as server:
        url = server.url("plain.h5")
        status, _, stderr = run(*args, "-outfile", str(out), url, env=env)
        requests = server.requests
    assert status == 1
    assert stderr.endswith(f"Error: cannot read {url}: no answer for 1 s (--url-timeout or "
                           f"GRANEX_URL_TIMEOUT sets how long to wait)\n   input: {url}\n")
    # A silent server is not asked again.
    assert requests == 4
    assert not out.exists()


def run_mkpds(*args, env=None):
    e = dict(os.environ)
    e["LEAP_SECOND_FILENAME"] = LEAP_FILE
    e.update(env or {})
    r = subprocess.run([os.environ["MKPDS_BIN"], *args], capture_output=True, env=e, check=False)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def test_mkpds_inputs_as_urls(served, tmp_path):
    """mkpds reads an HDF5 RDR, a binary RDR and a packet stream from the server as it reads
    them from the disk: the same data sets, byte for byte, and the same account."""
    stream = served.root / "stream.pkt"
    assert run("-outfile", str(stream), str(served.root / "plain.h5"))[0] == 0
    names = ["plain.h5", "granule.bin", "stream.pkt"]
    outputs = {}
    for where in ("local", "url"):
        out = tmp_path / where
        out.mkdir()
        inputs = [str(served.root / n) if where == "local" else served.url(n) for n in names]
        status, account, err = run_mkpds("--json", "--created", "2021-04-09T05:14:20Z",
                                         "--scid", "159", "-o", str(out), *inputs)
        assert status == 0, err
        for local, url in zip(names, inputs):
            account = account.replace(url, local)
        outputs[where] = (sorted(p.name for p in out.iterdir()), account.replace(str(out), "OUT"),
                          [p.read_bytes() for p in sorted(out.iterdir())])
    assert outputs["url"] == outputs["local"]
    assert len(outputs["url"][0]) >= 4  # a record and a data file per sensor at least


def bytes_asked(served, *args, tool=None):
    served.clear_log()
    status, _, err = (tool or run)(*args)
    assert status == 0, err
    return sum(sent for *_, sent in served.requests())


@pytest.mark.parametrize("name", ["plain.h5", "sample.h5", "userblock.h5", "granule.bin",
                                  "stream.pkt"])
def test_mkpds_reads_a_url_once(served, name, tmp_path):
    """Each byte of a URL input is asked for once, whatever the data sets: as many bytes as
    granex's dump asks for, within 1.1 times the file's size where its granules are stored
    whole (a deflated file's chunks and metadata blocks cost granex more), and the data sets
    are those of the local file."""
    local = served.root / name
    if name == "stream.pkt" and not local.exists():
        assert run("-outfile", str(local), str(served.root / "plain.h5"))[0] == 0
    size = local.stat().st_size
    if name.endswith(".pkt"):
        limit = size
    else:
        limit = bytes_asked(served, "--all-products", "-outfile", str(tmp_path / "dump.bin"),
                            served.url(name))
        if name in ("plain.h5", "granule.bin"):
            assert limit <= 1.1 * size
    for by in ("sensor", "apid"):
        out, alike = tmp_path / by, tmp_path / f"{by}-local"
        args = ["--by", by, "--scid", "159", "--created", "2021-04-09T05:14:20Z", "-o"]
        asked = bytes_asked(served, *args, str(out), served.url(name), tool=run_mkpds)
        assert asked <= limit, (by, asked, limit, size)
        assert run_mkpds(*args, str(alike), str(local))[0] == 0
        assert [(p.name, p.read_bytes()) for p in sorted(out.iterdir())] == \
            [(p.name, p.read_bytes()) for p in sorted(alike.iterdir())]


@pytest.mark.parametrize("args,env,attempts", [
    (["--url-retries", "0"], {}, "1 attempt"),
    (["--url-retries", "1"], {"GRANEX_URL_RETRIES": "0"}, "2 attempts"),
    ([], {"GRANEX_URL_RETRIES": "2"}, "3 attempts"),
])
def test_mkpds_url_options_as_granex_has_them(served, args, env, attempts, tmp_path):
    """mkpds's --url-* options over the environment's variables, as granex's are."""
    with loopback.FaultServer(served.root / "plain.h5", "drop") as server:
        url = server.url("plain.h5")
        status, _, err = run_mkpds(*args, "--scid", "159", "-o", str(tmp_path), url, env=env)
    assert (status, err) == (1, f"mkpds: cannot read {url}: Transferred a partial file "
                                f"({attempts})\n")
    assert list(tmp_path.iterdir()) == []


def test_mkpds_s3_endpoint_and_a_bad_variable(served, tmp_path):
    endpoint = f"http://127.0.0.1:{served.port}"
    local = str(served.root / "plain.h5")
    want = run_mkpds("--json", "--created", "2021-04-09T05:14:20Z", "-o", str(tmp_path / "a"),
                     local)
    got = run_mkpds("--s3-endpoint", endpoint, "--json", "--created", "2021-04-09T05:14:20Z",
                    "-o", str(tmp_path / "b"), "s3://bucket/dir/plain.h5")
    assert got[0] == want[0] == 0, got[2]
    assert got[1] == want[1].replace(local, "s3://bucket/dir/plain.h5").replace("/a/", "/b/")
    status, _, err = run_mkpds("--scid", "159", "-o", str(tmp_path / "c"), served.url("plain.h5"),
                               env={"GRANEX_URL_TIMEOUT": "soon"})
    assert (status, err) == (1, "mkpds: GRANEX_URL_TIMEOUT is not a number of seconds above 0: "
                                "soon\n")
    status, _, err = run_mkpds("--url-timeout", "0", served.url("plain.h5"))
    assert (status, err) == (2, 'mkpds: --url-timeout needs a number from 1 to 999999999, not '
                                '"0"\nTry mkpds --help.\n')
    assert not (tmp_path / "c").exists()


def test_mkpds_url_failure_named_and_nothing_written(served, tmp_path):
    status, _, err = run_mkpds("--scid", "159", "-o", str(tmp_path), served.url("plain.h5"),
                               served.url("missing.pkt"))
    assert status == 1
    assert f"{served.url('missing.pkt')}: HTTP status 404 (Not Found)" in err
    assert list(tmp_path.iterdir()) == []


HELD = re.compile(r"the server sent bytes (\d+)-(\d+) of (\d+), not (\d+)-(\d+)")


@pytest.mark.parametrize("fault", ["short", "short-length"])
@pytest.mark.parametrize("after", [0, 4], ids=["first request", "in the middle"])
def test_answers_short_of_the_range_fail(served, fault, after, tmp_path):
    """A 206 that holds less than the range asked for, its headers honest or its length one
    byte short, is tried again and then ends the run naming what it held; --strict or not,
    nothing is written."""
    out = tmp_path / "out.bin"
    local = served.root / "plain.h5"
    with loopback.FaultServer(local, fault, after=after) as server:
        url = server.url("plain.h5")
        status, stdout, stderr = run("--strict", "--url-retries", "1", "-outfile", str(out), url)
        requests = server.requests
    assert status == 1
    message = stderr.splitlines()[0]
    assert stderr == message + f"\n   input: {url}\n"
    assert message.startswith(f"Error: cannot read {url}: the server sent bytes ")
    assert message.endswith(" (2 attempts)")
    first, last, total, want_first, want_last = (int(x) for x in HELD.search(message).groups())
    assert (first, total) == (want_first, local.stat().st_size)
    assert last == (want_first + (want_last - want_first + 1) // 2 - 1 if fault == "short"
                    else want_last - 1)
    assert requests == after + 2
    assert not out.exists()


def test_a_short_answer_once_is_read_again_on_a_new_connection(served, tmp_path):
    local = served.root / "plain.h5"
    want = run("-outfile", str(tmp_path / "local.bin"), str(local))
    with loopback.FaultServer(local, "short-length", times=1, after=4) as server:
        url = server.url("plain.h5")
        got = run("-outfile", str(tmp_path / "url.bin"), url)
        connections = server.connections
    assert got[0] == 0, got[2]
    assert got[1] == want[1].replace(str(local).encode(), url.encode())
    assert (tmp_path / "url.bin").read_bytes() == (tmp_path / "local.bin").read_bytes()
    # The connection that brought the byte past its Content-Length is not used again.
    assert connections == 2


LIMIT = 1 << 28


@pytest.mark.parametrize("fault,message", [
    ("huge", f"the object has {loopback.FaultServer.TEN_GB} bytes, more than the {LIMIT} bytes "
             "an object read whole may have"),
    ("endless", f"the server sent more than the {LIMIT} bytes an object read whole may have"),
])
def test_a_whole_object_is_bounded(served, fault, message, tmp_path):
    out = tmp_path / "out.bin"
    with loopback.FaultServer(served.root / "granule.bin", fault) as server:
        url = server.url("granule.bin")
        status, _, stderr = run("-outfile", str(out), url)
        requests = server.requests
    assert (status, stderr) == (1, f"Error: cannot read {url}: {message}\n   input: {url}\n")
    assert requests == 1  # the object's size does not change when it is asked again
    assert not out.exists()


@pytest.mark.parametrize("args,env", [
    (["--url-timeout", "1", "--url-min-rate", "100"], {}),
    ([], {"GRANEX_URL_TIMEOUT": "1", "GRANEX_URL_MIN_RATE": "100"}),
])
def test_a_trickle_ends_the_run(served, args, env, tmp_path):
    """2 bytes a second: the request falls more than the timeout behind the least rate, and
    the run ends (the subprocess timeout only guards against a hang)."""
    out = tmp_path / "out.bin"
    with loopback.FaultServer(served.root / "plain.h5", "trickle", rate=2) as server:
        url = server.url("plain.h5")
        r = subprocess.run([GRANEX, *args, "-outfile", str(out), url], capture_output=True,
                           env={**os.environ, "LEAP_SECOND_FILENAME": LEAP_FILE, **env},
                           timeout=120, check=False)
        requests = server.requests
    stderr = r.stderr.decode()
    assert r.returncode == 1
    assert re.fullmatch(
        f"Error: cannot read {re.escape(url)}: the server sent [0-9]+ bytes in [0-9]+ s, more "
        r"than 1 s behind the least rate of 100 bytes a second \(--url-min-rate or "
        f"GRANEX_URL_MIN_RATE sets it\\)\n   input: {re.escape(url)}\n", stderr), stderr
    assert requests == 1  # a server too slow is not asked again
    assert not out.exists()


def test_a_trickle_that_breaks_off_gains_no_time(served, tmp_path):
    """A server that trickles and breaks the connection after a second: each attempt is
    retried, but the least rate counts the request from its first attempt, and it ends for
    being too slow before its retries are spent."""
    with loopback.FaultServer(served.root / "plain.h5", "trickle", rate=2,
                              trickle_for=1) as server:
        url = server.url("plain.h5")
        status, _, stderr = run("--url-timeout", "2", "--url-min-rate", "1000",
                                "--url-retries", "5", url)
        requests = server.requests
    assert status == 1
    assert re.match(f"Error: cannot read {re.escape(url)}: the server sent [0-9]+ bytes in "
                    r"[0-9]+ s \([2-5] attempts\), more than 2 s behind the least rate", stderr), \
        stderr
    assert 2 <= requests <= 5


@pytest.mark.parametrize("fault,message", [
    ("redirect", "a redirect to a file:// URL is not followed"),
    ("long-header", "the server's header is too long"),
])
def test_answers_that_cannot_be_taken_are_named(served, fault, message):
    with loopback.FaultServer(served.root / "plain.h5", fault) as server:
        url = server.url("plain.h5")
        status, _, stderr = run(url)
        requests = server.requests
    assert (status, stderr) == (1, f"Error: cannot read {url}: {message}\n   input: {url}\n")
    assert requests == 1


SECRET = "S3cr3tPass"


@pytest.mark.parametrize("name,args", [
    ("plain.h5", ["--json", "-apid_list", "--summary"]),
    ("plain.h5", ["-static_header"]),
    ("granule.bin", ["--json", "-packet_headers"]),
    ("warned.h5", ["--json"]),
    ("warned.h5", []),
])
def test_a_password_is_used_and_never_printed(served, name, args):
    """The credentials of the URL reach the server as Basic authentication; the reports, the
    warnings and the records name the URL with *** for its password."""
    local = str(served.root / name)
    want = run(*args, local)
    with loopback.FaultServer(local, None, credentials=f"alice:{SECRET}") as server:
        url = server.url(name, f"alice:{SECRET}")
        got = run(*args, url)
        authorizations = set(server.authorizations)
    shown = server.url(name, "alice:***")
    assert authorizations == {"Basic " + base64.b64encode(f"alice:{SECRET}".encode()).decode()}
    assert got[0] == want[0]
    assert got[1] == want[1].replace(local.encode(), shown.encode())
    assert got[2] == want[2].replace(local, shown)
    assert shown in got[2] or shown.encode() in got[1]


@pytest.mark.parametrize("fault,args", [
    ("status", ["--json"]),
    ("short", ["--json", "--url-retries", "0"]),
    ("drop", ["--url-retries", "0"]),
])
def test_a_password_is_never_in_an_error(served, fault, args):
    with loopback.FaultServer(served.root / "plain.h5", fault, status=404, after=2,
                              credentials=f"alice:{SECRET}") as server:
        status, stdout, stderr = run(*args, server.url("plain.h5", f"alice:{SECRET}"))
    shown = server.url("plain.h5", "alice:***")
    assert status == 1
    assert SECRET not in stderr and SECRET.encode() not in stdout
    assert stderr.startswith(f"Error: cannot read {shown}: ")
    assert stderr.endswith(f"\n   input: {shown}\n")
    if "--json" in args:
        records = [json.loads(line) for line in stdout.splitlines()]
        # The file's own attributes may follow, read before the failure.
        assert {k: records[0][k] for k in ("record", "file", "format")} == \
            {"record": "file", "file": shown, "format": "hdf5"}
        assert [r["message"] + "\n" for r in records if r["record"] == "error"] == [stderr]


def test_credentials_stay_with_their_host(served):
    """A redirect to another server (another port) takes the request there, without the
    password."""
    local = served.root / "plain.h5"
    with loopback.FaultServer(local, None) as other:
        with loopback.FaultServer(local, "redirect", location=other.url("plain.h5"),
                                  credentials=f"alice:{SECRET}") as server:
            got = run("--summary", server.url("plain.h5", f"alice:{SECRET}"))
            asked = len(server.authorizations)
        assert other.requests > 0 and other.authorizations == []
    assert asked > 0 and got[0] == 0


def test_mkpds_refuses_a_short_answer(served, tmp_path):
    with loopback.FaultServer(served.root / "plain.h5", "short", after=3) as server:
        url = server.url("plain.h5")
        status, _, err = run_mkpds("--scid", "159", "-o", str(tmp_path), url,
                                   env={"GRANEX_URL_RETRIES": "0"})
    assert status == 1
    assert re.fullmatch(f"mkpds: cannot read {re.escape(url)}: the server sent bytes "
                        r"\d+-\d+ of \d+, not \d+-\d+ \(1 attempt\)\n", err), err
    assert list(tmp_path.iterdir()) == []


def test_a_password_is_never_printed_by_mkpds(served, tmp_path):
    local = served.root / "plain.h5"
    with loopback.FaultServer(local, None, credentials=f"alice:{SECRET}") as server:
        status, account, err = run_mkpds("--json", "--scid", "159", "-o", str(tmp_path),
                                         server.url("plain.h5", f"alice:{SECRET}"))
    assert status == 0, err
    assert json.loads(account.splitlines()[0])["path"] == server.url("plain.h5", "alice:***")
    assert SECRET not in account + err
    with loopback.FaultServer(local, "status", status=404,
                              credentials=f"alice:{SECRET}") as server:
        status, _, err = run_mkpds("--scid", "159", "-o", str(tmp_path),
                                   server.url("plain.h5", f"alice:{SECRET}"))
    assert (status, err) == (1, f"mkpds: cannot read {server.url('plain.h5', 'alice:***')}: "
                                "HTTP status 404 (Not Found)\n")

"""Each kind of bad input raises what it should, with the tool's reason: OSError for a file
that cannot be read, ValueError for granules present but invalid, DataLostError (a
ValueError) at the first loss under strict=True, and the argument errors."""

import errno
import os
import pathlib
import shutil
import warnings

import pytest

import granex
from conftest import run_tool


def tool_reason(path, *args):
    """The reason line after the tool's "Error: failed to read any granules"."""
    status, _, err = run_tool(*args, path)
    assert status == 1
    lines = err.splitlines()
    return lines[lines.index("Error: failed to read any granules") + 1].strip()


@pytest.fixture
def files(make_rdr, tmp_path):
    f = {
        "atms": make_rdr("atms.h5", "--atms", "3", "--scans", "1"),
        "empty": make_rdr("empty.h5", "--atms", "1", "--damage", "empty:0"),
        "little": make_rdr("little.h5", "--atms", "1", "--little-endian"),
        "bad-header.bin": make_rdr("bad.bin", "--binary", "--atms", "1", "--damage",
                                   "bad-header:0"),
        "junk.h5": str(tmp_path / "junk.h5"),
        "truncated.h5": str(tmp_path / "truncated.h5"),
    }
    with open(f["junk.h5"], "wb") as out:
        out.write(b"<html>not found</html>\n")
    with open(f["atms"], "rb") as whole, open(f["truncated.h5"], "wb") as out:
        out.write(whole.read()[:3000])
    return f


@pytest.mark.parametrize(
    "name,error",
    [("missing.h5", FileNotFoundError), ("directory.h5", IsADirectoryError),
     ("fifo.bin", OSError), ("junk.h5", OSError), ("truncated.h5", OSError)],
)
def test_a_file_that_cannot_be_read_raises_oserror_at_open(files, tmp_path, name, error):
    path = files.get(name, str(tmp_path / name))
    if name == "directory.h5":
        os.mkdir(path)
    if name == "fifo.bin":
        os.mkfifo(path)
    with pytest.raises(error) as raised:
        granex.open(path)
    assert path in str(raised.value) and raised.value.filename == path
    # The errno of the system call that failed, none where none did.
    assert raised.value.errno == {"missing.h5": errno.ENOENT, "directory.h5": errno.EISDIR,
                                  "fifo.bin": errno.ESPIPE}.get(name)
    with pytest.raises(error):
        granex.summary(path)
    if name in ("junk.h5", "truncated.h5"):
        assert "not an HDF5 file, or a damaged or truncated one" in str(raised.value)
        assert tool_reason(path).startswith("not an HDF5 file, or a damaged or truncated one")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without read permission")
def test_a_file_without_read_permission_raises_permissionerror(files):
    os.chmod(files["atms"], 0)
    with pytest.raises(PermissionError):
        granex.open(files["atms"])


@pytest.mark.parametrize(
    "name,args,error",
    [
        # Granules there but every one invalid: ValueError.
        ("empty", {}, ValueError),
        ("bad-header.bin", {}, ValueError),
        ("little", {}, ValueError),
        # Nothing there to read: OSError.
        ("atms", {"sds": "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_7"}, OSError),
        ("atms", {"products": "OMPS-NPSCIENCE-RDR"}, OSError),
    ],
)
def test_a_scan_that_reads_nothing_raises_the_tools_reason(files, name, args, error):
    path = files[name]
    tool_args = []
    if "sds" in args:
        tool_args = ["-sds", args["sds"]]
    if "products" in args:
        tool_args = ["--product", args["products"]]
    reason = tool_reason(path, *tool_args)
    f = granex.open(path, **args)
    with pytest.raises(error) as raised:
        list(f)
    assert not isinstance(raised.value, granex.DataLostError)
    # The tool's reason, its advice in open()'s terms.
    head, _, example = reason.partition("; read them all with --all-products, one product "
                                        "with --product NAME, or one granule with -sds PATH, "
                                        "e.g. -sds ")
    if example:
        reason = f'{head}; products="all" reads them all, sds="{example}" one granule'
    assert str(raised.value) == f"failed to read any granules of {path}: {reason}"
    with pytest.raises(error) as again:
        granex.summary(path, **args)
    assert str(again.value) == str(raised.value)


def test_the_tools_hints_in_open_s_terms(files, make_rdr, tmp_path):
    """An HDF5 file or a packet stream read as binary for want of .h5 in its name is named
    as the tool names it; a file whose granules are all off the standard locations gets
    products="all" as advice, which reads them."""
    hdf5 = str(tmp_path / "atms.hdf5")
    shutil.copy(files["atms"], hdf5)
    stream = str(tmp_path / "atms.pkt")
    assert run_tool("-outfile", stream, files["atms"])[0] == 0
    for path, hint in ((hdf5, f"{hdf5} is an HDF5 file, read as a binary Common RDR structure "
                              "because its name holds no .h5; open it under a name that does"),
                       (stream, f"{stream} is a stream of CCSDS packets, not a Common RDR "
                                "structure; granex.packet_table reads them, and mkrdr --packets "
                                "makes an RDR file of them")):
        with pytest.warns(granex.DataLostWarning), pytest.raises(ValueError) as raised:
            list(granex.open(path))
        assert "\n   " + hint in str(raised.value)
        assert hint.split(";")[0] in run_tool(path)[2]
    diary = make_rdr("diary.h5", "--packets", stream, "--product", "SPACECRAFT-DIARY-RDR")
    with pytest.raises(OSError) as raised:
        list(granex.open(diary))
    assert 'products="all" reads them all, sds="/All_Data/SPACECRAFT-DIARY-RDR_All/' in str(
        raised.value) and "-sds" not in str(raised.value)
    assert len(list(granex.open(diary, products="all"))) > 0


def test_the_other_byte_order_is_named(files):
    f = granex.open(files["little"])
    with pytest.raises(ValueError):
        list(f)
    (problem,) = f.problems
    assert problem.kind == "invalid" and problem.other_byte_order
    assert problem.message.endswith("its tables read as valid in the other byte order")
    assert [g.number for g in granex.open(files["little"], endian="little")] == [0]


@pytest.mark.parametrize(
    "mkrdr_args,kind,granules_before",
    [
        (["--atms", "3", "--damage", "empty:1"], "invalid", 1),
        (["--atms", "3", "--damage", "bad-offset:1"], "ended_early", 1),
        (["--atms", "4", "--damage", "missing:1"], "missing", 1),
        (["--atms", "130", "--scans", "1"], "past_limit", 128),
        (["--binary", "--atms", "1", "--damage", "bad-packet:0"], "closed", 0),
    ],
)
def test_strict_raises_at_the_first_loss(make_rdr, mkrdr_args, kind, granules_before):
    path = make_rdr("lossy.bin" if "--binary" in mkrdr_args else "lossy.h5", *mkrdr_args)
    status, _, err = run_tool("--strict", path)
    assert status == 3
    read = []
    with pytest.raises(granex.DataLostError) as raised, granex.open(path, strict=True) as f:
        for g in f:
            read.append(g)
    assert isinstance(raised.value, ValueError)
    assert len(read) == granules_before
    assert raised.value.problem.kind == kind
    assert str(raised.value) == "data lost: " + raised.value.problem.message
    with pytest.raises(granex.DataLostError) as summarized:
        granex.summary(path, strict=True)
    assert summarized.value.problem.kind == kind
    # Without strict the same loss is noted, warned of where the caller is, and the scan goes
    # on.
    with pytest.warns(granex.DataLostWarning) as warned, granex.open(path) as f:
        assert len(list(f)) >= granules_before
    assert f.problems[0].kind == kind
    with pytest.warns(granex.DataLostWarning) as summary_warned:
        assert granex.summary(path)["problems"][0]["kind"] == kind
    for caught, problems in ((warned, f.problems), (summary_warned, f.problems)):
        assert [w.message.problem.record() for w in caught] == [p.record() for p in problems]
        assert [str(w.message) for w in caught] == ["data lost: " + p.message for p in problems]
        assert {w.filename for w in caught} == {__file__}
        assert all(isinstance(w.message, UserWarning) for w in caught)


def test_a_loss_warned_of_as_an_error_loses_no_granule(make_rdr):
    path = make_rdr("lossy.h5", "--atms", "3", "--damage", "empty:1")
    numbers = []
    with warnings.catch_warnings():
        warnings.simplefilter("error", granex.DataLostWarning)
        with granex.open(path) as f:
            with pytest.raises(granex.DataLostWarning) as raised:
                for g in f:
                    numbers.append(g.number)
            assert raised.value.problem.number == 1
            numbers += [g.number for g in f]
        with pytest.raises(granex.DataLostWarning):
            granex.summary(path)
    assert numbers == [0, 2]
    # Strict raises and does not warn.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(granex.DataLostError):
            list(granex.open(path, strict=True))


def test_strict_passes_a_whole_file(files):
    with granex.open(files["atms"], strict=True) as f:
        assert len(list(f)) == 3 and f.problems == []


@pytest.mark.parametrize(
    "args,error,text",
    [
        ({"endian": "middle"}, ValueError, 'endian must be "big" or "little"'),
        ({"sds": "/x", "products": "all"}, ValueError, "cannot be given with products"),
        ({"products": []}, ValueError, "names no product"),
        ({"products": [""]}, ValueError, "empty"),
        ({"products": 5}, TypeError, ""),
        ({"sds": 5}, TypeError, "sds must be a str"),
        ({"products": ["A", 5]}, TypeError, "product names must be str"),
    ],
)
def test_bad_arguments(files, args, error, text):
    with pytest.raises(error) as raised:
        granex.open(files["atms"], **args)
    assert text in str(raised.value)


def test_a_closed_file(files):
    f = granex.open(files["atms"])
    first = next(f)
    f.close()
    assert f.closed
    with pytest.raises(ValueError, match="closed file"):
        next(f)
    # What was read stays readable.
    assert first.packet_table().size == first.packet_count > 0
    with pytest.raises(TypeError):
        granex.open(5)


def test_file_names_as_open_takes_them(files, tmp_path):
    # A name that is not UTF-8 is a valid name, which the tool reads too: given as bytes, as
    # str (os.fsdecode) or os.PathLike, it reads the same, and comes back as os.fsdecode has it.
    raw = os.fsencode(str(tmp_path)) + b"/\xff\xfe atms.h5"
    os.link(files["atms"], raw)
    assert run_tool(raw)[0] == 0
    name = os.fsdecode(raw)
    for given in (raw, name, pathlib.Path(name)):
        with granex.open(given) as f:
            assert f.path == name
            assert [g.file for g in f] == [name] * 3
        assert granex.summary(given)["file"] == name
    missing = os.fsencode(str(tmp_path)) + b"/\xff missing.h5"
    with pytest.raises(FileNotFoundError) as raised:
        granex.open(missing)
    assert raised.value.filename == os.fsdecode(missing)
    # A NUL would cut the name short: refused, as open() refuses it.
    for cut in (name + "\0.h5", raw + b"\0.h5", pathlib.Path(name + "\0")):
        with pytest.raises(ValueError, match="embedded null byte"):
            granex.open(cut)
        with pytest.raises(ValueError, match="embedded null byte"):
            granex.summary(cut)


def test_a_file_is_iterated_once(make_rdr):
    path = make_rdr("atms.h5", "--atms", "2", "--scans", "1")
    with granex.open(path) as f:
        assert len(list(f)) == 2
        with pytest.raises(ValueError, match="iterated once"):
            list(f)
        with pytest.raises(StopIteration):
            next(f)
    # Granules read part of the way go on where they stopped.
    with granex.open(path) as f:
        first = next(f)
        assert [g.number for g in f] == [first.number + 1]

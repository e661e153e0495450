"""granex.xtce and granex --xtce: the digests another decoder recorded for real streams
(tests/data/xtce), computed here from the tool's JSON records and from the module's tables;
the module's sources, types, undecoded packets, losses, threads and Datasets."""

import hashlib
import json
import math
import os
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import granex
import granex.xtce

from conftest import SOURCE_DIR, run_tool

DATA = os.path.join(SOURCE_DIR, "tests", "data", "xtce")
APID11 = os.path.join(SOURCE_DIR, "tests", "data", "edos", "P1590011AAAAAAAAAAAAAT21099051420501.PDS")
GEOLOCATION = os.path.join(DATA, "jpss", "jpss1_geolocation_xtce_v1.xml")
SUDA = os.path.join(DATA, "suda", "suda_combined_science_definition.xml")
CTIM_STREAM = os.path.join(DATA, "ctim", "ccsds_2021_155_14_39_51")


# The other decoder's figures: (case, definition, stream, root, bytes skipped before each
# packet, packets, undecoded, digest form, digest, and for the length-prefixed form the
# digests of each window of 256 packets).
GOLDENS = [
    ("jpss_geolocation", GEOLOCATION, APID11, None, 0, 7200, 0, "json-0x1e",
     "bbff9fa87b90a238015a8242765b405e11529728f7e4b20af663b20ad909a593", None),
    ("jpss_contrived_inheritance", os.path.join(DATA, "jpss", "contrived_inheritance_structure.xml"),
     APID11, None, 0, 7200, 0, "json-0x1e",
     "bbff9fa87b90a238015a8242765b405e11529728f7e4b20af663b20ad909a593", None),
    ("ctim", os.path.join(DATA, "ctim", "ctim_xtce_v1.xml"), CTIM_STREAM, "CCSDSTelemetryPacket", 0,
     1499, 0, "json-0x1e", "ab7958f949698ae831c6da5ff1a0509788e2114ab773250e7b7ce61a2a27dd5b",
     None),
    ("suda", SUDA, os.path.join(DATA, "suda", "sciData_2022_130_17_41_53.spl"), None, 4, 13, 0,
     "json-0x1e", "82939f40e529e555a76b45b65809b46ab745c879e86972b6000ee434b645133d", None),
    ("idex", SUDA, os.path.join(DATA, "idex", "sciData_2023_052_14_45_05"), None, 0, 78, 0,
     "json-0x1e", "532359bb86c5c16d35b24086f3f7b0a0b2c9c533ce2b653dbe1a76ca7b455789", None),
    ("jpss_definition_over_ctim_stream", GEOLOCATION, CTIM_STREAM, None, 0, 1499, 1499,
     "length-prefixed", "cfc14eea84053186dc4e72ade9a23e96fe3ac95e23980a4f195895f360df2b9a",
     ["c0c1de099c2c4375aaaf4103fcda97d8ba44c22481ce13161cd5f0da80ac5eb7"] * 5
     + ["b985c373fc2355596128b595043c6bfd82fa166e10bef22d85e4507aa74315ad"]),
]


# The canonical encodings of the figures. A packet is {name: (raw, eng)} of Python values
# (int, float, bool, str, bytes), or None when no container decodes it.
#
# json-0x1e: the packet as a JSON object of [raw, eng] pairs, its keys sorted, floats as
# {"f": float.hex()}, bytes as {"b": hex}, an undecoded packet as {"__unrecognized__": true},
# each followed by one byte 0x1E; SHA-256 over all.
#
# length-prefixed: blob(x) = len(x) ":" x; a value i blob(decimal), f and 16 hex digits of the
# double's bits, s blob(UTF-8), b blob(bytes), B0 or B1; a packet blob(name) raw eng for each
# name in order, or "!"; the digest over blob(packet) of each packet, and a window's over 256.
def _json_value(v):
    if isinstance(v, float):
        return {"f": v.hex()}
    if isinstance(v, bytes):
        return {"b": v.hex()}
    return v


def _blob(x):
    return str(len(x)).encode() + b":" + x


def _prefixed_value(v):
    if isinstance(v, bool):
        return b"B1" if v else b"B0"
    if isinstance(v, int):
        return b"i" + _blob(str(v).encode())
    if isinstance(v, float):
        return b"f" + numpy.float64(v).view(numpy.uint64).item().to_bytes(8, "big").hex().encode()
    if isinstance(v, str):
        return b"s" + _blob(v.encode())
    return b"b" + _blob(v)


def digests(packets, form):
    """The digest of the packets, and the window digests of the length-prefixed form."""
    whole = hashlib.sha256()
    windows, window = [], hashlib.sha256()
    for n, p in enumerate(packets, 1):
        if form == "json-0x1e":
            obj = {"__unrecognized__": True} if p is None else {
                k: [_json_value(raw), _json_value(eng)] for k, (raw, eng) in p.items()}
            whole.update(json.dumps(obj, sort_keys=True, separators=(",", ":")).encode() + b"\x1e")
            continue
        body = b"!" if p is None else b"".join(
            _blob(k.encode()) + _prefixed_value(raw) + _prefixed_value(eng)
            for k, (raw, eng) in sorted(p.items()))
        whole.update(_blob(body))
        window.update(_blob(body))
        if n % 256 == 0:
            windows.append(window.hexdigest())
            window = hashlib.sha256()
    if form != "json-0x1e" and len(packets) % 256:
        windows.append(window.hexdigest())
    return whole.hexdigest(), (windows or None)


def tool_packets(definition, stream, root, skip):
    """The packets as the tool's parameters and undecoded records give them, the values read
    by the kinds its --describe --json gives each parameter."""
    status, out, err = run_tool("--xtce", definition, "--describe", "--json")
    assert status == 0, err
    kinds = {p["name"]: (p["raw"], p["eng"])
             for p in json.loads(out.splitlines()[0])["parameters"]}
    args = ["--json", "--packets", "--xtce", definition]
    if root:
        args += ["--container", root]
    if skip:
        args += ["--skip-header-bytes", str(skip)]
    status, out, err = run_tool(*args, stream)
    assert status == 0, err

    def value(v, kind):
        if kind == "float":
            return float(v)  # "NaN", "Infinity" and "-Infinity" too
        if kind == "binary":
            return bytes.fromhex(v)
        if kind == "boolean":
            assert isinstance(v, bool)
        return v

    packets = []
    for line in out.decode().splitlines():
        r = json.loads(line)
        if r["record"] == "undecoded":
            packets.append(None)
        elif r["record"] == "parameters":
            packets.append({k: (value(v["raw"], kinds[k][0]), value(v["eng"], kinds[k][1]))
                            for k, v in r["values"].items()})
    return packets


def module_packets(definition, stream, root, skip):
    """The packets as the module's tables give them, in stream order."""
    d = granex.xtce.load(definition)
    decoded = d.decode(stream, container=root or "CCSDSPacket", skip_header_bytes=skip)
    labels = {p["name"]: {l["label"] for l in p.get("labels", [])} for p in d.parameters}
    rows = [(int(u["offset"]), None) for u in decoded.undecoded]
    for table in decoded.values():
        names = [n for n in table.dtype.names if n not in ("apid", "sequenceCount", "offset")]
        for row in table:
            values = {}
            for n in names:
                if "present" in table.dtype[n].names and not row[n]["present"]:
                    continue
                raw, eng = (v.item() if isinstance(v, numpy.generic) else v
                            for v in (row[n]["raw"], row[n]["eng"]))
                # An enumeration's value without a label: its number, as the tool writes it.
                if isinstance(eng, str) and labels[n] and eng not in labels[n]:
                    eng = int(eng)
                values[n] = (raw, eng)
            rows.append((int(row["offset"]), values))
    rows.sort(key=lambda r: r[0])
    return decoded, [values for _, values in rows]


@pytest.mark.parametrize("golden", GOLDENS, ids=[g[0] for g in GOLDENS])
def test_the_tool_reproduces_the_peers_digests(golden):
    _, definition, stream, root, skip, count, undecoded, form, digest, windows = golden
    packets = tool_packets(definition, stream, root, skip)
    assert len(packets) == count
    assert sum(p is None for p in packets) == undecoded
    assert digests(packets, form) == (digest, windows)


@pytest.mark.parametrize("golden", GOLDENS, ids=[g[0] for g in GOLDENS])
def test_the_module_reproduces_the_peers_digests(golden):
    _, definition, stream, root, skip, count, undecoded, form, digest, windows = golden
    decoded, packets = module_packets(definition, stream, root, skip)
    assert decoded.packets == count
    assert len(decoded.undecoded) == undecoded
    assert digests(packets, form) == (digest, windows)


def test_every_source_gives_the_same_tables(make_rdr):
    d = granex.xtce.load(GEOLOCATION)
    with open(APID11, "rb") as f:
        data = f.read()
    from_path = d.decode(APID11)["JPSS_ATT_EPHEM"]
    assert len(from_path) == 7200
    assert from_path["offset"].tolist() == list(range(0, 71 * 7200, 71))
    for source in (data, bytearray(data), memoryview(data), numpy.frombuffer(data, numpy.uint8)):
        assert (d.decode(source)["JPSS_ATT_EPHEM"] == from_path).all()
    # The RDR made of the stream, as a File (rows with their granule's index) and granule by
    # granule: the same values, offsets within the granules.
    rdr = make_rdr("diary.h5", "--packets", APID11, "--product", "SPACECRAFT-DIARY-RDR")
    decoded = d.decode(granex.open(rdr, products="SPACECRAFT-DIARY-RDR"))
    table = decoded["JPSS_ATT_EPHEM"]
    assert len(decoded.granules) == 361
    assert table["granule"][0] == 0 and table["granule"][-1] == 360
    assert decoded.granules[5] == "/All_Data/SPACECRAFT-DIARY-RDR_All/RawApplicationPackets_5"
    for name in ("ADGPSPOSX", "ADCFAQ4", "SRC_SEQ_CTR"):
        assert (table[name] == from_path[name]).all()
    with granex.open(rdr, products="SPACECRAFT-DIARY-RDR") as f:
        g = next(iter(f))
        one = d.decode(g)["JPSS_ATT_EPHEM"]
        assert "granule" not in one.dtype.names
        assert one["offset"].tolist() == g.packet_table()["offset"].tolist()
        assert (one["ADAET1MS"] == from_path["ADAET1MS"][: len(one)]).all()


def test_values_have_natural_types():
    d = granex.xtce.load(SUDA)
    decoded = d.decode(os.path.join(DATA, "suda", "sciData_2022_130_17_41_53.spl"),
                       skip_header_bytes=4)
    params = {p["name"]: p for p in d.parameters}
    checked = set()
    for table in decoded.values():
        for name in table.dtype.names[3:]:
            p = params[name]
            raw, eng = table.dtype[name]["raw"], table.dtype[name]["eng"]
            expected = {"unsigned": "u8", "signed": "i8", "float": "f8", "boolean": "b1",
                        "string": "U", "label": "U", "binary": "O"}
            assert raw.kind + str(raw.itemsize) == expected[p["raw"]] or (
                expected[p["raw"]] in "UO" and raw.kind == expected[p["raw"]]), name
            assert eng.kind == expected[p["eng"]][0], name
            checked.add(p["eng"])
            if p["eng"] == "binary":
                assert all(isinstance(v, bytes) for v in table[name]["eng"])
    assert {"label", "binary", "unsigned"} <= checked
    # The geolocation packet's numbers: eng and raw read from the same bytes where there is no
    # calibrator, float64 for the 32-bit floats widened.
    t = granex.xtce.load(GEOLOCATION).decode(APID11)["JPSS_ATT_EPHEM"]
    assert t.dtype["ADGPSPOSX"]["eng"] == numpy.float64
    assert t.dtype["ADAET1DAY"]["raw"] == numpy.uint64
    assert t["ADGPSPOSX"]["raw"][0] == 6389695.5


# A definition with what the real ones lack: an IncludeCondition, a boolean, a calibrated
# integer, an enumeration value without a label, a string.
OPTIONAL = """<?xml version="1.0" encoding="UTF-8"?>
<SpaceSystem name="Test" xmlns="http://www.omg.org/spec/XTCE/20180204"><TelemetryMetaData>
<ParameterTypeSet>
<IntegerParameterType name="U3"><IntegerDataEncoding sizeInBits="3"/></IntegerParameterType>
<IntegerParameterType name="U1"><IntegerDataEncoding sizeInBits="1"/></IntegerParameterType>
<IntegerParameterType name="U11"><IntegerDataEncoding sizeInBits="11"/></IntegerParameterType>
<IntegerParameterType name="U2"><IntegerDataEncoding sizeInBits="2"/></IntegerParameterType>
<IntegerParameterType name="U14"><IntegerDataEncoding sizeInBits="14"/></IntegerParameterType>
<IntegerParameterType name="U16"><IntegerDataEncoding sizeInBits="16"/></IntegerParameterType>
<IntegerParameterType name="U8"><IntegerDataEncoding sizeInBits="8"/></IntegerParameterType>
<BooleanParameterType name="B8"><IntegerDataEncoding sizeInBits="8"/></BooleanParameterType>
<IntegerParameterType name="Volts"><UnitSet><Unit>V</Unit></UnitSet><IntegerDataEncoding
 sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator><Term coefficient="0.25"
 exponent="1"/></PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding>
</IntegerParameterType>
<EnumeratedParameterType name="Mode"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
<Enumeration value="1" label="SAFE"/><Enumeration value="2" label="SCIENCE"/>
</EnumerationList></EnumeratedParameterType>
<StringParameterType name="Tag"><StringDataEncoding><SizeInBits><Fixed><FixedValue>24
</FixedValue></Fixed></SizeInBits></StringDataEncoding></StringParameterType>
</ParameterTypeSet>
<ParameterSet>
<Parameter name="VERSION" parameterTypeRef="U3"/><Parameter name="TYPE" parameterTypeRef="U1"/>
<Parameter name="SHF" parameterTypeRef="U1"/><Parameter name="APID" parameterTypeRef="U11"/>
<Parameter name="FLAGS" parameterTypeRef="U2"/><Parameter name="SEQ" parameterTypeRef="U14"/>
<Parameter name="LEN" parameterTypeRef="U16"/>
<Parameter name="ON" parameterTypeRef="B8"/><Parameter name="V" parameterTypeRef="Volts"/>
<Parameter name="MODE" parameterTypeRef="Mode"/><Parameter name="TAG" parameterTypeRef="Tag"/>
</ParameterSet>
<ContainerSet>
<SequenceContainer name="CCSDSPacket" abstract="true"><EntryList>
<ParameterRefEntry parameterRef="VERSION"/><ParameterRefEntry parameterRef="TYPE"/>
<ParameterRefEntry parameterRef="SHF"/><ParameterRefEntry parameterRef="APID"/>
<ParameterRefEntry parameterRef="FLAGS"/><ParameterRefEntry parameterRef="SEQ"/>
<ParameterRefEntry parameterRef="LEN"/></EntryList></SequenceContainer>
<SequenceContainer name="Optional"><EntryList><ParameterRefEntry parameterRef="ON"/>
<ParameterRefEntry parameterRef="V"><IncludeCondition><Comparison parameterRef="ON" value="1"
 useCalibratedValue="false"/></IncludeCondition></ParameterRefEntry>
<ParameterRefEntry parameterRef="MODE"/><ParameterRefEntry parameterRef="TAG"/></EntryList>
<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="APID"
 value="5"/></RestrictionCriteria></BaseContainer></SequenceContainer>
</ContainerSet></TelemetryMetaData></SpaceSystem>
"""


def packet(apid, seq, body):
    return bytes([apid >> 8, apid & 0xFF, 0xC0 | seq >> 8, seq & 0xFF,
                  (len(body) - 1) >> 8, (len(body) - 1) & 0xFF]) + bytes(body)


@pytest.fixture
def optional(tmp_path):
    path = tmp_path / "optional.xml"
    path.write_text(OPTIONAL)
    return granex.xtce.load(str(path))


def test_absent_values_labels_and_undecoded_packets(optional):
    stream = (packet(5, 1, [1, 10, 2, 0x41, 0x42, 0x43]) + packet(5, 2, [0, 3, 0x61, 0x62, 0])
              + packet(9, 3, [1, 2, 3]) + packet(5, 4, [1]))
    decoded = optional.decode(stream)
    t = decoded["Optional"]
    assert len(t) == 2
    assert t["ON"]["eng"].tolist() == [True, False]
    assert t["V"]["present"].tolist() == [True, False]
    assert t["V"]["eng"].tolist() == [2.5, 0.0]
    assert t["V"]["raw"].tolist() == [10, 0]
    assert t["MODE"]["eng"].tolist() == ["SCIENCE", "3"]
    assert t["MODE"]["raw"].tolist() == [2, 3]
    assert t["TAG"]["eng"].tolist() == ["ABC", "ab"]
    u = decoded.undecoded
    assert u["apid"].tolist() == [9, 5]
    assert u["offset"].tolist() == [12 + 11, 12 + 11 + 9]
    assert u["container"].tolist() == ["CCSDSPacket", "Optional"]
    assert u["reason"][0] == "no inheritor of container 'CCSDSPacket' matches"
    assert "runs past the end of the packet" in u["reason"][1]
    assert decoded.packets == 4
    assert decoded.problems == []


def test_a_stream_cut_short_is_a_loss(optional, tmp_path):
    stream = packet(5, 1, [1, 10, 2, 0x41, 0x42, 0x43])
    cut = tmp_path / "cut.pkt"
    cut.write_bytes(stream + stream[:9])
    with pytest.warns(granex.DataLostWarning) as w:
        decoded = optional.decode(str(cut))
    assert w[0].message.problem.kind == "ended_early"
    assert str(w[0].message) == (
        "data lost: packet stream ended early in %s: packet at byte offset 12 is cut short: 12 "
        "bytes long, 9 in the file; 9 bytes from there on not read" % cut)
    assert decoded.problems[0].message == str(w[0].message)[len("data lost: "):]
    assert len(decoded["Optional"]) == 1
    assert decoded.undecoded["reason"].tolist() == [
        "cut short: fewer bytes than its primary header gives"]
    with pytest.raises(granex.DataLostError) as e:
        optional.decode(stream + b"\xff" * 8, strict=True)
    assert "CCSDS version 7" in e.value.problem.reason
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert optional.decode(b"").packets == 0


def test_bad_definitions_and_arguments(tmp_path, optional):
    bad = tmp_path / "bad.xml"
    bad.write_text("<SpaceSystem>")
    with pytest.raises(ValueError, match="bad.xml: not XML"):
        granex.xtce.load(str(bad))
    with pytest.raises(ValueError, match="cannot read"):
        granex.xtce.load(str(tmp_path / "missing.xml"))
    with pytest.raises(ValueError, match="there is no container 'Nope' \\(containers: "):
        optional.decode(b"", container="Nope")
    with pytest.raises(OSError):
        optional.decode(str(tmp_path / "missing.pkt"))
    with pytest.raises(TypeError):
        optional.decode(numpy.zeros(4, numpy.int32))
    with pytest.raises(TypeError):
        optional.decode(12)
    with pytest.raises(ValueError):
        optional.decode(b"", skip_header_bytes=-1)


def test_the_definition_describes_itself():
    d = granex.xtce.load(GEOLOCATION)
    assert d.space_system == "JPSS_Geolocation_Packets"
    assert d.file == GEOLOCATION
    status, out, _ = run_tool("--xtce", GEOLOCATION, "--describe")
    assert status == 0 and d.describe() == out.decode()
    assert [c["name"] for c in d.containers][:3] == ["CCSDSPacket", "CCSDSTelemetryPacket",
                                                    "JPSS_ATT_EPHEM"]
    assert len(d.parameters) == 27
    assert d.types["PKT_APID_Type"]["encoding"] == "unsigned 11 bits"
    assert repr(d).startswith("<granex.xtce.Definition JPSS_Geolocation_Packets of ")


def test_threads_share_a_definition():
    d = granex.xtce.load(GEOLOCATION)
    with open(APID11, "rb") as f:
        data = f.read() * 20
    alone = d.decode(data)["JPSS_ATT_EPHEM"]
    with ThreadPoolExecutor(4) as pool:
        for t in pool.map(lambda _: d.decode(data)["JPSS_ATT_EPHEM"], range(8)):
            assert (t == alone).all()


def test_a_dataset_per_container(optional):
    xarray = pytest.importorskip("xarray")
    decoded = optional.decode(packet(5, 1, [1, 10, 2, 0x41, 0x42, 0x43])
                              + packet(5, 2, [0, 3, 0x61, 0x62, 0]))
    ds = decoded.to_xarray("Optional")
    assert isinstance(ds, xarray.Dataset)
    assert ds["V"].values.tolist() == [2.5, 0.0]
    assert ds["V.raw"].values.tolist() == [10, 0]
    assert ds["V.present"].values.tolist() == [True, False]
    assert ds["V"].attrs["units"] == "V"
    assert ds["sequenceCount"].values.tolist() == [1, 2]
    assert list(decoded.to_xarray()) == ["Optional"]
    geolocation = granex.xtce.load(GEOLOCATION).decode(APID11).to_xarray()["JPSS_ATT_EPHEM"]
    assert geolocation.sizes["packet"] == 7200
    assert not math.isnan(float(geolocation["ADCFAQ1"][0]))

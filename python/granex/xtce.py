"""Packet contents decoded with XTCE definitions, as granex --xtce decodes them::

    import granex.xtce

    d = granex.xtce.load("jpss1_geolocation_xtce_v1.xml")
    d.containers, d.parameters, d.types     # what the definition holds
    print(d.describe())                     # as granex --xtce FILE --describe prints it

    decoded = d.decode("P1590011AAAAAAAAAAAAAT21099051420501.PDS")   # a packet stream
    table = decoded["JPSS_ATT_EPHEM"]       # one numpy structured array per leaf container
    table["ADGPSPOSX"]["eng"], table["offset"]
    decoded.undecoded                       # the packets no container decodes, and why
    decoded.to_xarray()["JPSS_ATT_EPHEM"]   # an xarray.Dataset (xarray must be installed)

Each packet is decoded from the root container (CCSDSPacket, or container=) down the
inheritance tree to the leaf whose restriction criteria it meets, exactly as the tool does:
the values are the tool's --json values, in numpy's types.
"""

import os

import numpy

from . import _granex

_x = _granex.xtce

Definition = _x.Definition

__all__ = ["Decoded", "Definition", "load"]


def load(path):
    """Loads the XTCE definition at path (a str, bytes or os.PathLike) and compiles it once
    for decoding. Raises ValueError with the tool's message (naming the file, and the element
    and line at fault, the undefined type or parameter, the cycle...) for a definition that
    cannot be used, or a file that cannot be read or is not XTCE."""
    return _x.load(path)


class Decoded:
    """The packets of one decode(): a mapping of leaf container names to their tables, in the
    order the containers were first met.

    Each table is a numpy structured array, one row per packet decoded down to that
    container, in input order: apid (uint16), sequenceCount (uint16), offset (int64: the
    packet's byte offset in the stream, or in its granule's data), for a File's packets
    granule (int32: the index of its granule in granules), then one field per parameter of
    the container and its bases, named as the parameter, of two fields raw and eng: integers
    as uint64 or int64, floats as float64 (a 32-bit float widened), booleans as bool,
    strings and enumeration labels as str (an enumeration's value without a label as its
    number's text), binary values as bytes (object). A parameter that an IncludeCondition may
    leave out has a third field, present (bool); where it is False, raw and eng are 0, "" or
    b"".

    undecoded: the packets no container decodes, one row each in input order: apid,
    sequenceCount, offset (and granule), container (where decoding stopped) and reason, the
    tool's words. packets: the packets read. problems: the losses (a stream that ended early),
    each also warned of with granex.DataLostWarning; granules: for a File, the paths of its
    granules read, which the granule fields index.
    """

    def __init__(self, tables, undecoded, packets, problems, granules, definition):
        self._tables = tables
        self.undecoded = undecoded
        self.packets = packets
        self.problems = problems
        self.granules = granules
        self.definition = definition

    def __getitem__(self, container):
        return self._tables[container]

    def __iter__(self):
        return iter(self._tables)

    def __len__(self):
        return len(self._tables)

    def __contains__(self, container):
        return container in self._tables

    def keys(self):
        return self._tables.keys()

    def values(self):
        return self._tables.values()

    def items(self):
        return self._tables.items()

    def to_xarray(self, container=None):
        """The tables as xarray Datasets (xarray must be installed: Debian's python3-xarray):
        a dict of one per container, or the one of container. Each has a dimension packet, the
        coordinates apid, sequenceCount and offset (and granule), and per parameter NAME (its
        engineering values) and NAME.raw (its raw values; and NAME.present where it may be
        absent), with the parameter's units, type and encoding as attributes. XTCE names hold
        no dot, so NAME.raw is no other parameter's name."""
        import xarray

        params = {p["name"]: p for p in self.definition.parameters}

        def dataset(name):
            table = self._tables[name]
            heads = [f for f in ("apid", "sequenceCount", "offset", "granule")
                     if f in table.dtype.names]
            coords = {f: ("packet", table[f].copy()) for f in heads}
            variables = {}
            for field in table.dtype.names:
                if field in heads:
                    continue
                p = params.get(field, {})
                attrs = {k: p[k] for k in ("units", "type", "encoding") if p.get(k)}
                if p.get("calibrator"):
                    attrs["calibrator"] = p["calibrator"]
                values = table[field]
                variables[field] = ("packet", values["eng"].copy(), attrs)
                variables[field + ".raw"] = ("packet", values["raw"].copy(), attrs)
                if "present" in values.dtype.names:
                    variables[field + ".present"] = ("packet", values["present"].copy())
            return xarray.Dataset(variables, coords=coords, attrs={"container": name})

        if container is not None:
            return dataset(container)
        return {name: dataset(name) for name in self._tables}

    def __repr__(self):
        tables = ", ".join("%s: %d" % (k, len(v)) for k, v in self._tables.items())
        return "<granex.xtce.Decoded {} packets ({}; undecoded: {})>".format(
            self.packets, tables, len(self.undecoded))


def _decode(self, source, *, container="CCSDSPacket", skip_header_bytes=0, strict=False):
    """Decodes every packet of source, as granex --xtce does, and returns a Decoded: a
    mapping of each leaf container met to its numpy table, with the undecoded packets as
    their own table.

    source: a packet stream (a plain concatenation of CCSDS packets, as granex --packets
        reads it): the path of a file (str or os.PathLike), or its bytes in memory (bytes,
        bytearray, memoryview, a numpy array of uint8); or a granex.File, whose granules are
        read (its rows carry their granule's index), or one granex.Granule.
    container: the root container decoded from.
    skip_header_bytes: bytes before each packet of a stream that are not the packet's (some
        ground systems' prefix), as the tool's --skip-header-bytes.
    strict: raise granex.DataLostError when the stream ends early (a packet cut short at its
        end, bytes that do not begin a packet) instead of warning of it with
        granex.DataLostWarning. A File's losses follow the File's own strict.

    A stream that ends early is read up to there, and a packet cut short whose primary header
    is whole is an undecoded row (reason: cut short), as the tool gives it. The packets are
    decoded with the interpreter lock released; threads may decode with one Definition at
    once. Raises ValueError for a container that the definition does not have, OSError for a
    file that cannot be read.
    """
    if isinstance(skip_header_bytes, bool) or not isinstance(skip_header_bytes, int):
        raise TypeError("skip_header_bytes must be an int")
    if skip_header_bytes < 0:
        raise ValueError("skip_header_bytes must be 0 or more")
    granules = isinstance(source, _granex.File)
    decoding = _x._Decoding(self, container, skip_header_bytes, granules)
    problems = []
    paths = None
    if granules:
        paths = []
        for index, granule in enumerate(source):
            paths.append(granule.path)
            decoding.granule(granule, index)
    elif isinstance(source, _granex.Granule):
        decoding.granule(source, -1)
    else:
        if isinstance(source, numpy.ndarray):
            if source.dtype != numpy.uint8:
                raise TypeError("a packet stream in a numpy array must be of uint8, not %s"
                                % source.dtype)
            source = numpy.ascontiguousarray(source).reshape(-1)
            problem = decoding.buffer(source, "<array>")
        elif isinstance(source, (bytes, bytearray, memoryview)):
            problem = decoding.buffer(source, "<bytes>")
        elif isinstance(source, (str, os.PathLike)):
            problem = decoding.path(source)
        else:
            raise TypeError("source must be a path, bytes, a numpy array of uint8, a "
                            "granex.File or a granex.Granule, not %s" % type(source).__name__)
        if problem is not None:
            if strict:
                error = _granex.DataLostError("data lost: " + problem.message)
                error.problem = problem
                raise error
            problems.append(problem)
            import warnings

            warning = _granex.DataLostWarning("data lost: " + problem.message)
            warning.problem = problem
            warnings.warn(warning, stacklevel=2)
    result = decoding.finish()
    return Decoded(result["tables"], result["undecoded"], result["packets"], problems, paths,
                   self)


def _containers(self):
    """The containers, in the order of the inheritance tree (each top container, then its
    inheritors depth first), each a dict: name, abstract, base (None for a top container),
    depth, restriction (its RestrictionCriteria in words, or None), entries, inheritors,
    line. A new list at each call."""
    import json

    return json.loads(self._describe_json())["containers"]


def _parameters(self):
    """The parameters, each a dict: name, type, typeClass, raw and eng (what their values
    are: unsigned, signed, float, label, boolean, string or binary), encoding and calibrator
    in words, units, line, and for an enumeration its labels (value, maxValue, label). A new
    list at each call."""
    import json

    return json.loads(self._describe_json())["parameters"]


def _types(self):
    """The parameter types the parameters use, by name: typeClass, raw, eng, encoding,
    calibrator, units and (for an enumeration) labels, as parameters gives them."""
    out = {}
    for p in self.parameters:
        out.setdefault(p["type"], {k: v for k, v in p.items()
                                   if k not in ("name", "type", "line")})
    return out


Definition.decode = _decode
Definition.containers = property(_containers)
Definition.parameters = property(_parameters)
Definition.types = property(_types)

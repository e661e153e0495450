"""What a file says of itself, in Python as the tool's --json gives it: the root group's
attributes, each product's and each granule's, and the checks of the packets against them."""

import json

import pytest

import granex
from conftest import run_tool


def records(*args):
    status, out, _ = run_tool("--json", *args)
    return status, [json.loads(line) for line in out.decode().splitlines()]


def of_kind(found, kind):
    return [{k: v for k, v in r.items() if k != "record"} for r in found if r["record"] == kind]


def test_attributes_are_the_tools(make_rdr):
    path = make_rdr("atms.h5", "--atms", "2", "--scans", "1", "--orbit", "4242",
                    "--created", "2023-01-01T12:00:00.5Z")
    _, found = records("--all-products", path)
    with granex.open(path, products="all") as f:
        granules = list(f)
        assert f.attributes == of_kind(found, "file")[0]["attributes"]
        assert f.attributes["N_HDF_Creation_Time"] == "120000.500000Z"
        tool_products = {p.pop("product"): p for p in of_kind(found, "product")}
        assert f.products == tool_products
        assert f.products["ATMS-SCIENCE-RDR"]["aggregate"]["AggregateBeginningOrbitNumber"] == 4242
        tool_granules = of_kind(found, "granule")
        assert [g.metadata for g in granules] == [g["metadata"] for g in tool_granules]
        assert [g.metadata_object for g in granules] == [g["metadataObject"] for g in tool_granules]
        first = granules[0].metadata
        assert isinstance(first["N_Beginning_Time_IET"], int)
        assert isinstance(first["N_Percent_Missing_Data"], float)
        assert first["N_Packet_Type"] == [str(n) for n in granules[0].apids["name"]]
        assert first["N_Packet_Type_Count"] == [int(n) for n in granules[0].apids["pktsReceived"]]
        assert f.metadata_checks == []
    # Read when first asked for, from the file again once it is closed.
    assert granules[1].metadata == tool_granules[1]["metadata"]


@pytest.mark.filterwarnings("ignore::granex.DataLostWarning")
def test_checks_are_the_tools(make_rdr):
    # A granule cut short holds fewer packets than its metadata claims.
    path = make_rdr("cut.h5", "--atms", "2", "--scans", "1", "--damage", "truncated:1")
    status, found = records("--strict-metadata", path)
    assert status == 3
    tool_checks = of_kind(found, "metadata_check")
    assert [c["check"] for c in tool_checks] == ["packet_count"]
    with granex.open(path) as f:
        # The whole file's, made by a scan of their own when first asked for.
        assert f.metadata_checks == tool_checks
        for _ in f:
            pass
        assert f.metadata_checks == tool_checks


def test_a_binary_file_has_no_metadata(make_rdr):
    path = make_rdr("atms.bin", "--binary", "--atms", "1", "--scans", "1")
    with granex.open(path) as f:
        granule = next(f)
        assert (f.attributes, f.products, f.metadata_checks) == ({}, {}, [])
        assert (granule.metadata, granule.metadata_object) == ({}, None)

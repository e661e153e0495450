"""What make test says of skipped tests: the status a pytest suite gives CTest
(tests/support/run_pytest.py), and the list scripts/skipped-tests makes of CTest's JUnit file.

CTest runs this with GRANEX_SOURCE_DIR set (tests/CMakeLists.txt).
"""

import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ["GRANEX_SOURCE_DIR"]
RUN_PYTEST = os.path.join(SOURCE_DIR, "tests", "support", "run_pytest.py")
SKIPPED_TESTS = os.path.join(SOURCE_DIR, "scripts", "skipped-tests")

PASSES = "def test_passes():\n    pass\n"
FAILS = "def test_fails():\n    assert False\n"
SKIPS = "import pytest\n\ndef test_skips():\n    pytest.skip('not here')\n"
XFAILS = ("import pytest\n\n@pytest.mark.xfail(reason='known')\n"
          "def test_xfails():\n    assert False\n")
SKIPS_MODULE = "import pytest\n\npytest.skip('no module here', allow_module_level=True)\n"


@pytest.mark.parametrize("sources, status", [
    ([PASSES], 0),
    ([PASSES, SKIPS], 77),           # passed with a skip: CTest shows the suite as skipped
    ([SKIPS_MODULE], 77),
    ([FAILS, SKIPS], 1),             # a failure stays one, whatever was skipped
    ([PASSES, XFAILS], 0),           # an expected failure is no skip
    (["X = 1\n"], 5),                # no test at all is no pass
], ids=["passes", "skips", "skips-module", "fails-and-skips", "xfails", "no-tests"])
def test_a_suite_passes_skips_or_fails_as_ctest_reads_it(tmp_path, sources, status):
    for i, source in enumerate(sources):
        (tmp_path / f"test_{i}.py").write_text(source)
    r = subprocess.run([sys.executable, RUN_PYTEST, "-q", "-p", "no:cacheprovider",
                        str(tmp_path)], capture_output=True, text=True, check=False)
    assert r.returncode == status, r.stdout
    if status == 77:
        assert "SKIPPED [1]" in r.stdout  # the reason, in the short summary


# CTest's JUnit file as ctest --output-junit writes it: a suite that skipped two tests (pytest
# -rs), a GoogleTest test that skipped, a script that skipped, and tests that ran, one of which
# failed with a skip line in its output.
JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="granex" tests="6" failures="1" disabled="0" skipped="3" hostname="" time="1">
  <testcase name="python_errors" classname="python_errors" time="1" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>..s..s                                   [100%]
=========================== short test summary info ============================
SKIPPED [1] ../../../python/tests/test_errors.py:67: root reads files without read permission
SKIPPED [2] ../../../python/tests/test_install.py:115: this pybind11 reads numpy 2
4 passed, 3 skipped in 1.20s
</system-out>
  </testcase>
  <testcase name="TimApiTest.DefaultTable" classname="TimApiTest.DefaultTable" time="0" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>Running main() from ./googletest/src/gtest_main.cc
[ RUN      ] TimApiTest.DefaultTable
tests/InfUtil_TimApi_test.cpp:398: Skipped
/IETTime.dat exists
[  SKIPPED ] TimApiTest.DefaultTable (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] TimApiTest.DefaultTable
</system-out>
  </testcase>
  <testcase name="granex_manpage" classname="granex_manpage" time="0" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>skipped: man is not installed, so granex.1 is not checked
</system-out>
  </testcase>
  <testcase name="docs" classname="docs" time="1" status="run">
    <system-out>89 passed in 3.2s
</system-out>
  </testcase>
  <testcase name="python_api" classname="python_api" time="1" status="fail">
    <failure message=""/>
    <system-out>SKIPPED [1] ../../../python/tests/test_api.py:9: not counted: the suite failed
1 failed, 3 passed, 1 skipped in 1.0s
</system-out>
  </testcase>
</testsuite>
"""


def test_the_list_names_each_skipped_test_with_its_reason(tmp_path):
    results = tmp_path / "ctest-results.xml"
    results.write_text(JUNIT)
    r = subprocess.run([sys.executable, SKIPPED_TESTS, str(results)], capture_output=True,
                       text=True, check=False)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "make test: 3 tests skipped, and why:",
        "  python_errors: test_errors.py:67: root reads files without read permission",
        "  python_errors: test_install.py:115: this pybind11 reads numpy 2",
        "  TimApiTest.DefaultTable: /IETTime.dat exists",
        "  granex_manpage: skipped: man is not installed, so granex.1 is not checked",
    ]


def test_no_skip_and_no_results_are_said_as_such(tmp_path):
    results = tmp_path / "ctest-results.xml"
    results.write_text('<testsuite name="granex"><testcase name="docs" status="run">'
                       "<system-out>ok</system-out></testcase></testsuite>")
    r = subprocess.run([sys.executable, SKIPPED_TESTS, str(results)], capture_output=True,
                       text=True, check=False)
    assert (r.returncode, r.stdout) == (0, "make test: no test was skipped\n")
    r = subprocess.run([sys.executable, SKIPPED_TESTS, str(tmp_path / "none.xml")],
                       capture_output=True, text=True, check=False)
    assert r.returncode == 1
    assert r.stdout.startswith("make test: no test results to list skipped tests from")

"""A pytest suite as CTest runs it: the short summary names each skipped test with its reason
(-rs), and a suite that passed but skipped tests, or was skipped whole, exits with SKIPPED,
which CTest shows as a skipped test (SKIP_RETURN_CODE in tests/CMakeLists.txt). A suite that
failed keeps its status, whatever it skipped, and so does one without any test.

    run_pytest.py PYTEST_ARGUMENT...
"""

import sys

import pytest

SKIPPED = 77


class SkipCount:
    """Counts the tests and modules skipped; an expected failure is no skip."""

    def __init__(self):
        self.skipped = 0

    def pytest_runtest_logreport(self, report):
        if report.skipped and not hasattr(report, "wasxfail"):
            self.skipped += 1

    def pytest_collectreport(self, report):
        if report.skipped:
            self.skipped += 1


def main(args):
    count = SkipCount()
    status = pytest.main(["-rs", *args], plugins=[count])
    # A suite skipped whole at its module's level collects no test, and is skipped too.
    passed = status in (pytest.ExitCode.OK, pytest.ExitCode.NO_TESTS_COLLECTED)
    if passed and count.skipped:
        return SKIPPED
    return int(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

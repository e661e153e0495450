"""Installing the module into the Python people use, offline, from a copy of the source tree:
pip install in a venv made from Debian's interpreter, and a wheel made with python -m build
and installed in another; each installed module passes the other suites, with the leap-second
table it carries, and the wheel says its licence. Configuring for an interpreter without a
numpy the module can use stops, saying what to install."""

import os
import shutil
import subprocess
import zipfile

import pytest

from conftest import SOURCE_DIR

DEBIAN_PYTHON = "/usr/bin/python3"
TESTS = os.path.dirname(os.path.abspath(__file__))
SUITES = sorted(f for f in os.listdir(TESTS)
                if f.startswith("test_") and f.endswith(".py") and f != "test_install.py")


def source_copy(where):
    """The source tree without its build directories, as a clean clone has it."""
    def ignore(directory, names):
        if os.path.samefile(directory, SOURCE_DIR):
            return [n for n in names if n.startswith("build") or n == ".git"]
        return [n for n in names if n.endswith(".egg-info") or n == "__pycache__"]

    shutil.copytree(SOURCE_DIR, where, ignore=ignore)
    return str(where)


def run(*args, **kwargs):
    """Runs a command to success, without the build tree's package or a leap-second table
    named: the installed module's own are what is tested."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.pop("LEAP_SECOND_FILENAME", None)
    env.update(kwargs.pop("env", {}))
    r = subprocess.run(list(args), capture_output=True, text=True, env=env, **kwargs)
    assert r.returncode == 0, f"{args}:\n{r.stdout[-4000:]}\n{r.stderr[-4000:]}"
    return r.stdout


def venv(where):
    run(DEBIAN_PYTHON, "-m", "venv", "--system-site-packages", str(where))
    return str(where / "bin" / "python")


def check_installed(python, tmp_path):
    """The module the venv imports is its own, times come with the table it carries, and the
    suites pass against it."""
    site = run(python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])").strip()
    where = run(python, "-c", "import granex, granex.time; "
                "print(granex.__file__); print(granex.time.table()); "
                "print(granex.time.iet_to_iso(2051222437000000))",
                cwd=tmp_path).split("\n")
    package = os.path.join(site, "granex")
    assert where[:3] == [os.path.join(package, "__init__.py"),
                         os.path.join(package, "IETTime.dat"), "2023-01-01T00:00:00.000000Z"]
    with open(os.path.join(package, "IETTime.dat"), "rb") as carried, \
            open(os.path.join(SOURCE_DIR, "data", "IETTime.dat"), "rb") as shipped:
        assert carried.read() == shipped.read()
    # Each suite in a process of its own, as CTest runs them.
    for suite in SUITES:
        run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", suite, cwd=TESTS)


def test_pip_install_in_a_venv_of_debians_interpreter(tmp_path):
    src = source_copy(tmp_path / "src")
    python = venv(tmp_path / "venv")
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", src)
    check_installed(python, tmp_path)


def test_a_wheel_built_offline_installs_and_says_its_licence(tmp_path):
    src = source_copy(tmp_path / "src")
    dist = tmp_path / "dist"
    run(DEBIAN_PYTHON, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(dist), src)
    (wheel,) = dist.iterdir()
    with zipfile.ZipFile(wheel) as z:
        info = next(n.split("/")[0] for n in z.namelist() if n.endswith(".dist-info/METADATA"))
        metadata = z.read(f"{info}/METADATA").decode().split("\n\n")[0].splitlines()
        licence = z.read(f"{info}/LICENSE")
        assert "granex/IETTime.dat" in z.namelist()
    assert "License: Apache-2.0" in metadata
    assert "Classifier: License :: OSI Approved :: Apache Software License" in metadata
    with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as f:
        assert licence == f.read()
    python = venv(tmp_path / "venv")
    run(python, "-m", "pip", "install", "--no-index", str(wheel))
    check_installed(python, tmp_path)


def pybind11_version(tmp_path):
    project = tmp_path / "probe"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.16)\nproject(probe LANGUAGES CXX)\n"
        "find_package(Python3 COMPONENTS Interpreter Development.Module)\n"
        "find_package(pybind11 CONFIG REQUIRED)\nmessage(STATUS \"pybind11=${pybind11_VERSION}\")\n")
    out = run("cmake", "-S", str(project), "-B", str(project / "build"))
    version = out.split("pybind11=")[1].split()[0]
    return tuple(int(p) for p in version.split(".")[:2])


@pytest.mark.parametrize("numpy, expected", [
    (None, "cannot import numpy (ModuleNotFoundError: No module named 'numpy')"),
    ("1.16.6", "has numpy 1.16.6"),
    ("2.1.0", "has numpy 2.1.0"),
])
def test_configuring_for_an_interpreter_without_a_usable_numpy_says_what_to_install(
        tmp_path, numpy, expected):
    if numpy == "2.1.0" and pybind11_version(tmp_path) >= (2, 12):
        pytest.skip("this pybind11 reads numpy 2")
    bare = tmp_path / "bare"
    run(DEBIAN_PYTHON, "-m", "venv", "--without-pip", str(bare))
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if numpy is not None:
        # What the check reads of numpy: its version.
        (tmp_path / "fake" / "numpy").mkdir(parents=True)
        (tmp_path / "fake" / "numpy" / "__init__.py").write_text(f"__version__ = {numpy!r}\n")
        env["PYTHONPATH"] = str(tmp_path / "fake")
    r = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", str(tmp_path / "build"),
                        "-DGRANEX_TESTS=OFF", f"-DPython3_EXECUTABLE={bare}/bin/python"],
                       capture_output=True, text=True, env=env)
    assert r.returncode != 0
    message = " ".join(r.stderr.split())
    assert "The Python module needs numpy 1.19 or later" in message
    assert expected in message
    assert f"{bare}/bin/python -m pip install \"numpy>=1.19" in message

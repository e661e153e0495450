"""The type stubs name exactly what the package offers, with the same parameters, and every
public function, class and method has a docstring; the build takes the interpreter it is
told to build the module for."""

import ast
import inspect
import os
import subprocess
import sys
import sysconfig

import pytest

import granex
import granex.plot
from conftest import SOURCE_DIR

STUBS = os.path.dirname(granex.__file__)
# Each module of the package, with its stub file.
MODULES = [(granex, "__init__.pyi"), (granex.time, "time.pyi"), (granex.plot, "plot.pyi")]


def stubbed(path):
    """The names a stub file defines at its top level, and the members of each class."""
    tree = ast.parse(open(path).read())
    names, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        if isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            names.update(alias.asname or alias.name for alias in node.names)
    return {n for n in names if not n.startswith("_") or n == "__version__"}, members


@pytest.mark.parametrize("module,stub", MODULES)
def test_the_stubs_name_what_the_module_offers(module, stub):
    names, members = stubbed(os.path.join(STUBS, stub))
    public = set(module.__all__) | ({"__version__"} if module is granex else set())
    assert names == public
    for cls, stubbed_members in members.items():
        real = {m for m in vars(getattr(module, cls)) if not m.startswith("_")}
        assert {m for m in stubbed_members if not m.startswith("_")} == real, cls


def documented():
    for module, _ in MODULES:
        for name in module.__all__:
            obj = getattr(module, name)
            if inspect.isclass(obj):
                yield f"{module.__name__}.{name}", obj
                for member, value in vars(obj).items():
                    if not member.startswith("_"):
                        yield f"{module.__name__}.{name}.{member}", value
            elif callable(obj):
                yield f"{module.__name__}.{name}", obj


@pytest.mark.parametrize("name,obj", list(documented()), ids=lambda x: x if isinstance(x, str) else "")
def test_everything_public_has_a_docstring(name, obj):
    assert (obj.__doc__ or "").strip(), name


@pytest.mark.parametrize("module,stub", MODULES)
def test_the_functions_take_the_parameters_of_their_stubs(module, stub):
    tree = ast.parse(open(os.path.join(STUBS, stub)).read())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            stubbed_args = [a.arg for a in node.args.args + node.args.kwonlyargs]
            real = inspect.signature(getattr(module, node.name)).parameters
            assert stubbed_args == list(real), node.name


def test_the_build_takes_the_interpreter_named(tmp_path):
    """By default Debian's, installed into Debian's place; -DPython3_EXECUTABLE=a venv's (as
    pyenv's or conda's), installed into that interpreter's own site-packages."""
    venv = tmp_path / "venv"
    # Its numpy Debian's, which the configuring checks.
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages",
                    str(venv)], check=True)
    python = str(venv / "bin" / "python3")
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                          check=True, capture_output=True, text=True).stdout.strip()
    version = sysconfig.get_python_version()
    for named, executable, place in (
        ([], "/usr/bin/python3", f"lib/python{version}/dist-packages"),
        ([f"-DPython3_EXECUTABLE={python}"], python, site),
    ):
        build = tmp_path / ("named" if named else "default")
        r = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", str(build), "-DGRANEX_TESTS=OFF",
                            "-DGRANEX_PYTHON=ON", *named], capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        cache = (build / "CMakeCache.txt").read_text().splitlines()
        assert f"_Python3_EXECUTABLE:INTERNAL={executable}" in cache
        assert f"GRANEX_PYTHON_INSTALL_DIR:STRING={place}" in cache

"""The build of pip install . and python -m build: the extension granex._granex is made by
the project's CMake, for the interpreter that runs this (its numpy checked when configuring),
from the same sources and with the same settings as a Release build's granex_python target,
which builds only the module and the libraries it links. The package's Python files come
from python/granex; the leap-second table data/IETTime.dat goes into the package, where
granex.time finds it."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(granex VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DGRANEX_TESTS=OFF", "-DGRANEX_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "granex_python", "-j", jobs],
                       check=True)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(build, "python", "granex", os.path.basename(target)), target)
        shutil.copy2(os.path.join(ROOT, "data", "IETTime.dat"),
                     os.path.join(os.path.dirname(target), "IETTime.dat"))


setup(
    version=version(),
    package_dir={"": "python"},
    packages=["granex"],
    package_data={"granex": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("granex._granex", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)

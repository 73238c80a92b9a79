"""Builds the compiled module with the project's own CMake build, so that

    python3 -m pip install --no-build-isolation python/

from the source tree gives a working package (metadata in pyproject.toml).
The wheel holds a CPython extension, so it is tagged for the interpreter
and platform it was built on. Needs what the CMake build needs (cmake, a
C++17 compiler, FFTW, pybind11, numpy)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

# The project's root: this file sits in its python/ directory.
ROOT = Path(__file__).resolve().parent.parent
# The one version of every front end, which the CMake build reads too.
VERSION = (ROOT / "VERSION").read_text(encoding="utf-8").split()[0]


class VersionedBuild(build_py):
    """Adds vantorel/_version.py, written from its template and VERSION as
    the CMake build writes it."""

    def run(self):
        super().run()
        template = Path(__file__).resolve().parent / "version.py.in"
        target = Path(self.build_lib) / "vantorel" / "_version.py"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(template.read_text(encoding="utf-8").replace(
            "@VANTOREL_VERSION@", VERSION), encoding="utf-8")


class CMakeBuild(build_ext):
    """Configures the project with only the Python module, for the
    interpreter that runs this build, and copies the module into place."""

    def build_extension(self, ext):
        if not (ROOT / "CMakeLists.txt").is_file():
            raise RuntimeError(f"{ROOT} holds no CMakeLists.txt: build from "
                               f"the project's source tree")
        if shutil.which("cmake") is None:
            raise RuntimeError("cmake is needed to build vantorel "
                               "(Debian: apt-get install cmake)")
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run([
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DVANTOREL_PYTHON={sys.executable}",
            "-DVANTOREL_BUILD_PYTHON=ON", "-DVANTOREL_BUILD_TESTS=OFF",
            "-DVANTOREL_BUILD_OCTAVE=OFF", "-DVANTOREL_BUILD_MATLAB=OFF",
            "-DVANTOREL_BUILD_BENCHMARKS=OFF"], check=True)
        jobs = str(min(os.cpu_count() or 2, 8))
        subprocess.run(["cmake", "--build", str(build), "--target",
                        "vantorel_python", "-j", jobs], check=True)
        name = Path(self.get_ext_filename(ext.name)).name
        built = build / "python" / "vantorel" / name
        if not built.is_file():
            found = sorted(p.name for p in built.parent.glob("_core*"))
            raise RuntimeError(f"the CMake build made {found or 'no module'}"
                               f", not {name}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=VERSION,
      ext_modules=[Extension("vantorel._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild, "build_py": VersionedBuild})

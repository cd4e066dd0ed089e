"""build-wheel.py --library PATH --license PATH --work DIR --out DIR

Makes a wheel of the package that carries the built library and the LICENSE, tagged for
the platform the library is built for (read from its header: linux_x86_64, win32,
win_amd64, ...; never none-any), from a copy of the sources in DIR, so that python/ stays
as it is. Run by the CMake target python-wheel; needs setuptools and wheel (Debian's
python3-setuptools and python3-wheel), no network.
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

# (format, machine) from the library's header -> the wheel's platform tag and the file
# name the package loads it by.
PLATFORMS = {
    ("PE", "i386"): ("win32", "zavurudiv.dll"),
    ("PE", "x86_64"): ("win_amd64", "zavurudiv.dll"),
    ("PE", "arm64"): ("win_arm64", "zavurudiv.dll"),
    ("ELF", "x86_64"): ("linux_x86_64", "libzavurudiv.so.1"),
    ("ELF", "i386"): ("linux_i686", "libzavurudiv.so.1"),
    ("ELF", "aarch64"): ("linux_aarch64", "libzavurudiv.so.1"),
    ("ELF", "arm"): ("linux_armv7l", "libzavurudiv.so.1"),
}


def library_module():
    """The package's own reader of library headers, without importing the package."""
    loader_info = importlib.util.spec_from_file_location("zavurudiv_library", os.path.join(HERE, "zavurudiv", "_library.py"))
    module = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[2])
    parser.add_argument("--library", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    kind = library_module().read_binary_kind(args.library)
    if kind is None or (kind.format, kind.machine) not in PLATFORMS:
        sys.exit("build-wheel: %s is no library this wheel knows a platform for (%s)" % (args.library, kind))
    tag, bundled = PLATFORMS[(kind.format, kind.machine)]

    stage = os.path.join(args.work, "stage")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(stage)
    for name in ("pyproject.toml", "README.md"):
        shutil.copy(os.path.join(HERE, name), stage)
    shutil.copytree(os.path.join(HERE, "zavurudiv"), os.path.join(stage, "zavurudiv"),
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.so.*", "*.dll"))
    shutil.copy(args.library, os.path.join(stage, "zavurudiv", bundled))
    shutil.copy(args.license, os.path.join(stage, "LICENSE"))
    # A pure package (ctypes, no extension) for one platform: any Python 3, that platform's tag.
    with open(os.path.join(stage, "setup.cfg"), "w") as config:
        config.write("[bdist_wheel]\npython_tag = py3\nplat_name = %s\n" % tag)

    dist = os.path.join(args.work, "dist")
    subprocess.run([sys.executable, "-c", "import setuptools.build_meta as backend, sys; "
                    "backend.build_wheel(sys.argv[1])", dist], cwd=stage, check=True,
                   stdout=subprocess.DEVNULL)
    (wheel_name,) = os.listdir(dist)
    if not wheel_name.endswith("-py3-none-%s.whl" % tag):
        sys.exit("build-wheel: %s is not tagged py3-none-%s" % (wheel_name, tag))
    with zipfile.ZipFile(os.path.join(dist, wheel_name)) as wheel:
        names = wheel.namelist()
    missing = [want for want in ("zavurudiv/" + bundled, "zavurudiv/py.typed", ".dist-info/LICENSE")
               if not any(name == want or name.endswith(want) and want.startswith(".") for name in names)]
    if missing:
        sys.exit("build-wheel: %s lacks %s" % (wheel_name, ", ".join(missing)))

    os.makedirs(args.out, exist_ok=True)
    for old in os.listdir(args.out):
        if old.startswith("zavurudiv-") and old.endswith(".whl"):
            os.remove(os.path.join(args.out, old))
    shutil.move(os.path.join(dist, wheel_name), os.path.join(args.out, wheel_name))
    print(os.path.join(args.out, wheel_name))


if __name__ == "__main__":
    main()

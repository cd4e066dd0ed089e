"""build-wheel.py --library PATH --license PATH --work DIR --out DIR [--zvsim PATH] [--strip TOOL]

Makes a wheel of the package that carries the built library (and, for Linux, zvsim, which
zavurudiv.testing runs) and the LICENSE, tagged for the platform the library is built for
(read from its header: py3-none-linux_x86_64, -win32, -win_amd64, ...; never none-any) and
marked as a platform wheel (Root-Is-Purelib: false), from a copy of the sources in DIR, so
that python/ stays as it is. The programs are stripped with TOOL (the build's strip), and
the README's relative links point at the project's repository in the long description, so
that they work where the description is read. Run by the CMake target python-wheel; needs
setuptools and wheel (Debian's python3-setuptools and python3-wheel), no network.
"""

import argparse
import importlib.util
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tomllib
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

# The package is ctypes over a native library: no extension, so any Python 3, but the
# platform's files. setuptools would call it pure and install it as such.
SETUP_PY = '''from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class PlatformFiles(Distribution):
    def has_ext_modules(self):
        return True


class platform_wheel(bdist_wheel):
    def get_tag(self):
        return ("py3", "none", %r)


setup(distclass=PlatformFiles, cmdclass={"bdist_wheel": platform_wheel})
'''


MARKDOWN_LINK = re.compile(r"\]\(([^)\s]+)\)")


def library_module():
    """The package's own reader of library headers, without importing the package."""
    loader_info = importlib.util.spec_from_file_location("zavurudiv_library", os.path.join(HERE, "zavurudiv", "_library.py"))
    module = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(module)
    return module


def absolute_links(text, repository):
    """The README with its links to the repository's files made absolute: python/'s
    README is read on its own in a wheel's description."""
    def absolute(match):
        target = match.group(1)
        if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
            return match.group(0)
        path, _, anchor = target.partition("#")
        resolved = posixpath.normpath(posixpath.join("python", path))
        return "](%s/blob/main/%s%s)" % (repository, resolved, "#" + anchor if anchor else "")
    return MARKDOWN_LINK.sub(absolute, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[2])
    parser.add_argument("--library", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--zvsim", help="the simulator to bundle (Linux wheels)")
    parser.add_argument("--strip", help="the strip program for the library's platform")
    args = parser.parse_args()

    kind = library_module().read_binary_kind(args.library)
    if kind is None or (kind.format, kind.machine) not in PLATFORMS:
        sys.exit("build-wheel: %s is no library this wheel knows a platform for (%s)" % (args.library, kind))
    tag, bundled = PLATFORMS[(kind.format, kind.machine)]
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as file:
        repository = tomllib.load(file)["project"]["urls"]["Repository"]

    stage = os.path.join(args.work, "stage")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(stage)
    shutil.copy(os.path.join(HERE, "pyproject.toml"), stage)
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as file:
        readme = absolute_links(file.read(), repository)
    with open(os.path.join(stage, "README.md"), "w", encoding="utf-8") as file:
        file.write(readme)
    shutil.copytree(os.path.join(HERE, "zavurudiv"), os.path.join(stage, "zavurudiv"),
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.so.*", "*.dll", "zvsim"))
    programs = [(args.library, bundled, "--strip-unneeded")]
    if args.zvsim:
        programs.append((args.zvsim, "zvsim", "--strip-all"))
    for source, name, how in programs:
        target = os.path.join(stage, "zavurudiv", name)
        shutil.copy(source, target)
        if args.strip:
            subprocess.run([args.strip, how, target], check=True)
    shutil.copy(args.license, os.path.join(stage, "LICENSE"))
    with open(os.path.join(stage, "setup.py"), "w") as setup:
        setup.write(SETUP_PY % tag)

    dist = os.path.join(args.work, "dist")
    subprocess.run([sys.executable, "-c", "import setuptools.build_meta as backend, sys; "
                    "backend.build_wheel(sys.argv[1])", dist], cwd=stage, check=True,
                   stdout=subprocess.DEVNULL)
    (wheel_name,) = os.listdir(dist)
    if not wheel_name.endswith("-py3-none-%s.whl" % tag):
        sys.exit("build-wheel: %s is not tagged py3-none-%s" % (wheel_name, tag))
    with zipfile.ZipFile(os.path.join(dist, wheel_name)) as wheel:
        names = wheel.namelist()
    wanted = ["zavurudiv/" + bundled, "zavurudiv/py.typed", ".dist-info/LICENSE"]
    wanted += ["zavurudiv/zvsim"] if args.zvsim else []
    missing = [want for want in wanted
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

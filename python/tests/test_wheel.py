"""The wheel that the CMake target python-wheel makes (by build-wheel.py): a platform wheel
with the library and zvsim stripped, the LICENSE, project links and a long description
whose links work on their own, built without touching python/, and working in a fresh
venv with no other setting: the library, zavurudiv.testing's zvsim with nothing else on
PATH, and the pytest plugin through its entry point, running the example bench test."""

import os
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

from conftest import ZVSIM

PYTHON_DIR = Path(__file__).resolve().parents[1]
SYSTEM_PYTHON = "/usr/bin/python3"


def _tree(root):
    return sorted(str(path.relative_to(root)) for path in root.rglob("*") if "__pycache__" not in path.parts)


def _sections(path):
    listing = subprocess.run(["readelf", "-S", "-W", str(path)], capture_output=True, text=True, check=True)
    return re.findall(r"\]\s+(\.\S+)", listing.stdout)


@pytest.fixture
def wheel(library, zvsim_binary, tmp_path):
    if not os.path.exists(SYSTEM_PYTHON) or shutil.which("strip") is None:
        pytest.skip("no %s with setuptools and wheel, or no strip" % SYSTEM_PYTHON)
    before = _tree(PYTHON_DIR)
    built = subprocess.run([SYSTEM_PYTHON, str(PYTHON_DIR / "build-wheel.py"), "--library", library,
                            "--license", str(PYTHON_DIR.parent / "LICENSE"), "--work", str(tmp_path / "work"),
                            "--out", str(tmp_path / "out"), "--zvsim", ZVSIM, "--strip", shutil.which("strip")],
                           capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    assert _tree(PYTHON_DIR) == before, "the build left files in python/"
    return Path(built.stdout.strip())


def test_the_wheel_is_a_platform_wheel_with_stripped_programs(wheel, tmp_path):
    assert wheel.name.endswith("-py3-none-linux_x86_64.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        info = next(name for name in names if name.endswith(".dist-info/WHEEL"))
        assert "Root-Is-Purelib: false" in archive.read(info).decode().splitlines()
        metadata = archive.read(next(name for name in names if name.endswith(".dist-info/METADATA"))).decode()
        # pip makes the files it installs executable where the archive says so.
        assert archive.getinfo("zavurudiv/zvsim").external_attr >> 16 & 0o111
        archive.extractall(tmp_path / "unpacked")
    assert any(name.endswith(".dist-info/LICENSE") for name in names)
    for program in ("libzavurudiv.so.1", "zvsim"):
        path = tmp_path / "unpacked" / "zavurudiv" / program
        sections = _sections(path)
        assert ".text" in sections and not [s for s in sections if s.startswith(".debug")], (program, sections)
    assert "Project-URL: Repository, https://" in metadata
    description = metadata.split("\n\n", 1)[1]
    links = re.findall(r"\]\(([^)\s]+)\)", description)
    assert links and all(re.match(r"https://|#", link) for link in links), links


def test_the_wheel_works_in_a_fresh_venv_with_its_simulator_and_plugin(wheel, tmp_path):
    venv = tmp_path / "venv"
    # The system's site packages for pytest only.
    subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    subprocess.run([str(venv / "bin" / "pip"), "install", "--quiet", "--no-index", "--no-build-isolation",
                    str(wheel)], check=True, timeout=300)
    env = {key: value for key, value in os.environ.items() if not key.startswith(("ZAVURUDIV_", "PYTHON"))}
    env["PATH"] = str(venv / "bin")
    script = ("import zavurudiv, zavurudiv.testing as testing\n"
              "print(zavurudiv.library_version(), zavurudiv.load_library()._name, testing.find_zvsim())\n"
              "with testing.Simulator(1) as sim, zavurudiv.Device(sim.ports[0]) as device:\n"
              "    print(device.mode().value)\n")
    used = subprocess.run([str(venv / "bin" / "python"), "-c", script], capture_output=True, text=True, env=env,
                          cwd=str(tmp_path), timeout=60)
    assert used.returncode == 0, used.stderr
    version, loaded, zvsim, mode = used.stdout.split()
    site = Path(loaded).parent.parent
    assert (version, mode) == ("1.0.0.14", "application")
    assert site.name == "site-packages" and site.parents[2] == venv
    assert (Path(loaded).name, Path(zvsim)) == ("libzavurudiv.so.1", site / "zavurudiv" / "zvsim")

    example = tmp_path / "bench_tests"
    example.mkdir()
    shutil.copy(PYTHON_DIR / "examples" / "test_bench_example.py", example)
    tested = subprocess.run([str(venv / "bin" / "python"), "-m", "pytest", "-q", "-p", "no:cacheprovider",
                             str(example)], capture_output=True, text=True, env=env, cwd=str(example), timeout=120)
    assert tested.returncode == 0, tested.stdout + tested.stderr
    assert "1 passed" in tested.stdout

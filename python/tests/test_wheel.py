"""The wheel that the CMake target python-wheel makes (by build-wheel.py): tagged for the
platform, with the library and the LICENSE, built without touching python/, and working
in a fresh venv with no other setting."""

import os
import subprocess
import zipfile
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
SYSTEM_PYTHON = "/usr/bin/python3"


def _tree(root):
    return sorted(str(path.relative_to(root)) for path in root.rglob("*") if "__pycache__" not in path.parts)


def test_the_wheel_carries_the_library_and_works_in_a_fresh_venv(library, tmp_path):
    if not os.path.exists(SYSTEM_PYTHON):
        pytest.skip("no %s with setuptools and wheel" % SYSTEM_PYTHON)
    before = _tree(PYTHON_DIR)
    built = subprocess.run([SYSTEM_PYTHON, str(PYTHON_DIR / "build-wheel.py"), "--library", library,
                            "--license", str(PYTHON_DIR.parent / "LICENSE"), "--work", str(tmp_path / "work"),
                            "--out", str(tmp_path / "out")], capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    assert _tree(PYTHON_DIR) == before, "the build left files in python/"
    wheel = Path(built.stdout.strip())
    assert wheel.name.endswith("-py3-none-linux_x86_64.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    assert "zavurudiv/libzavurudiv.so.1" in names
    assert any(name.endswith(".dist-info/LICENSE") for name in names)

    venv = tmp_path / "venv"
    subprocess.run([SYSTEM_PYTHON, "-m", "venv", str(venv)], check=True, timeout=300)
    subprocess.run([str(venv / "bin" / "pip"), "install", "--quiet", "--no-index", str(wheel)], check=True,
                   timeout=300)
    env = {key: value for key, value in os.environ.items() if not key.startswith(("ZAVURUDIV_", "PYTHON"))}
    script = "import zavurudiv; print(zavurudiv.library_version()); print(zavurudiv.load_library()._name)"
    used = subprocess.run([str(venv / "bin" / "python"), "-c", script], capture_output=True, text=True, env=env,
                          cwd=str(tmp_path), timeout=60)
    assert used.returncode == 0, used.stderr
    version, loaded = used.stdout.split()
    assert version == "1.0.0.14"
    assert Path(loaded).parent.parent.name == "site-packages" and Path(loaded).name == "libzavurudiv.so.1"

"""Finding the library: the machine and word size read from a library's header, and on
Windows the bundled DLL loaded by its full path and one of the wrong word size refused.
No Windows Python is at hand, so the Windows side runs here with the platform and the
loader stood in for; the headers read are those of the real DLLs where they are built."""

import struct
import types
from pathlib import Path

import pytest

from zavurudiv import _library

REPOSITORY = Path(__file__).resolve().parents[2]


def _pe(machine, magic):
    header = bytearray(0x40)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    # Signature, file header (machine, 18 more bytes), optional header's magic.
    return bytes(header) + b"PE\0\0" + struct.pack("<H", machine) + bytes(18) + struct.pack("<H", magic)


def _elf(bits, order, machine):
    head = b"\x7fELF" + bytes([{32: 1, 64: 2}[bits], {"<": 1, ">": 2}[order], 1]) + bytes(9)
    return head + struct.pack(order + "HH", 3, machine) + bytes(44)


@pytest.mark.parametrize("content, kind", [
    (_pe(0x14C, 0x10B), ("PE", "i386", 32)),
    (_pe(0x8664, 0x20B), ("PE", "x86_64", 64)),
    (_pe(0xAA64, 0x20B), ("PE", "arm64", 64)),
    (_elf(64, "<", 62), ("ELF", "x86_64", 64)),
    (_elf(32, "<", 3), ("ELF", "i386", 32)),
    (_elf(64, ">", 21), ("ELF", "0x15", 64)),
    (b"MZ" + bytes(62), None),
    (_pe(0x14C, 0x999), None),
    (b"\x7fELF", None),
    (b"#!/bin/sh\n", None),
], ids=["pe32", "pe32+", "arm64", "elf64", "elf32", "elf-big-endian", "mz-only", "bad-magic", "elf-cut", "script"])
def test_the_header_tells_the_machine_and_word_size(tmp_path, content, kind):
    path = tmp_path / "library"
    path.write_bytes(content)
    assert _library.read_binary_kind(str(path)) == kind


@pytest.mark.parametrize("path, kind", [
    ("build/win32/zavurudiv.dll", ("PE", "i386", 32)),
    ("build/win64/zavurudiv.dll", ("PE", "x86_64", 64)),
    ("build/linux/libzavurudiv.so.1", ("ELF", "x86_64", 64)),
])
def test_the_built_libraries_read_as_what_they_are(path, kind):
    if not (REPOSITORY / path).exists():
        pytest.skip("%s not built" % path)
    assert _library.read_binary_kind(str(REPOSITORY / path)) == kind


class _StandInLibrary:
    def __getattr__(self, name):
        function = types.SimpleNamespace()
        setattr(self, name, function)
        return function


@pytest.fixture
def windows(monkeypatch, tmp_path):
    """A Windows Python of a given word size with a DLL beside the package; returns the
    paths its loader was given."""
    tried = []

    def windll(path):
        tried.append(path)
        return _StandInLibrary()

    monkeypatch.setattr(_library, "_windows", lambda: True)
    monkeypatch.setattr(_library, "_package_dir", lambda: str(tmp_path))
    monkeypatch.setattr(_library.ctypes, "WinDLL", windll, raising=False)
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    monkeypatch.setattr(_library, "_library", None)
    monkeypatch.delenv("ZAVURUDIV_LIBRARY", raising=False)
    return tried


def test_windows_loads_the_bundled_dll_by_its_full_path(windows, tmp_path, monkeypatch):
    monkeypatch.setattr(_library, "_interpreter_bits", lambda: 64)
    (tmp_path / "zavurudiv.dll").write_bytes(_pe(0x8664, 0x20B))
    assert isinstance(_library.load_library(), _StandInLibrary)
    assert windows == [str(tmp_path / "zavurudiv.dll")]


@pytest.mark.parametrize("bits, dll, advice", [
    (64, _pe(0x14C, 0x10B), "is a 32-bit library (i386) and this Python is 64-bit: use the win_amd64 wheel "
                            "or the DLL of build/win64"),
    (32, _pe(0x8664, 0x20B), "is a 64-bit library (x86_64) and this Python is 32-bit: use the win32 wheel "
                             "or the DLL of build/win32"),
    (64, _elf(64, "<", 62), "is an ELF file, but this system loads PE libraries"),
], ids=["32-bit-dll", "64-bit-dll", "linux-library"])
def test_windows_refuses_a_dll_of_the_wrong_word_size_with_a_clear_message(windows, tmp_path, monkeypatch, bits,
                                                                           dll, advice):
    monkeypatch.setattr(_library, "_interpreter_bits", lambda: bits)
    (tmp_path / "zavurudiv.dll").write_bytes(dll)
    with pytest.raises(OSError) as caught:
        _library.load_library()
    assert str(tmp_path / "zavurudiv.dll") + " " + advice in str(caught.value)
    assert windows == []

    monkeypatch.setenv("ZAVURUDIV_LIBRARY", str(tmp_path / "zavurudiv.dll"))
    with pytest.raises(OSError, match="ZAVURUDIV_LIBRARY names a library that does not fit: "):
        _library.load_library()
    assert windows == []


def test_windows_finds_a_dll_on_path_when_none_is_bundled(windows, tmp_path, monkeypatch):
    monkeypatch.setattr(_library, "_interpreter_bits", lambda: 32)
    on_path = tmp_path / "bin" / "zavurudiv.dll"
    on_path.parent.mkdir()
    on_path.write_bytes(_pe(0x14C, 0x10B))
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: str(on_path))
    _library.load_library()
    assert windows == [str(on_path)]

"""Finding and loading the library, and telling which machine a library file is built for.

The library is ``$ZAVURUDIV_LIBRARY`` if that is set, else the one beside the package
(a wheel carries it there), else the system's. A file built for another machine or word
size than this interpreter is refused with a message that says which it is, before the
system's loader gets to give its own, vaguer one.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from typing import BinaryIO, List, NamedTuple, Optional

__all__ = ["BinaryKind", "read_binary_kind", "load_library"]


class BinaryKind(NamedTuple):
    """What the header of an executable file says: ``format`` "ELF" or "PE",
    ``machine`` ("x86_64", "i386", "aarch64", "arm", "arm64", or the number in hex),
    and ``bits`` 32 or 64."""

    format: str
    machine: str
    bits: int


_PE_MACHINES = {0x014C: "i386", 0x8664: "x86_64", 0xAA64: "arm64", 0x01C4: "arm"}
_ELF_MACHINES = {3: "i386", 62: "x86_64", 183: "aarch64", 40: "arm"}
_PE32_MAGIC, _PE32_PLUS_MAGIC = 0x10B, 0x20B


def _read_at(file: BinaryIO, offset: int, size: int) -> bytes:
    file.seek(offset)
    return file.read(size)


def read_binary_kind(path: str) -> Optional[BinaryKind]:
    """The kind of the ELF or PE file at ``path``, or None for any other file (or one
    too short to say). Raises OSError when it cannot be read."""
    with open(path, "rb") as file:
        head = _read_at(file, 0, 64)
        if head[:4] == b"\x7fELF" and len(head) >= 20:
            bits = {1: 32, 2: 64}.get(head[4])
            order = {1: "<", 2: ">"}.get(head[5])
            if bits is None or order is None:
                return None
            (machine,) = struct.unpack_from(order + "H", head, 18)
            return BinaryKind("ELF", _ELF_MACHINES.get(machine, "0x%X" % machine), bits)
        if head[:2] == b"MZ" and len(head) >= 64:
            (pe_offset,) = struct.unpack_from("<I", head, 0x3C)
            # The signature, the file header (machine first) and the optional header's magic.
            pe = _read_at(file, pe_offset, 26)
            if len(pe) < 26 or pe[:4] != b"PE\0\0":
                return None
            (machine,) = struct.unpack_from("<H", pe, 4)
            (magic,) = struct.unpack_from("<H", pe, 24)
            bits = {_PE32_MAGIC: 32, _PE32_PLUS_MAGIC: 64}.get(magic)
            if bits is None:
                return None
            return BinaryKind("PE", _PE_MACHINES.get(machine, "0x%X" % machine), bits)
    return None


def _interpreter_bits() -> int:
    return struct.calcsize("P") * 8


def _package_dir() -> str:
    return os.path.dirname(os.path.abspath(__file__))


def _windows() -> bool:
    return sys.platform == "win32"


def _mismatch(path: str) -> Optional[str]:
    """Why the library at ``path`` cannot be loaded into this interpreter, or None."""
    try:
        kind = read_binary_kind(path)
    except OSError:
        return None  # the loader's own error says more
    if kind is None:
        return None
    wanted = "PE" if _windows() else "ELF"
    if kind.format != wanted:
        article = {"ELF": "an", "PE": "a"}
        return "%s is %s %s file, but this system loads %s libraries" % (
            path, article[kind.format], kind.format, wanted)
    bits = _interpreter_bits()
    if kind.bits != bits:
        if _windows():
            advice = "the %s wheel or the DLL of build/%s" % (
                ("win_amd64", "win64") if bits == 64 else ("win32", "win32"))
        else:
            advice = "a %d-bit build of it" % bits
        return "%s is a %d-bit library (%s) and this Python is %d-bit: use %s" % (
            path, kind.bits, kind.machine, bits, advice)
    return None


def _candidates() -> List[str]:
    named = os.environ.get("ZAVURUDIV_LIBRARY")
    if named:
        return [named]
    here = _package_dir()
    if _windows():
        # CPython 3.8 and later no longer find a DLL by its bare name on PATH.
        found = ctypes.util.find_library("zavurudiv")
        return [os.path.join(here, "zavurudiv.dll")] + ([found] if found else [])
    return [os.path.join(here, "libzavurudiv.so.1"), os.path.join(here, "libzavurudiv.so"),
            "libzavurudiv.so.1"]


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def load_library() -> ctypes.CDLL:
    """The library, loaded once, by its full path where it is a file: stdcall
    (``WinDLL``) on Windows, ``CDLL`` elsewhere. Raises OSError naming every place
    tried and why each failed."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        explicit = bool(os.environ.get("ZAVURUDIV_LIBRARY"))
        loader = getattr(ctypes, "WinDLL") if _windows() else ctypes.CDLL
        errors = []
        for path in _candidates():
            is_file = os.path.dirname(path) != ""
            if is_file and not os.path.exists(path):
                errors.append("%s: no such file" % path)
                continue
            why = _mismatch(path) if is_file else None
            if why is not None:
                if explicit:
                    raise OSError("ZAVURUDIV_LIBRARY names a library that does not fit: " + why)
                errors.append(why)
                continue
            try:
                library: ctypes.CDLL = loader(path)
            except OSError as error:
                errors.append("%s: %s" % (path, error))
                continue
            _declare(library)
            _library = library
            return library
        raise OSError("zavurudiv library not found (set ZAVURUDIV_LIBRARY to its path): "
                      + "; ".join(errors))


def _declare(lib: ctypes.CDLL) -> None:
    i32, u32, p = ctypes.c_int32, ctypes.c_uint32, ctypes.POINTER
    signatures = {
        "OpenDevice": (i32, [p(i32), i32]),
        "CloseDevice": (None, [i32]),
        "GetVersion": (i32, [p(u32)]),
        "GetDeviceInfo": (i32, [i32, p(ctypes.c_uint8), u32]),
        "GetStatus": (i32, [i32, p(i32), u32, p(u32)]),
        "GetControl": (i32, [i32, p(i32), u32, p(u32)]),
        "SetControl": (i32, [i32, p(i32), u32]),
        "SetDutyCycle": (i32, [i32, i32]),
        "GetCurrLimConfig": (i32, [i32, p(i32), u32, p(u32)]),
        "SetCurrLimConfig": (i32, [i32, p(i32), u32]),
        "ReadCalibrationSector": (i32, [i32, p(ctypes.c_uint8)]),
        "WriteCalibrationSector": (i32, [i32, p(ctypes.c_uint8)]),
        "TestRoutine": (i32, [i32, u32, u32, p(ctypes.c_uint64), p(u32), u32]),
        "UpdateFirmware": (i32, [i32, p(ctypes.c_uint8), u32, ctypes.c_char_p, u32]),
        "GetUpdateStatus": (i32, [i32, p(i32), ctypes.c_char_p, u32]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, "ZAVURUDIV_" + name)
        function.restype = restype
        function.argtypes = argtypes


def library_version() -> str:
    """The library's version as "major.minor.patch.build" (1.0.0.14)."""
    version = ctypes.c_uint32()
    load_library().ZAVURUDIV_GetVersion(ctypes.byref(version))
    v = version.value
    return "%d.%d.%d.%d" % (v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF)

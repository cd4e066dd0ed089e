"""The zavurudiv library from Python, through ctypes: open a device on a COM port, read
and write its words and calibration sector, and upgrade its firmware.

    import zavurudiv
    with zavurudiv.Device(4) as device:                    # COM4
        print(device.status())
        device.upgrade(open("app.dwx", "rb").read(), progress=lambda step, text: print(step, text))

The library is ``$ZAVURUDIV_LIBRARY`` if that is set, else one beside this package, else
the system's (``zavurudiv.dll`` on Windows, ``libzavurudiv.so.1`` elsewhere). Every
failure raises :class:`DeviceError` with the library's result code.

Frames carry no request identifier, so the library can take a frame that was not the
device's answer for the acknowledgement of a write. :meth:`Device.write_calibration`,
:meth:`Device.set_control` and :meth:`Device.set_current_limits` therefore read the data
back and compare it (``verify=False`` skips that): a difference raises
:class:`VerifyError`, a subclass of :class:`DeviceError`; a read-back that fails raises
the read's own :class:`DeviceError`.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Callable, List, Optional, Sequence, Tuple

from ._results import RESULTS, ResultCode

__all__ = ["Device", "DeviceError", "VerifyError", "ResultCode", "library_version", "load_library",
           "CALIBRATION_SIZE"]
__version__ = "1.0.0.14"

CALIBRATION_SIZE = 1536
MAX_READ_WORDS = 128
MAX_SENT_WORDS = 474
MESSAGE_SIZE = 128
STATUS_TEXT_SIZE = 32
_DEVICE_INFO_SIZE = 2048
_INVALID_HANDLE = int(ResultCode.ZOBA_DI_InvalidHandle)

# The calls other than the open whose codes a host can get (the header's
# zavurudiv_result_name draws the same line).
_DEVICE_CALLS = frozenset({"exchange", "calibration", "upgrade", "handle", "ports"})


def _result_name(code: int, from_open: bool) -> str:
    """The header's name of ``code`` as a result of the open or of another call."""
    for row_code, name, _text, call in RESULTS:
        if row_code == code and (call == "any" or (call == "open" if from_open else call in _DEVICE_CALLS)):
            return name
    return "code %d" % code


class DeviceError(Exception):
    """A call the library refused: ``code`` is its result code, ``name`` the header's
    name for it (``ZOBA_DI_…``), ``text`` the library's text where it gives one."""

    def __init__(self, call: str, code: int, text: str = "", exchange: bool = True) -> None:
        self.call = call
        self.code = code
        self.name = _result_name(code, from_open=not exchange)
        self.text = text
        super().__init__("%s failed: %d %s%s" % (call, code, self.name, (": " + text) if text else ""))


class VerifyError(DeviceError):
    """A write that the library reported as done, whose data read back different.
    ``call`` is the write's call; ``index`` the first byte (of a sector) or word that
    differs, or that the read-back lacks; ``written`` the value sent there and ``read``
    the value read back (None where the read-back ended). ``code`` is 0 and ``name``
    ``ZOBA_DI_OK``, the library's result of the write; ``text`` tells the difference."""

    def __init__(self, call: str, index: int, written: int, read: Optional[int], text: str) -> None:
        self.call = call
        self.code = 0
        self.name = ResultCode.ZOBA_DI_OK.name
        self.text = "the device acknowledged the write, but the read-back " + text
        self.index = index
        self.written = written
        self.read = read
        Exception.__init__(self, "%s: %s" % (call, self.text))


def _hex(value: int, digits: int) -> str:
    return "0x%0*X" % (digits, value & ((1 << 4 * digits) - 1))


def _verify(call: str, item: str, digits: int, written: Sequence[int], read: Sequence[int]) -> None:
    """Raises VerifyError unless ``read`` begins with ``written``; values are shown in
    ``digits`` hex digits."""
    for index, value in enumerate(written):
        if index >= len(read):
            raise VerifyError(call, index, value, None, "ends before %s %d (wrote %s; %d %s%s read back)"
                              % (item, index, _hex(value, digits), len(read), item,
                                 "" if len(read) == 1 else "s"))
        if read[index] != value:
            raise VerifyError(call, index, value, read[index], "differs at %s %d (wrote %s, read %s)"
                              % (item, index, _hex(value, digits), _hex(read[index], digits)))


def _candidates() -> List[str]:
    named = os.environ.get("ZAVURUDIV_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    if sys.platform == "win32":
        return [os.path.join(here, "zavurudiv.dll"), "zavurudiv.dll"]
    return [os.path.join(here, "libzavurudiv.so"), os.path.join(here, "libzavurudiv.so.1"),
            "libzavurudiv.so.1", "libzavurudiv.so"]


_library: Optional[ctypes.CDLL] = None


def load_library() -> ctypes.CDLL:
    """The library, loaded once: stdcall (``WinDLL``) on Windows, ``CDLL`` elsewhere."""
    global _library
    if _library is not None:
        return _library
    loader = getattr(ctypes, "WinDLL", None) if sys.platform == "win32" else ctypes.CDLL
    errors = []
    for path in _candidates():
        if os.path.sep in path and not os.path.exists(path):
            continue
        try:
            library = loader(path)
            break
        except OSError as error:
            errors.append("%s: %s" % (path, error))
    else:
        raise OSError("zavurudiv library not found (set ZAVURUDIV_LIBRARY): " + "; ".join(errors))
    _declare(library)
    _library = library
    return library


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


ProgressCallback = Callable[[int, str], None]


class Device:
    """The device on COM ``port``; a context manager that closes it. Open and close only
    while no other call of the library runs (the library's rule); calls on one device
    must not overlap, except the progress poll that :meth:`upgrade` runs itself."""

    def __init__(self, port: int) -> None:
        self._lib = load_library()
        handle = ctypes.c_int32()
        code = self._lib.ZAVURUDIV_OpenDevice(ctypes.byref(handle), port)
        if code != 0:
            raise DeviceError("ZAVURUDIV_OpenDevice(COM%d)" % port, code, exchange=False)
        self.port = port
        self._handle: Optional[int] = handle.value

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the device; later calls raise DeviceError -700. Closing twice is harmless."""
        if self._handle is not None:
            self._lib.ZAVURUDIV_CloseDevice(self._handle)
            self._handle = None

    @property
    def handle(self) -> int:
        """The library's handle, or -700 once closed (the library then answers -700)."""
        return self._handle if self._handle is not None else _INVALID_HANDLE

    def _check(self, call: str, code: int, text: str = "") -> None:
        if code != 0:
            raise DeviceError("ZAVURUDIV_" + call, code, text)

    def _words(self, call: str) -> List[int]:
        words = (ctypes.c_int32 * MAX_READ_WORDS)()
        count = ctypes.c_uint32()
        code = getattr(self._lib, "ZAVURUDIV_" + call)(self.handle, words, MAX_READ_WORDS,
                                                        ctypes.byref(count))
        self._check(call, code)
        return list(words[: count.value])

    def _send_words(self, call: str, words: Sequence[int], read_call: str, verify: bool) -> None:
        sent = [_to_i32(w) for w in words]
        if verify and len(sent) > MAX_READ_WORDS:
            raise ValueError("%d words cannot be verified: a read gives back at most %d "
                             "(verify=False sends them unchecked)" % (len(sent), MAX_READ_WORDS))
        array = (ctypes.c_int32 * max(len(sent), 1))(*sent)
        self._check(call, getattr(self._lib, "ZAVURUDIV_" + call)(self.handle, array, len(sent)))
        if verify:
            _verify("ZAVURUDIV_" + call, "word", 8, sent, self._words(read_call))

    def device_info(self) -> bytes:
        """The device information bytes (its text)."""
        buffer = (ctypes.c_uint8 * _DEVICE_INFO_SIZE)()
        self._check("GetDeviceInfo", self._lib.ZAVURUDIV_GetDeviceInfo(self.handle, buffer, len(buffer)))
        return bytes(buffer).rstrip(b"\0")

    def status(self) -> List[int]:
        """The status words (at most 128), as signed 32-bit integers."""
        return self._words("GetStatus")

    def control(self) -> List[int]:
        """The control words."""
        return self._words("GetControl")

    def set_control(self, words: Sequence[int], *, verify: bool = True) -> None:
        """Sends control words (at most 474); unsigned values above 2^31 are taken as
        their 32-bit pattern. With ``verify`` (at most 128 words, as many as a read gives)
        reads them back: VerifyError unless the first ``len(words)`` words are those sent
        (``written`` and ``read`` as signed 32-bit numbers)."""
        self._send_words("SetControl", words, "GetControl", verify)

    def current_limits(self) -> List[int]:
        """The current-limit configuration words."""
        return self._words("GetCurrLimConfig")

    def set_current_limits(self, words: Sequence[int], *, verify: bool = True) -> None:
        """Sends current-limit configuration words (at most 474) and verifies them as
        :meth:`set_control` does."""
        self._send_words("SetCurrLimConfig", words, "GetCurrLimConfig", verify)

    def set_duty_cycle(self, value: int) -> None:
        """Sends the duty cycle value as it is (a signed 32-bit number)."""
        self._check("SetDutyCycle", self._lib.ZAVURUDIV_SetDutyCycle(self.handle, _to_i32(value)))

    def read_calibration(self) -> bytes:
        """The 1536-byte calibration sector."""
        sector = (ctypes.c_uint8 * CALIBRATION_SIZE)()
        self._check("ReadCalibrationSector", self._lib.ZAVURUDIV_ReadCalibrationSector(self.handle, sector))
        return bytes(sector)

    def write_calibration(self, data: bytes, *, verify: bool = True) -> None:
        """Writes exactly 1536 bytes to the calibration sector. With ``verify`` reads the
        sector back: VerifyError at the first byte that differs."""
        data = bytes(data)
        if len(data) != CALIBRATION_SIZE:
            raise ValueError("a calibration sector is exactly %d bytes, not %d" % (CALIBRATION_SIZE, len(data)))
        sector = (ctypes.c_uint8 * CALIBRATION_SIZE).from_buffer_copy(data)
        self._check("WriteCalibrationSector", self._lib.ZAVURUDIV_WriteCalibrationSector(self.handle, sector))
        if verify:
            _verify("ZAVURUDIV_WriteCalibrationSector", "byte", 2, data, self.read_calibration())

    def test(self, command: int, timeout_ms: int = 100) -> Tuple[int, int]:
        """Sends a bare command code and returns (value, length): the answer's first up to
        four data bytes as a little-endian number, and its data length."""
        value = ctypes.c_uint64()
        length = ctypes.c_uint32()
        code = self._lib.ZAVURUDIV_TestRoutine(self.handle, command & 0xFFFF, 0, ctypes.byref(value),
                                               ctypes.byref(length), timeout_ms & 0xFFFF)
        self._check("TestRoutine", code)
        return value.value, length.value

    def update_status(self) -> Tuple[int, str]:
        """The running upgrade's step and status text ((0, "") when none runs)."""
        step = ctypes.c_int32()
        text = ctypes.create_string_buffer(STATUS_TEXT_SIZE)
        self._check("GetUpdateStatus",
                    self._lib.ZAVURUDIV_GetUpdateStatus(self.handle, ctypes.byref(step), text, len(text)))
        return step.value, text.value.decode("latin-1")

    def upgrade(self, image: bytes, progress: Optional[ProgressCallback] = None,
                poll_interval: float = 0.005) -> None:
        """Reprograms the application firmware from a DWX image. With ``progress``, a second
        thread polls the step and text and calls ``progress(step, text)`` on every change
        (on that thread). Raises DeviceError with the upgrade's code and message."""
        buffer = (ctypes.c_uint8 * max(len(image), 1)).from_buffer_copy(bytes(image) or b"\0")
        message = ctypes.create_string_buffer(MESSAGE_SIZE)
        done = threading.Event()
        poller = None
        if progress is not None and self._handle is not None:
            poller = threading.Thread(target=self._poll, args=(progress, done, poll_interval), daemon=True)
            poller.start()
        try:
            code = self._lib.ZAVURUDIV_UpdateFirmware(self.handle, buffer, len(image), message, len(message))
        finally:
            done.set()
            if poller is not None:
                poller.join()
        self._check("UpdateFirmware", code, message.value.decode("latin-1"))

    def _poll(self, progress: ProgressCallback, done: threading.Event, interval: float) -> None:
        last: Optional[Tuple[int, str]] = None
        while not done.is_set():
            current = self.update_status()
            if current != last:
                progress(*current)
                last = current
            done.wait(interval)


def _to_i32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value

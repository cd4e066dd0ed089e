"""Device: one open device, whose calls may come from any thread."""

from __future__ import annotations

import collections.abc
import contextlib
import ctypes
import enum
import hashlib
import logging
import os
import signal
import sys
import threading
import time
import weakref
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, TypeVar, Union

from . import _checks, _errors, _ports
from . import image as _image
from ._errors import DeviceBusyError, DeviceError, VerifyError
from ._library import load_library
from ._results import (CALIBRATION_SIZE, MAX_READ_WORDS, MAX_SENT_WORDS, MESSAGE_SIZE,
                       STATUS_TEXT_SIZE, ResultCode, UpgradeStep)

__all__ = ["Device", "Mode", "ProgressCallback", "BytesLike", "ImageArgument"]

ProgressCallback = Callable[[int, str], Any]
BytesLike = Union[bytes, bytearray, memoryview]
# An image file, or the image's bytes.
ImageArgument = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]

_log = logging.getLogger("zavurudiv")

_DEVICE_INFO_SIZE = 2048
_WORD_LOW, _WORD_HIGH = -2**31, 2**32 - 1
_INT32_LOW, _INT32_HIGH = -2**31, 2**31 - 1
_QUERY_MODE = 0xBB
_QUERY_MODE_TIMEOUT_MS = 100
# A late answer to an earlier call reaches the next exchange as another command's; the
# library drops it at the start of the one after (zvtool asks as often).
_QUERY_MODE_TRIES = 3
_IDLE_WAIT = 0.1


class Mode(enum.Enum):
    """What :meth:`Device.mode` found: the device runs its application, or its
    bootloader, or it answered the mode query without data."""

    APPLICATION = "application"
    BOOTLOADER = "bootloader"
    UNKNOWN = "unknown"


class _Closer:
    """The handle, apart from the Device, so that the finalizer holds no reference to it."""

    def __init__(self, lib: Any, handle: int) -> None:
        self.lib = lib
        self.handle: Optional[int] = handle
        _open_closers.add(self)

    def __call__(self) -> None:
        handle, self.handle = self.handle, None
        _open_closers.discard(self)
        if handle is not None:
            # The library waits only for the calls in progress.
            self.lib.ZAVURUDIV_CloseDevice(handle)

    def close(self) -> None:
        self()


# The open handles of this process's Devices, so that a forked child can let go of them.
_open_closers: "weakref.WeakSet[_Closer]" = weakref.WeakSet()


def _disown_inherited() -> None:
    """In a forked child the parent's devices are not the child's (the library answers
    -700 for their handles): they read as closed there and are never closed."""
    for closer in list(_open_closers):
        closer.handle = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_disown_inherited)

# Set while this thread is inside a call on a Device (a progress callback runs there):
# a close from it would wait for the very call it runs in.
_calls_here = threading.local()


def _inside_a_call() -> bool:
    return bool(getattr(_calls_here, "depth", 0))


@contextlib.contextmanager
def _in_call() -> Iterator[None]:
    _calls_here.depth = getattr(_calls_here, "depth", 0) + 1
    try:
        yield
    finally:
        _calls_here.depth -= 1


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


def _to_i32(value: int) -> int:
    return value - (1 << 32) if value >= 1 << 31 else value


def _words(name: str, words: Any, limit: int, verify: bool) -> List[int]:
    # Words go out in their order: a set's or a dict's is not the user's.
    if isinstance(words, (str, bytes, bytearray, collections.abc.Set, collections.abc.Mapping)) or \
            not (isinstance(words, collections.abc.Sequence)
                 or hasattr(words, "__getitem__") and hasattr(words, "__len__")):
        raise TypeError("%s must be a sequence of ints (a list, a tuple), not %s"
                        % (name, type(words).__name__))
    values = list(words)
    if len(values) > limit:
        if verify:
            raise ValueError("%s: %d words cannot be verified, a read gives back at most %d "
                             "(verify=False sends up to %d unchecked)"
                             % (name, len(values), MAX_READ_WORDS, MAX_SENT_WORDS))
        raise ValueError("%s: %d words are more than the %d one call can send"
                         % (name, len(values), MAX_SENT_WORDS))
    what = "each word is from %d to %d (a signed or an unsigned 32-bit number)" % (_WORD_LOW, _WORD_HIGH)
    return [_to_i32(_checks.integer("%s[%d]" % (name, i), w, _WORD_LOW, _WORD_HIGH, what))
            for i, w in enumerate(values)]


def _sha256(value: Union[str, bytes]) -> str:
    if isinstance(value, str):
        text = value.strip().lower()
        if len(text) == 64 and all(c in "0123456789abcdef" for c in text):
            return text
        raise ValueError("expect_sha256 must be 64 hex digits, not %r" % value)
    digest = _checks.byte_string("expect_sha256", value)
    if len(digest) != 32:
        raise ValueError("expect_sha256 must be 32 bytes (or 64 hex digits), not %d bytes" % len(digest))
    return digest.hex()


def checked_image(image: ImageArgument, expect_sha256: Union[str, bytes, None]) -> bytes:
    """The bytes of an image given as a file or as its bytes, checked against
    ``expect_sha256``; raises OSError when the file cannot be read."""
    if isinstance(image, (str, os.PathLike)):
        with open(image, "rb") as file:
            data = file.read()
    else:
        data = _checks.byte_string("image", image)
    if len(data) > 0xFFFFFFFF:
        raise ValueError("image: %d bytes are more than one call can take" % len(data))
    if expect_sha256 is not None:
        expected = _sha256(expect_sha256)
        actual = hashlib.sha256(data).hexdigest()
        if actual != expected:
            raise ValueError("expect_sha256: the image's SHA-256 is %s, not %s; nothing was sent"
                             % (actual, expected))
    return data


def upgrade_failure(code: int, message: str, data: bytes) -> DeviceError:
    """The error of an upgrade of ``data`` that returned ``code`` with ``message``."""
    detail = None
    if ResultCode.ZOBA_DI_ImageBadSectorSize <= code <= ResultCode.ZOBA_DI_ImageBadHeader:
        problems = _image.inspect(data).problems
        detail = problems[0].text if problems else None
    return _errors.upgrade_error(code, message, detail)


_Work = TypeVar("_Work")


class Device:
    """The device on a port: a COM number (an int from 1), or a device file (str, bytes or
    PathLike: ``/dev/ttyUSB0``, a ``/dev/serial/by-id`` link; on Windows ``COM5`` or
    ``\\\\.\\COM5``). A device file is named to the library only for the length of the
    open, leaving nothing in the environment. A context manager that closes it; a Device
    dropped without :meth:`close` is closed when it is garbage-collected. It cannot be
    pickled or copied: it is this process's open port (pass ``port`` instead).

    ``port`` is the COM number or the device file as given, ``device_file`` the file
    opened (``\\\\.\\COM<n>`` on Windows), ``name`` what messages call it.

    A device that is gone (its adapter unplugged: -505 after more than 10 failed status
    queries of the port) raises :class:`DeviceGoneError`; :meth:`reopen` opens the port
    again. With ``reconnect=True`` a call that finds it gone reopens the port once and
    runs again (-505 means nothing was sent), raising only when the reopen fails too.

    Threads: any thread may call any method. Calls on one Device run one at a time (a
    second waits for the first). While :meth:`upgrade` runs, every other call on the
    Device except :meth:`update_status` raises :class:`DeviceBusyError` at once, sending
    nothing, and :meth:`close` waits for the upgrade to end; :meth:`update_status` never
    waits for the Device. Opening and closing may run while other Devices are in use, an
    upgrade among them: neither waits for the calls on other Devices. Neither may be
    called from inside a progress callback (DeviceBusyError). In a child made by ``os.fork`` the parent's Devices read as
    closed and are left to the parent.

    Each library call is logged to the ``zavurudiv`` logger at DEBUG (port, call, result,
    milliseconds), upgrade steps at INFO, failures at WARNING.

    Raises:
        TypeError, ValueError: ``port`` is no COM number or device file path.
        PortOpenError: the port did not open (:class:`PortNotFoundError`: no such port;
            :class:`PortAccessError`: held elsewhere or access denied).
        OSError: the library cannot be loaded.
    """

    port: Union[int, str]
    device_file: str

    def __init__(self, port: Union[int, str, bytes, "os.PathLike[str]"], *, reconnect: bool = False) -> None:
        if not isinstance(reconnect, bool):
            raise TypeError("reconnect must be a bool, not %s" % type(reconnect).__name__)
        self.port = _ports.check(port)
        self.device_file = self.port if isinstance(self.port, str) else _ports.device_file(self.port)
        self._reconnect = reconnect
        self._lib = load_library()
        self._closer = _Closer(self._lib, self._open(gone_if_missing=False))
        self._finalizer = weakref.finalize(self, self._closer)
        self._cond = threading.Condition()
        self._active: Optional[str] = None  # "call", "upgrade" or "close"
        # Closed by a reopen that found the device gone, not by the user.
        self._lost = False

    @property
    def name(self) -> str:
        """The port's name in messages, ``COM<n>`` or the device file it was opened by."""
        return "COM%d" % self.port if isinstance(self.port, int) else self.port

    def _open(self, gone_if_missing: bool) -> int:
        """A new handle of the library's for the port; ``gone_if_missing`` when the
        device was open before, so that a missing file means it is gone."""
        handle = ctypes.c_int32()
        start = time.perf_counter()
        if _inside_a_call():
            raise DeviceBusyError("Device()", "Device() cannot run inside a call on a device (a "
                                              "progress callback): it waits until that call ends")
        if isinstance(self.port, int):
            code = self._lib.ZAVURUDIV_OpenDevice(ctypes.byref(handle), self.port)
        else:
            with _ports.named(self.port) as number:
                code = self._lib.ZAVURUDIV_OpenDevice(ctypes.byref(handle), number)
        _log_call(self.name, "OpenDevice", code, start)
        if code != 0:
            reason, missing, system_errno = _ports.explain_open_failure(self.port, self.device_file, code)
            where = self.name if self.name == self.device_file else "%s (%s)" % (self.name, self.device_file)
            error = _errors.open_error(where, code, self.device_file, reason, missing, system_errno,
                                       gone=gone_if_missing and missing)
            _log.warning("%s", error)
            raise error
        return handle.value

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        where = self.name if self.name == self.device_file else "%s %s" % (self.name, self.device_file)
        return "<zavurudiv.Device %s %s>" % (where, "closed" if self.closed else "open")

    def __reduce__(self) -> Any:
        raise TypeError("a zavurudiv.Device cannot be pickled or copied: it is an open port of this "
                        "process; pass its port (%r) and open it where it is needed" % (self.port,))

    @property
    def closed(self) -> bool:
        return self._closer.handle is None

    @property
    def handle(self) -> int:
        """The library's handle, or -700 once closed (the library then answers -700)."""
        handle = self._closer.handle
        return handle if handle is not None else int(ResultCode.ZOBA_DI_InvalidHandle)

    def close(self) -> None:
        """Closes the device, after the call or upgrade under way on it has ended; later
        calls raise DeviceError -700. Closing twice is harmless.

        Raises:
            DeviceBusyError: called from inside a call on a device (a progress callback).
        """
        if not self._take_when_idle("close", unless_closed=True):
            return
        try:
            self._closer.close()
            self._finalizer.detach()
            self._lost = False
        finally:
            self._end()

    def reopen(self) -> None:
        """Closes the port (if it is open) and opens it again, as after its adapter was
        unplugged and plugged in again; waits for a call under way to end first.

        Raises:
            DeviceGoneError: the device file is still gone (also a PortNotFoundError).
            PortOpenError: the port did not open for another reason.
            DeviceBusyError: called from inside a call on a device (a progress callback).
        """
        self._take_when_idle("reopen")
        try:
            self._reopen_here()
        finally:
            self._end()

    def _take_when_idle(self, method: str, unless_closed: bool = False) -> bool:
        """Waits until no call is under way and holds the Device for closing or reopening
        it (``_end`` lets it go). With ``unless_closed``, a Device already closed is not
        held (False), and is no longer lost."""
        if _inside_a_call():
            raise DeviceBusyError(method + "()", "%s() cannot run inside a call on a device (a "
                                  "progress callback): it waits until that call ends" % method)
        with self._cond:
            while self._active is not None:
                self._cond.wait()
            if unless_closed and self._closer.handle is None:
                self._lost = False
                return False
            self._active = "close"
        return True

    def _reopen_here(self) -> int:
        """Reopens the port while this thread holds the Device; the Device is closed (and
        lost) if the open fails."""
        self._closer.close()
        try:
            handle = self._open(gone_if_missing=True)
        except _errors.PortOpenError:
            self._lost = True
            self._finalizer.detach()
            raise
        self._closer.handle = handle
        _open_closers.add(self._closer)
        self._lost = False
        if not self._finalizer.alive:
            self._finalizer = weakref.finalize(self, self._closer)
        _log.info("%s: reopened", self.name)
        return handle

    def _begin(self, method: str, upgrade: bool = False) -> int:
        with self._cond:
            while True:
                if self._active == "upgrade":
                    raise DeviceBusyError(method, "%s: %s is being upgraded, nothing was sent; until "
                                                  "the upgrade ends only update_status() answers"
                                          % (method, self.name))
                if self._active == "close":
                    raise _errors.closed_error(method, self.name)
                if self._active is None:
                    handle = self._closer.handle
                    if handle is None and not (self._lost and self._reconnect):
                        raise (_errors.gone_error(method, self.name) if self._lost
                               else _errors.closed_error(method, self.name))
                    self._active = "upgrade" if upgrade else "call"
                    # -1: lost, to be reopened before the call.
                    return handle if handle is not None else -1
                self._cond.wait()

    def _end(self) -> None:
        with self._cond:
            self._active = None
            self._cond.notify_all()

    def _run(self, method: str, work: Callable[[int], _Work], upgrade: bool = False) -> _Work:
        """``work(handle)``: one call, or several that belong together (a write and its
        read-back), with this Device's and the library's rules kept, and with
        ``reconnect`` one reopen when it finds the device gone."""
        handle = self._begin(method, upgrade)
        try:
            if handle == -1:
                handle = self._reopen_here()
            try:
                with _in_call():
                    return work(handle)
            except _errors.DeviceGoneError:
                if not self._reconnect or upgrade:
                    raise
            # -505 comes before anything is sent, so the call may run again.
            handle = self._reopen_here()
            with _in_call():
                return work(handle)
        finally:
            self._end()

    def _call(self, call: str, *args: Any) -> int:
        """The library's ``ZAVURUDIV_<call>``, logged."""
        start = time.perf_counter()
        code: int = getattr(self._lib, "ZAVURUDIV_" + call)(*args)
        _log_call(self.name, call, code, start)
        return code

    def _check(self, call: str, code: int) -> None:
        if code != 0:
            error = _errors.device_error(call, code)
            _log.warning("%s: %s", self.name, error)
            raise error

    def _read_words(self, handle: int, call: str) -> List[int]:
        words = (ctypes.c_int32 * MAX_READ_WORDS)()
        count = ctypes.c_uint32()
        self._check(call, self._call(call, handle, words, MAX_READ_WORDS, ctypes.byref(count)))
        return list(words[: count.value])

    def _words(self, method: str, call: str) -> List[int]:
        return self._run(method, lambda handle: self._read_words(handle, call))

    def _send_words(self, method: str, words: Sequence[int], call: str, read_call: str, verify: bool) -> None:
        sent = _words("words", words, MAX_READ_WORDS if verify else MAX_SENT_WORDS, verify)
        array = (ctypes.c_int32 * max(len(sent), 1))(*sent)

        def work(handle: int) -> None:
            self._check(call, self._call(call, handle, array, len(sent)))
            if verify:
                _verify("ZAVURUDIV_" + call, "word", 8, sent, self._read_words(handle, read_call))

        self._run(method, work)

    def device_info(self) -> bytes:
        """The device information bytes (its text). Time-out 100 ms.

        Raises:
            DeviceError: the call failed (DeviceTimeoutError: no answer in time;
                DeviceGoneError: the device is gone; DeviceBusyError: an upgrade runs).
        """
        buffer = (ctypes.c_uint8 * _DEVICE_INFO_SIZE)()
        self._run("device_info()", lambda handle: self._check(
            "GetDeviceInfo", self._call("GetDeviceInfo", handle, buffer, len(buffer))))
        return bytes(buffer).rstrip(b"\0")

    def status(self) -> List[int]:
        """The status words (at most 128), as signed 32-bit integers. Time-out 100 ms.

        Raises:
            DeviceError: the call failed (DeviceTimeoutError: no answer in time;
                DeviceGoneError: the device is gone; DeviceBusyError: an upgrade runs).
        """
        return self._words("status()", "GetStatus")

    def control(self) -> List[int]:
        """The control words. Time-out 100 ms.

        Raises:
            DeviceError: as :meth:`status`.
        """
        return self._words("control()", "GetControl")

    def set_control(self, words: Sequence[int], *, verify: bool = True) -> None:
        """Sends control words: each from -2**31 to 2**32-1 (an unsigned value is sent as
        its 32-bit pattern), at most MAX_SENT_WORDS (474). With ``verify`` (at most
        MAX_READ_WORDS, 128, as many as a read gives) reads them back in the same turn:
        VerifyError unless the first ``len(words)`` words are those sent (``written`` and
        ``read`` as signed 32-bit numbers). Time-out 100 ms each.

        Raises:
            TypeError: ``words`` is no sequence of ints (a set or a dict has no order).
            ValueError: a word or the count is out of range; nothing was sent.
            VerifyError: the words read back differ.
            DeviceError: the write or the read-back failed, as :meth:`status`.
        """
        self._send_words("set_control()", words, "SetControl", "GetControl", verify)

    def current_limits(self) -> List[int]:
        """The current-limit configuration words. Time-out 100 ms.

        Raises:
            DeviceError: as :meth:`status`.
        """
        return self._words("current_limits()", "GetCurrLimConfig")

    def set_current_limits(self, words: Sequence[int], *, verify: bool = True) -> None:
        """Sends current-limit configuration words, checked and verified as
        :meth:`set_control` does.

        Raises:
            TypeError, ValueError, VerifyError, DeviceError: as :meth:`set_control`.
        """
        self._send_words("set_current_limits()", words, "SetCurrLimConfig", "GetCurrLimConfig", verify)

    def set_duty_cycle(self, value: int) -> None:
        """Sends the duty cycle, a signed 32-bit number (-2**31 ... 2**31-1). Time-out 100 ms.

        Raises:
            TypeError, ValueError: ``value`` is no int or out of range; nothing was sent.
            DeviceError: as :meth:`status`.
        """
        duty = _checks.integer("value", value, _INT32_LOW, _INT32_HIGH,
                               "the duty cycle is from %d to %d (a signed 32-bit number)"
                               % (_INT32_LOW, _INT32_HIGH))
        self._run("set_duty_cycle()", lambda handle: self._check(
            "SetDutyCycle", self._call("SetDutyCycle", handle, duty)))

    def read_calibration(self) -> bytes:
        """The 1536-byte calibration sector. Time-out 200 ms.

        Raises:
            DeviceError: as :meth:`status`.
        """
        return self._run("read_calibration()", self._read_sector)

    def _read_sector(self, handle: int) -> bytes:
        sector = (ctypes.c_uint8 * CALIBRATION_SIZE)()
        self._check("ReadCalibrationSector", self._call("ReadCalibrationSector", handle, sector))
        return bytes(sector)

    def write_calibration(self, data: BytesLike, *, verify: bool = True) -> None:
        """Writes exactly 1536 bytes (any bytes-like object) to the calibration sector.
        With ``verify`` reads the sector back in the same turn: VerifyError at the first
        byte that differs. Time-out 200 ms each.

        Raises:
            TypeError: ``data`` is not bytes-like (a str, say).
            ValueError: ``data`` is not 1536 bytes long; nothing was sent.
            VerifyError: the sector read back differs.
            DeviceError: the write or the read-back failed, as :meth:`status`.
        """
        sector_bytes = _checks.byte_string("data", data)
        if len(sector_bytes) != CALIBRATION_SIZE:
            raise ValueError("data: a calibration sector is exactly %d bytes, not %d"
                             % (CALIBRATION_SIZE, len(sector_bytes)))
        sector = (ctypes.c_uint8 * CALIBRATION_SIZE).from_buffer_copy(sector_bytes)

        def work(handle: int) -> None:
            self._check("WriteCalibrationSector", self._call("WriteCalibrationSector", handle, sector))
            if verify:
                _verify("ZAVURUDIV_WriteCalibrationSector", "byte", 2, sector_bytes, self._read_sector(handle))

        self._run("write_calibration()", work)

    def test(self, command: int, timeout_ms: int = 100) -> Tuple[int, int]:
        """Sends a bare command code (0 ... 0xFFFF) and waits up to ``timeout_ms`` (0 ...
        0xFFFF) for the answer; returns (value, length): its first up to four data bytes
        as a little-endian number, and its data length.

        Raises:
            TypeError, ValueError: an argument is no int or out of range; nothing was sent.
            DeviceError: as :meth:`status`.
        """
        code_number = _checks.integer("command", command, 0, 0xFFFF)
        timeout = _checks.integer("timeout_ms", timeout_ms, 0, 0xFFFF)
        return self._run("test()", lambda handle: self._test(handle, code_number, timeout))

    def _test(self, handle: int, command: int, timeout_ms: int) -> Tuple[int, int]:
        value = ctypes.c_uint64()
        length = ctypes.c_uint32()
        code = self._call("TestRoutine", handle, command, 0, ctypes.byref(value), ctypes.byref(length), timeout_ms)
        self._check("TestRoutine", code)
        return value.value, length.value

    def mode(self) -> Mode:
        """Whether the device runs its application or its bootloader, from the mode query
        (command 187 with a 100 ms time-out; data byte 0 is non-zero in the application),
        asked as zvtool asks it. An upgrade returns successfully even when the device
        stays in its bootloader: ask this afterwards.

        Raises:
            DeviceError: as :meth:`status`.
        """
        value, length = self._run("mode()", self._query_mode)
        if length < 1:
            return Mode.UNKNOWN
        return Mode.APPLICATION if value & 0xFF else Mode.BOOTLOADER

    def _query_mode(self, handle: int) -> Tuple[int, int]:
        for _ in range(_QUERY_MODE_TRIES - 1):
            try:
                return self._test(handle, _QUERY_MODE, _QUERY_MODE_TIMEOUT_MS)
            except _errors.DeviceError as error:
                if error.code != ResultCode.ZOBA_DI_ResponseWrongCommand:
                    raise
        return self._test(handle, _QUERY_MODE, _QUERY_MODE_TIMEOUT_MS)

    def update_status(self) -> Tuple[int, str]:
        """The running upgrade's step (:class:`~zavurudiv.UpgradeStep` names them) and
        status text ((0, "") when none runs). Answers during an upgrade, from any thread,
        without waiting for the Device.

        Raises:
            DeviceError: -700 once the Device is closed.
        """
        return self._status(self.handle)

    def _status(self, handle: int) -> Tuple[int, str]:
        step = ctypes.c_int32()
        text = ctypes.create_string_buffer(STATUS_TEXT_SIZE)
        # Polled every few milliseconds during an upgrade: too often for the log.
        code = self._lib.ZAVURUDIV_GetUpdateStatus(handle, ctypes.byref(step), text, len(text))
        self._check("GetUpdateStatus", code)
        return step.value, text.value.decode("latin-1")

    def upgrade(self, image: ImageArgument, progress: Optional[ProgressCallback] = None,
                poll_interval: float = 0.005, *, expect_sha256: Union[str, bytes, None] = None) -> None:
        """Reprograms the application firmware from a DWX image, a file (str or PathLike)
        or its bytes (bytes-like), blocking until the upgrade has ended. For several
        devices at once, see :func:`zavurudiv.upgrade_all`.

        ``progress(step, text)`` is called on this thread for every change of the step
        or text after the upgrade started, polled every ``poll_interval`` seconds, and
        once more with the final state after the library returns: its last call equals
        :meth:`update_status` afterwards. If it raises, the upgrade still runs to its end
        (stopping it half-way would leave the device in its bootloader) and then this
        raises that exception. So does a Ctrl-C: it is reported once on stderr, and
        KeyboardInterrupt is raised once the upgrade has ended. The library's own
        time-outs apply (1000 ms a record, 8000 ms for the erase).

        Success means the device took the image; it may still be in its bootloader: see
        :meth:`mode`.

        Raises:
            TypeError: ``image`` is neither a path nor bytes-like, or ``progress`` is not
                callable.
            ValueError: the image's SHA-256 is not ``expect_sha256``, or it is too large;
                nothing was sent.
            OSError: the image file cannot be read.
            ImageError: the library refused the image before sending anything.
            DeviceError: the upgrade failed, with the library's code and text
                (DeviceBusyError: an upgrade already runs on this Device).
            KeyboardInterrupt: Ctrl-C during the upgrade, once it has ended.
        """
        data = checked_image(image, expect_sha256)
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable(step, text), not %s" % type(progress).__name__)
        interval = _checks.number("poll_interval", poll_interval)
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
        message = ctypes.create_string_buffer(MESSAGE_SIZE)
        code, pending = self._run("upgrade()", lambda handle: self._run_upgrade(
            handle, buffer, len(data), message, progress, interval), upgrade=True)
        if code != 0:
            error = upgrade_failure(code, message.value.decode("latin-1"), data)
            _log.warning("%s: %s", self.name, error)
            if pending is None:
                raise error
            pending.__context__ = error
        if pending is not None:
            raise pending

    def _upgrade_here(self, data: bytes) -> Tuple[int, str]:
        """The library's upgrade, run on this thread: (code, message)."""
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
        message = ctypes.create_string_buffer(MESSAGE_SIZE)
        code = self._run("upgrade()", lambda handle: self._call(
            "UpdateFirmware", handle, buffer, len(data), message, len(message)), upgrade=True)
        return code, message.value.decode("latin-1")

    def _run_upgrade(self, handle: int, buffer: Any, size: int, message: Any,
                     progress: Optional[ProgressCallback], interval: float) -> Tuple[int, Optional[BaseException]]:
        """Runs the library's upgrade on a thread of its own, so that this one can poll the
        progress and take a Ctrl-C without leaving the library's call; returns its code and
        the exception to raise once it has ended."""
        result: List[int] = []
        failure: List[BaseException] = []
        finished = threading.Event()

        def run() -> None:
            try:
                result.append(self._call("UpdateFirmware", handle, buffer, size, message, len(message)))
            except BaseException as error:
                failure.append(error)
            finally:
                finished.set()

        interrupted = threading.Event()

        def interrupt() -> None:
            if not interrupted.is_set():
                interrupted.set()
                sys.stderr.write("zavurudiv: Ctrl-C: the upgrade of %s goes on to its end, since "
                                 "stopping it now would leave the device in its bootloader; "
                                 "KeyboardInterrupt follows when it has ended\n" % self.name)
                sys.stderr.flush()

        callback_errors: List[BaseException] = []
        # Never a daemon (as it would be from a daemon thread): the interpreter's exit waits
        # for the upgrade, which would otherwise stop half-way with the process.
        runner = threading.Thread(target=run, name="zavurudiv upgrade %s" % self.name, daemon=False)
        with _interrupt_handler(interrupt):
            runner.start()
            try:
                self._poll(finished, progress, interval, interrupt, callback_errors)
            finally:
                # Never back to the caller, who may close the device, while the library's call runs.
                while runner.is_alive():
                    try:
                        runner.join()
                    except KeyboardInterrupt:
                        interrupt()
        if failure:
            raise failure[0]
        pending = KeyboardInterrupt() if interrupted.is_set() else (callback_errors[0] if callback_errors else None)
        return result[0], pending

    def _poll(self, finished: threading.Event, progress: Optional[ProgressCallback], interval: float,
              interrupt: Callable[[], None], callback_errors: List[BaseException]) -> None:
        """Waits for the upgrade to end, calling ``progress`` on every change of its state
        after it started and once more at its end, until the callback raises; logs each
        step at INFO."""
        last = (0, "")
        done = False
        while not done:
            try:
                watched = progress is not None and not callback_errors
                logged = _log.isEnabledFor(logging.INFO)
                done = finished.wait(interval if watched or logged else _IDLE_WAIT)
                if not watched and not logged:
                    continue
                state = self._status(self.handle)
                # Step 0 means none runs: not started yet, or over; the last call says so.
                if done or (state != last and state[0] != UpgradeStep.IDLE):
                    if state != last and state[0] != UpgradeStep.IDLE:
                        log_step(self.name, *state)
                    last = state
                    if not watched:
                        continue
                    assert progress is not None
                    try:
                        progress(*state)
                    except KeyboardInterrupt:
                        raise
                    except BaseException as error:
                        callback_errors.append(error)
            except KeyboardInterrupt:
                interrupt()


def log_step(name: str, step: int, text: str) -> None:
    _log.info("%s: upgrade step %d%s", name, step, " " + text if text else "")


def _log_call(name: str, call: str, code: int, start: float) -> None:
    if _log.isEnabledFor(logging.DEBUG):
        _log.debug("%s %s -> %d %s (%.2f ms)", name, call, code,
                   _errors.result_name(code, from_open=call == "OpenDevice"),
                   (time.perf_counter() - start) * 1000)


@contextlib.contextmanager
def _interrupt_handler(interrupt: Callable[[], None]) -> Iterator[None]:
    """While the upgrade runs, a Ctrl-C on the main thread only notes itself, where Python's
    own handler would raise in the middle of the waiting."""
    if threading.current_thread() is not threading.main_thread() or \
            signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        yield
        return
    previous = signal.signal(signal.SIGINT, lambda _signum, _frame: interrupt())
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)

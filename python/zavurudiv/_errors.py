"""The exceptions: one class per way a call can fail that a caller may want to catch, each
also the built-in exception a Python user would reach for first, each picklable."""

from __future__ import annotations

import errno
from typing import Any, Dict, Optional, Tuple, Type, TypeVar, Union

from ._results import RESULTS, ResultCode

# The calls other than the open whose codes a host can get (the header's
# zavurudiv_result_name draws the same line).
_DEVICE_CALLS = frozenset({"exchange", "calibration", "upgrade", "handle", "ports"})
_KNOWN_CODES = frozenset(code for code, _name, _text, _call in RESULTS)

# What a code means, in words, where the library gives none (docs/USING.md's tables).
_OPEN_MEANINGS = {
    -1: "no such port or device file",
    -18: "the port is held by another handle or program, or access is denied",
    -16: "the port's time-outs could not be read; on Linux: the file is not a terminal, or a port "
         "with no UART behind it",
    -17: "the port's time-outs could not be set",
    -15: "the port's line settings could not be read",
    -2: "the port's line settings (115200 baud, 8 data bits, no parity, 1 stop bit) could not be set",
    -13: "the port's status query after the purge failed",
    -14: "bytes arrived right after the input was discarded: the device sends on its own",
    -4: "the system could not make an event for the port's reads",
    -5: "the system could not make an event for the port's writes",
}
_DEVICE_MEANINGS = {
    -701: "no answer within the time-out",
    -2: "an answer shorter than 3 bytes",
    -3: "the answer belongs to another command, usually the late answer to an earlier call",
    -4: "the device refused the command (a device in its bootloader refuses the "
        "application's commands)",
    -505: "more than 10 status queries of the port failed in a row: the adapter was unplugged; "
          "reopen() the device when it is back",
    -504: "the calibration sector read back was not 1536 bytes",
    -700: "the device is closed",
}
_UPGRADE_MEANINGS = {
    -102: "no answer to the first mode query; the device is untouched",
    -103: "the command to enter the bootloader failed; the application is probably intact: "
          "run the upgrade again",
    -104: "100 mode queries never found the bootloader: run the upgrade again",
    -107: "the bootloader's validation query failed; the device is in its bootloader: run the "
          "upgrade again",
    -105: "the erase failed; the device is in its bootloader with its application partly or "
          "wholly erased: run the upgrade again",
    -106: "a record's write failed; the device is in its bootloader with the records before it "
          "written: run the upgrade again",
    -108: "the command to start the application failed; the device is probably in its "
          "bootloader with the image written: check the mode, run the upgrade again",
    -700: "the device is closed",
}

_OPEN, _DEVICE, _UPGRADE = "open", "device", "upgrade"


def result_name(code: int, from_open: bool) -> str:
    """The header's name of ``code`` as a result of the open or of another call."""
    for row_code, name, _text, call in RESULTS:
        if row_code == code and (call == "any" or (call == "open" if from_open else call in _DEVICE_CALLS)):
            return name
    return "code %d" % code


def _as_code(code: int) -> Union[ResultCode, int]:
    return ResultCode(code) if code in _KNOWN_CODES else code


class DeviceError(Exception):
    """A call that failed. ``code`` is the library's result code (a :class:`ResultCode`
    where the header names it), ``name`` the header's name for it as a result of this
    call (``ZOBA_DI_...``; -2 and -4 mean other things from an open), ``text`` the
    library's own text where it gives one (an upgrade's message), ``call`` the export
    (``ZAVURUDIV_GetStatus``). ``str()`` says what happened in words."""

    call: str
    code: Union[ResultCode, int]
    name: str
    text: str

    def __init__(self, call: str, code: int, text: str = "", exchange: bool = True, *,
                 message: Optional[str] = None) -> None:
        self.call = call
        self.code = _as_code(code)
        self.name = result_name(code, from_open=not exchange)
        self.text = text
        if message is None:
            message = "%s failed: %d %s%s" % (call, code, self.name, (": " + text) if text else "")
        self._message = message
        super().__init__(message)

    def __str__(self) -> str:
        return self._message

    def __reduce__(self) -> Tuple[Any, ...]:
        oserror = (self.errno, self.strerror, self.filename) if isinstance(self, OSError) else None
        return (_rebuild, (type(self), dict(self.__dict__), oserror))


_E = TypeVar("_E", bound=DeviceError)


def _rebuild(cls: Type[_E], state: Dict[str, Any],
             oserror: Optional[Tuple[Optional[int], Optional[str], Optional[str]]]) -> _E:
    error = cls.__new__(cls)
    error.args = (state["_message"],)
    error.__dict__.update(state)
    if oserror is not None and isinstance(error, OSError):
        error.errno, error.strerror, error.filename = oserror
    return error


class DeviceBusyError(DeviceError):
    """A call on a :class:`~zavurudiv.Device` while its upgrade runs, refused at once with
    nothing sent (``code`` ZOBA_DI_TaskIsBusy), or an open or close from inside a call
    (a progress callback), which would wait for itself."""

    def __init__(self, call: str, message: str) -> None:
        super().__init__(call, ResultCode.ZOBA_DI_TaskIsBusy, message=message)
        # A code of no call of the library's, so not named by the lookup of one.
        self.name = ResultCode.ZOBA_DI_TaskIsBusy.name


class DeviceTimeoutError(DeviceError, TimeoutError):
    """-701 ZOBA_DI_NoResponse: the device did not answer in time."""


class PortOpenError(DeviceError, OSError):
    """The open failed (-1 ... -19). ``device_file`` is the file the library opened
    (``\\\\.\\COM<n>`` on Windows), ``reason`` what the system said about it where it
    told (None otherwise); ``filename`` is the device file too."""

    device_file: Optional[str]
    reason: Optional[str]


class PortNotFoundError(PortOpenError, FileNotFoundError):
    """The open failed because the device file (or COM port) does not exist."""


class PortAccessError(PortOpenError, PermissionError):
    """-18 ZOBA_DI_PortAccessDenied: the port is held by another handle or program, or
    the user may not open it; ``reason`` tells which where the system says."""


class DeviceGoneError(DeviceError, ConnectionError):
    """The device is gone: -505 ZOBA_DI_PortErrorLimit, more than 10 status queries of
    its port failed in a row, as when its adapter is unplugged (nothing was sent); or a
    reopen found its device file gone (then also a :class:`PortNotFoundError`).
    :meth:`Device.reopen` opens the port again once it is back."""


class PortGoneError(PortNotFoundError, DeviceGoneError):
    """A reopen that found the device file of a device that was open gone."""


class ImageError(DeviceError, ValueError):
    """The library refused the firmware image before sending anything (-200 ... -205)."""


class VerifyError(DeviceError):
    """A write that the library reported as done, whose data read back different.
    ``call`` is the write's call; ``index`` the first byte (of a sector) or word that
    differs, or that the read-back lacks; ``written`` the value sent there and ``read``
    the value read back (None where the read-back ended). ``code`` is 0 and ``name``
    ``ZOBA_DI_OK``, the library's result of the write; ``text`` tells the difference."""

    index: int
    written: int
    read: Optional[int]

    def __init__(self, call: str, index: int, written: int, read: Optional[int], text: str) -> None:
        text = "the device acknowledged the write, but the read-back " + text
        super().__init__(call, ResultCode.ZOBA_DI_OK, text, message="%s: %s" % (call, text))
        self.index = index
        self.written = written
        self.read = read


def open_error(where: str, code: int, device_file: str, reason: Optional[str],
               missing: bool, system_errno: Optional[int], gone: bool = False) -> PortOpenError:
    """The error of an open of the port ``where`` names that returned ``code``;
    ``missing`` when the device file does not exist, ``gone`` when it was there before."""
    name = result_name(code, from_open=True)
    message = "cannot open %s: %d %s (%s)" % (where, code, name, reason or _OPEN_MEANINGS.get(code, "no detail"))
    cls: Type[PortOpenError] = PortOpenError
    if code == ResultCode.ZOBA_DI_PortAccessDenied:
        cls = PortAccessError
        system_errno = system_errno or errno.EACCES
    elif missing:
        cls = PortGoneError if gone else PortNotFoundError
        system_errno = errno.ENOENT
    error = cls("ZAVURUDIV_OpenDevice", code, exchange=False, message=message)
    error.device_file = device_file
    error.reason = reason
    # OSError's own fields, which typeshed declares as never None.
    error.errno = system_errno  # type: ignore[assignment]
    error.strerror = reason  # type: ignore[assignment]
    error.filename = device_file
    return error


def device_error(call: str, code: int) -> DeviceError:
    """The error of a device operation (``call`` without its ZAVURUDIV_ prefix)."""
    full = "ZAVURUDIV_" + call
    name = result_name(code, from_open=False)
    meaning = _DEVICE_MEANINGS.get(code)
    message = "%s failed: %d %s%s" % (full, code, name, ": " + meaning if meaning else "")
    cls: Type[DeviceError] = DeviceError
    if code == ResultCode.ZOBA_DI_NoResponse:
        cls = DeviceTimeoutError
    elif code == ResultCode.ZOBA_DI_PortErrorLimit:
        cls = DeviceGoneError
    return cls(full, code, message=message)


def gone_error(method: str, port: str) -> DeviceGoneError:
    """The error of a call on a Device whose reopen found it gone."""
    code = ResultCode.ZOBA_DI_PortErrorLimit
    return DeviceGoneError(method, code, message="%s: the device on %s is gone and its reopen failed: "
                                                 "reopen() once it is back" % (method, port))


def closed_error(method: str, port: str) -> DeviceError:
    """The error of a call on a Device that is closed, as the library gives it."""
    code = ResultCode.ZOBA_DI_InvalidHandle
    return DeviceError(method, code, message="%s: the device on %s is closed (%d %s)"
                       % (method, port, code, code.name))


def upgrade_error(code: int, text: str, detail: Optional[str]) -> DeviceError:
    """The error of an upgrade that returned ``code`` with ``text`` in its message;
    ``detail`` adds why an image was refused."""
    name = result_name(code, from_open=False)
    # Most upgrade failures write only the code's name; the meaning says more.
    words = text if text and text != name else _UPGRADE_MEANINGS.get(code, text)
    message = "ZAVURUDIV_UpdateFirmware failed: %d %s%s%s" % (
        code, name, ": " + words if words else "", " (%s)" % detail if detail else "")
    cls = ImageError if ResultCode.ZOBA_DI_ImageBadSectorSize <= code <= ResultCode.ZOBA_DI_ImageBadHeader \
        else DeviceError
    return cls("ZAVURUDIV_UpdateFirmware", code, text, message=message)

"""Ports: the COM number that names a device file to the library, why an open failed,
and the listing of the ports present. On Linux the listing reads the same sources as
``zvtool ports``; on Windows it reads the registry where zvtool asks QueryDosDevice and
SetupAPI (see ``list_ports``). Both sides check the cases of
tests/support/port-cases.json: device ids, texts, port variables."""

from __future__ import annotations

import contextlib
import errno
import os
import re
import stat
import sys
import threading
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

from . import _checks
from ._results import ResultCode

__all__ = ["PortInfo", "list_ports"]

PortArgument = Union[int, str, "os.PathLike[str]"]

_VARIABLE = "ZAVURUDIV_COM"
_HIGHEST_NAMED = 65535
_HIGHEST_PORT = 2**31 - 1
# Device files are named to the library for the length of one open by a COM number of
# this range, which the package keeps for itself: nobody counts ports this far.
_NAMING_FIRST = 0x7FFF0000
_NAMING_LAST = _HIGHEST_PORT
_DEFAULT_PREFIX = "/dev/ttyS"
_MAX_VARIABLE_VALUE = 259
_WINDOWS_PORT = re.compile(r"^(?:\\\\\.\\)?COM([1-9][0-9]*)$", re.IGNORECASE)

# Where list_ports reads sysfs and the udev links; tests point them at a fake tree.
_SYSFS_ROOT = "/sys"
_DEV_ROOT = "/dev"


def _windows() -> bool:
    return sys.platform == "win32"


def device_file(number: int) -> str:
    """The file the library opens for COM ``number`` (on Windows ``\\\\.\\COM<n>``)."""
    if _windows():
        return "\\\\.\\COM%d" % number
    named = os.environ.get(_VARIABLE + str(number))
    return named if named is not None else _DEFAULT_PREFIX + str(number - 1)


def check(port: Any) -> Union[int, str]:
    """``port`` as a COM number or a device file path, or TypeError or ValueError."""
    if isinstance(port, (str, bytes, os.PathLike)):
        path = os.fsdecode(os.fspath(port))
        if not path:
            raise ValueError("port: an empty path names no device file")
        if "\0" in path:
            raise ValueError("port = %r: a device file path holds no NUL character" % path)
        if _windows():
            match = _WINDOWS_PORT.match(path)
            if match is None:
                raise ValueError("port = %r: on Windows a port is a COM number, 'COM<n>' or "
                                 "'\\\\.\\COM<n>'" % path)
            return check(int(match.group(1)))
        if len(os.fsencode(path)) > _MAX_VARIABLE_VALUE:
            raise ValueError("port: the library opens device file paths of at most %d bytes, "
                             "not %d" % (_MAX_VARIABLE_VALUE, len(os.fsencode(path))))
        return path
    if isinstance(port, bool) or not hasattr(port, "__index__"):
        raise TypeError("port must be a COM number (an int from 1) or a device file path, not %s"
                        % type(port).__name__)
    highest = _HIGHEST_PORT if _windows() else _NAMING_FIRST - 1
    return _checks.integer("port", port, 1, highest, "a COM number is from 1 to %d%s" % (
        highest, "" if _windows() else " (the numbers above name device files for the package)"))


_naming = threading.Lock()


@contextlib.contextmanager
def named(path: str) -> Iterator[int]:
    """A COM number that names ``path`` to the library while the block runs (the library
    reads ZAVURUDIV_COM<n> at each open), with the variable gone again afterwards, however
    the block ends. Only through the process's environment, never ``os.environ``, so that
    neither this process's Python code nor its children ever see it; one at a time, since
    the environment is the process's."""
    with _naming:
        number = next((n for n in range(_NAMING_FIRST, _NAMING_LAST + 1)
                       if _VARIABLE + str(n) not in os.environ), None)
        if number is None:
            raise ValueError("port: every COM number the package names device files by is "
                             "taken by a ZAVURUDIV_COM<n> variable")
        variable = _VARIABLE + str(number)
        os.putenv(variable, path)
        try:
            yield number
        finally:
            os.unsetenv(variable)


def _holders(path: str) -> List[Tuple[int, str]]:
    """The processes that hold a lock on ``path``, from /proc/locks, whose lines read
    "1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE START END" (major, minor in hex)."""
    try:
        info = os.stat(path)
        with open("/proc/locks") as locks:
            lines = locks.read().splitlines()
    except OSError:
        return []
    where = "%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    holders = []
    for line in lines:
        fields = line.split()
        if len(fields) >= 6 and fields[5] == where and fields[4].isdigit():
            try:
                with open("/proc/%s/comm" % fields[4]) as comm:
                    name = comm.read().strip()
            except OSError:
                name = ""
            holders.append((int(fields[4]), name))
    return holders


def open_errno_reason(number: int) -> str:
    """Why a device file would not open, from the errno of the open, as zvtool says it."""
    if number in (errno.EACCES, errno.EPERM):
        return ("permission denied: the user needs read and write access to it, on most "
                "systems through the dialout group")
    return os.strerror(number)


def settings_errno_reason(number: int) -> str:
    """Why the settings of a device file that opens cannot be read (the library's -16),
    from the errno of tcgetattr, as zvtool says it."""
    if number == errno.EIO:
        # The serial core keeps ttyS2 and ttyS3 of most PCs with no chip behind them.
        return ("a device file with no UART behind it: it opens, but its settings cannot be "
                "read (Input/output error)")
    if number == errno.ENOTTY:
        return "not a terminal"
    return os.strerror(number)


def _posix_reason(number: Optional[int], path: str) -> Tuple[Optional[str], bool, Optional[int]]:
    variable = _VARIABLE + str(number)
    named = os.environ.get(variable) if number is not None else None
    if named is not None and not named:
        return "%s is empty" % variable, False, None
    if named is not None and len(os.fsencode(named)) > _MAX_VARIABLE_VALUE:
        return "%s is longer than %d bytes" % (variable, _MAX_VARIABLE_VALUE), False, None
    try:
        os.lstat(path)
    except OSError:
        match = _WINDOWS_PORT.match(path) if number is None else None
        if match:
            return ("no such device file; a COM number is an int: Device(%s) opens %s"
                    % (match.group(1), device_file(int(match.group(1))))), True, errno.ENOENT
        return "no such device file", True, errno.ENOENT
    try:
        os.stat(path)
    except OSError:
        return "a link to a device file that is gone", True, errno.ENOENT
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as error:
        return open_errno_reason(error.errno), error.errno == errno.ENOENT, error.errno
    try:
        import fcntl

        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            holders = _holders(path)
            if any(pid == os.getpid() for pid, _ in holders):
                return "held by this process: another Device has it open", False, errno.EBUSY
            listed = ", ".join("%d (%s)" % (pid, name) if name else str(pid) for pid, name in holders)
            return "held by another process" + (": " + listed if listed else ""), False, errno.EBUSY
    finally:
        os.close(fd)
    return None, False, None


def _windows_reason(path: str) -> Tuple[Optional[str], bool, Optional[int]]:
    try:
        fd = os.open(path, os.O_RDWR | getattr(os, "O_BINARY", 0))
    except OSError as error:
        if error.errno == errno.ENOENT:
            return "no such port", True, error.errno
        if error.errno == errno.EACCES:
            return "held by another program", False, error.errno
        return error.strerror, False, error.errno
    os.close(fd)
    return None, False, None


def _posix_settings_reason(path: str) -> Tuple[Optional[str], bool, Optional[int]]:
    """Why the settings of a file that opens cannot be read: the library's -16."""
    import termios

    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None, False, None
    try:
        termios.tcgetattr(fd)
    except termios.error as error:
        number = error.args[0]
        return settings_errno_reason(number), False, number
    finally:
        os.close(fd)
    return None, False, None


def explain_open_failure(port: Union[int, str], path: str,
                         code: int) -> Tuple[Optional[str], bool, Optional[int]]:
    """Why the system would not open ``port`` (a COM number, or the device file ``path``
    itself), as far as it tells, as zvtool asks it: (reason or None, whether the file is
    missing, the system's errno)."""
    if code == ResultCode.ZOBA_DI_PortGetTimeoutsFailed and not _windows():
        return _posix_settings_reason(path)
    if code not in (ResultCode.ZOBA_DI_PortOpenFailed, ResultCode.ZOBA_DI_PortAccessDenied):
        return None, False, None
    if _windows():
        return _windows_reason(path)
    return _posix_reason(port if isinstance(port, int) else None, path)


@dataclass(frozen=True)
class PortInfo:
    """A port :func:`list_ports` found. ``device`` is the file (``\\\\.\\COM<n>`` on
    Windows), which :class:`~zavurudiv.Device` takes as it is; ``com`` the COM number
    that reaches it, or None for a USB adapter that no number reaches yet. The rest is
    what the system tells of the adapter behind it, each None where it tells nothing (a
    built-in port, a pseudo-terminal): the USB ids, the serial number, ``description``
    (the product's name, with its maker's where known, or Windows' friendly name),
    ``manufacturer`` and ``product``, and on Linux ``stable_name``, the
    /dev/serial/by-id (else by-path) link to it. Texts keep printable ASCII only, other
    bytes written as ``\\xNN``, as zvtool prints them."""

    device: str
    com: Optional[int]
    usb_vid: Optional[int] = None
    usb_pid: Optional[int] = None
    serial_number: Optional[str] = None
    description: Optional[str] = None
    manufacturer: Optional[str] = None
    product: Optional[str] = None
    stable_name: Optional[str] = None


def printable(raw: bytes) -> str:
    """A text the system gave, as zvtool's PrintableText makes it: surrounding white space
    and NULs dropped, every byte but printable ASCII (and the quote and backslash)
    written as \\xNN."""
    raw = raw.strip(b" \t\n\r\v\f\0")
    return "".join(chr(c) if 0x20 <= c < 0x7F and c not in b'"\\' else "\\x%02X" % c for c in raw)


def _char_device(path: str) -> int:
    """The device number of a character device (following links), or 0."""
    try:
        info = os.stat(path)
    except OSError:
        return 0
    return info.st_rdev if stat.S_ISCHR(info.st_mode) else 0


def _number_after(name: str, base: str) -> int:
    """The number after ``base`` when ``name`` is ``base`` and digits only, as the library
    prints it (no leading zeros); -1 otherwise."""
    digits = name[len(base):]
    if not name.startswith(base) or not digits or len(digits) > 9 or not digits.isdigit() \
            or not digits.isascii() or (len(digits) > 1 and digits[0] == "0"):
        return -1
    return int(digits)


def port_variable_number(name: str) -> Optional[int]:
    """The n of a ZAVURUDIV_COM<n> variable as the library reads it (1 to 65535, written
    without leading zeros), else None."""
    number = _number_after(name, _VARIABLE)
    return number if 1 <= number <= _HIGHEST_NAMED else None


def _names(directory: str) -> List[str]:
    try:
        return sorted(os.listdir(directory))
    except OSError:
        return []


def _attribute(directory: str, name: str) -> Optional[str]:
    try:
        with open(os.path.join(directory, name), "rb") as file:
            text = printable(file.read(256))
    except OSError:
        return None
    return text or None


def _hex_attribute(directory: str, name: str) -> Optional[int]:
    text = _attribute(directory, name)
    if text is None or len(text) > 4 or any(c not in "0123456789abcdefABCDEF" for c in text):
        return None
    return int(text, 16)


def _sysfs_tty_dir(device: int) -> Optional[str]:
    """The tty's own sysfs directory, through /sys/dev/char/MAJOR:MINOR; None for a
    device sysfs does not know (a pseudo-terminal)."""
    start = os.path.join(_SYSFS_ROOT, "dev", "char", "%d:%d" % (os.major(device), os.minor(device)))
    return os.path.realpath(start) if os.path.exists(start) else None


def _has_no_uart(device: int) -> bool:
    """A serial core port with no UART behind it (type 0, PORT_UNKNOWN: the ttyS2 and
    ttyS3 of most PCs). It opens, but every settings call fails with EIO; pyserial leaves
    such ports out too."""
    directory = _sysfs_tty_dir(device) if device else None
    return directory is not None and _attribute(directory, "type") == "0"


def _usb_details(device: int) -> Dict[str, Any]:
    """The USB device is the first directory above the tty's device that holds idVendor:
    the interface for ttyACM, the usb-serial port and then the interface for ttyUSB."""
    sysfs = os.path.realpath(_SYSFS_ROOT)
    tty = _sysfs_tty_dir(device)
    if tty is None or not os.path.exists(os.path.join(tty, "device")):
        return {}
    directory = os.path.realpath(os.path.join(tty, "device"))
    while len(directory) > len(sysfs) and directory.startswith(sysfs + "/"):
        if os.path.exists(os.path.join(directory, "idVendor")):
            return {"usb_vid": _hex_attribute(directory, "idVendor"),
                    "usb_pid": _hex_attribute(directory, "idProduct"),
                    "serial_number": _attribute(directory, "serial"),
                    "manufacturer": _attribute(directory, "manufacturer"),
                    "product": _attribute(directory, "product")}
        directory = directory[:directory.rfind("/")]
    return {}


def _stable_links() -> List[str]:
    links: List[str] = []
    for kind in ("by-id", "by-path"):
        directory = os.path.join(_DEV_ROOT, "serial", kind)
        links.extend(os.path.join(directory, name) for name in _names(directory))
    return links


def _linux_port(path: str, com: Optional[int], links: List[str]) -> PortInfo:
    device = _char_device(path)
    details: Dict[str, Any] = {}
    if device:
        details = _usb_details(device)
        details["stable_name"] = next((link for link in links if _char_device(link) == device), None)
    names = [details.get("manufacturer"), details.get("product")]
    description = " ".join(name for name in names if name) or None
    return PortInfo(path, com, description=description, **details)


def _linux_ports() -> List[PortInfo]:
    numbered: Dict[int, str] = {}
    for variable, value in os.environ.items():
        named = port_variable_number(variable)
        if named is not None and _char_device(value):
            numbered[named] = value
    directory, base = os.path.split(_DEFAULT_PREFIX)
    for name in _names(directory):
        number = _number_after(name, base) + 1
        path = os.path.join(directory, name)
        if number >= 1 and _VARIABLE + str(number) not in os.environ and _char_device(path):
            numbered[number] = path
    numbered = {number: path for number, path in numbered.items() if not _has_no_uart(_char_device(path))}
    links = _stable_links()
    ports = [_linux_port(numbered[number], number, links) for number in sorted(numbered)]
    listed = {_char_device(port.device) for port in ports}
    # An adapter that no COM number reaches yet is shown too: Device takes its path.
    # udev's links name it first; without udev the tty class of sysfs still holds it,
    # with its node under /dev.
    nodes = [os.path.realpath(link) for link in links]
    nodes += [os.path.join(_DEV_ROOT, name) for name in _names(os.path.join(_SYSFS_ROOT, "class", "tty"))]
    for node in nodes:
        device = _char_device(node)
        if device == 0 or device in listed:
            continue
        adapter = _linux_port(node, None, links)
        if adapter.usb_vid is not None:
            listed.add(device)
            ports.append(adapter)
    return ports


def parse_windows_device_id(device_id: str) -> Dict[str, Any]:
    """The USB ids and serial number in a Windows device instance id,
    USB\\VID_0403&PID_6001\\A50285BI, or in the form of a vendor's bus driver,
    FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000, as zvtool reads them: nothing of an id
    without both ids, no serial where the system made one up (it holds '&')."""
    levels = device_id.split("\\")
    if len(levels) < 2:
        return {}
    vendor_bus = levels[0].upper() != "USB"
    ids = levels[1].split("+" if vendor_bus else "&")

    def tagged(part: str, tag: str) -> Optional[int]:
        digits = part[len(tag):]
        if len(part) != len(tag) + 4 or part[:len(tag)].upper() != tag or \
                any(c not in "0123456789abcdefABCDEF" for c in digits):
            return None
        return int(digits, 16)

    vendor = tagged(ids[0], "VID_")
    product = tagged(ids[1], "PID_") if len(ids) > 1 else None
    if vendor is None or product is None:
        return {}
    details: Dict[str, Any] = {"usb_vid": vendor, "usb_pid": product}
    serial = ""
    if vendor_bus and len(ids) == 3:
        # The bus driver appends the port's letter (A, B, ...) to the device's serial.
        serial = ids[2][:-1] if len(ids[2]) > 1 and ids[2][-1].isalpha() else ids[2]
    elif not vendor_bus and len(levels) == 3:
        serial = levels[2]
    if serial and "&" not in serial:
        details["serial_number"] = printable(serial.encode("latin-1", "replace"))
    return details


def _registry_values(winreg: Any, key: Any) -> Iterator[Tuple[str, Any]]:
    index = 0
    while True:
        try:
            name, value, _kind = winreg.EnumValue(key, index)
        except OSError:
            return
        yield name, value
        index += 1


def _registry_subkeys(winreg: Any, key: Any) -> Iterator[str]:
    index = 0
    while True:
        try:
            yield winreg.EnumKey(key, index)
        except OSError:
            return
        index += 1


def _windows_ports(winreg: Any) -> List[PortInfo]:
    numbers = set()
    try:
        with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"HARDWARE\DEVICEMAP\SERIALCOMM") as key:
            for _name, value in _registry_values(winreg, key):
                match = _WINDOWS_PORT.match(str(value))
                if match:
                    numbers.add(int(match.group(1)))
    except OSError:
        pass
    # The USB devices (and those of FTDI's bus driver) whose PortName is a COM port listed.
    claims: Dict[int, List[Dict[str, Any]]] = {}
    for bus in ("USB", "FTDIBUS"):
        try:
            bus_key = winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\" + bus)
        except OSError:
            continue
        with bus_key:
            for device_id in _registry_subkeys(winreg, bus_key):
                with winreg.OpenKey(bus_key, device_id) as id_key:
                    for instance in _registry_subkeys(winreg, id_key):
                        with winreg.OpenKey(id_key, instance) as instance_key:
                            try:
                                with winreg.OpenKey(instance_key, "Device Parameters") as parameters:
                                    port_name, _ = winreg.QueryValueEx(parameters, "PortName")
                            except OSError:
                                continue
                            match = _WINDOWS_PORT.match(str(port_name))
                            if match is None or int(match.group(1)) not in numbers:
                                continue
                            details = parse_windows_device_id("%s\\%s\\%s" % (bus, device_id, instance))
                            try:
                                friendly, _ = winreg.QueryValueEx(instance_key, "FriendlyName")
                                details["description"] = printable(str(friendly).encode("latin-1", "replace"))
                            except OSError:
                                pass
                            claims.setdefault(int(match.group(1)), []).append(details)
    ports = []
    for number in sorted(numbers):
        # A port that several devices (one of them long unplugged) claim tells nothing sure.
        claimed = claims.get(number, [])
        ports.append(PortInfo("\\\\.\\COM%d" % number, number, **(claimed[0] if len(claimed) == 1 else {})))
    return ports


def list_ports() -> List[PortInfo]:
    """The ports present, by COM number, then on Linux the USB serial adapters that no COM
    number reaches yet. Linux: the files that ZAVURUDIV_COM<n> names, the /dev/ttyS<n-1>
    of the other numbers, the details from sysfs and /dev/serial/by-id and by-path, as
    ``zvtool ports`` lists them. Windows: the registry's HARDWARE\\DEVICEMAP\\SERIALCOMM
    list, with the USB ids, serial number and friendly name of the one device under
    SYSTEM\\CurrentControlSet\\Enum\\USB or \\FTDIBUS whose PortName it is. ``zvtool
    ports`` on Windows reads other sources: the COM names of QueryDosDevice (which also
    holds ports no driver lists, such as Wine's links) and SetupAPI's Ports class for the
    details, so the two listings can differ in which ports they show. Both read the USB
    ids and serial number from a device's instance id by the same rules
    (``parse_windows_device_id``); zvtool also falls back to the hardware ids of a
    device whose instance id holds none."""
    if _windows():
        import winreg

        return _windows_ports(winreg)
    return _linux_ports()

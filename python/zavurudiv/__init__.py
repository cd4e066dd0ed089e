"""The zavurudiv library from Python, through ctypes: open a device on a COM port or by
its device file, read and write its words and calibration sector, upgrade its firmware,
make and check DWX images (:mod:`zavurudiv.image`) and list the ports present::

    import zavurudiv
    with zavurudiv.Device("/dev/ttyUSB0") as device:       # or Device(4) for COM4
        print(device.status())
        device.upgrade(open("app.dwx", "rb").read(), progress=lambda step, text: print(step, text))
        assert device.mode() is zavurudiv.Mode.APPLICATION

The library is ``$ZAVURUDIV_LIBRARY`` if that is set, else the one beside this package
(a wheel carries it), else the system's. Every method of :class:`Device` may be called
from any thread (its docstring gives the rules). Failures raise :class:`DeviceError` or
a subclass, which are also the built-in exceptions that fit (:class:`DeviceTimeoutError`
a TimeoutError, :class:`PortNotFoundError` a FileNotFoundError, :class:`PortAccessError`
a PermissionError, :class:`ImageError` a ValueError); wrong arguments raise TypeError
or ValueError before anything is sent.

Frames carry no request identifier, so the library can take a frame that was not the
device's answer for the acknowledgement of a write. :meth:`Device.write_calibration`,
:meth:`Device.set_control` and :meth:`Device.set_current_limits` therefore read the data
back and compare it (``verify=False`` skips that): a difference raises
:class:`VerifyError`; a read-back that fails raises the read's own :class:`DeviceError`.
"""

from __future__ import annotations

import logging

from . import image
from ._device import BytesLike, Device, ImageArgument, Mode, ProgressCallback
from ._errors import (DeviceBusyError, DeviceError, DeviceGoneError, DeviceTimeoutError, ImageError,
                      PortAccessError, PortNotFoundError, PortOpenError, VerifyError)
from ._library import library_version, load_library
from ._ports import PortInfo, list_ports
from ._upgrade import AllProgressCallback, UpgradeInterrupted, UpgradeResult, upgrade_all
from ._results import (CALIBRATION_SIZE, MAX_READ_WORDS, MAX_SENT_WORDS, MESSAGE_SIZE,
                       STATUS_TEXT_SIZE, ResultCode, UpgradeStep)

__all__ = ["Device", "Mode", "ProgressCallback", "BytesLike", "ImageArgument", "upgrade_all",
           "UpgradeResult", "UpgradeInterrupted", "AllProgressCallback", "DeviceError",
           "DeviceBusyError", "DeviceGoneError", "DeviceTimeoutError", "PortOpenError", "PortNotFoundError", "PortAccessError",
           "ImageError", "VerifyError", "ResultCode", "UpgradeStep", "PortInfo", "list_ports", "image",
           "library_version", "load_library", "CALIBRATION_SIZE", "MAX_READ_WORDS",
           "MAX_SENT_WORDS", "MESSAGE_SIZE", "STATUS_TEXT_SIZE"]
__version__ = "1.0.0.14"

# Silent unless the application configures logging: no last-resort lines on stderr.
logging.getLogger(__name__).addHandler(logging.NullHandler())

# Shown and pickled under the name users import them by.
for _public in (Device, Mode, DeviceError, DeviceBusyError, DeviceGoneError, DeviceTimeoutError,
                PortOpenError, PortNotFoundError, PortAccessError, ImageError, VerifyError, PortInfo,
                UpgradeResult, UpgradeInterrupted, upgrade_all):
    _public.__module__ = __name__
del _public

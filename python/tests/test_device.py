"""A Device against a simulated device of its own: the round trips, the read-back of
writes, the failures and what they raise, opening by device file, and closing."""

import ctypes
import fcntl
import gc
import logging
import os
import pickle
import re
import threading
import weakref

import pytest

import zavurudiv
from zavurudiv import ResultCode


def test_library_version(library):
    assert zavurudiv.library_version() == "1.0.0.14"


def test_words_round_trip_as_signed_32_bit_numbers(device, sim_device):
    device.set_control([1, -2, 0xFFFFFFFF, 0x7FFFFFFF, -2**31])
    assert device.control() == [1, -2, -1, 0x7FFFFFFF, -2**31]
    device.set_current_limits((300, 400))
    assert device.current_limits() == [300, 400]
    sim_device.ctl("set status-words 5 -6 7")
    assert device.status() == [5, -6, 7]


def test_calibration_duty_cycle_and_test_command(device, sim_device):
    sector = bytearray((i * 3) & 0xFF for i in range(zavurudiv.CALIBRATION_SIZE))
    device.write_calibration(memoryview(sector))
    assert device.read_calibration() == sector
    sim_device.ctl("set data 0x0777 0102030405")
    assert device.test(0x0777) == (0x04030201, 5)
    for duty in (-2**31, 2**31 - 1):
        device.set_duty_cycle(duty)
        assert sim_device.ctl("get duty") == "ok %d" % duty


def test_mode_tells_application_from_bootloader(device, sim_device):
    assert device.mode() is zavurudiv.Mode.APPLICATION
    sim_device.ctl("set mode bl")
    assert device.mode() is zavurudiv.Mode.BOOTLOADER
    sim_device.ctl("set answer 187 -")
    assert device.mode() is zavurudiv.Mode.UNKNOWN
    assert sim_device.requests() == [187, 187, 187]


def test_mode_asks_again_after_a_late_answer(device, sim_device):
    sim_device.ctl("fault wrong-code cmd=187 count=1")
    assert device.mode() is zavurudiv.Mode.APPLICATION
    assert sim_device.requests() == [187, 187]


# The simulator's sector (byte i = 7i) but for byte 700, and words where its four zeros
# differ: a write it acknowledges without storing differs there.
SECTOR = bytes(((i * 7) + (i == 700)) & 0xFF for i in range(zavurudiv.CALIBRATION_SIZE))
WRITES = [
    # method, data, write code, read code, the read's call, (index, written, read), message
    pytest.param("write_calibration", SECTOR, 193, 192, "ZAVURUDIV_ReadCalibrationSector",
                 (700, 0x25, 0x24), "differs at byte 700 (wrote 0x25, read 0x24)", id="calibration"),
    pytest.param("set_control", [0, 0, 7], 259, 258, "ZAVURUDIV_GetControl",
                 (2, 7, 0), "differs at word 2 (wrote 0x00000007, read 0x00000000)", id="control"),
    pytest.param("set_current_limits", [0, 0, 0, 0, 0xFFFFFFFF], 262, 261, "ZAVURUDIV_GetCurrLimConfig",
                 (4, -1, None), "ends before word 4 (wrote 0xFFFFFFFF; 4 words read back)",
                 id="current-limits-fewer-read"),
]
_WRITE_CALLS = {"write_calibration": "ZAVURUDIV_WriteCalibrationSector",
                "set_control": "ZAVURUDIV_SetControl", "set_current_limits": "ZAVURUDIV_SetCurrLimConfig"}


@pytest.mark.parametrize("method, data, write_code, read_code, read_call, where, message", WRITES)
def test_a_write_the_device_does_not_keep_raises_verify_error(device, sim_device, method, data, write_code,
                                                              read_code, read_call, where, message):
    sim_device.ctl("set answer %d -" % write_code)
    with pytest.raises(zavurudiv.VerifyError) as caught:
        getattr(device, method)(data)
    error = caught.value
    assert isinstance(error, zavurudiv.DeviceError)
    assert (error.call, (error.index, error.written, error.read)) == (_WRITE_CALLS[method], where)
    assert (error.code, error.name) == (0, "ZOBA_DI_OK")
    assert str(error) == "%s: the device acknowledged the write, but the read-back %s" % (error.call, message)
    assert sim_device.requests() == [write_code, read_code]

    getattr(device, method)(data, verify=False)
    assert sim_device.requests() == [write_code, read_code, write_code]


@pytest.mark.parametrize("method, data, write_code, read_code, read_call, where, message", WRITES)
def test_a_failed_read_back_raises_the_reads_error(device, sim_device, method, data, write_code, read_code,
                                                   read_call, where, message):
    sim_device.ctl("fault drop cmd=%d count=1" % read_code)
    with pytest.raises(zavurudiv.DeviceTimeoutError) as caught:
        getattr(device, method)(data)
    error = caught.value
    assert (error.call, error.code, error.name) == (read_call, -701, "ZOBA_DI_NoResponse")
    # The lost read leaves nothing behind that a later exchange could take for its answer.
    getattr(device, method)(data)


def test_more_words_than_a_read_gives_are_sent_only_unverified(device, sim_device):
    words = list(range(zavurudiv.MAX_READ_WORDS + 1))
    with pytest.raises(ValueError, match="verify=False"):
        device.set_control(words)
    assert sim_device.requests() == []
    device.set_control(words + [7] * (zavurudiv.MAX_SENT_WORDS - len(words)), verify=False)
    assert sim_device.ctl("get control").split()[1:4] == ["0x00000000", "0x00000001", "0x00000002"]


@pytest.mark.parametrize("fault, method, exception, code, name, words", [
    ("fault drop cmd=257 count=1", "status", zavurudiv.DeviceTimeoutError, -701, "ZOBA_DI_NoResponse",
     "no answer within the time-out"),
    ("fault status cmd=257 count=1", "status", zavurudiv.DeviceError, -4, "ZOBA_DI_ResponseStatusError",
     "the device refused the command"),
    ("fault short cmd=176 count=1", "device_info", zavurudiv.DeviceError, -2, "ZOBA_DI_ResponseTooShort",
     "an answer shorter than 3 bytes"),
    ("fault wrong-code cmd=258 count=1", "control", zavurudiv.DeviceError, -3, "ZOBA_DI_ResponseWrongCommand",
     "the answer belongs to another command"),
], ids=["no-answer", "refused", "short", "wrong-command"])
def test_a_failure_raises_its_class_with_its_code_and_meaning(device, sim_device, fault, method, exception,
                                                              code, name, words):
    sim_device.ctl(fault)
    with pytest.raises(exception) as caught:
        getattr(device, method)()
    error = caught.value
    assert (error.code, error.name) == (code, name)
    assert error.code == ResultCode[name]
    assert str(error).startswith("%s failed: %d %s: %s" % (error.call, code, name, words)), str(error)
    assert isinstance(error, TimeoutError) == (code == -701)


def test_a_call_on_a_closed_device_raises_minus_700(device):
    device.close()
    device.close()
    with pytest.raises(zavurudiv.DeviceError) as caught:
        device.status()
    assert (caught.value.code, caught.value.name) == (-700, "ZOBA_DI_InvalidHandle")
    assert "closed" in str(caught.value)
    assert device.handle == -700


def test_open_failures_name_the_device_file_and_the_systems_reason(library, sim_device, named, tmp_path,
                                                                   monkeypatch):
    missing = str(tmp_path / "ttyUSB9")
    monkeypatch.setenv("ZAVURUDIV_COM261", missing)
    with pytest.raises(FileNotFoundError) as caught:
        zavurudiv.Device(261)
    error = caught.value
    assert isinstance(error, zavurudiv.PortNotFoundError)
    assert (error.code, error.name, error.filename, error.device_file) == (-1, "ZOBA_DI_PortOpenFailed",
                                                                           missing, missing)
    assert str(error) == "cannot open COM261 (%s): -1 ZOBA_DI_PortOpenFailed (no such device file)" % missing

    with zavurudiv.Device(named(sim_device)):
        with pytest.raises(PermissionError) as held:
            zavurudiv.Device(sim_device.link)
    assert (held.value.code, held.value.name) == (-18, "ZOBA_DI_PortAccessDenied")
    assert str(held.value).endswith("(held by this process: another Device has it open)")

    plain = tmp_path / "plain"
    plain.write_bytes(b"")
    with pytest.raises(zavurudiv.PortOpenError) as not_a_terminal:
        zavurudiv.Device(plain)
    assert not_a_terminal.value.code == -16
    assert not isinstance(not_a_terminal.value, (FileNotFoundError, PermissionError))
    assert str(not_a_terminal.value).startswith("cannot open %s: -16 " % plain)
    assert not_a_terminal.value.reason == "not a terminal"


def _port_variables():
    """The ZAVURUDIV_COM<n> of the process's own environment, which the library reads and
    os.environ does not show when set through os.putenv."""
    environ = ctypes.POINTER(ctypes.c_char_p).in_dll(ctypes.CDLL(None), "environ")
    names, index = [], 0
    while environ[index] is not None:
        names.append(environ[index].split(b"=", 1)[0].decode())
        index += 1
    return sorted(name for name in names if name.startswith("ZAVURUDIV_COM"))


def test_a_device_file_is_opened_without_leaving_anything_in_the_environment(library, sim_device, tmp_path):
    before = _port_variables()
    missing = str(tmp_path / "ttyUSB7")
    with pytest.raises(zavurudiv.PortNotFoundError) as caught:
        zavurudiv.Device(missing)
    assert str(caught.value) == "cannot open %s: -1 ZOBA_DI_PortOpenFailed (no such device file)" % missing
    with zavurudiv.Device(sim_device.link) as device:
        assert device.status() == [0x5A5A0000 + i for i in range(8)]
        assert (device.port, device.device_file, device.name) == (sim_device.link,) * 3
        assert repr(device) == "<zavurudiv.Device %s open>" % sim_device.link
        assert _port_variables() == before
    assert repr(device) == "<zavurudiv.Device %s closed>" % sim_device.link
    assert _port_variables() == before
    assert not any(key.startswith("ZAVURUDIV_COM") for key in os.environ)
    # A COM number keeps meaning the platform's default (the low ones may be real ports here).
    with pytest.raises(zavurudiv.PortNotFoundError) as default:
        zavurudiv.Device(4000)
    assert str(default.value) == "cannot open COM4000 (/dev/ttyS3999): -1 ZOBA_DI_PortOpenFailed (no such device file)"


def test_ports_the_package_keeps_for_device_files_are_refused_as_numbers(library):
    with pytest.raises(ValueError, match="from 1 to 2147418111"):
        zavurudiv.Device(0x7FFF0000)
    with pytest.raises(ValueError, match="at most 259 bytes"):
        zavurudiv.Device("/dev/" + "x" * 255)
    with pytest.raises(ValueError, match="NUL"):
        zavurudiv.Device("/dev/tty\0USB0")


def test_a_windows_port_name_on_linux_says_how_to_name_a_com_port(library, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(zavurudiv.PortNotFoundError) as caught:
        zavurudiv.Device("COM5")
    assert str(caught.value) == ("cannot open COM5: -1 ZOBA_DI_PortOpenFailed (no such device file; a COM "
                                 "number is an int: Device(5) opens /dev/ttyS4)")


def test_a_device_that_is_dropped_is_closed(sim_device, named):
    port = named(sim_device)
    dropped = zavurudiv.Device(port)
    gone = weakref.ref(dropped)
    del dropped
    gc.collect()
    assert gone() is None
    with zavurudiv.Device(port) as device:
        assert device.mode() is zavurudiv.Mode.APPLICATION


def _held(path):
    """Whether some open file description holds the device's lock, as the library takes it."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def test_a_device_dropped_is_closed(sim_device, named):
    dropped = zavurudiv.Device(named(sim_device))
    assert _held(sim_device.link)
    del dropped
    gc.collect()
    assert not _held(sim_device.link)


def test_a_device_is_not_pickled_and_its_calls_are_logged(device, sim_device, caplog):
    with pytest.raises(TypeError, match="cannot be pickled or copied: it is an open port of this process"):
        pickle.dumps(device)
    with caplog.at_level(logging.DEBUG, logger="zavurudiv"):
        device.set_duty_cycle(5)
        sim_device.ctl("fault drop cmd=257 count=1")
        with pytest.raises(zavurudiv.DeviceTimeoutError):
            device.status()
    lines = [(record.levelname, record.getMessage()) for record in caplog.records]
    assert [level for level, _ in lines] == ["DEBUG", "DEBUG", "WARNING"], lines
    pattern = r"%s %s -> %s \(\d+\.\d\d ms\)"
    assert re.fullmatch(pattern % (device.name, "SetDutyCycle", "0 ZOBA_DI_OK"), lines[0][1]), lines
    assert re.fullmatch(pattern % (device.name, "GetStatus", "-701 ZOBA_DI_NoResponse"), lines[1][1]), lines
    assert lines[2][1] == "%s: ZAVURUDIV_GetStatus failed: -701 ZOBA_DI_NoResponse: no answer within the " \
                          "time-out" % device.name

"""The package's result codes and exceptions: the names and texts of the header's table
(through the generated zavurudiv/_results.py), the names, classes and words a DeviceError
gives, and its pickling. Needs no device."""

import errno
import pickle

import pytest

import zavurudiv
from zavurudiv import _errors
from zavurudiv._results import RESULTS, STEPS


def test_every_name_of_the_table_is_a_result_code():
    for code, name, _text, _call in RESULTS:
        assert zavurudiv.ResultCode[name] == code
    assert len(zavurudiv.ResultCode.__members__) == len(RESULTS)
    assert zavurudiv.ResultCode.ZOBA_DI_NoResponse == -701
    # A value with two names gives the open's.
    assert zavurudiv.ResultCode(-2).name == "ZOBA_DI_PortSetStateFailed"
    assert zavurudiv.ResultCode.ZOBA_DI_ResponseTooShort == -2


def test_the_texts_are_the_librarys():
    texts = {code: text for code, _name, text, _call in RESULTS if text is not None}
    assert texts[-200] == "Invalid DWX File : Bad Header"
    assert texts[-112] == "The application file is too old.  It's not supported by this bootloader."
    assert -2 not in texts


def test_the_upgrade_steps_are_the_headers():
    assert [(int(step), step.name) for step in zavurudiv.UpgradeStep] == [
        (0, "IDLE"), (1, "IMAGE_ACCEPTED"), (4, "DEVICE_PRESENT"), (5, "BL_ENTERED"),
        (6, "BL_CONFIRMED"), (8, "ERASING"), (10, "WRITING"), (11, "FIRST_RECORD_PERCENT"),
        (89, "LAST_RECORD_PERCENT"), (93, "VALIDATING"), (96, "RUNNING_APP"),
        (97, "REPEATING_RUN"), (99, "FINAL_POLL")]
    phases = {step: phase for step, _name, phase in STEPS}
    assert (phases[1], phases[8], phases[99]) == ("looking for the device", "erasing",
                                                  "checking that it runs")


@pytest.mark.parametrize("code, exchange, name", [
    (-2, False, "ZOBA_DI_PortSetStateFailed"),
    (-2, True, "ZOBA_DI_ResponseTooShort"),
    (-4, False, "ZOBA_DI_PortReadEventFailed"),
    (-4, True, "ZOBA_DI_ResponseStatusError"),
    (-3, True, "ZOBA_DI_ResponseWrongCommand"),
    (-18, False, "ZOBA_DI_PortAccessDenied"),
    (0, False, "ZOBA_DI_OK"),
    (-701, True, "ZOBA_DI_NoResponse"),
    (-205, True, "ZOBA_DI_ImageBadSectorSize"),
    (-700, True, "ZOBA_DI_InvalidHandle"),
    # Codes that the call never returns, or no call does.
    (-17, True, "code -17"),
    (-6, True, "code -6"),
    (-9, False, "code -9"),
])
def test_a_device_error_names_its_code_for_its_call(code, exchange, name):
    assert zavurudiv.DeviceError("call", code, exchange=exchange).name == name


def _open_error(code, missing=False):
    return _errors.open_error("COM261 (/dev/ttyUSB0)", code, "/dev/ttyUSB0", "no such device file" if missing else None,
                              missing, None)


ERRORS = [
    # the error, the built-in classes it is also, its code, the words of str()
    pytest.param(_errors.device_error("GetStatus", -701), (zavurudiv.DeviceTimeoutError, TimeoutError),
                 -701, "ZAVURUDIV_GetStatus failed: -701 ZOBA_DI_NoResponse: no answer within the time-out",
                 id="timeout"),
    pytest.param(_open_error(-1, missing=True), (zavurudiv.PortNotFoundError, FileNotFoundError), -1,
                 "cannot open COM261 (/dev/ttyUSB0): -1 ZOBA_DI_PortOpenFailed (no such device file)",
                 id="missing"),
    pytest.param(_open_error(-18), (zavurudiv.PortAccessError, PermissionError), -18,
                 "cannot open COM261 (/dev/ttyUSB0): -18 ZOBA_DI_PortAccessDenied (the port is held by "
                 "another handle or program, or access is denied)", id="held"),
    pytest.param(_open_error(-2), (zavurudiv.PortOpenError, OSError), -2,
                 "cannot open COM261 (/dev/ttyUSB0): -2 ZOBA_DI_PortSetStateFailed (the port's line "
                 "settings (115200 baud, 8 data bits, no parity, 1 stop bit) could not be set)", id="open-setup"),
    pytest.param(_errors.upgrade_error(-200, "Invalid DWX File : Bad Header", "bad header marker 0xAB"),
                 (zavurudiv.ImageError, ValueError), -200,
                 "ZAVURUDIV_UpdateFirmware failed: -200 ZOBA_DI_ImageBadHeader: Invalid DWX File : Bad Header "
                 "(bad header marker 0xAB)", id="image"),
    pytest.param(_errors.upgrade_error(-105, "ZOBA_DI_CouldNotErase", None), (zavurudiv.DeviceError,), -105,
                 "ZAVURUDIV_UpdateFirmware failed: -105 ZOBA_DI_CouldNotErase: the erase failed; the device is "
                 "in its bootloader with its application partly or wholly erased: run the upgrade again",
                 id="upgrade"),
    pytest.param(zavurudiv.DeviceBusyError("status()", "status(): busy"), (zavurudiv.DeviceError,), -100,
                 "status(): busy", id="busy"),
    pytest.param(zavurudiv.VerifyError("ZAVURUDIV_SetControl", 2, 7, 0, "differs at word 2"),
                 (zavurudiv.DeviceError,), 0,
                 "ZAVURUDIV_SetControl: the device acknowledged the write, but the read-back differs at word 2",
                 id="verify"),
]


@pytest.mark.parametrize("error, classes, code, text", ERRORS)
def test_an_error_is_the_exceptions_that_fit_and_pickles_whole(error, classes, code, text):
    assert isinstance(error, zavurudiv.DeviceError) and isinstance(error, classes)
    assert error.code == code and isinstance(error.code, zavurudiv.ResultCode)
    assert error.name == zavurudiv.ResultCode(code).name
    assert str(error) == text
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert copy.__dict__ == error.__dict__ and str(copy) == text and copy.args == error.args
    if isinstance(error, OSError):
        assert (copy.errno, copy.strerror, copy.filename) == (error.errno, error.strerror, error.filename)


def test_an_open_error_carries_the_systems_view():
    error = _open_error(-1, missing=True)
    assert (error.errno, error.filename, error.device_file, error.reason) == (
        errno.ENOENT, "/dev/ttyUSB0", "/dev/ttyUSB0", "no such device file")
    assert _open_error(-18).errno == errno.EACCES

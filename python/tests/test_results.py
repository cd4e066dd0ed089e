"""The package's result codes: the names and texts of the header's table (through the
generated zavurudiv/_results.py), and the names a DeviceError gives. Needs no device."""

import pytest

import zavurudiv
from zavurudiv._results import RESULTS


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

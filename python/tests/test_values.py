"""Values are checked before anything is sent: out of range raises ValueError, a wrong
type TypeError, each naming the parameter and what it takes; the device sees nothing."""

import array
import hashlib

import pytest

import zavurudiv

SECTOR = bytes(zavurudiv.CALIBRATION_SIZE)
IMAGE = zavurudiv.image.pack(b"app", base=0x08000000, version=1)
OUT_OF_RANGE = [
    # method, arguments, keywords, what the message says
    ("set_control", ([0, 2**32],), {},
     r"words\[1\] = 4294967296 is out of range: each word is from -2147483648 to 4294967295"),
    ("set_control", ([-2**31 - 1],), {}, r"words\[0\] = -2147483649 is out of range"),
    ("set_control", ([2**40 + 7],), {}, r"words\[0\] = 1099511627783"),
    ("set_current_limits", ([0] * (zavurudiv.MAX_READ_WORDS + 1),), {},
     r"words: 129 words cannot be verified"),
    ("set_control", ([0] * (zavurudiv.MAX_SENT_WORDS + 1),), {"verify": False},
     r"words: 475 words are more than the 474"),
    ("set_duty_cycle", (2**32 + 5,), {},
     r"value = 4294967301 is out of range: the duty cycle is from -2147483648 to 2147483647"),
    ("set_duty_cycle", (2**31,), {}, r"value = 2147483648"),
    ("set_duty_cycle", (-2**31 - 1,), {}, r"value = -2147483649"),
    ("test", (0x100BB,), {}, r"command = 65723 is out of range: it must be from 0 to 65535"),
    ("test", (-1,), {}, r"command = -1"),
    ("test", (0xBB, 65536), {}, r"timeout_ms = 65536 is out of range: it must be from 0 to 65535"),
    ("write_calibration", (SECTOR[:-1],), {},
     r"data: a calibration sector is exactly 1536 bytes, not 1535"),
    ("write_calibration", (SECTOR + b"\0",), {}, r"data: .* not 1537"),
    ("upgrade", (b"\xaa",), {"poll_interval": 0.0}, r"poll_interval = 0.0 is out of range"),
    ("upgrade", (b"\xaa",), {"expect_sha256": "not hex"}, r"expect_sha256 must be 64 hex digits"),
    ("upgrade", (b"\xaa",), {"expect_sha256": b"\0" * 31}, r"expect_sha256 must be 32 bytes"),
    ("upgrade", (IMAGE,), {"expect_sha256": "0" * 64},
     r"expect_sha256: the image's SHA-256 is %s, not 0{64}; nothing was sent" % hashlib.sha256(IMAGE).hexdigest()),
]
WRONG_TYPE = [
    ("set_control", (["1"],), {}, r"words\[0\] must be an int, not str"),
    ("set_control", ([1.5],), {}, r"words\[0\] must be an int, not float"),
    ("set_control", (7,), {}, r"words must be a sequence of ints \(a list, a tuple\), not int"),
    # Their order is not the user's.
    ("set_control", ({1, 2},), {}, r"words must be a sequence of ints .*, not set"),
    ("set_current_limits", ({1: 0, 2: 0},), {}, r"words must be a sequence of ints .*, not dict"),
    ("set_control", (iter([1, 2]),), {}, r"words must be a sequence of ints .*, not list_iterator"),
    ("set_duty_cycle", (None,), {}, r"value must be an int, not NoneType"),
    ("test", (0xBB, 1.0), {}, r"timeout_ms must be an int, not float"),
    ("write_calibration", ("x" * 1536,), {}, r"data must be bytes-like, not str"),
    ("upgrade", ([0xAA],), {}, r"image must be bytes-like .* not list"),
]


@pytest.mark.parametrize("method, arguments, keywords, message", OUT_OF_RANGE)
def test_a_value_out_of_range_raises_value_error_and_sends_nothing(device, sim_device, method, arguments,
                                                                  keywords, message):
    with pytest.raises(ValueError, match=message):
        getattr(device, method)(*arguments, **keywords)
    assert sim_device.requests() == []


@pytest.mark.parametrize("method, arguments, keywords, message", WRONG_TYPE)
def test_a_value_of_the_wrong_type_raises_type_error_and_sends_nothing(device, sim_device, method, arguments,
                                                                      keywords, message):
    with pytest.raises(TypeError, match=message):
        getattr(device, method)(*arguments, **keywords)
    assert sim_device.requests() == []


def test_the_limits_themselves_are_sent(device, sim_device):
    device.set_control([-2**31, 2**32 - 1])
    device.test(0xFFFF, 0xFFFF)
    device.write_calibration(array.array("B", SECTOR))
    assert [entry["cmd"] for entry in sim_device.log()] == [259, 258, 0xFFFF, 193, 192]
    assert sim_device.ctl("get control").split()[1:3] == ["0x80000000", "0xffffffff"]


@pytest.mark.parametrize("port, exception, message", [
    (None, TypeError, "port must be a COM number .* not NoneType"),
    (1.0, TypeError, "not float"),
    (True, TypeError, "not bool"),
    (0, ValueError, "port = 0 is out of range: a COM number is from 1 to 2147418111"),
    (2**31, ValueError, "port = 2147483648"),
    ("", ValueError, "an empty path"),
])
def test_a_port_is_a_number_from_1_or_a_path(port, exception, message):
    # Checked before the library is even loaded.
    with pytest.raises(exception, match=message):
        zavurudiv.Device(port)

"""The package against a simulated device (run by python/run-tests.sh under zvsim, with
one device at COM 260 and ZAVURUDIV_COM260 naming its link)."""

import json
import os
import socket
import struct

import pytest

import zavurudiv

PORT = 260


def control(line: str, until: bytes = b"\n") -> str:
    """One line on the simulator's control channel, and its reply (up to `until`)."""
    host, port = os.environ["ZVSIM_CONTROL"].rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as sock:
        sock.sendall((line + "\n").encode())
        reply = b""
        while not reply.endswith(until) and not reply.startswith(b"err"):
            chunk = sock.recv(4096)
            if not chunk:
                break
            reply += chunk
    return reply.decode().strip()


def requests() -> list:
    """The codes of the requests the device has seen since the fixture's reset."""
    listing = control("log", until=b"end\n").splitlines()
    assert listing[-1] == "end", listing
    return [json.loads(line)["cmd"] for line in listing[:-1]]


def image(records: int, marker: int = 0xAA) -> bytes:
    data = bytes([marker, 0x01, 0x02, 0x00, 0x0A, 0x00])
    for k in range(records):
        data += bytes([0xAA]) + struct.pack("<II", 0x08000000 + 1536 * k, 1536)
        data += bytes((i * 5 + k) & 0xFF for i in range(1536))
    return data


@pytest.fixture
def device():
    control("reset")
    control("log-clear")
    with zavurudiv.Device(PORT) as dev:
        yield dev


def test_library_version():
    assert zavurudiv.library_version() == "1.0.0.14"


def test_words_round_trip_as_signed_32_bit_numbers(device):
    device.set_control([1, -2, 0xFFFFFFFF, 0x7FFFFFFF])
    assert device.control() == [1, -2, -1, 0x7FFFFFFF]
    device.set_current_limits([300, 400])
    assert device.current_limits() == [300, 400]
    control("set status-words 5 -6 7")
    assert device.status() == [5, -6, 7]


def test_calibration_and_test_command(device):
    sector = bytes((i * 3) & 0xFF for i in range(zavurudiv.CALIBRATION_SIZE))
    device.write_calibration(sector)
    assert device.read_calibration() == sector
    with pytest.raises(ValueError):
        device.write_calibration(b"short")
    control("set data 0x0777 0102030405")
    assert device.test(0x0777) == (0x04030201, 5)
    device.set_duty_cycle(-12)
    assert control("get duty") == "ok -12"


def test_upgrade_reports_its_progress_and_writes_the_image(device):
    seen = []
    device.upgrade(image(3), progress=lambda step, text: seen.append((step, text)))
    steps = [step for step, _ in seen]
    # Step 97 lasts the ten 100 ms pauses before the repeated starts: the poll sees it.
    assert (97, "Validating") in seen, seen
    assert steps == sorted(steps) or steps[-1] == 0, seen
    assert control("get flash").startswith("ok sectors=3")
    assert device.update_status() == (0, "")


@pytest.mark.parametrize("data, code, name, text", [
    (image(1, marker=0xAB), -200, "ZOBA_DI_ImageBadHeader", "Invalid DWX File : Bad Header"),
    (image(0), -203, "ZOBA_DI_ImageNoSectors", "Invalid DWX Operation : No Sectors available"),
], ids=["bad-header", "no-records"])
def test_a_refused_image_raises_with_its_code_and_text(device, data, code, name, text):
    with pytest.raises(zavurudiv.DeviceError) as caught:
        device.upgrade(data)
    assert (caught.value.code, caught.value.name, caught.value.text) == (code, name, text)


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
def test_a_write_the_device_does_not_keep_raises_verify_error(device, method, data, write_code, read_code,
                                                              read_call, where, message):
    control("set answer %d -" % write_code)
    with pytest.raises(zavurudiv.VerifyError) as caught:
        getattr(device, method)(data)
    error = caught.value
    assert isinstance(error, zavurudiv.DeviceError)
    assert (error.call, (error.index, error.written, error.read)) == (_WRITE_CALLS[method], where)
    assert (error.code, error.name) == (0, "ZOBA_DI_OK")
    assert str(error) == "%s: the device acknowledged the write, but the read-back %s" % (error.call, message)
    assert requests() == [write_code, read_code]

    control("log-clear")
    getattr(device, method)(data, verify=False)
    assert requests() == [write_code]


@pytest.mark.parametrize("method, data, write_code, read_code, read_call, where, message", WRITES)
def test_a_failed_read_back_raises_the_reads_error(device, method, data, write_code, read_code, read_call,
                                                   where, message):
    control("fault drop cmd=%d count=1" % read_code)
    with pytest.raises(zavurudiv.DeviceError) as caught:
        getattr(device, method)(data)
    error = caught.value
    assert not isinstance(error, zavurudiv.VerifyError)
    assert (error.call, error.code, error.name) == (read_call, -701, "ZOBA_DI_NoResponse")
    # The lost read leaves nothing behind that a later exchange could take for its answer.
    getattr(device, method)(data)


def test_more_words_than_a_read_gives_are_sent_only_unverified(device):
    words = list(range(zavurudiv.MAX_READ_WORDS + 1))
    with pytest.raises(ValueError):
        device.set_control(words)
    assert requests() == []
    device.set_control(words, verify=False)
    assert control("get control").split()[1:4] == ["0x00000000", "0x00000001", "0x00000002"]


def test_failures_raise_device_error(device):
    control("fault status cmd=257 count=1")
    with pytest.raises(zavurudiv.DeviceError) as caught:
        device.status()
    assert (caught.value.code, caught.value.name) == (-4, "ZOBA_DI_ResponseStatusError")
    device.close()
    with pytest.raises(zavurudiv.DeviceError) as caught:
        device.status()
    assert caught.value.code == -700


def test_a_missing_port_raises_on_open():
    with pytest.raises(zavurudiv.DeviceError) as caught:
        zavurudiv.Device(9999)
    assert (caught.value.code, caught.value.name) == (-1, "ZOBA_DI_PortOpenFailed")


def test_windows_loads_the_dll_through_windll(monkeypatch):
    # No Windows Python here: the loader is a stand-in that records what it was given.
    tried = []

    def windll(path):
        tried.append(path)
        raise OSError("not Windows")

    monkeypatch.setattr(zavurudiv.sys, "platform", "win32")
    monkeypatch.setattr(zavurudiv.ctypes, "WinDLL", windll, raising=False)
    monkeypatch.setattr(zavurudiv, "_library", None)
    monkeypatch.delenv("ZAVURUDIV_LIBRARY")
    with pytest.raises(OSError):
        zavurudiv.load_library()
    assert tried == ["zavurudiv.dll"]  # nothing beside the package here, so the system's
    monkeypatch.setenv("ZAVURUDIV_LIBRARY", r"C:\hosts\zavurudiv.dll")
    with pytest.raises(OSError):
        zavurudiv.load_library()
    assert tried[-1] == r"C:\hosts\zavurudiv.dll"

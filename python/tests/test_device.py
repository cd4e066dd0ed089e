"""The package against a simulated device (run by python/run-tests.sh under zvsim, with
one device at COM 260 and ZAVURUDIV_COM260 naming its link)."""

import os
import socket
import struct

import pytest

import zavurudiv

PORT = 260


def control(line: str) -> str:
    """One line on the simulator's control channel, and its reply."""
    host, port = os.environ["ZVSIM_CONTROL"].rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as sock:
        sock.sendall((line + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = sock.recv(4096)
            if not chunk:
                break
            reply += chunk
    return reply.decode().strip()


def image(records: int, marker: int = 0xAA) -> bytes:
    data = bytes([marker, 0x01, 0x02, 0x00, 0x0A, 0x00])
    for k in range(records):
        data += bytes([0xAA]) + struct.pack("<II", 0x08000000 + 1536 * k, 1536)
        data += bytes((i * 5 + k) & 0xFF for i in range(1536))
    return data


@pytest.fixture
def device():
    control("reset")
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

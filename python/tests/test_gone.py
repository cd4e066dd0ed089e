"""A device whose simulator is killed: DeviceGoneError once the library gives up on the
port, the same after a reopen while it is still gone, and back after the simulator
restarts, by reopen() or by itself with reconnect=True."""

import pickle

import pytest

import zavurudiv
from zavurudiv.testing import Simulator


def _until_gone(device):
    """Calls until the library gives -505; before that they time out."""
    for _ in range(50):
        try:
            device.status()
        except zavurudiv.DeviceGoneError as error:
            return error
        except zavurudiv.DeviceTimeoutError:
            continue
    raise AssertionError("the device never went: 50 calls without -505")


def test_a_killed_simulator_is_a_device_gone_until_reopen_finds_it_back(library, zvsim_binary):
    with Simulator(1) as sim, zavurudiv.Device(sim.ports[0]) as device:
        assert device.mode() is zavurudiv.Mode.APPLICATION
        sim.kill()
        gone = _until_gone(device)
        assert isinstance(gone, ConnectionError)
        assert (gone.code, gone.name) == (-505, "ZOBA_DI_PortErrorLimit")
        assert type(pickle.loads(pickle.dumps(gone))) is zavurudiv.DeviceGoneError

        with pytest.raises(zavurudiv.DeviceGoneError) as still:
            device.reopen()
        assert isinstance(still.value, zavurudiv.PortNotFoundError)
        assert str(still.value) == ("cannot open %s: -1 ZOBA_DI_PortOpenFailed (a link to a device file "
                                    "that is gone)" % sim.ports[0])
        assert device.closed
        with pytest.raises(zavurudiv.DeviceGoneError, match="gone and its reopen failed"):
            device.status()

        sim.restart()
        device.reopen()
        assert device.status() == [0x5A5A0000 + i for i in range(8)]
    assert device.closed


def test_reconnect_reopens_once_when_the_device_is_gone(library, zvsim_binary):
    with Simulator(1) as sim, zavurudiv.Device(sim.ports[0], reconnect=True) as device:
        first = device.handle
        sim.kill()
        sim.restart()
        # The library notices the lost port a few failed calls later; then one reopen.
        for _ in range(50):
            try:
                words = device.status()
                break
            except zavurudiv.DeviceTimeoutError:
                continue
        assert words == [0x5A5A0000 + i for i in range(8)]
        assert device.handle > first

        sim.kill()
        with pytest.raises(zavurudiv.DeviceGoneError):
            while True:
                try:
                    device.status()
                except zavurudiv.DeviceTimeoutError:
                    continue
        sim.restart()
        # A device lost by a failed reopen tries again at its next call.
        assert device.mode() is zavurudiv.Mode.APPLICATION

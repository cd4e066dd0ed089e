"""zavurudiv.testing's own edges: where zvsim is looked for, a refused control line, a
verify that finds another image, and a stop that leaves nothing behind."""

import os

import pytest

import zavurudiv
from zavurudiv import testing
from zavurudiv.testing import Simulator, SimulatorError


def test_zvsim_is_the_named_one_else_the_packages_else_paths(zvsim_binary, tmp_path, monkeypatch):
    monkeypatch.setenv("ZAVURUDIV_ZVSIM", str(tmp_path / "none"))
    with pytest.raises(FileNotFoundError, match="ZAVURUDIV_ZVSIM names .*none, which is no file"):
        Simulator(1)
    monkeypatch.delenv("ZAVURUDIV_ZVSIM")
    monkeypatch.setenv("PATH", str(tmp_path))
    beside = os.path.join(os.path.dirname(zavurudiv.__file__), "zvsim")
    if os.path.exists(beside):
        assert testing.find_zvsim() == beside
    else:
        with pytest.raises(FileNotFoundError, match="zvsim not found"):
            testing.find_zvsim()
        os.symlink(zvsim_binary, tmp_path / "zvsim")
        assert testing.find_zvsim() == str(tmp_path / "zvsim")


def test_a_refused_line_raises_and_a_stop_removes_the_device_files(library, zvsim_binary, tmp_path):
    image = zavurudiv.image.pack(bytes(2000), base=0x08000000, version=1)
    other = zavurudiv.image.pack(bytes(2000), base=0x08010000, version=1)
    with Simulator(2) as sim:
        with pytest.raises(SimulatorError) as refused:
            sim.control("set no-such-key 1")
        assert refused.value.reply.startswith("err ")
        with pytest.raises(SimulatorError, match="no device 5"):
            sim.get("mode", dev=5)
        with zavurudiv.Device(sim.ports[1]) as device:
            device.upgrade(image)
        assert sim.verify(image, dev=1) and not sim.verify(other, dev=1) and not sim.verify(image, dev=0)
        assert [entry["cmd"] for entry in sim.requests(dev=0)] == []
        ports = list(sim.ports)
    assert not sim.running and not any(os.path.lexists(port) for port in ports)
    with pytest.raises(SimulatorError, match="stopped"):
        sim.control("info")

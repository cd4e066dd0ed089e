"""A bench's test against simulated devices, through the zvsim fixture that the
installed package's pytest plugin gives (python/README.md shows it)."""

import pytest

import zavurudiv

IMAGE = zavurudiv.image.pack(bytes(4000), base=0x08000000, version=2)


@pytest.mark.zvsim(devices=2)
def test_the_bench_upgrades_every_device(zvsim):
    zvsim.fault("app-never-runs", dev=1)                 # device 1 stays in its bootloader
    devices = [zavurudiv.Device(port) for port in zvsim.ports]
    results = zavurudiv.upgrade_all(devices, IMAGE)
    assert [result.succeeded for result in results] == [True, False]
    assert results[1].mode is zavurudiv.Mode.BOOTLOADER
    assert zvsim.verify(IMAGE, dev=0)

"""Fixtures: the built library, simulator and zvtool (build/linux's, or those that
ZAVURUDIV_LIBRARY, ZVSIM_BIN and ZVTOOL_BIN name), one simulator for the session,
started here through zavurudiv.testing, and one simulated device of its own for each test that asks, at a COM
number from 260 to 279. Without a build, the tests that need it skip and say why."""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
BUILD = REPOSITORY / "build" / "linux"
COM_NUMBERS = range(260, 280)

try:
    import zavurudiv  # installed (run-tests.sh), or
except ImportError:
    sys.path.insert(0, str(REPOSITORY / "python"))  # the sources, for plain `pytest python/tests`
    import zavurudiv
from zavurudiv.testing import Simulator


def _built(variable: str, default: Path) -> Optional[str]:
    named = os.environ.get(variable)
    if named:
        return named
    return str(default) if default.exists() else None


LIBRARY = _built("ZAVURUDIV_LIBRARY", BUILD / "libzavurudiv.so.1")
ZVSIM = _built("ZVSIM_BIN", BUILD / "tools" / "zvsim" / "zvsim")
ZVTOOL = _built("ZVTOOL_BIN", BUILD / "zvtool")
NOT_BUILT = ("%s not built: run `cmake --preset linux && cmake --build --preset linux`, or name it "
             "with %s")
if LIBRARY is not None:
    os.environ["ZAVURUDIV_LIBRARY"] = LIBRARY
if ZVSIM is not None:
    os.environ["ZAVURUDIV_ZVSIM"] = ZVSIM  # for zavurudiv.testing


@pytest.fixture
def library() -> str:
    if LIBRARY is None:
        pytest.skip(NOT_BUILT % ("the library (build/linux/libzavurudiv.so.1)", "ZAVURUDIV_LIBRARY"))
    return LIBRARY


def pytest_configure(config: pytest.Config) -> None:
    # Installed, the package registers its plugin itself (the wheel's entry point).
    if not config.pluginmanager.has_plugin("zavurudiv"):
        from zavurudiv.testing import plugin

        config.pluginmanager.register(plugin, "zavurudiv")


@pytest.fixture
def zvsim_binary() -> str:
    if ZVSIM is None:
        pytest.skip(NOT_BUILT % ("zvsim (build/linux/tools/zvsim/zvsim)", "ZVSIM_BIN"))
    return ZVSIM


@pytest.fixture
def zvtool() -> str:
    if ZVTOOL is None:
        pytest.skip(NOT_BUILT % ("zvtool (build/linux/zvtool)", "ZVTOOL_BIN"))
    return ZVTOOL


@pytest.fixture(scope="session")
def simulator(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Simulator]:
    if LIBRARY is None or ZVSIM is None:
        pytest.skip(NOT_BUILT % ("the library or zvsim (build/linux/tools/zvsim/zvsim)",
                                 "ZAVURUDIV_LIBRARY and ZVSIM_BIN"))
    with Simulator(0, zvsim=ZVSIM, link_dir=str(tmp_path_factory.mktemp("zvsim"))) as sim:
        yield sim


_free_numbers = list(COM_NUMBERS)


@dataclass
class SimDevice:
    """A simulated device of one test: ``com`` its number, ``link`` the link to its pty."""

    sim: Simulator
    dev: int
    com: int
    link: str

    def ctl(self, line: str) -> str:
        return self.sim.control(line, self.dev)

    def log(self) -> List[Dict[str, Any]]:
        return self.sim.requests(self.dev)

    def requests(self) -> List[int]:
        """The codes of the requests the device has seen."""
        return [entry["cmd"] for entry in self.log()]


def _add_device(sim: Simulator) -> SimDevice:
    com = min(_free_numbers)
    _free_numbers.remove(com)
    dev = sim.add(com)
    return SimDevice(sim, dev, com, sim.ports[dev])


def _remove_device(device: SimDevice) -> None:
    device.sim.remove(device.dev)
    _free_numbers.append(device.com)


@pytest.fixture
def sim_device(simulator: Simulator) -> Iterator[SimDevice]:
    added = _add_device(simulator)
    yield added
    _remove_device(added)


@pytest.fixture
def second_sim_device(simulator: Simulator) -> Iterator[SimDevice]:
    added = _add_device(simulator)
    yield added
    _remove_device(added)


@pytest.fixture
def named(monkeypatch: pytest.MonkeyPatch) -> Any:
    """Names a simulated device's link to the library as its COM number."""

    def name(added: SimDevice) -> int:
        monkeypatch.setenv("ZAVURUDIV_COM%d" % added.com, added.link)
        return added.com

    return name


@pytest.fixture
def device(sim_device: SimDevice, named: Any) -> Iterator[zavurudiv.Device]:
    with zavurudiv.Device(named(sim_device)) as opened:
        yield opened

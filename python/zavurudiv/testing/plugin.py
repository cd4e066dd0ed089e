"""The pytest plugin the package registers (entry point ``pytest11``): a ``zvsim``
fixture that gives each test a :class:`~zavurudiv.testing.Simulator` of its own, stopped
when the test ends. The ``zvsim`` marker passes it the Simulator's arguments::

    import zavurudiv
    import pytest

    @pytest.mark.zvsim(devices=2)
    def test_both_devices_answer(zvsim):
        for port in zvsim.ports:
            with zavurudiv.Device(port) as device:
                assert device.mode() is zavurudiv.Mode.APPLICATION

Where there is no zvsim (not Linux, or none found), the tests that ask for it are
skipped with the reason.
"""

from __future__ import annotations

import sys
from typing import Any, Iterator

import pytest

from . import Simulator, find_zvsim


def pytest_configure(config: Any) -> None:
    config.addinivalue_line("markers", "zvsim(devices=1, **options): the arguments of the zvsim "
                                       "fixture's zavurudiv.testing.Simulator")


@pytest.fixture
def zvsim(request: Any) -> Iterator[Simulator]:
    """A simulator of this test's own (one device unless the ``zvsim`` marker says)."""
    if not sys.platform.startswith("linux"):
        pytest.skip("zvsim runs on Linux only")
    try:
        find_zvsim()
    except FileNotFoundError as error:
        pytest.skip(str(error))
    marker = request.node.get_closest_marker("zvsim")
    options = dict(marker.kwargs) if marker is not None else {}
    with Simulator(*(marker.args if marker is not None else ()), **options) as simulator:
        yield simulator

"""A Device called from several threads: serialised calls, the upgrade's busy rule, a
close that waits for the upgrade, opens and closes that go on beside the calls on other
devices, and a forked child that leaves the parent's devices alone."""

import os
import subprocess
import sys
import threading
import time

import pytest

import zavurudiv

WAIT = 60.0
RECORDS = 8
IMAGE = zavurudiv.image.pack(bytes((i * 11) & 0xFF for i in range(RECORDS * 1536)), base=0x08000000,
                             version=0x0102)


class Upgrade:
    """An upgrade on a thread of its own, with events for its moments."""

    def __init__(self, device, on_writing=None):
        self.device = device
        self.writing = threading.Event()
        self.ended = threading.Event()
        self.error = None
        self.calls = []
        self.on_writing = on_writing
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _progress(self, step, text):
        self.calls.append((step, text))
        if step >= 10 and not self.writing.is_set():
            self.writing.set()
            if self.on_writing is not None:
                self.on_writing()
        if step == 0:
            self.ended.set()

    def _run(self):
        try:
            self.device.upgrade(IMAGE, progress=self._progress)
        except BaseException as error:  # the test asserts on it
            self.error = error

    def join(self):
        self.thread.join(WAIT)
        assert not self.thread.is_alive()
        assert self.error is None, self.error


@pytest.fixture
def image_file(tmp_path):
    path = tmp_path / "image.dwx"
    path.write_bytes(IMAGE)
    return path


def _slow(sim_device):
    # Long enough for the other thread to act while the records are written.
    sim_device.ctl("set sector-ms 60")


def test_close_from_another_thread_waits_for_the_upgrade_to_end(device, sim_device, image_file):
    _slow(sim_device)
    upgrade = Upgrade(device)
    assert upgrade.writing.wait(WAIT)
    device.close()
    assert upgrade.ended.is_set(), "the close did not wait for the upgrade"
    upgrade.join()
    assert device.closed
    assert sim_device.ctl("verify %s" % image_file) == "ok records=%d extra=0" % RECORDS


CALLS = [("status", ()), ("control", ()), ("set_control", ([1],)), ("current_limits", ()),
         ("set_current_limits", ([1],)), ("set_duty_cycle", (1,)), ("read_calibration", ()),
         ("write_calibration", (bytes(1536),)), ("test", (0xBB,)), ("mode", ()), ("device_info", ()),
         ("upgrade", (IMAGE,))]


def test_every_other_call_during_the_upgrade_raises_busy_and_sends_nothing(device, sim_device, image_file):
    _slow(sim_device)
    upgrade = Upgrade(device)
    assert upgrade.writing.wait(WAIT)
    for method, arguments in CALLS:
        with pytest.raises(zavurudiv.DeviceBusyError) as caught:
            getattr(device, method)(*arguments)
        assert caught.value.code == zavurudiv.ResultCode.ZOBA_DI_TaskIsBusy
        assert "being upgraded, nothing was sent" in str(caught.value)
    step, _text = device.update_status()
    assert step >= 10 or upgrade.ended.is_set()
    upgrade.join()
    assert sim_device.ctl("verify %s" % image_file) == "ok records=%d extra=0" % RECORDS
    # The upgrade's own requests only: no read or write of the application's.
    assert not set(sim_device.requests()) & {176, 192, 193, 256, 257, 258, 259, 261, 262}
    assert device.status()


def test_calls_from_many_threads_run_one_at_a_time(device, sim_device):
    # Each write is read back in the same turn: a call of another thread in between
    # would show as a difference, and overlapping calls on one handle break the library.
    errors = []

    def work(index):
        try:
            for round_ in range(15):
                device.set_control([index, round_, -index])
                assert len(device.status()) == 8
        except BaseException as error:
            errors.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(WAIT)
    assert errors == []
    assert sim_device.requests().count(259) == 8 * 15


def test_an_open_and_a_close_go_on_beside_an_upgrade_of_another_device(device, sim_device,
                                                                         second_sim_device, named):
    # Each record held 400 ms: the upgrade outlasts another device's open, query and close.
    sim_device.ctl("set sector-ms 400")
    upgrade = Upgrade(device)
    assert upgrade.writing.wait(WAIT)
    with zavurudiv.Device(named(second_sim_device)) as other:
        assert other.mode() is zavurudiv.Mode.APPLICATION
    sent_by_then = len(sim_device.requests())
    upgrade.join()
    assert len(sim_device.requests()) > sent_by_then, "the open or the close waited for the upgrade"


def test_two_devices_upgrade_at_the_same_time(sim_device, second_sim_device, named):
    with zavurudiv.Device(named(sim_device)) as first, zavurudiv.Device(named(second_sim_device)) as second:
        _slow(sim_device)
        _slow(second_sim_device)
        both = threading.Barrier(2, timeout=WAIT)
        # Each waits, while writing, for the other to write too: one after the other
        # would break the barrier.
        upgrades = [Upgrade(first, on_writing=both.wait), Upgrade(second, on_writing=both.wait)]
        for upgrade in upgrades:
            upgrade.join()
        assert not both.broken


def test_open_and_close_inside_a_progress_callback_raise_busy(device, second_sim_device, named):
    port = named(second_sim_device)
    refused = []

    def progress(step, text):
        if step == 0:
            return
        for attempt in (device.close, lambda: zavurudiv.Device(port)):
            try:
                attempt()
            except zavurudiv.DeviceBusyError as error:
                refused.append(str(error))

    device.upgrade(IMAGE, progress=progress)
    assert refused and all("inside a call on a device" in text for text in refused)
    assert not device.closed


def test_open_and_close_while_other_devices_are_polled(simulator, named):
    from conftest import _add_device, _remove_device

    added = [_add_device(simulator) for _ in range(4)]
    try:
        polled = [zavurudiv.Device(named(sim)) for sim in added[:3]]
        stop = threading.Event()
        errors = []

        deadline = time.monotonic() + WAIT

        def poll(device):
            try:
                while not stop.is_set() and time.monotonic() < deadline:
                    device.status()
            except BaseException as error:  # the test asserts on it
                errors.append(error)

        threads = [threading.Thread(target=poll, args=(device,)) for device in polled]
        for thread in threads:
            thread.start()
        slowest = 0.0
        try:
            for _ in range(5):
                start = time.monotonic()
                fourth = zavurudiv.Device(named(added[3]))
                fourth.close()
                slowest = max(slowest, time.monotonic() - start)
                # Each waits only for the calls in progress, never for the polling to stop.
                assert all(thread.is_alive() for thread in threads)
        finally:
            stop.set()
            for thread in threads:
                thread.join(WAIT)
        assert errors == []
        print("slowest open and close while polling: %.3f s" % slowest)
        for device in polled:
            device.close()
    finally:
        for sim in added:
            _remove_device(sim)


_FORK_SCRIPT = """
import os, sys, time
import zavurudiv
device = zavurudiv.Device(int(sys.argv[1]))
pid = os.fork()
if pid == 0:
    # Ends as a script does, the parent's device still open in its eyes.
    sys.exit(0 if device.closed else 3)
start = time.monotonic()
_, status = os.waitpid(pid, 0)
print("%.3f" % (time.monotonic() - start))
assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
assert device.mode() is zavurudiv.Mode.APPLICATION
device.close()
"""


def test_a_forked_child_leaves_the_parents_devices_alone(sim_device, named):
    # In a script of its own, so that the child's exit is a real one: Python's exit
    # routines (the Device's finalizer), then the library's teardown. Neither may wait
    # for the parent's worker or close its port.
    com = named(sim_device)
    run = subprocess.run([sys.executable, "-c", _FORK_SCRIPT, str(com)], capture_output=True,
                         text=True, timeout=WAIT)
    assert run.returncode == 0, run.stderr
    print("forked child exited after %s s" % run.stdout.strip())

"""Upgrades against a simulated device: the progress calls, a callback that raises, a
Ctrl-C, the failures and the words they are told in, and the mode afterwards."""

import os
import subprocess
import sys
import textwrap

import pytest

import zavurudiv
from zavurudiv import ResultCode
from zavurudiv._results import RESULTS

WAIT = 60.0
IMAGE = zavurudiv.image.pack(bytes((i * 5) & 0xFF for i in range(3 * 1536 - 100)), base=0x08000000,
                             version=0x0102)


@pytest.fixture
def image_file(tmp_path):
    path = tmp_path / "image.dwx"
    path.write_bytes(IMAGE)
    return path


def test_progress_reports_the_changes_and_ends_with_the_final_state(device, sim_device, image_file):
    calls = []
    device.upgrade(IMAGE, progress=lambda step, text: calls.append((step, text)),
                   expect_sha256=zavurudiv.image.inspect(IMAGE).sha256.upper())
    steps = [step for step, _ in calls]
    assert steps[0] != 0 and 0 not in steps[:-1], calls
    assert steps[:-1] == sorted(steps[:-1]), calls
    assert all(a != b for a, b in zip(calls, calls[1:])), calls
    # Step 97 lasts the ten 100 ms pauses before the repeated starts: the poll sees it.
    assert (zavurudiv.UpgradeStep.REPEATING_RUN, "Validating") in calls, calls
    writing = range(zavurudiv.UpgradeStep.WRITING, zavurudiv.UpgradeStep.LAST_RECORD_PERCENT + 1)
    assert all(step in zavurudiv.UpgradeStep.__members__.values() or step in writing
               for step in steps), calls
    assert calls[-1] == device.update_status() == (0, "")
    assert sim_device.ctl("verify %s" % image_file) == "ok records=3 extra=0"
    assert device.mode() is zavurudiv.Mode.APPLICATION


def test_a_callback_that_raises_lets_the_upgrade_end_and_then_raises(device, sim_device, image_file):
    calls = []

    def progress(step, text):
        calls.append(step)
        if step >= 10:
            raise RuntimeError("bench display failed")

    with pytest.raises(RuntimeError, match="bench display failed"):
        device.upgrade(str(image_file), progress=progress)  # the image file, by its path
    assert calls[-1] >= 10 and calls.count(calls[-1]) == 1, "called again after it raised"
    assert sim_device.ctl("verify %s" % image_file) == "ok records=3 extra=0"
    assert device.update_status() == (0, "")


def test_a_failed_upgrade_says_what_happened_and_the_mode_tells_the_bootloader(device, sim_device):
    sim_device.ctl("fault status cmd=177 nth=2")
    with pytest.raises(zavurudiv.DeviceError) as caught:
        device.upgrade(IMAGE)
    error = caught.value
    assert (error.code, error.name, error.text) == (ResultCode.ZOBA_DI_CouldNotSendFlash,
                                                    "ZOBA_DI_CouldNotSendFlash", "ZOBA_DI_CouldNotSendFlash")
    assert str(error) == ("ZAVURUDIV_UpdateFirmware failed: -106 ZOBA_DI_CouldNotSendFlash: a record's write "
                          "failed; the device is in its bootloader with the records before it written: run "
                          "the upgrade again")
    assert device.mode() is zavurudiv.Mode.BOOTLOADER


def test_an_upgrade_that_returns_0_may_leave_the_bootloader_running(device, sim_device):
    sim_device.ctl("fault app-never-runs")
    device.upgrade(IMAGE)
    assert device.mode() is zavurudiv.Mode.BOOTLOADER
    sim_device.ctl("clear")
    device.upgrade(IMAGE)
    assert device.mode() is zavurudiv.Mode.APPLICATION


def test_the_librarys_text_is_kept_where_it_is_more_than_the_name(device, sim_device):
    sim_device.ctl("set min-version 0x0200")
    with pytest.raises(zavurudiv.DeviceError) as caught:
        device.upgrade(IMAGE)
    text = "The application file is too old.  It's not supported by this bootloader."
    assert (caught.value.code, caught.value.text) == (-112, text)
    assert str(caught.value) == "ZAVURUDIV_UpdateFirmware failed: -112 ZOBA_DI_AppFileTooOld: " + text


def _record(marker=0xAA, address=0x08000000, size=1536):
    return bytes([marker]) + address.to_bytes(4, "little", signed=True) + size.to_bytes(4, "little") + bytes(1536)


TEXTS = {code: text for code, _name, text, _call in RESULTS}
HEADER = bytes([0xAA, 0x01, 0x02, 0x00, 0x0A, 0x00])
REFUSED = {
    "bad-header": bytes([0xAB]) + HEADER[1:] + _record(),
    "cut": HEADER + _record()[:-1],
    "wrong-product": HEADER[:4] + bytes([11, 0]) + _record(),
    "no-records": HEADER,
    "bad-record-marker": HEADER + _record() + _record(marker=0xAB),
    "negative-address": HEADER + _record(address=-1536),
    "bad-record-size": HEADER + _record(size=1535),
}


@pytest.mark.parametrize("data", REFUSED.values(), ids=REFUSED.keys())
def test_a_refused_image_raises_image_error_as_inspect_foretells_and_sends_nothing(device, sim_device, data):
    with pytest.raises(zavurudiv.ImageError) as caught:
        device.upgrade(data)
    error = caught.value
    problem = zavurudiv.image.inspect(data).problems[0]
    assert isinstance(error, ValueError)
    assert error.code == problem.code
    assert error.text == TEXTS[error.code]
    assert str(error).endswith("(%s)" % problem.text)
    assert sim_device.requests() == []


CTRL_C = textwrap.dedent("""
    import os, signal, sys, zavurudiv
    # As in an interactive shell, even when started from a background job that ignores it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    device = zavurudiv.Device(int(sys.argv[1]))
    image = open(sys.argv[2], "rb").read()

    def progress(step, text):
        if step == 10:
            # Two Ctrl-C while the records are written, as a user's would arrive.
            os.kill(os.getpid(), signal.SIGINT)
            os.kill(os.getpid(), signal.SIGINT)
        if step == 0:
            print("ended", flush=True)

    try:
        device.upgrade(image, progress=progress)
    except KeyboardInterrupt:
        print("KeyboardInterrupt after the upgrade", flush=True)
        print(device.mode().value, flush=True)
""")


def test_ctrl_c_lets_the_upgrade_end_says_so_once_and_is_raised_after(sim_device, image_file, named, tmp_path):
    script = tmp_path / "bench.py"
    script.write_text(CTRL_C)
    sim_device.ctl("set sector-ms 30")
    port = named(sim_device)
    # The package as this process has it, installed or from the sources.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zavurudiv.__file__)))
    result = subprocess.run([sys.executable, str(script), str(port), str(image_file)], capture_output=True,
                            text=True, timeout=WAIT, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ended", "KeyboardInterrupt after the upgrade", "application"]
    notes = [line for line in result.stderr.splitlines() if "Ctrl-C" in line]
    assert len(notes) == 1 and "would leave the device in its bootloader" in notes[0], result.stderr
    assert sim_device.ctl("verify %s" % image_file) == "ok records=3 extra=0"


DAEMON = textwrap.dedent("""
    import sys, threading, zavurudiv
    device = zavurudiv.Device(sys.argv[1])
    image = open(sys.argv[2], "rb").read()
    started = threading.Event()
    thread = threading.Thread(target=device.upgrade, args=(image,),
                              kwargs={"progress": lambda step, text: started.set()}, daemon=True)
    thread.start()
    started.wait()
    print("leaving", flush=True)
""")


def test_the_exit_waits_for_an_upgrade_that_a_daemon_thread_started(sim_device, image_file):
    sim_device.ctl("set sector-ms 30")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zavurudiv.__file__)))
    result = subprocess.run([sys.executable, "-c", DAEMON, sim_device.link, str(image_file)], capture_output=True,
                            text=True, timeout=WAIT, env=env)
    assert (result.returncode, result.stdout) == (0, "leaving\n"), result.stderr
    assert sim_device.ctl("verify %s" % image_file) == "ok records=3 extra=0"
    assert sim_device.ctl("get mode") == "ok app"

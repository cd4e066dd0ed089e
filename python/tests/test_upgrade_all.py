"""upgrade_all against four simulated devices: one result each, a faulty device's code
on its own, retries, and Ctrl-C as zvtool takes it (the first lets every upgrade end,
the second stops at once and the process does not wait for the library at exit)."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

import zavurudiv
from zavurudiv.testing import Simulator

WAIT = 120.0
IMAGE = zavurudiv.image.pack(bytes((i * 3) & 0xFF for i in range(3 * 1536)), base=0x08000000, version=7)


@pytest.fixture
def four(library, zvsim_binary):
    with Simulator(4) as sim:
        devices = [zavurudiv.Device(port) for port in sim.ports]
        yield sim, devices
        for device in devices:
            device.close()


def test_every_device_gets_a_result_and_a_faulty_one_its_code(four, tmp_path):
    sim, devices = four
    sim.fault("status", dev=2, cmd=177, nth=2)  # its second record's write fails
    calls = []
    results = zavurudiv.upgrade_all(devices, IMAGE, progress=lambda d, step, text: calls.append((d, step)))
    assert [result.device for result in results] == devices
    assert [result.code for result in results] == [0, 0, -106, 0]
    failed = results[2]
    assert (failed.name, failed.attempts, failed.attempt_results, failed.mode) == (
        "ZOBA_DI_CouldNotSendFlash", 1, [-106], zavurudiv.Mode.BOOTLOADER)
    assert not failed.succeeded and isinstance(failed.error, zavurudiv.DeviceError)
    for index, result in enumerate(results):
        steps = [step for device, step in calls if device is devices[index]]
        assert steps[-1] == 0 and 0 not in steps[:-1], steps
        if index != 2:
            assert result.succeeded and result.mode is zavurudiv.Mode.APPLICATION, result
            assert sim.verify(IMAGE, dev=index)
            # Step 97 lasts the ten 100 ms pauses before the repeated starts: the poll sees it.
            assert 97 in steps, steps
        assert result.device_info == "ZVSIM-1 sim device SN ZV000%d" % index
        assert result.seconds > 0

    image = tmp_path / "app.dwx"
    image.write_bytes(IMAGE)
    sim.fault("status", dev=1, cmd=177, nth=1, count=1)
    again = zavurudiv.upgrade_all(devices, image, retries=1)
    assert [(r.succeeded, r.attempt_results) for r in again] == [
        (True, [0]), (True, [-106, 0]), (True, [0]), (True, [0])]


def test_bad_arguments_and_a_refused_image_send_nothing(four):
    sim, devices = four
    for arguments, keywords, error in [
            ((set(devices), IMAGE), {}, TypeError), (([devices[0], devices[0]], IMAGE), {}, ValueError),
            ((devices, IMAGE), {"retries": -1}, ValueError), ((devices, IMAGE[:-1]), {}, zavurudiv.ImageError),
            ((devices, IMAGE), {"expect_sha256": "0" * 64}, ValueError)]:
        with pytest.raises(error):
            zavurudiv.upgrade_all(*arguments, **keywords)
    assert all(sim.requests(dev=index) == [] for index in range(4))


SCRIPT = textwrap.dedent("""
    import os, signal, sys, zavurudiv
    signal.signal(signal.SIGINT, signal.default_int_handler)
    interrupts, ports = int(sys.argv[1]), sys.argv[2:]
    devices = [zavurudiv.Device(port) for port in ports]
    image = sys.stdin.buffer.read()
    started = set()

    def progress(device, step, text):
        # Ctrl-Cs once every upgrade runs, as a user's would arrive.
        if step >= 1 and device not in started:
            started.add(device)
            if len(started) == len(devices):
                for _ in range(interrupts):
                    os.kill(os.getpid(), signal.SIGINT)

    try:
        zavurudiv.upgrade_all(devices, image, progress=progress)
    except zavurudiv.UpgradeInterrupted as stopped:
        print("stopped" if stopped.stopped else "ended", flush=True)
        for result in stopped.results:
            print(result.code, result.interrupted, result.mode.value, "|",
                  result.phase if result.interrupted else "", flush=True)
        if stopped.stopped:
            raise
""")


def _run(interrupts, ports):
    return subprocess.run([sys.executable, "-c", SCRIPT, str(interrupts)] + ports, input=IMAGE,
                          capture_output=True, timeout=WAIT,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zavurudiv.__file__))))


def test_one_ctrl_c_warns_once_and_lets_every_upgrade_end(library, zvsim_binary):
    with Simulator(4, sector_ms=20) as sim:
        result = _run(1, sim.ports)
        assert result.returncode == 0, result.stderr
        assert result.stdout.decode().splitlines() == ["ended"] + ["0 False application | "] * 4
        warnings = [line for line in result.stderr.decode().splitlines() if "Ctrl-C" in line]
        assert len(warnings) == 1 and "leaves the devices being upgraded in their bootloader" in warnings[0]
        assert all(sim.verify(IMAGE, dev=index) for index in range(4))


def test_a_second_ctrl_c_stops_at_once_and_the_exit_does_not_wait(library, zvsim_binary):
    # The erase takes seven seconds: the upgrades are still in the library at the exit.
    with Simulator(4, erase_ms=7000) as sim:
        result = _run(2, sim.ports)
        assert result.returncode == 130, result.stderr
        lines = result.stdout.decode().splitlines()
        assert [line.split(" | ")[0] for line in lines] == ["stopped"] + ["None True unknown"] * 4
        # Every upgrade had started and none had got past the erase, in zvtool's words.
        before_writing = {"looking for the device", "entering the bootloader", "confirming the bootloader",
                          "checking the version", "erasing"}
        assert all(line.split(" | ")[1] in before_writing for line in lines[1:]), lines
        stderr = result.stderr.decode()
        assert "exiting with the upgrade of %s still under way" % ", ".join(sim.ports) in stderr, stderr

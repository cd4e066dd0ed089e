"""examples/bench.py as a user runs it: two simulated devices named by their device files,
upgraded at once, one of which stays in its bootloader through its retry."""

import os
import subprocess
import sys
from pathlib import Path

import zavurudiv

BENCH = Path(__file__).resolve().parents[1] / "examples" / "bench.py"


def test_the_bench_upgrades_two_devices_and_checks_their_mode(sim_device, second_sim_device, tmp_path):
    image = zavurudiv.image.pack(bytes(range(256)) * 18, base=0x08000000, version=3)
    (tmp_path / "app.dwx").write_bytes(image)
    second_sim_device.ctl("fault app-never-runs")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zavurudiv.__file__)))
    result = subprocess.run([sys.executable, str(BENCH), str(tmp_path / "app.dwx"), sim_device.link,
                             second_sim_device.link], capture_output=True, text=True, env=env, timeout=120)
    lines = result.stdout.splitlines()
    assert result.returncode == 1, result.stderr
    assert lines[-2:] == ["%s: upgraded, application running" % sim_device.link,
                          "%s: the upgrade returned 0, but the device still answers as its bootloader "
                          "afterwards: its new application did not start (bootloader running)"
                          % second_sim_device.link], lines
    for added in (sim_device, second_sim_device):
        assert added.ctl("verify %s" % (tmp_path / "app.dwx")) == "ok records=3 extra=0"

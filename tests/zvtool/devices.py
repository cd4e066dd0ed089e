#!/usr/bin/env python3
"""zvtool against simulated devices, as a script or a production line uses it.

Run by tests/with-zvsim.sh with eight devices from COM 290:
    devices.py --native|--wine WORKDIR -- ZVTOOL_COMMAND...
The command is the tool itself, or the emulator command followed by zvtool.exe. The
simulator is reached through ZVSIM_CONTROL; its ports are ZVSIM_LINK_DIR/comN, which
ZAVURUDIV_COM<n> names to the native tool and which are the Wine prefix's COM ports.
"""

import fcntl
import hashlib
import json
import os
import queue
import re
import shlex
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from simcontrol import SimControl  # noqa: E402

if len(sys.argv) < 5 or sys.argv[1] not in ("--native", "--wine") or sys.argv[3] != "--":
    sys.exit(__doc__)
NATIVE = sys.argv[1] == "--native"
WORKDIR = sys.argv[2]
COMMAND = sys.argv[4:]

FIRST_COM = 290
DEVICES = 8
NO_DEVICE_COM = 299
# Long enough that an upgrade is still running when the test acts on its progress.
SECTOR_MS = 40
WARNING = ("zvtool: interrupted: stopping now leaves the device in its bootloader without a "
           "complete application; running the upgrade again recovers it")
# Exits and reads that should take a second get this long on a loaded machine.
PATIENCE = 120
# What the library prints when a sector write fails, and what is said of the state it
# leaves the device in.
ZOB_LINE = "zob_assert : sect.addr == SECT_NO_MORE : KXClient : 552"
BOOTLOADER_ADVICE = ("the device is in its bootloader, where a failed or interrupted upgrade leaves "
                     "it: run the upgrade again to recover it")
OVERLOAD_ADVICE = "most of the ports running timed out together, as when the host cannot keep up"
SEND_FLASH, RUN_APP, GET_STATUS = 177, 184, 257

# The simulator's sector (byte i = 7i) but for byte 700, so that a write the device
# acknowledges without storing it differs there and nowhere else.
CALIBRATION = bytes(((i * 7) + (i == 700)) & 0xFF for i in range(1536))
ACKED = "the device acknowledged the write, but the read-back"
# A write and its read-back, as the simulator's request log shows them.
CALIB_WRITE, CALIB_READ = 193, 192
# name on the command line: (its set code, its get code, the call that reads it back)
WORD_KINDS = {"control": (259, 258, "ZAVURUDIV_GetControl"),
              "currlim": (262, 261, "ZAVURUDIV_GetCurrLimConfig")}


def ports(*devs):
    return ",".join(str(FIRST_COM + dev) for dev in devs)


def link(dev):
    return os.path.join(os.environ["ZVSIM_LINK_DIR"], f"com{FIRST_COM + dev}")


def device_info(dev):
    return f"ZVSIM-1 sim device SN ZV000{dev}"


class Tool:
    def __init__(self, command, native, workdir):
        self.command = command
        self.env = dict(os.environ)
        if native:
            # As a user names a USB adapter; NO_DEVICE_COM names a link that no device made.
            for com in [FIRST_COM + dev for dev in range(DEVICES)] + [NO_DEVICE_COM]:
                self.env[f"ZAVURUDIV_COM{com}"] = os.environ["ZVSIM_LINK_DIR"] + f"/com{com}"
        self.workdir = workdir

    def args(self, *args):
        return self.command + list(args)

    def run(self, *args, env=None):
        done = subprocess.run(self.args(*args), cwd=self.workdir, env={**self.env, **(env or {})},
                              capture_output=True, text=True, timeout=PATIENCE)
        if done.returncode != 0 and not done.stdout and not done.stderr:
            # zvtool says something on every failure: this process never ran to its end.
            done.stderr = f"[test: exit {done.returncode} with no output at all; {self.wine_state()}]"
        return done

    def wine_state(self):
        """What a silent exit may owe to Wine: a program whose wineserver ends under it
        exits with status 1 (or 0) and writes nothing."""
        if NATIVE:
            return "not under Wine"
        env = dict(self.env)
        env.update(item.split("=", 1) for item in self.command if item.startswith("WINEPREFIX="))
        alive = subprocess.run(["wineserver", "-k0"], env=env, capture_output=True, timeout=PATIENCE)
        return ("the wineserver still runs" if alive.returncode == 0 else
                "no wineserver runs now: it ended during the run")

    def run_in_terminal(self, *args, term=None, columns=80, rows=24):
        """Runs zvtool in a tmux window of columns x rows; returns its exit status and the
        lines the window showed, its history included, with the lines that the window
        wrapped joined again."""
        server = ["tmux", "-L", f"zvtool-devices-{os.getpid()}", "-f",
                  os.path.join(self.workdir, "tmux.conf")]
        with open(server[-1], "w") as conf:
            conf.write("set -g remain-on-exit on\nset -g history-limit 100000\n")
        status_file = os.path.join(self.workdir, "terminal-status")
        if os.path.exists(status_file):
            os.remove(status_file)
        command = (["env", f"TERM={term}"] if term else []) + self.args(*args)
        script = (f"cd {shlex.quote(self.workdir)} && {shlex.join(command)}; echo $? > {status_file}; "
                  f"{shlex.join(server[:3])} wait-for -S zvtool-done")
        subprocess.run(server + ["new-session", "-d", "-x", str(columns), "-y", str(rows), script],
                       env=self.env, check=True, timeout=PATIENCE)
        try:
            subprocess.run(server + ["wait-for", "zvtool-done"], check=True, timeout=PATIENCE)
            shown = subprocess.run(server + ["capture-pane", "-p", "-J", "-S", "-", "-E", "-"],
                                   capture_output=True, text=True, check=True, timeout=PATIENCE)
        finally:
            subprocess.run(server + ["kill-server"], timeout=PATIENCE)
        lines = shown.stdout.rstrip("\n").splitlines()
        # tmux's own last line for a window whose program has ended.
        while lines and (not lines[-1] or lines[-1].startswith("Pane is dead")):
            lines.pop()
        with open(status_file) as status:
            return int(status.read()), lines

    def start(self, *args):
        # Ctrl-C as from a terminal: the child must not inherit an ignored SIGINT from
        # the background job that runs this script.
        return Running(subprocess.Popen(
            self.args(*args), cwd=self.workdir, env=self.env, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)))


def json_lines(stdout):
    return [json.loads(line) for line in stdout.splitlines()]


def port_reports(stdout):
    """An upgrade's objects of several ports: the ports', and the summary that ends them."""
    *reports, summary = json_lines(stdout)
    assert summary.get("summary") == "upgrade", summary
    return reports, summary


class Lines:
    """The lines of a stream as they come, read on a thread of their own so that a wait
    for the next one can have a limit; "" once the stream has ended."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self.pump, args=(stream,), daemon=True).start()

    def pump(self, stream):
        for line in stream:
            self.queue.put(line)
        self.queue.put("")

    def next(self, what):
        try:
            line = self.queue.get(timeout=PATIENCE)
        except queue.Empty:
            raise AssertionError(f"no {what} within {PATIENCE} s") from None
        self.seen.append(line)
        return line

    def until(self, what, predicate):
        """The next line for which predicate holds."""
        while True:
            line = self.next(what)
            if not line:
                raise AssertionError(f"the output ended without {what}: {''.join(self.seen)}")
            if predicate(line.rstrip("\r\n")):
                return line.rstrip("\r\n")

    def rest(self):
        while self.next("end of output"):
            pass
        return "".join(self.seen)


class Running:
    """A zvtool process whose output is read as it comes."""

    def __init__(self, process):
        self.process = process
        self.stdout = Lines(process.stdout)
        self.stderr = Lines(process.stderr)

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def finish(self):
        """Waits for the exit; returns the status and all of stderr."""
        stderr = self.stderr.rest()
        self.stdout.rest()
        status = self.process.wait(timeout=PATIENCE)
        self.process.stdout.close()
        self.process.stderr.close()
        return status, stderr


def wait_for_step(lines, at_least, coms=()):
    """Reads progress lines until one shows a step of at least `at_least`, or with `coms`
    until each of those ports' bars has shown one (the ports start one by one)."""
    waiting = {f"COM{com}:" for com in coms}

    def reached(line):
        fields = line.split()
        if "step" not in fields or int(fields[fields.index("step") + 1]) < at_least:
            return False
        waiting.discard(fields[0])
        return not waiting
    lines.until(f"progress to step {at_least}", reached)


class ZvtoolDevices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimControl(timeout=PATIENCE)
        cls.tool = Tool(COMMAND, NATIVE, WORKDIR)
        with open(os.path.join(WORKDIR, "app.bin"), "wb") as binary:
            binary.write(bytes((i * 13 + 5) & 0xFF for i in range(40 * 1536)))
        packed = cls.tool.run("image", "pack", "--base", "0x08000000", "--version", "0x0102",
                              "app.bin", "app.dwx")
        assert packed.returncode == 0, packed.stderr
        cls.image = os.path.join(WORKDIR, "app.dwx")
        with open(cls.image, "rb") as image:
            cls.sha256 = hashlib.sha256(image.read()).hexdigest()

    def setUp(self):
        for dev in range(DEVICES):
            self.sim(f"reset dev={dev}")
            self.sim(f"log-clear dev={dev}")
            self.sim(f"set sector-ms {SECTOR_MS} dev={dev}")

    def verify(self, dev):
        self.assertRegex(self.sim(f"verify {self.image} dev={dev}"), r"^records=40 extra=0")

    def run_write(self, dev, setup, json_mode, *args):
        """Runs zvtool on a device fresh from a reset with `setup` applied; returns the run
        and the codes of the requests the device saw."""
        self.sim(f"reset dev={dev}")
        self.sim(f"log-clear dev={dev}")
        for line in setup:
            self.sim(f"{line} dev={dev}")
        done = self.tool.run(*(["--json"] if json_mode else []), "--port", str(FIRST_COM + dev), *args)
        return done, [entry["cmd"] for entry in self.sim.log(dev)]

    def check_write(self, done, ok, fields, message):
        """A write's exit, its JSON report's verification fields or its text, and that the
        failure is told in words in both modes."""
        self.assertEqual(done.returncode, 0 if ok else 1, done.stdout + done.stderr)
        if done.stdout.startswith("{"):
            (report,) = json_lines(done.stdout)
            self.assertEqual(report["result"], 0)
            self.assertEqual({key: report.get(key) for key in fields}, fields)
            self.assertEqual(report.get("verify_text"), message)
        elif message is None:
            self.assertEqual(done.stderr, "")
            self.assertEqual("verified, the read-back is the same" in done.stdout,
                             fields["verify"] == "ok", done.stdout)
        else:
            self.assertEqual(done.stderr, f"zvtool: {message}\n")

    def test_calib_write_reads_the_sector_back(self):
        with open(os.path.join(WORKDIR, "cal.bin"), "wb") as sector:
            sector.write(CALIBRATION)
        failed_read = (f"calibration sector: {ACKED} failed: ZAVURUDIV_ReadCalibrationSector "
                       "failed: -701 ZOBA_DI_NoResponse")
        # setup, --no-verify, exit 0, JSON fields, message, requests
        cases = {
            "stored": ([], False, True, {"verify": "ok"}, None, [CALIB_WRITE, CALIB_READ]),
            "acknowledged, not stored": (
                [f"set answer {CALIB_WRITE} -"], False, False,
                {"verify": "mismatch", "verify_offset": 700, "verify_wrote": 0x25, "verify_read": 0x24},
                f"calibration sector: {ACKED} differs at byte 700 (wrote 0x25, read 0x24)",
                [CALIB_WRITE, CALIB_READ]),
            "not verified": ([f"set answer {CALIB_WRITE} -"], True, True, {"verify": "skipped"}, None,
                             [CALIB_WRITE]),
            "read-back lost": (
                [f"fault drop cmd={CALIB_READ} count=1"], False, False,
                {"verify": "failed", "verify_result": -701, "verify_name": "ZOBA_DI_NoResponse"},
                failed_read, [CALIB_WRITE, CALIB_READ]),
        }
        for name, (setup, skip, ok, fields, message, requests) in cases.items():
            for json_mode in (False, True):
                with self.subTest(name, json=json_mode):
                    args = ["calib", "write"] + (["--no-verify"] if skip else []) + ["cal.bin"]
                    done, seen = self.run_write(0, setup, json_mode, *args)
                    self.check_write(done, ok, fields, message)
                    self.assertEqual(seen, requests)
        # The verdict "ok" was earned: the sector is the file's.
        self.run_write(0, [], False, "calib", "write", "cal.bin")
        self.assertEqual(self.sim("get calibration"), CALIBRATION.hex())

    def test_word_sets_read_the_words_back(self):
        for kind, (set_code, get_code, get_call) in WORD_KINDS.items():
            # The simulator holds four words 0; a set it does not store leaves them.
            cases = {
                "stored": ([], ["1", "-2", "0xFFFFFFFF"], True, {"verify": "ok"}, None),
                "acknowledged, not stored": (
                    [f"set answer {set_code} -"], ["0", "0", "7"], False,
                    {"verify": "mismatch", "verify_index": 2, "verify_wrote": 7, "verify_read": 0},
                    f"{kind}: {ACKED} differs at word 2 (wrote 0x00000007, read 0x00000000)"),
                "fewer words read back": (
                    [f"set answer {set_code} -"], ["0", "0", "0", "0", "-1"], False,
                    {"verify": "mismatch", "verify_index": 4, "verify_wrote": -1, "verify_read": None},
                    f"{kind}: {ACKED} ends before word 4 (wrote 0xFFFFFFFF; 4 words read back)"),
                "read-back lost": (
                    [f"fault drop cmd={get_code} count=1"], ["3"], False,
                    {"verify": "failed", "verify_result": -701, "verify_name": "ZOBA_DI_NoResponse"},
                    f"{kind}: {ACKED} failed: {get_call} failed: -701 ZOBA_DI_NoResponse"),
            }
            for name, (setup, words, ok, fields, message) in cases.items():
                for json_mode in (False, True):
                    with self.subTest(kind, case=name, json=json_mode):
                        done, seen = self.run_write(1, setup, json_mode, kind, "set", *words)
                        self.check_write(done, ok, fields, message)
                        self.assertEqual(seen, [set_code, get_code])
            with self.subTest(kind, case="not verified"):
                done, seen = self.run_write(1, [f"set answer {set_code} -"], True, kind, "set",
                                            "--no-verify", "7")
                self.check_write(done, True, {"verify": "skipped"}, None)
                self.assertEqual(seen, [set_code])
        self.run_write(1, [], False, "control", "set", "1", "-2", "0xFFFFFFFF")
        self.assertEqual(self.sim("get control dev=1"), "0x00000001 0xfffffffe 0xffffffff")

    def test_a_mismatch_on_one_port_leaves_the_others_verified(self):
        self.sim("set answer 259 - dev=1")
        ports = f"{FIRST_COM},{FIRST_COM + 1},{FIRST_COM + 2}"
        done = self.tool.run("--json", "--port", ports, "control", "set", "5")
        self.assertEqual(done.returncode, 1)
        self.assertEqual([(r["port"], r["result"], r["verify"]) for r in json_lines(done.stdout)],
                         [(FIRST_COM, 0, "ok"), (FIRST_COM + 1, 0, "mismatch"), (FIRST_COM + 2, 0, "ok")])
        text = self.tool.run("--port", ports, "control", "set", "5")
        self.assertEqual(text.returncode, 1)
        self.assertEqual(text.stdout.count("control: verified, the read-back is the same"), 2)
        self.assertEqual(text.stderr, f"zvtool: control: {ACKED} differs at word 0 (wrote 0x00000005, "
                                      f"read 0x00000000)\n")

    def test_json_reports_words_and_failures(self):
        self.sim("set status-words 1,2,-3 dev=1")
        done = self.tool.run("--json", "--port", str(FIRST_COM + 1), "status")
        self.assertEqual(done.returncode, 0, done.stderr)
        # Natively the port is a device file that ZAVURUDIV_COM291 names, as it would be
        # given as one.
        path = {"path": link(1)} if NATIVE else {}
        self.assertEqual(json_lines(done.stdout), [{"port": FIRST_COM + 1, **path, "result": 0, "words": [1, 2, -3]}])
        if NATIVE:
            by_file = self.tool.run("--json", "--port", link(1), "status")
            self.assertEqual([(r["port"], r["path"]) for r in json_lines(by_file.stdout)], [(FIRST_COM + 1, link(1))])

        failed = self.tool.run("--json", "--port", f"{FIRST_COM},{NO_DEVICE_COM}", "status")
        self.assertEqual(failed.returncode, 1)
        good, missing = json_lines(failed.stdout)
        self.assertEqual((good["port"], good["result"], len(good["words"])), (FIRST_COM, 0, 8))
        self.assertEqual((missing["port"], missing["result"], missing["name"]),
                         (NO_DEVICE_COM, -1, "ZOBA_DI_PortOpenFailed"))
        self.assertIn(f"COM{NO_DEVICE_COM}", missing["text"])

    @unittest.skipUnless(NATIVE, "Wine does not keep a second program off a COM port")
    def test_a_failed_open_says_who_holds_the_port(self):
        path = os.path.join(os.environ["ZVSIM_LINK_DIR"], f"com{FIRST_COM + 2}")
        with open(path, "rb", buffering=0) as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            done = self.tool.run("--port", str(FIRST_COM + 2), "status")
            upgrade = self.tool.run("--json", "--port", str(FIRST_COM + 2), "upgrade", "app.dwx")
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"cannot open the device on COM{FIRST_COM + 2} ({path}): -18 "
                      f"ZOBA_DI_PortAccessDenied (held by another process: {os.getpid()} (",
                      done.stderr)
        (report,) = json_lines(upgrade.stdout)
        self.assertEqual((report["result"], report["mode"]), (-18, "unknown"))
        self.assertRegex(report["advice"], rf"^held by another process: {os.getpid()} \(.*\): close the "
                                           r"program that holds the port")

    def test_upgrades_several_devices_at_once(self):
        start = time.monotonic()
        one = self.tool.run("--port", str(FIRST_COM), "upgrade", "app.dwx")
        alone = time.monotonic() - start
        self.assertEqual(one.returncode, 0, one.stderr)
        self.assertIn("the device runs its application", one.stdout)

        self.sim("reset dev=0")
        self.sim(f"set sector-ms {SECTOR_MS} dev=0")
        start = time.monotonic()
        both = self.tool.run("--json", "--port", f"{FIRST_COM},{FIRST_COM + 1}", "upgrade", "app.dwx")
        together = time.monotonic() - start
        self.assertEqual(both.returncode, 0, both.stderr)
        reports, summary = port_reports(both.stdout)
        self.assertEqual([(r["port"], r["result"], r["mode"]) for r in reports],
                         [(FIRST_COM, 0, "application"), (FIRST_COM + 1, 0, "application")])
        self.assertEqual(summary, {"summary": "upgrade", "ports": 2, "ok": 2, "failed": 0,
                                   "interrupted": 0, "not_started": 0, "failures": []})
        self.assertTrue(all(r["seconds"] > 0 for r in reports))
        # Progress goes to stderr in JSON mode, one line per change prefixed with the port.
        self.assertRegex(both.stderr, rf"COM{FIRST_COM + 1}: \[#+\.*\] step +\d+")
        self.verify(0)
        self.verify(1)
        print(f"\none device {alone:.2f} s, two at once {together:.2f} s, ratio {together / alone:.2f}",
              file=sys.stderr)

    def most_open_at_once(self, devs):
        """The most devices whose requests overlapped, from the simulator's request logs:
        a device's first request comes after its open, and its last is answered before
        its close, so devices open at once are never fewer."""
        spans = []
        for dev in devs:
            times = [entry["t"] for entry in self.sim.log(dev)]
            self.assertTrue(times, f"device {dev} saw no request")
            spans.append((min(times), max(times)))
        return max(sum(start <= begin <= end for start, end in spans) for begin, _ in spans)

    def test_jobs_keeps_the_other_ports_waiting_unopened(self):
        devs = range(4)
        done = self.tool.run("--json", "--port", ports(*devs), "upgrade", "--jobs", "2", "app.dwx")
        self.assertEqual(done.returncode, 0, done.stderr)
        reports, summary = port_reports(done.stdout)
        self.assertEqual([(r["port"], r["result"], r["mode"]) for r in reports],
                         [(FIRST_COM + dev, 0, "application") for dev in devs])
        self.assertEqual((summary["ok"], summary["not_started"]), (4, 0))
        waiting = {int(m) - FIRST_COM for m in re.findall(r"^COM(\d+): .*waiting$", done.stderr, re.M)}
        self.assertEqual(waiting, {2, 3}, done.stderr)
        self.assertEqual(self.most_open_at_once(devs), 2)
        for dev in devs:
            self.verify(dev)

    def test_after_ctrl_c_a_waiting_port_is_not_started(self):
        upgrade = self.tool.start("--json", "--port", ports(4, 5), "upgrade", "--jobs", "1", "app.dwx")
        wait_for_step(upgrade.stderr, 10)
        upgrade.interrupt()
        status, stderr = upgrade.finish()
        self.assertEqual(status, 1, stderr)
        reports, summary = port_reports("".join(upgrade.stdout.seen))
        self.assertEqual([(r["port"], r["result"], r.get("started")) for r in reports],
                         [(FIRST_COM + 4, 0, None), (FIRST_COM + 5, None, False)])
        self.assertRegex(reports[1]["advice"], "turn came and the device was not touched")
        self.assertEqual((summary["ok"], summary["not_started"]), (1, 1))
        self.assertEqual(self.sim.log(5), [])
        self.verify(4)

    def test_a_device_left_in_its_bootloader_is_a_failure(self):
        self.sim("fault app-never-runs dev=2")
        port = str(FIRST_COM + 2)
        done = self.tool.run("--port", f"{FIRST_COM},{port}", "upgrade", "app.dwx")
        self.assertEqual(done.returncode, 1)
        self.assertIn("still answers as its bootloader", done.stderr)
        # The upgrade's 0 does not make it a pass: the table and the verdict say FAIL.
        rows = [line.split() for line in done.stdout.splitlines() if re.match(r"COM\d+ ", line)]
        self.assertEqual([row[:3] for row in rows],
                         [[f"COM{FIRST_COM}", "PASS", "0"], [f"COM{port}", "FAIL", "0"]], done.stdout)
        self.assertEqual(done.stdout.splitlines()[-1], f"1 ok, 1 FAILED: COM{port} 0 left in its bootloader")

        mode = self.tool.run("--json", "--port", port, "mode")
        self.assertEqual(json_lines(mode.stdout)[0]["mode"], "bootloader")
        status = self.tool.run("--port", port, "status")
        self.assertEqual(status.returncode, 1)
        self.assertRegex(status.stderr, r"-4 ZOBA_DI_ResponseStatusError: the device is in its "
                                        r"bootloader.*run the upgrade again")

        self.sim("clear dev=2")
        again = self.tool.run("--quiet", "--port", port, "upgrade", "app.dwx")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertNotIn("step", again.stdout)
        self.verify(2)

    def test_one_ctrl_c_lets_the_upgrade_finish(self):
        upgrade = self.tool.start("--port", str(FIRST_COM), "upgrade", "app.dwx")
        wait_for_step(upgrade.stdout, 10)
        upgrade.interrupt()
        status, stderr = upgrade.finish()
        self.assertEqual(status, 0, stderr)
        self.assertIn(WARNING, stderr)
        self.assertIn("press Ctrl-C again to stop anyway", stderr)
        self.verify(0)

    def test_two_ctrl_c_stop_the_upgrade_with_the_warning(self):
        upgrade = self.tool.start("--port", str(FIRST_COM + 1), "upgrade", "app.dwx")
        wait_for_step(upgrade.stdout, 10)
        upgrade.interrupt()
        self.assertEqual(upgrade.stderr.next("warning").rstrip("\n"), WARNING)
        upgrade.stderr.next("hint")
        # Still running: the progress goes on.
        wait_for_step(upgrade.stdout, 12)
        upgrade.interrupt()
        status, stderr = upgrade.finish()
        self.assertEqual(status, 130)
        lines = stderr.splitlines()
        self.assertEqual(lines.count(WARNING), 2, stderr)
        # Each port's state, after the warning.
        self.assertEqual(lines[-2], "zvtool: stopped; the ports:")
        self.assertRegex(lines[-1], rf"^  COM{FIRST_COM + 1}: interrupted: stopped during the upgrade at "
                                    r"step \d+ \(writing record \d+/40\): .*run the upgrade again")

        # Where the warning says the device is, and how it comes back.
        mode = self.tool.run("--json", "--port", str(FIRST_COM + 1), "mode")
        self.assertEqual(json_lines(mode.stdout)[0].get("mode"), "bootloader", mode.stdout)
        again = self.tool.run("--port", str(FIRST_COM + 1), "upgrade", "app.dwx")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.verify(1)

    def test_a_record_write_failure_leaves_every_stdout_line_json(self):
        self.sim("fault status cmd=177 nth=3 dev=1")
        done = self.tool.run("--json", "--port", ports(0, 1, 2, 3), "upgrade", "app.dwx")
        self.assertEqual(done.returncode, 1, done.stderr)
        reports, summary = port_reports(done.stdout)
        self.assertEqual((summary["ok"], summary["failed"], summary["failures"]),
                         (3, 1, [{"port": FIRST_COM + 1, "result": -106, "mode": "bootloader",
                                  "verdict": "-106 CouldNotSendFlash"}]))
        self.assertEqual([(r["port"], r["result"], r["mode"], r.get("advice")) for r in reports],
                         [(FIRST_COM, 0, "application", None),
                          (FIRST_COM + 1, -106, "bootloader", BOOTLOADER_ADVICE),
                          (FIRST_COM + 2, 0, "application", None),
                          (FIRST_COM + 3, 0, "application", None)])
        # What the library printed went to stderr, with the port whose upgrade it came from.
        self.assertIn(f"[COM{FIRST_COM + 1}] {ZOB_LINE}", done.stderr.splitlines())
        # Traceable: the device, the image and, natively, the device file.
        for dev, report in enumerate(reports):
            self.assertEqual((report["device_info"], report["image_sha256"], report["image_version"]),
                             (device_info(dev), self.sha256, 0x0102))
            self.assertEqual(report.get("path"), link(dev) if NATIVE else None)
        for dev in (0, 2, 3):
            self.verify(dev)

    def test_ports_that_time_out_together_are_told_a_host_overload(self):
        # Sector writes that go unanswered on three ports of four at once.
        for dev in (0, 1, 2):
            self.sim(f"fault drop cmd=177 nth=3 dev={dev}")
        done = self.tool.run("--json", "--port", ports(0, 1, 2, 3), "upgrade", "app.dwx")
        self.assertEqual(done.returncode, 1, done.stderr)
        reports, _ = port_reports(done.stdout)
        self.assertEqual([(r["result"], r.get("advice", "")[:40]) for r in reports],
                         [(-106, OVERLOAD_ADVICE[:40])] * 3 + [(0, "")])

    def test_the_library_line_of_each_failed_write_names_its_port(self):
        for dev, nth in ((1, 3), (2, 6)):
            self.sim(f"fault status cmd=177 nth={nth} dev={dev}")
        done = self.tool.run("--json", "--port", ports(0, 1, 2), "upgrade", "app.dwx")
        self.assertEqual(done.returncode, 1, done.stderr)
        shown = [line for line in done.stderr.splitlines() if ZOB_LINE in line]
        self.assertEqual(sorted(shown), [f"[COM{FIRST_COM + dev}] {ZOB_LINE}" for dev in (1, 2)], done.stderr)

    def test_a_failure_is_told_while_the_other_devices_go_on(self):
        # Device 0 takes 20 s to write its records: the failure comes long before.
        self.sim("set sector-ms 500 dev=0")
        self.sim("fault status cmd=177 nth=3 dev=1")
        upgrade = self.tool.start("--port", ports(0, 1), "upgrade", "app.dwx")
        bar = upgrade.stdout.until("the failed bar", lambda line: line.startswith(f"COM{FIRST_COM + 1}:")
                                   and "FAILED" in line)
        self.assertTrue(bar.endswith("FAILED -106 CouldNotSendFlash"), bar)
        told = upgrade.stderr.until("the failure", lambda line: line.startswith("zvtool: "))
        self.assertRegex(told, rf"^zvtool: COM{FIRST_COM + 1}: upgrade failed after [\d.]+ s: -106 "
                               r"ZOBA_DI_CouldNotSendFlash, .*; " + re.escape(BOOTLOADER_ADVICE) + "$")
        self.assertNotIn(RUN_APP, [entry["cmd"] for entry in self.sim.log(0)])
        self.sim("set sector-ms 0 dev=0")
        status, stderr = upgrade.finish()
        self.assertEqual(status, 1, stderr)
        self.verify(0)

    def test_a_retry_recovers_a_device_that_failed_once(self):
        for json_mode in (True, False):
            with self.subTest(json=json_mode):
                self.sim("reset dev=0")
                self.sim(f"set sector-ms {SECTOR_MS} dev=0")
                # The third sector write fails, and only in the first attempt.
                self.sim("fault status cmd=177 nth=3 count=1 dev=0")
                done = self.tool.run(*(["--json"] if json_mode else []), "--port", ports(0), "upgrade",
                                     "--retries", "1", "app.dwx")
                self.assertEqual(done.returncode, 0, done.stderr)
                if json_mode:
                    (report,) = json_lines(done.stdout)
                    self.assertEqual((report["result"], report["mode"], report["attempts"],
                                      report["attempt_results"]), (0, "application", 2, [-106, 0]))
                else:
                    self.assertRegex(done.stderr, rf"zvtool: COM{FIRST_COM}: attempt 1 of 2: upgrade failed "
                                                  r"after [\d.]+ s: -106 ZOBA_DI_CouldNotSendFlash, .*; trying again")
                    self.assertIn("the device runs its application", done.stdout)
                self.verify(0)

    def test_a_retry_reopens_the_port_of_a_replugged_unit(self):
        log = os.path.join(WORKDIR, "replugged.log")
        if os.path.exists(log):
            os.remove(log)
        # Unplugged during the third sector write, back on a new pty 0.3 s later.
        self.sim("fault hangup cmd=177 nth=3 ms=300 dev=7")
        done = self.tool.run("--json", "--log", log, "--port", ports(7), "upgrade", "--retries", "2",
                             "app.dwx")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        (report,) = json_lines(done.stdout)
        self.assertEqual((report["result"], report["mode"], report["attempts"], report["device_info_after"]),
                         (0, "application", 2, device_info(7)))
        self.assertNotEqual(report["attempt_results"][0], 0)
        self.assertEqual(report["attempt_results"][1], 0)
        self.verify(7)
        with open(log) as lines:
            (logged,) = [json.loads(line) for line in lines if '"port"' in line]
        self.assertEqual(logged["attempt_results"], report["attempt_results"])

        # In a gang, the reopen goes on beside the upgrades running on the other ports.
        self.sim("reset dev=7")
        self.sim("fault hangup cmd=177 nth=3 ms=300 dev=7")
        done = self.tool.run("--json", "--port", ports(5, 6, 7), "upgrade", "--retries", "1", "app.dwx")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        reports, _ = port_reports(done.stdout)
        self.assertEqual([(r["result"], r["attempts"]) for r in reports], [(0, 1), (0, 1), (0, 2)])
        for dev in (5, 6, 7):
            self.verify(dev)

        # A unit that stays away: the reopen is an attempt of its own, told as such.
        self.sim("reset dev=7")
        self.sim("fault hangup cmd=177 nth=3 dev=7")
        try:
            done = self.tool.run("--json", "--port", ports(7), "upgrade", "--retries", "1",
                                 "--retry-delay", "0", "--retry-wait", "0.3", "app.dwx")
        finally:
            self.sim("reconnect dev=7")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        (report,) = json_lines(done.stdout)
        self.assertEqual((report["attempts"], report["name"], report["mode"]),
                         (2, "ZOBA_DI_PortOpenFailed", "unknown"))
        self.assertEqual(report["attempt_results"][1], report["result"])
        self.assertRegex(report["text"], r"^the port did not open again within [\d.]+ s for another attempt")
        self.assertRegex(report["advice"], r"^the device did not come back after its port was closed")

    def test_wait_starts_the_upgrade_once_a_device_answers(self):
        waiting = f"zvtool: COM{FIRST_COM + 6}: waiting for a device"
        self.sim("hangup dev=6")
        try:
            upgrade = self.tool.start("--json", "--port", ports(6), "upgrade", "--wait", "app.dwx")
            upgrade.stderr.until("the waiting state", lambda line: line == waiting)
        finally:
            self.sim("reconnect dev=6")
        status, stderr = upgrade.finish()
        self.assertEqual(status, 0, stderr)
        self.assertIn(f"zvtool: COM{FIRST_COM + 6}: a device answers", stderr)
        (report,) = json_lines("".join(upgrade.stdout.seen))
        self.assertEqual((report["result"], report["mode"]), (0, "application"))
        self.verify(6)

        self.sim("hangup dev=6")
        try:
            # Ctrl-C ends the wait with every port's state; nothing is written to either.
            self.sim("log-clear dev=5")
            upgrade = self.tool.start("--json", "--port", ports(5, 6), "upgrade", "--wait", "app.dwx")
            upgrade.stderr.until("the device found", lambda line: line.endswith(f"COM{FIRST_COM + 5}: a device answers"))
            upgrade.interrupt()
            status, stderr = upgrade.finish()
            self.assertEqual(status, 130, stderr)
            self.assertEqual([(r["port"], r["result"], r["waiting"]) for r in json_lines("".join(upgrade.stdout.seen))],
                             [(FIRST_COM + 5, None, False), (FIRST_COM + 6, None, True)])
            self.assertEqual({entry["cmd"] for entry in self.sim.log(5)}, {0xBB})
            # With a limit, the ports that have a device are upgraded when it has passed.
            done = self.tool.run("--json", "--port", ports(5, 6), "upgrade", "--wait", "--wait-limit", "0.5",
                                 "app.dwx")
        finally:
            self.sim("reconnect dev=6")
        self.assertEqual(done.returncode, 1, done.stderr)
        reports, summary = port_reports(done.stdout)
        self.assertEqual([(r["port"], r["result"]) for r in reports], [(FIRST_COM + 5, 0), (FIRST_COM + 6, -1)])
        self.assertIn(f"zvtool: COM{FIRST_COM + 6}: no device answered in the time --wait-limit gave", done.stderr)

    def test_loop_flashes_board_after_board_until_ctrl_c(self):
        log = os.path.join(WORKDIR, "loop.log")
        if os.path.exists(log):
            os.remove(log)
        labels = [f"COM{FIRST_COM + dev}" for dev in (5, 6)]

        def states(stream, state):
            for label in labels:
                stream.until(f"{label} {state}", lambda line, label=label: line == f"zvtool: {label}: {state}")

        def round_summary(number):
            return upgrade.stdout.until(f"round {number}'s summary", lambda line: '"summary"' in line)

        upgrade = self.tool.start("--json", "--log", log, "--port", ports(5, 6), "upgrade", "--loop", "app.dwx")
        self.assertEqual(json.loads(round_summary(1))["round"], 1)
        states(upgrade.stderr, "waiting for the board's removal")
        for dev in (5, 6):
            self.sim(f"hangup dev={dev}")
        states(upgrade.stderr, "the board is removed")
        states(upgrade.stderr, "waiting for a device")
        # Two new boards, the second of which fails.
        for dev in (5, 6):
            self.sim(f"reset dev={dev}")
            self.sim(f"set sector-ms {SECTOR_MS} dev={dev}")
        self.sim("fault status cmd=177 nth=3 dev=6")
        for dev in (5, 6):
            self.sim(f"reconnect dev={dev}")
        self.assertEqual(json.loads(round_summary(2))["round"], 2)
        states(upgrade.stderr, "waiting for the board's removal")
        upgrade.interrupt()
        status, stderr = upgrade.finish()
        self.assertEqual(status, 1, stderr)
        lines = json_lines("".join(upgrade.stdout.seen))
        self.assertEqual([(r["round"], r["port"], r["result"]) for r in lines if "port" in r],
                         [(1, FIRST_COM + 5, 0), (1, FIRST_COM + 6, 0), (2, FIRST_COM + 5, 0), (2, FIRST_COM + 6, -106)])
        self.assertEqual({key: lines[-1][key] for key in ("summary", "rounds", "boards", "ok", "failed")},
                         {"summary": "loop", "rounds": 2, "boards": 4, "ok": 3, "failed": 1})
        with open(log) as records:
            logged = [json.loads(line) for line in records]
        self.assertEqual([(r.get("record") or r.get("summary") or r["port"], r.get("round")) for r in logged],
                         [("start", None), ("round", 1), (FIRST_COM + 5, 1), (FIRST_COM + 6, 1), ("upgrade", 1),
                          ("round", 2), (FIRST_COM + 5, 2), (FIRST_COM + 6, 2), ("upgrade", 2), ("loop", None)])

    @unittest.skipUnless(NATIVE, "SIGTERM is a POSIX signal; zvtool.exe has no handler")
    def test_sigterm_ends_a_loop_with_its_totals(self):
        upgrade = self.tool.start("--json", "--port", ports(5), "upgrade", "--loop", "app.dwx")
        upgrade.stderr.until("the removal wait",
                             lambda line: line == f"zvtool: COM{FIRST_COM + 5}: waiting for the board's removal")
        upgrade.process.send_signal(signal.SIGTERM)
        status, stderr = upgrade.finish()
        self.assertEqual(status, 143, stderr)
        *reports, totals = json_lines("".join(upgrade.stdout.seen))
        self.assertEqual([(r["round"], r["result"]) for r in reports], [(1, 0)])
        self.assertEqual((totals["summary"], totals["rounds"], totals["ok"]), ("loop", 1, 1))

    def test_one_lost_answer_to_the_mode_query_fails_nothing(self):
        self.sim("fault drop cmd=187 count=1 dev=6")
        done = self.tool.run("--json", "--port", ports(6), "upgrade", "app.dwx")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        (report,) = json_lines(done.stdout)
        self.assertEqual((report["result"], report["mode"], report["attempts"]), (0, "application", 1))
        self.verify(6)

    def test_no_retry_after_ctrl_c(self):
        # 20 s of writing: the Ctrl-C and the fault come long before the end.
        self.sim("set sector-ms 500 dev=2")
        upgrade = self.tool.start("--json", "--port", ports(2), "upgrade", "--retries", "3", "app.dwx")
        wait_for_step(upgrade.stderr, 10)
        upgrade.interrupt()
        upgrade.stderr.until("the warning", lambda line: line == WARNING)
        self.sim("fault status cmd=177 dev=2")
        status, stderr = upgrade.finish()
        self.assertEqual(status, 1, stderr)
        (report,) = json_lines("".join(upgrade.stdout.seen))
        self.assertEqual((report["result"], report["attempts"], report["mode"]), (-106, 1, "bootloader"))

    def test_an_image_that_must_not_be_written_sends_nothing(self):
        with open(self.image, "rb") as image:
            broken = bytearray(image.read())
        broken[0] ^= 0xFF
        with open(os.path.join(WORKDIR, "broken.dwx"), "wb") as image:
            image.write(broken)
        # arguments, exit status, result
        cases = {
            "another SHA-256": (["--sha256", "0" * 64, "app.dwx"], 1, None),
            "rejected by the library's own check": (["broken.dwx"], 4, -200),
        }
        for name, (args, status, result) in cases.items():
            with self.subTest(name):
                done = self.tool.run("--json", "--port", ports(0, 1), "upgrade", *args)
                self.assertEqual(done.returncode, status, done.stderr)
                (report,) = json_lines(done.stdout)
                self.assertEqual((report["result"], report["ports"]), (result, [FIRST_COM, FIRST_COM + 1]))
                self.assertIn("nothing sent", report["text"])
                self.assertEqual(self.sim.log(0) + self.sim.log(1), [])

    def test_the_station_log_keeps_every_port_of_every_run(self):
        path = os.path.join(WORKDIR, "station.log")
        if os.path.exists(path):
            os.remove(path)
        first = self.tool.run("--log", "station.log", "--port", ports(0, 1), "upgrade", "--sha256",
                              self.sha256.upper(), "app.dwx")
        self.assertEqual(first.returncode, 0, first.stderr)
        second = self.tool.run("--log", "station.log", "--json", "--port", ports(0, 1), "upgrade", "app.dwx")
        self.assertEqual(second.returncode, 0, second.stderr)
        with open(path) as log:
            entries = [json.loads(line) for line in log]
        summaries = [e for e in entries if "summary" in e]
        starts = [e for e in entries if e.get("record") == "start"]
        entries = [e for e in entries if "port" in e]
        # Each run opens with its start record, and its every line carries its id.
        self.assertEqual(len(starts), 2)
        for start in starts:
            self.assertEqual((start["image"], start["image_sha256"], start["ports"], start["zvtool"],
                              start["library"]),
                             (self.image if NATIVE else start["image"], self.sha256,
                              [FIRST_COM, FIRST_COM + 1], "1.0.0.14", "1.0.0.14"))
            self.assertTrue(os.path.isabs(start["image"]) or re.match(r"^[A-Z]:\\", start["image"]),
                            start["image"])
            self.assertTrue(start["station"])
        self.assertEqual([e["run"] for e in entries], [starts[0]["run"]] * 2 + [starts[1]["run"]] * 2)
        self.assertNotEqual(starts[0]["run"], starts[1]["run"])
        self.assertEqual([(e["serial_number"], e["device_info_after"]) for e in entries],
                         [(f"ZV000{dev}", device_info(dev)) for dev in (0, 1, 0, 1)])
        self.assertEqual([(e["command"], e["port"], e["result"], e["device_info"], e["image_sha256"])
                          for e in entries],
                         [("upgrade", FIRST_COM + dev, 0, device_info(dev), self.sha256)
                          for dev in (0, 1, 0, 1)])
        self.assertEqual([(e["ok"], e["failed"]) for e in summaries], [(2, 0), (2, 0)])
        for entry in entries:
            self.assertRegex(entry["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        # The same objects as --json gives.
        self.assertEqual([{k: v for k, v in e.items() if k not in ("time", "run", "command")} for e in entries[2:]],
                         port_reports(second.stdout)[0])

    @unittest.skipUnless(NATIVE, "SIGTERM and SIGHUP are POSIX signals; zvtool.exe has no handler")
    def test_sigterm_and_sighup_stop_the_upgrade_and_report_every_port(self):
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig.name):
                for dev in (3, 4):
                    self.sim(f"reset dev={dev}")
                    self.sim(f"set sector-ms 200 dev={dev}")
                log = os.path.join(WORKDIR, f"killed-{sig.name}.log")
                if os.path.exists(log):
                    os.remove(log)
                upgrade = self.tool.start("--json", "--log", log, "--port", ports(3, 4), "upgrade", "app.dwx")
                wait_for_step(upgrade.stderr, 10, (FIRST_COM + 3, FIRST_COM + 4))
                upgrade.process.send_signal(sig)
                code, stderr = upgrade.finish()
                self.assertEqual(code, status, stderr)
                reports, summary = port_reports("".join(upgrade.stdout.seen))
                self.assertEqual([(r["port"], r["interrupted"]) for r in reports],
                                 [(FIRST_COM + 3, True), (FIRST_COM + 4, True)])
                self.assertEqual(summary["interrupted"], 2)
                with open(log) as lines:
                    records = [json.loads(line) for line in lines]
                self.assertEqual([r.get("record") or r.get("port") or r.get("summary") for r in records],
                                 ["start", FIRST_COM + 3, FIRST_COM + 4, "upgrade"])
        self.sim("reset dev=3")
        self.sim("reset dev=4")

    def test_two_ctrl_c_with_json_report_every_port_as_interrupted(self):
        for dev in (3, 4):
            self.sim(f"set sector-ms 200 dev={dev}")
        upgrade = self.tool.start("--json", "--port", ports(3, 4), "upgrade", "app.dwx")
        wait_for_step(upgrade.stderr, 10, (FIRST_COM + 3, FIRST_COM + 4))
        upgrade.interrupt()
        upgrade.stderr.until("the warning", lambda line: line == WARNING)
        upgrade.interrupt()
        status, stderr = upgrade.finish()
        self.assertEqual(status, 130, stderr)
        reports, summary = port_reports("".join(upgrade.stdout.seen))
        self.assertEqual((summary["ok"], summary["failed"], summary["interrupted"]), (0, 0, 2))
        self.assertEqual([(r["port"], r["interrupted"], r["result"], r["mode"]) for r in reports],
                         [(FIRST_COM + 3, True, None, "unknown"), (FIRST_COM + 4, True, None, "unknown")])
        for report in reports:
            self.assertEqual((report["attempts"], report["attempt_results"]), (1, [None]))
            self.assertRegex(report["advice"], r"^stopped during the upgrade at step \d+ .*run the upgrade again")
            self.assertEqual(report["phase"][:15], "writing record ")
        # The sector write in flight is answered after the tool has gone; the next open
        # discards that answer once it is on the line.
        for dev in (3, 4):
            deadline = time.monotonic() + PATIENCE
            while "output-pending=0" not in self.sim(f"get counters dev={dev}").split():
                self.assertLess(time.monotonic(), deadline, "the last answer never left")
                time.sleep(0.05)
        again = self.tool.run("--quiet", "--port", ports(3, 4), "upgrade", "app.dwx")
        self.assertEqual(again.returncode, 0, again.stderr)

    def test_an_adapter_is_chosen_by_its_serial_number_or_usb_ids(self):
        if not NATIVE:
            # Wine's SetupAPI knows no adapters: every choice is a usage error, for real.
            done = self.tool.run("--port", "serial:ZVSIM0", "status")
            self.assertEqual(done.returncode, 2)
            self.assertIn("no adapter matches --port serial:ZVSIM0: zvtool ports lists no USB adapter", done.stderr)
            return
        # A sysfs as the kernel lays out two adapters of one kind, whose ttys are the
        # simulator's first two devices.
        root = os.path.join(WORKDIR, "adapters")
        subprocess.run(["rm", "-rf", root], check=True)
        for dev in (0, 1):
            device = os.stat(os.path.realpath(link(dev))).st_rdev
            usb = os.path.join(root, "sys/devices/usb1", f"1-{dev + 1}")
            tty = os.path.join(usb, f"1-{dev + 1}:1.0/ttyUSB{dev}/tty/ttyUSB{dev}")
            os.makedirs(tty)
            for name, value in (("idVendor", "0403"), ("idProduct", "6001"), ("serial", f"ZVSIM{dev}")):
                with open(os.path.join(usb, name), "w") as attribute:
                    attribute.write(value + "\n")
            os.symlink(f"../../../ttyUSB{dev}", os.path.join(tty, "device"))
            os.makedirs(os.path.join(root, "sys/dev/char"), exist_ok=True)
            os.symlink(tty, os.path.join(root, "sys/dev/char", f"{os.major(device)}:{os.minor(device)}"))
        fake = {"ZVTOOL_SYSFS_ROOT": os.path.join(root, "sys"), "ZVTOOL_DEV_ROOT": os.path.join(root, "dev")}
        for selector, dev in (("usb:0403:6001:2", 1), ("serial:zvsim0", 0)):
            with self.subTest(selector):
                done = self.tool.run("--json", "--port", selector, "status", env=fake)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual([(r["port"], r["path"]) for r in json_lines(done.stdout)],
                                 [(FIRST_COM + dev, link(dev))])
                self.assertEqual([entry["cmd"] for entry in self.sim.log(dev)], [GET_STATUS])
                self.sim(f"log-clear dev={dev}")
        candidates = (f"COM{FIRST_COM} {link(0)} (usb 0403:6001, serial ZVSIM0); "
                      f"COM{FIRST_COM + 1} {link(1)} (usb 0403:6001, serial ZVSIM1)")
        for selector, message in (
                ("usb:0403:6001", f"--port usb:0403:6001 matches 2 adapters: {candidates}; choose one"),
                ("serial:ZVSIM7", f"no adapter matches --port serial:ZVSIM7: zvtool ports lists {candidates}")):
            with self.subTest(selector):
                done = self.tool.run("--port", selector, "status", env=fake)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)
        self.assertEqual(self.sim.log(0) + self.sim.log(1), [])

    def test_an_80_column_terminal_shows_each_bar_once_and_no_wider_line(self):
        self.sim("fault status cmd=177 nth=3 dev=5")
        every = ports(*range(DEVICES))
        status, lines = self.tool.run_in_terminal("--port", every, "upgrade", "app.dwx")
        self.assertEqual(status, 1, "\n".join(lines))
        self.assertEqual([line for line in lines if len(line) > 80], [])
        bars = [line for line in lines if re.match(r"COM\d+: ", line)]
        self.assertEqual([bar.split(":")[0] for bar in bars], [f"COM{FIRST_COM + dev}" for dev in range(DEVICES)],
                         "\n".join(lines))
        for dev, bar in enumerate(bars):
            self.assertTrue(bar.endswith("FAILED -106 CouldNotSendFlash" if dev == 5 else "step 100  done"), bar)
        # The library's line and the failure went above the bars, whole.
        self.assertLess(lines.index(f"[COM{FIRST_COM + 5}] {ZOB_LINE}"), lines.index(bars[0]))
        self.assertTrue(any(line.startswith(f"zvtool: COM{FIRST_COM + 5}: upgrade failed") for line in lines))
        # The last line is the verdict, the failure named; its row is the table's last.
        self.assertEqual(lines[-1], f"7 ok, 1 FAILED: COM{FIRST_COM + 5} -106 CouldNotSendFlash")
        self.assertRegex(lines[-2], rf"^COM{FIRST_COM + 5} +FAIL +-106 CouldNotSendFlash ")

        # Where the terminal refuses cursor control: a line per change, fitted all the same.
        for dev in range(DEVICES):
            self.sim(f"reset dev={dev}")
            self.sim(f"set sector-ms {SECTOR_MS} dev={dev}")
        status, lines = self.tool.run_in_terminal("--port", every, "upgrade", "app.dwx", term="dumb")
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertEqual([line for line in lines if len(line) > 80], [])
        for dev in range(DEVICES):
            shown = [line for line in lines if line.startswith(f"COM{FIRST_COM + dev}: ")]
            self.assertGreater(len(shown), 2, "\n".join(lines))
            self.assertTrue(shown[-1].endswith("step 100  done"), shown[-1])

    def test_ctrl_c_outside_an_upgrade_ends_the_tool_at_once(self):
        self.sim("fault drop cmd=0x999 dev=2")
        waiting = self.tool.start("--port", str(FIRST_COM + 2), "test", "0x999", "--timeout", "65000")
        deadline = time.monotonic() + PATIENCE
        while not any(entry["cmd"] == 0x999 for entry in self.sim.log(2)):
            self.assertLess(time.monotonic(), deadline, "the request never reached the device")
            time.sleep(0.05)
        start = time.monotonic()
        waiting.interrupt()
        status, _ = waiting.finish()
        self.assertNotEqual(status, 0)
        # Long before the 65 s the call waits for.
        self.assertLess(time.monotonic() - start, 30)


if __name__ == "__main__":
    os.makedirs(WORKDIR, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"])

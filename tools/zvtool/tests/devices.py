#!/usr/bin/env python3
"""zvtool against simulated devices, as a script or a production line uses it.

Run by tests/with-zvsim.sh with three devices from COM 290:
    devices.py --native|--wine WORKDIR -- ZVTOOL_COMMAND...
The command is the tool itself, or the emulator command followed by zvtool.exe. The
simulator is reached through ZVSIM_CONTROL; its ports are ZVSIM_LINK_DIR/comN, which
ZAVURUDIV_COM<n> names to the native tool and which are the Wine prefix's COM ports.
"""

import fcntl
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

if len(sys.argv) < 5 or sys.argv[1] not in ("--native", "--wine") or sys.argv[3] != "--":
    sys.exit(__doc__)
NATIVE = sys.argv[1] == "--native"
WORKDIR = sys.argv[2]
COMMAND = sys.argv[4:]

FIRST_COM = 290
NO_DEVICE_COM = 299
# Long enough that an upgrade is still running when the test acts on its progress.
SECTOR_MS = 40
WARNING = ("zvtool: interrupted: stopping now leaves the device in its bootloader without a "
           "complete application; running the upgrade again recovers it")
# Exits and reads that should take a second get this long on a loaded machine.
PATIENCE = 120

# The simulator's sector (byte i = 7i) but for byte 700, so that a write the device
# acknowledges without storing it differs there and nowhere else.
CALIBRATION = bytes(((i * 7) + (i == 700)) & 0xFF for i in range(1536))
ACKED = "the device acknowledged the write, but the read-back"
# A write and its read-back, as the simulator's request log shows them.
CALIB_WRITE, CALIB_READ = 193, 192
# name on the command line: (its set code, its get code, the call that reads it back)
WORD_KINDS = {"control": (259, 258, "ZAVURUDIV_GetControl"),
              "currlim": (262, 261, "ZAVURUDIV_GetCurrLimConfig")}


class Control:
    def __init__(self, endpoint):
        host, port = endpoint.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=PATIENCE)
        self.lines = self.sock.makefile("r", encoding="ascii", newline="\n")

    def __call__(self, line):
        self.sock.sendall((line + "\n").encode("ascii"))
        reply = self.lines.readline().rstrip("\n")
        if not reply.startswith("ok"):
            raise AssertionError(f"zvsim: {line!r} -> {reply!r}")
        return reply

    def log(self, dev):
        self.sock.sendall(f"log dev={dev}\n".encode("ascii"))
        entries = []
        while (line := self.lines.readline().rstrip("\n")) != "end":
            entries.append(json.loads(line))
        return entries


class Tool:
    def __init__(self, command, native, workdir):
        self.command = command
        self.env = dict(os.environ)
        if native:
            # As a user names a USB adapter; NO_DEVICE_COM names a link that no device made.
            for com in (FIRST_COM, FIRST_COM + 1, FIRST_COM + 2, NO_DEVICE_COM):
                self.env[f"ZAVURUDIV_COM{com}"] = os.environ["ZVSIM_LINK_DIR"] + f"/com{com}"
        self.workdir = workdir

    def args(self, *args):
        return self.command + list(args)

    def run(self, *args):
        return subprocess.run(self.args(*args), cwd=self.workdir, env=self.env, capture_output=True,
                              text=True, timeout=PATIENCE)

    def start(self, *args):
        # Ctrl-C as from a terminal: the child must not inherit an ignored SIGINT from
        # the background job that runs this script.
        return Running(subprocess.Popen(
            self.args(*args), cwd=self.workdir, env=self.env, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)))


def json_lines(stdout):
    return [json.loads(line) for line in stdout.splitlines()]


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


def wait_for_step(run, at_least):
    """Reads progress lines until one shows a step of at least `at_least`."""
    while True:
        line = run.stdout.next("progress")
        if not line:
            raise AssertionError("zvtool ended before its upgrade got going")
        fields = line.split()
        if "step" in fields and int(fields[fields.index("step") + 1]) >= at_least:
            return


class ZvtoolDevices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Control(os.environ["ZVSIM_CONTROL"])
        cls.tool = Tool(COMMAND, NATIVE, WORKDIR)
        with open(os.path.join(WORKDIR, "app.bin"), "wb") as binary:
            binary.write(bytes((i * 13 + 5) & 0xFF for i in range(40 * 1536)))
        packed = cls.tool.run("image", "pack", "--base", "0x08000000", "--version", "0x0102",
                              "app.bin", "app.dwx")
        assert packed.returncode == 0, packed.stderr
        cls.image = os.path.join(WORKDIR, "app.dwx")

    def setUp(self):
        for dev in range(3):
            self.sim(f"reset dev={dev}")
            self.sim(f"set sector-ms {SECTOR_MS} dev={dev}")

    def verify(self, dev):
        self.assertRegex(self.sim(f"verify {self.image} dev={dev}"), r"^ok records=40 extra=0")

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
        self.assertEqual(self.sim("get calibration"), "ok " + CALIBRATION.hex())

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
        self.assertEqual(self.sim("get control dev=1"), "ok 0x00000001 0xfffffffe 0xffffffff")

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
        self.assertEqual(json_lines(done.stdout), [{"port": FIRST_COM + 1, "result": 0, "words": [1, 2, -3]}])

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
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"cannot open the device on COM{FIRST_COM + 2} ({path}): -18 "
                      f"ZOBA_DI_PortAccessDenied (held by another process: {os.getpid()} (",
                      done.stderr)

    def test_upgrades_several_devices_at_once(self):
        start = time.monotonic()
        one = self.tool.run("--port", str(FIRST_COM), "upgrade", "app.dwx")
        alone = time.monotonic() - start
        self.assertEqual(one.returncode, 0, one.stderr)
        self.assertIn("the device runs its application", one.stdout)

        self.sim(f"reset dev=0")
        self.sim(f"set sector-ms {SECTOR_MS} dev=0")
        start = time.monotonic()
        both = self.tool.run("--json", "--port", f"{FIRST_COM},{FIRST_COM + 1}", "upgrade", "app.dwx")
        together = time.monotonic() - start
        self.assertEqual(both.returncode, 0, both.stderr)
        reports = json_lines(both.stdout)
        self.assertEqual([(r["port"], r["result"], r["mode"]) for r in reports],
                         [(FIRST_COM, 0, "application"), (FIRST_COM + 1, 0, "application")])
        self.assertTrue(all(r["seconds"] > 0 for r in reports))
        # Progress goes to stderr in JSON mode, one line per change prefixed with the port.
        self.assertRegex(both.stderr, rf"COM{FIRST_COM + 1}: \[#+\.*\] step +\d+")
        self.verify(0)
        self.verify(1)
        print(f"\none device {alone:.2f} s, two at once {together:.2f} s, ratio {together / alone:.2f}",
              file=sys.stderr)

    def test_a_device_left_in_its_bootloader_is_a_failure(self):
        self.sim("fault app-never-runs dev=2")
        port = str(FIRST_COM + 2)
        done = self.tool.run("--port", port, "upgrade", "app.dwx")
        self.assertEqual(done.returncode, 1)
        self.assertIn("still answers as its bootloader", done.stderr)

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
        wait_for_step(upgrade, 10)
        upgrade.interrupt()
        status, stderr = upgrade.finish()
        self.assertEqual(status, 0, stderr)
        self.assertIn(WARNING, stderr)
        self.assertIn("press Ctrl-C again to stop anyway", stderr)
        self.verify(0)

    def test_two_ctrl_c_stop_the_upgrade_with_the_warning(self):
        upgrade = self.tool.start("--port", str(FIRST_COM + 1), "upgrade", "app.dwx")
        wait_for_step(upgrade, 10)
        upgrade.interrupt()
        self.assertEqual(upgrade.stderr.next("warning").rstrip("\n"), WARNING)
        upgrade.stderr.next("hint")
        # Still running: the progress goes on.
        wait_for_step(upgrade, 12)
        upgrade.interrupt()
        status, stderr = upgrade.finish()
        if NATIVE:
            self.assertEqual(status, 130)
        else:
            self.assertNotEqual(status, 0)
        self.assertEqual(stderr.splitlines()[-1], WARNING)

        # Where the warning says the device is, and how it comes back.
        mode = self.tool.run("--json", "--port", str(FIRST_COM + 1), "mode")
        self.assertEqual(json_lines(mode.stdout)[0].get("mode"), "bootloader", mode.stdout)
        again = self.tool.run("--port", str(FIRST_COM + 1), "upgrade", "app.dwx")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.verify(1)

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

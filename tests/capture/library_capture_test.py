#!/usr/bin/env python3
"""The library's own capture (ZAVURUDIV_CAPTURE), run inside with-zvsim.sh with two
simulated devices at COM N and N+1, read back by tshark with the dissector and by
`zvtool trace`: an interface per port, both directions, the library's decisions; a
loopback plug's echoes; answers after the time-out.

    library_capture_test.py --zvtool CMD... --dissector LUA --decoder ZVTOOL --work WORK
        --com N [--wine] [--library LIBZAVURUDIV_SO]

With --wine, CMD is zvtool.exe under Wine (the 32-bit or 64-bit DLL beside it) and the
ports are the prefix's COM links; --library (native only) drives the .so through ctypes
for the cases that need several calls in one process.
"""
import argparse
import json
import os
import shlex
import signal
import subprocess
import sys
import time
import unittest

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from simcontrol import SimControl  # noqa: E402

ARGS = None


def dissect(path, *fields):
    done = subprocess.run(["tshark", "-2", "-X", "lua_script:" + ARGS.dissector, "-r", path,
                           "-T", "fields", "-E", "separator=\t",
                           *sum((["-e", f] for f in fields), [])],
                          capture_output=True, text=True, timeout=60, check=True)
    return [dict(zip(fields, line.split("\t"))) for line in done.stdout.splitlines()]


def trace(path):
    if ARGS.decoder is None:
        raise unittest.SkipTest("no native zvtool to decode with")
    return harness.trace(ARGS.decoder, path)


class LibraryCapture(unittest.TestCase):
    def setUp(self):
        self.control = SimControl()
        self.addCleanup(self.control.close)
        self.control("reset dev=0")
        self.control("reset dev=1")

    def capture_path(self, name):
        path = os.path.join(ARGS.work, name)
        return path, ("Z:" + path.replace("/", "\\")) if ARGS.wine else path

    def environment(self, library_path):
        env = dict(os.environ, ZAVURUDIV_CAPTURE=library_path)
        if not ARGS.wine:
            for com in (ARGS.com, ARGS.com + 1):
                env["ZAVURUDIV_COM%d" % com] = os.path.join(os.environ["ZVSIM_LINK_DIR"],
                                                          "com%d" % com)
        return env

    def zvtool(self, capture, *args):
        done = subprocess.run([*ARGS.zvtool, *args], capture_output=True, text=True,
                              timeout=60, env=self.environment(capture))
        return done.returncode, done.stdout, done.stderr

    def test_two_ports_both_directions_and_the_decisions(self):
        path, named = self.capture_path("two-ports.pcapng")
        code, out, err = self.zvtool(named, "--port", "%d,%d" % (ARGS.com, ARGS.com + 1),
                                     "status")
        self.assertEqual(code, 0, out + err)
        rows = dissect(path, "frame.interface_name", "zavurudiv.dir", "zavurudiv.code",
                       "zavurudiv.note", "zavurudiv.response_in", "frame.comment")
        ports = ["COM%d" % ARGS.com, "COM%d" % (ARGS.com + 1)]
        self.assertEqual(sorted({r["frame.interface_name"] for r in rows}), ports)
        for port in ports:
            mine = [r for r in rows if r["frame.interface_name"] == port]
            frames = [(r["zavurudiv.dir"], r["zavurudiv.code"]) for r in mine if r["zavurudiv.code"]]
            self.assertEqual(frames, [("0", "257"), ("1", "257")], port)
            self.assertTrue(mine[[r["zavurudiv.code"] for r in mine].index("257")]["zavurudiv.response_in"])
            notes = [r["zavurudiv.note"] for r in mine if r["zavurudiv.note"]]
            self.assertEqual(notes, ["port %s opened" % port, "request 0x0101 sent, time-out 100 ms",
                                     "frame of 35 bytes taken as the answer to 0x0101",
                                     "port closed"], port)
            self.assertEqual([r["frame.comment"] for r in mine if r["zavurudiv.note"]], notes)
        if ARGS.decoder:
            frames, summary = trace(path)
            self.assertEqual((summary["exchanges"], summary["failures"]), (2, 0))
            self.assertEqual(sorted({f["line"] for f in frames}), ports)

    def test_a_loopback_plug(self):
        self.control("set echo only dev=1")
        path, named = self.capture_path("loopback.pcapng")
        code, out, err = self.zvtool(named, "--port", str(ARGS.com + 1), "control", "set", "0", "1")
        self.assertNotEqual(code, 0, out + err)
        rows = dissect(path, "zavurudiv.echo_of", "zavurudiv.failed", "zavurudiv.note")
        notes = [r["zavurudiv.note"] for r in rows if r["zavurudiv.note"]]
        self.assertIn("echo of the request dropped", notes)
        self.assertIn("no answer to 0x0103 within 100 ms: -701", notes)
        self.assertEqual(len([r for r in rows if r["zavurudiv.echo_of"]]), 1)
        self.assertEqual([r["zavurudiv.failed"] for r in rows if r["zavurudiv.failed"]], ["no answer"])

    def test_three_writes_on_a_loopback_plug_in_one_process(self):
        self.control("set echo only dev=1")
        path, named = self.capture_path("three-writes.pcapng")
        results = self.in_process(named, """
words = (ctypes.c_int32 * 2)(0, 1)
results = [lib.ZAVURUDIV_SetControl(handle.value, words, 2), lib.ZAVURUDIV_SetDutyCycle(handle.value, 0),
           lib.ZAVURUDIV_WriteCalibrationSector(handle.value, (ctypes.c_uint8 * 1536)())]
""", ARGS.com + 1)
        self.assertEqual(results, [-701, -701, -701])
        frames, summary = trace(path)
        self.assertEqual((summary["failures"], summary["echoes"]), (3, 3))
        rows = dissect(path, "zavurudiv.echo_of", "zavurudiv.failed")
        self.assertEqual(len([r for r in rows if r["zavurudiv.echo_of"]]), 3)
        self.assertEqual(len([r for r in rows if r["zavurudiv.failed"]]), 3)

    def test_crossed_late_answers(self):
        self.control("fault delay cmd=257 ms=300 dev=0")
        path, named = self.capture_path("late.pcapng")
        # The second call starts 110 ms after the first, whatever the first took.
        results = self.in_process(named, """
words, count = (ctypes.c_int32 * 8)(), ctypes.c_uint32()
results = []
start = time.monotonic()
results.append(lib.ZAVURUDIV_GetStatus(handle.value, words, 8, ctypes.byref(count)))
time.sleep(max(0, 0.110 - (time.monotonic() - start)))
results.append(lib.ZAVURUDIV_GetStatus(handle.value, words, 8, ctypes.byref(count)))
# Each call writes out what the worker has captured: call until both late answers (32
# bytes of words each) are in the file.
late = bytes.fromhex("5a0024bb010100")
for attempt in range(1000):
    lib.ZAVURUDIV_GetControl(handle.value, words, 8, ctypes.byref(count))
    with open(CAPTURE, "rb") as capture:
        if capture.read().count(late) >= 2:
            break
""", ARGS.com)
        self.assertEqual(results, [-701, -701])
        frames, summary = trace(path)
        answers = [f for f in frames if f["dir"] == "device_to_host" and f.get("code") == 257]
        self.assertEqual(len(answers), 2)
        self.assertTrue(all("after the time-out" in a["problems"] for a in answers), answers)
        status = [f for f in frames if f["dir"] == "host_to_device" and f.get("code") == 257]
        self.assertEqual([f.get("failure") for f in status], ["answer after the time-out"] * 2)
        rows = dissect(path, "zavurudiv.code", "zavurudiv.dir", "zavurudiv.failed")
        self.assertEqual([r["zavurudiv.failed"] for r in rows
                          if r["zavurudiv.code"] == "257" and r["zavurudiv.dir"] == "0"],
                         ["answer after the time-out"] * 2)

    def test_a_lost_port(self):
        self.control("hangup-after 1 dev=0")
        self.addCleanup(self.control, "reconnect dev=0")
        path, named = self.capture_path("lost.pcapng")
        results = self.in_process(named, """
words, count = (ctypes.c_int32 * 8)(), ctypes.c_uint32()
results = [lib.ZAVURUDIV_GetStatus(handle.value, words, 8, ctypes.byref(count))]
# Each call writes out what the worker has noted.
for attempt in range(200):
    lib.ZAVURUDIV_GetStatus(handle.value, words, 8, ctypes.byref(count))
    with open(CAPTURE, "rb") as capture:
        if b"port lost" in capture.read():
            break
""", ARGS.com)
        self.assertEqual(results, [0])
        rows = dissect(path, "zavurudiv.note", "_ws.expert.message")
        notes = [r["zavurudiv.note"] for r in rows if r["zavurudiv.note"]]
        lost = [n for n in notes if n.startswith("port lost: reads fail with -")]
        self.assertEqual(len(lost), 1, notes)
        # Wireshark lists packet comments as expert information too.
        warned = [r["zavurudiv.note"] for r in rows
                  if "The library lost the port: " in r["_ws.expert.message"]]
        self.assertEqual(warned, lost)
        self.assertEqual(notes[-1], "port closed")
        frames, summary = trace(path)
        self.assertEqual([f["note"] for f in frames if f.get("note", "").startswith("port lost")], lost)

    def test_a_new_capture_replaces_the_old_one(self):
        path, named = self.capture_path("again.pcapng")
        for command in (["status"], ["control", "get"]):
            code, out, err = self.zvtool(named, "--port", str(ARGS.com), *command)
            self.assertEqual(code, 0, out + err)
        codes = [r["zavurudiv.code"] for r in dissect(path, "zavurudiv.code") if r["zavurudiv.code"]]
        self.assertEqual(codes, ["258", "258"])
        self.assertEqual(os.listdir(os.path.dirname(path)).count("again.pcapng"), 1)
        self.assertEqual([n for n in os.listdir(ARGS.work) if n.endswith(".part")], [])

    def test_the_old_capture_survives_a_capture_that_cannot_start(self):
        if ARGS.wine:
            self.skipTest("a file size limit is set for a native process")
        path, named = self.capture_path("kept.pcapng")
        with open(path, "wb") as old:
            old.write(b"an earlier capture")
        # Not even the section header can be written; the device opens all the same.
        limit = "import resource, signal; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); " \
                "resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))"
        done = subprocess.run([sys.executable, "-c", limit + "; import os, sys; "
                               "os.execvpe(sys.argv[1], sys.argv[1:], os.environ)",
                               *ARGS.zvtool, "--port", str(ARGS.com), "status"],
                              capture_output=True, text=True, timeout=60,
                              env=self.environment(named))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(path, "rb") as kept:
            self.assertEqual(kept.read(), b"an earlier capture")
        self.assertEqual([n for n in os.listdir(ARGS.work) if n.endswith(".part")], [])

    def test_a_fifo(self):
        if ARGS.wine:
            self.skipTest("FIFOs are POSIX")
        fifo, _ = self.capture_path("line.fifo")
        os.mkfifo(fifo)
        # No reader: the open neither blocks nor fails, and there is no capture.
        code, out, err = self.zvtool(fifo, "--port", str(ARGS.com), "status")
        self.assertEqual(code, 0, out + err)
        # A reader that is there first reads the capture live, as Wireshark does with
        # `wireshark -k -i FIFO`.
        reader = subprocess.Popen(["tshark", "-l", "-X", "lua_script:" + ARGS.dissector, "-r", fifo,
                                   "-T", "fields", "-e", "zavurudiv.code", "-e", "zavurudiv.note"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(reader.kill)
        held = self.hold_write_end(fifo)
        try:
            code, out, err = self.zvtool(fifo, "--port", str(ARGS.com), "status")
        finally:
            os.close(held)
        self.assertEqual(code, 0, out + err)
        got, errors = reader.communicate(timeout=60)
        self.assertEqual(reader.returncode, 0, errors)
        rows = [line.split("\t") for line in got.splitlines()]
        self.assertEqual([r[0] for r in rows if r[0]], ["257", "257"])
        self.assertEqual(rows[-1][1], "port closed")

    def follow(self, path):
        """`zvtool --json trace --follow PATH`, its output going to a file of its own."""
        if ARGS.decoder is None:
            self.skipTest("no native zvtool to decode with")
        out_path = path + ".out"
        out = open(out_path, "w")
        self.addCleanup(out.close)
        # A Ctrl-C is for the follower, whatever the test's caller ignores.
        follower = subprocess.Popen([ARGS.decoder, "--json", "trace", "--follow", path],
                                    stdout=out, stderr=subprocess.PIPE, text=True,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(lambda: follower.poll() is None and follower.kill())
        return follower, out_path

    def followed(self, follower, out_path):
        _, errors = follower.communicate(timeout=60)
        self.assertEqual(follower.returncode, 0, errors)
        with open(out_path) as out:
            objects = [json.loads(line) for line in out]
        return objects[:-1], objects[-1]["summary"]

    def test_following_a_growing_capture(self):
        path, named = self.capture_path("followed.pcapng")
        follower, out_path = self.follow(path)
        # The host stays open until the follower has printed its answer: it reads the
        # capture while it is being written.
        results = self.in_process(named, """
words, count = (ctypes.c_int32 * 8)(), ctypes.c_uint32()
results = [lib.ZAVURUDIV_GetStatus(handle.value, words, 8, ctypes.byref(count))]
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    with open(CAPTURE + ".out") as out:
        if '"dir":"device_to_host","kind":"frame"' in out.read():
            break
    time.sleep(0.01)
else:
    results.append("the follower printed no answer")
""", ARGS.com)
        self.assertEqual(results, [0])
        follower.send_signal(signal.SIGINT)
        frames, summary = self.followed(follower, out_path)
        self.assertEqual((summary["exchanges"], summary["failures"]), (1, 0))
        self.assertEqual(frames[-1].get("note"), "port closed")

    def test_following_a_fifo_to_the_end_of_its_stream(self):
        fifo, _ = self.capture_path("followed.fifo")
        os.mkfifo(fifo)
        follower, out_path = self.follow(fifo)
        held = self.hold_write_end(fifo)
        try:
            code, out, err = self.zvtool(fifo, "--port", str(ARGS.com), "control", "get")
        finally:
            os.close(held)
        self.assertEqual(code, 0, out + err)
        frames, summary = self.followed(follower, out_path)
        self.assertEqual((summary["exchanges"], summary["failures"]), (1, 0))
        self.assertEqual([f["command"] for f in frames if f.get("command")],
                         ["GET_CONTROL", "GET_CONTROL"])

    def hold_write_end(self, fifo):
        """A write end of the test's own, opened as soon as a reader has the FIFO open:
        the host's open then finds the reader, and the reader's stream ends only once the
        test closes it."""
        deadline = time.monotonic() + 10
        while True:
            try:
                return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                self.assertLess(time.monotonic(), deadline, "nothing opened the FIFO to read")
                time.sleep(0.01)

    def in_process(self, named, body, com):
        """Runs `body` in a Python of its own with the library loaded as `lib` and device
        COM open as `handle`; returns the `results` it leaves."""
        if ARGS.library is None:
            self.skipTest("needs the native library (ctypes)")
        script = ("import ctypes, time\nlib = ctypes.CDLL(%r)\nCOM = %d\nCAPTURE = %r\n"
                  "handle = ctypes.c_int32()\n"
                  "assert lib.ZAVURUDIV_OpenDevice(ctypes.byref(handle), COM) == 0\n"
                  % (ARGS.library, com, named)) + body + (
                  "lib.ZAVURUDIV_CloseDevice(handle.value)\nprint(results)\n")
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=60, env=self.environment(named))
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zvtool", required=True, type=shlex.split)
    parser.add_argument("--dissector", required=True)
    parser.add_argument("--decoder", help="zvtool that decodes with trace (native only)")
    parser.add_argument("--com", required=True, type=int)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--library")
    ARGS = harness.parse(parser)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Captures made by zvsim --capture, decoded by tshark with tools/capture/wireshark/zavurudiv.lua.

Run under tests/with-zvsim.sh, started with --capture WORK/wire.pcap, so that device K
of that simulator captures to WORK/wire-devK.pcap (WORK/wire.pcap for device 0):

    tests/with-zvsim.sh BUILD/zvsim LINKS --com 340 --capture WORK/wire.pcap -- \\
        python3 tests/capture/capture_test.py --zvsim BUILD/zvsim --zvtool BUILD/zvtool \\
            --dissector tools/capture/wireshark/zavurudiv.lua --work WORK

Each test adds a device of its own, makes its traffic, removes the device (which closes
its capture) and reads the capture with tshark. The killed-simulator test runs a zvsim
of its own, COM 349. Standard library only.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from ptyport import PtyPort  # noqa: E402
from simcontrol import SimControl, fields  # noqa: E402

ARGS = None  # the command line, parsed in main

GET_STATUS = 0x101
GET_CONTROL = 0x102
SET_DUTY_CYCLE = 0x100
SEND_FLASH = 0xB1
FLOOD_CODE = 0x0999
WAIT = 10.0  # seconds: the longest any answer or reply is waited for
# The expert information on an echo, with its request's frame number.
ECHO = "Echo of the request in frame %s: the line handed it back; the host drops it"

FIELDS = [
    "frame.number", "frame.time_epoch", "zavurudiv.dir", "zavurudiv.length", "zavurudiv.tag",
    "zavurudiv.code", "zavurudiv.status", "zavurudiv.checksum.status", "zavurudiv.request_in",
    "zavurudiv.response_in", "zavurudiv.time", "zavurudiv.addr", "zavurudiv.record",
    "zavurudiv.sector", "zavurudiv.word", "zavurudiv.invalid", "_ws.expert.message",
    "_ws.col.Info",
]


# ---- frames, written from the wire description (docs/CAPTURE.md)

def frame(payload, tag=0xBB):
    body = bytes([0x5A, (len(payload) + 1) >> 8, (len(payload) + 1) & 0xFF, tag]) + payload
    return body + bytes([-sum(body) & 0xFF])


def request(code, data=b""):
    return frame(code.to_bytes(2, "big") + data)


def answer(code, status=0, data=b""):
    return frame(code.to_bytes(2, "big") + bytes([status]) + data)


# The status answer of the devices here: one word, 0x12345678.
STATUS_REQUEST = bytes.fromhex("5a0003bb0101e6")
STATUS_ANSWER = bytes.fromhex("5a0008bb01010078563412cd")


# ---- the simulator's two ends

class Device:
    """A device added for one test, with its capture file."""

    def __init__(self, control):
        self.control = control
        reply = fields(control("add"))
        self.dev = int(reply["dev"])
        self.link = reply["link"]
        self.capture = capture_path(self.dev)
        self.port = PtyPort(self.link)

    def __call__(self, line):
        return self.control(f"{line} dev={self.dev}")

    def exchange(self, sent, expected_size):
        """Sends `sent` and returns the `expected_size` bytes that come back."""
        self.port.write(sent)
        received = self.port.read(expected_size)
        assert len(received) == expected_size, f"{sent.hex()} -> {received.hex()}"
        return received

    def counter(self, name):
        return int(re.search(rf"\b{name}=(\d+)", self("get counters")).group(1))

    def unanswered(self, sent, seen=lambda device: len(device.control.log(device.dev))):
        """Sends bytes that get no answer; returns once the device has read them, that is
        once `seen` (by default the number of requests logged) has changed."""
        before = seen(self)
        self.port.write(sent)
        deadline = time.monotonic() + WAIT
        while seen(self) == before:
            assert time.monotonic() < deadline, f"{sent.hex()} never reached the device"

    def close(self):
        """Removes the device: its capture is then complete."""
        self.port.close()
        self("remove")


def capture_path(dev):
    stem = os.path.join(ARGS.work, "wire")
    return stem + ".pcap" if dev == 0 else f"{stem}-dev{dev}.pcap"


def decode(path):
    """The packets of a capture, each a dict of FIELDS (absent fields left out)."""
    command = ["tshark", "-2", "-X", f"lua_script:{ARGS.dissector}", "-r", path, "-T", "fields",
               "-E", "aggregator=|", "-E", "occurrence=a"]
    for field in FIELDS:
        command += ["-e", field]
    run = subprocess.run(command, capture_output=True, text=True, encoding="utf-8", timeout=60)
    assert run.returncode == 0, run.stderr
    assert "Lua" not in run.stderr and "Lua Error" not in run.stdout, run.stderr + run.stdout
    rows = []
    for line in run.stdout.splitlines():
        values = line.split("\t")
        rows.append({k: v for k, v in zip(FIELDS, values) if v != ""})
    return rows


def experts(row):
    return row.get("_ws.expert.message", "").split("|") if "_ws.expert.message" in row else []


class CaptureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.control = SimControl()

    @classmethod
    def tearDownClass(cls):
        cls.control.close()

    def device(self):
        device = Device(self.control)
        device("set status-words 0x12345678")
        return device

    def assertRow(self, row, **expected):
        """Fields by their names after zavurudiv. (info: the Info column)."""
        for key, value in expected.items():
            field = "_ws.col.Info" if key == "info" else "zavurudiv." + key
            self.assertEqual(row.get(field), value, f"{key} of {row}")

    def assertExchange(self, rows, request_index, answer_index):
        """Links both ways, a response time that is the gap between the two packets."""
        req, ans = rows[request_index], rows[answer_index]
        self.assertEqual(req.get("zavurudiv.response_in"), ans["frame.number"], req)
        self.assertEqual(ans.get("zavurudiv.request_in"), req["frame.number"], ans)
        gap = float(ans["frame.time_epoch"]) - float(req["frame.time_epoch"])
        self.assertAlmostEqual(float(ans["zavurudiv.time"]), gap, delta=2e-6)
        return float(ans["zavurudiv.time"])

    # ---- through the library, as a host program makes them

    def test_status_exchange_through_zvtool(self):
        device = self.device()
        device("set status-words 0x12345678 -2")
        before = time.time()
        run = subprocess.run([ARGS.zvtool, "--port", device.link, "status"], capture_output=True,
                             text=True, timeout=60)
        after = time.time()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        device.close()

        rows = decode(device.capture)
        self.assertEqual(len(rows), 2, rows)
        self.assertRow(rows[0], dir="0", length="3", tag="0xbb", code="257",
                       **{"checksum.status": "Good"})
        self.assertRow(rows[1], dir="1", length="12", code="257", status="0",
                       word="305419896|-2", **{"checksum.status": "Good"})
        self.assertNotIn("zavurudiv.response_in", rows[1])
        self.assertExchange(rows, 0, 1)
        self.assertRegex(rows[1]["_ws.col.Info"],
                         r"^GET_STATUS → status 0 \(OK\), 8 bytes, 0x12345678 0xFFFFFFFE \(\d+\.\d ms\)$")
        for row in rows:
            self.assertEqual(experts(row), [], row)
            # Microseconds of the wall clock, not of some other unit or epoch.
            self.assertTrue(before - 1 <= float(row["frame.time_epoch"]) <= after + 1, row)

    def test_upgrade_of_four_records_through_zvtool(self):
        device = self.device()
        sectors = [(0x8000 + 1536 * i, bytes([i + 1]) * 1536) for i in range(4)]
        image = bytes([0xAA, 0x01, 0x02, 0x00, 10, 0])
        for address, data in sectors:
            image += b"\xaa" + address.to_bytes(4, "little") + (1536).to_bytes(4, "little") + data
        image_path = os.path.join(ARGS.work, "four-records.dwx")
        with open(image_path, "wb") as out:
            out.write(image)
        run = subprocess.run([ARGS.zvtool, "--port", device.link, "-q", "upgrade", image_path],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        logged = [entry["cmd"] for entry in self.control.log(device.dev)]
        device.close()

        rows = decode(device.capture)
        # Every request the device logged, in its order, each followed by its answer.
        self.assertEqual([int(r["zavurudiv.code"]) for r in rows[0::2]], logged)
        self.assertEqual(len(rows), 2 * len(logged))
        for i in range(0, len(rows), 2):
            self.assertRow(rows[i], dir="0", **{"checksum.status": "Good"})
            self.assertRow(rows[i + 1], dir="1", code=rows[i]["zavurudiv.code"], status="0",
                           **{"checksum.status": "Good"})
            self.assertExchange(rows, i, i + 1)
            self.assertEqual(experts(rows[i]) + experts(rows[i + 1]), [])
        writes = [r for r in rows if r["zavurudiv.code"] == str(SEND_FLASH) and r["zavurudiv.dir"] == "0"]
        self.assertEqual([(w["zavurudiv.addr"], w["zavurudiv.record"], w["zavurudiv.length"])
                          for w in writes],
                         [("0x00008000", "1", "1543"), ("0x00008600", "2", "1543"),
                          ("0x00008c00", "3", "1543"), ("0x00009200", "4", "1543")])
        self.assertEqual([w["zavurudiv.sector"] for w in writes],
                         [data.hex() for _, data in sectors])
        self.assertEqual(writes[2]["_ws.col.Info"], "BL_SEND_FLASH record 3 at 0x00008C00, 1536 bytes")

        # The upgrade as a whole, and the image it wrote.
        extracted = os.path.join(ARGS.work, "extracted.dwx")
        run = subprocess.run([ARGS.zvtool, "--json", "trace", "--upgrade", "--extract", extracted,
                              device.capture], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        upgrade = json.loads(run.stdout.splitlines()[0])["upgrade"]
        self.assertEqual([(w["addr"], w["acknowledged"]) for w in upgrade["sector_writes"]],
                         [(address, True) for address, _ in sectors])
        self.assertEqual((upgrade["records"], upgrade["gaps"], upgrade["repeats"]), (4, 0, 0))
        self.assertIn("BL_ERASE", [step["command"] for step in upgrade["steps"]])
        self.assertIn("erase_ms", upgrade)
        with open(extracted, "rb") as read:
            written = read.read()
        self.assertEqual(written[6:], image[6:])
        self.assertEqual(upgrade["records_sha256"], hashlib.sha256(image[6:]).hexdigest())

    # ---- the faults, with frames of our own

    def test_every_answer_fault_on_the_wire(self):
        device = self.device()
        # 5a 00 07 bb 01 00 01 00 00 00 e2, its first data byte flipped to 0x81.
        bad_duty = bytes.fromhex("5a0007bb0100810000 00e2".replace(" ", ""))
        self.assertEqual(bad_duty, request(SET_DUTY_CYCLE, bytes.fromhex("81000000"))[:-1] + b"\xe2")
        device.unanswered(bad_duty, seen=lambda d: d.counter("bad-checksum"))

        steps = [  # fault, bytes that come back
            ("drop", b""),
            ("delay ms=30", STATUS_ANSWER),
            ("status value=2", answer(GET_STATUS, 2)),
            ("wrong-code", bytes.fromhex("5a0008bb01020078563412cc")),
            ("short len=2", bytes.fromhex("5a0003bb0101e6")),
            ("bad-checksum", STATUS_ANSWER[:-1] + b"\xce"),
            ("bad-tag", frame(STATUS_ANSWER[4:-1], tag=0xBC)),
            ("long-length", bytes.fromhex("5a0801") + STATUS_ANSWER),
            ("noise bytes=00ff13", bytes.fromhex("00ff13") + STATUS_ANSWER),
            ("split piece=5 gap=10", STATUS_ANSWER),
            ("stale code=0x0999", answer(FLOOD_CODE) + STATUS_ANSWER),
        ]
        for fault, expected in steps:
            device(f"fault {fault.split()[0]} cmd={GET_STATUS} count=1 {' '.join(fault.split()[1:])}")
            if expected:
                self.assertEqual(device.exchange(STATUS_REQUEST, len(expected)), expected, fault)
            else:
                device.unanswered(STATUS_REQUEST)
        device.close()

        rows = decode(device.capture)
        self.assertRow(rows[0], dir="0", code="256", **{"checksum.status": "Bad"})
        self.assertEqual(experts(rows[0]), ["Bad checksum 0xe2, should be 0x62"])
        self.assertNotIn("zavurudiv.response_in", rows[0])
        rows = rows[1:]

        def take(count):
            nonlocal rows
            taken, rows = rows[:count], rows[count:]
            return taken

        unanswered = "Request with no answer"
        (drop,) = take(1)
        self.assertRow(drop, dir="0", code="257", info="GET_STATUS [no answer]")
        self.assertEqual(experts(drop), [unanswered])

        delayed = take(2)
        self.assertGreaterEqual(self.assertExchange(delayed, 0, 1), 0.030)

        failed = take(2)
        self.assertExchange(failed, 0, 1)
        self.assertRow(failed[1], status="2", length="4")
        self.assertEqual(experts(failed[1]), ["Status 2 (failed)"])

        wrong = take(2)
        self.assertRow(wrong[1], code="258", **{"checksum.status": "Good"})
        self.assertEqual(experts(wrong[0]), [unanswered])
        self.assertEqual(experts(wrong[1]), ["Answer with no request"])

        short = take(2)
        self.assertRow(short[1], dir="1", length="3", code="257")
        self.assertNotIn("zavurudiv.status", short[1])
        self.assertEqual(experts(short[0]), [unanswered])
        # A payload of the code alone is the request's frame again: the decoders take it
        # for an echo, as nothing on the line tells the two apart.
        self.assertEqual(experts(short[1]), [ECHO % short[0]["frame.number"]])

        bad_sum = take(2)
        self.assertRow(bad_sum[1], status="0", **{"checksum.status": "Bad"})
        self.assertEqual(experts(bad_sum[0]), [unanswered])
        self.assertEqual(experts(bad_sum[1]), ["Bad checksum 0xce, should be 0xcd"])

        bad_tag = take(2)
        self.assertRow(bad_tag[1], tag="0xbc", **{"checksum.status": "Good"})
        self.assertEqual(experts(bad_tag[0]), [unanswered])
        self.assertEqual(experts(bad_tag[1]), ["Bad tag 0xbc, should be 0xbb"])

        # The junk before an answer is a packet of its own; the answer still counts.
        for fault, junk, message in [
                ("long-length", "5a0801", "Bad length 2049 (1 to 2048): the receiver drops these 3 bytes"),
                ("noise", "00ff13", "3 bytes outside any frame")]:
            req, invalid, ans = take(3)
            self.assertRow(invalid, dir="1", invalid=junk)
            self.assertNotIn("zavurudiv.code", invalid)
            self.assertEqual(experts(invalid), [message], fault)
            self.assertExchange([req, ans], 0, 1)
            self.assertEqual(experts(req) + experts(ans), [], fault)

        split = take(2)
        # Three pieces, 10 ms apart: the answer is one packet, at the time of its last byte.
        self.assertGreaterEqual(self.assertExchange(split, 0, 1), 0.020)
        self.assertRow(split[1], length="8", **{"checksum.status": "Good"})

        req, stale, ans = take(3)
        self.assertRow(stale, code=str(FLOOD_CODE), status="0")
        self.assertEqual(experts(stale), ["Answer with no request"])
        self.assertExchange([req, ans], 0, 1)
        self.assertEqual(rows, [])

    def test_echo_flood_hangup_and_a_cut_frame(self):
        device = self.device()
        device("set echo answer")
        self.assertEqual(device.exchange(STATUS_REQUEST, 7 + 12), STATUS_REQUEST + STATUS_ANSWER)
        device("set echo off")

        # Flood frames are unasked answers; those queued before an answer come before it.
        flood = answer(FLOOD_CODE, 0, bytes([0, 1]))
        device("flood rate=500 len=2")
        self.assertEqual(device.port.read(3 * len(flood)), 3 * flood)
        device("flood rate=0")
        device.port.write(STATUS_REQUEST)
        received = b""
        while not received.endswith(STATUS_ANSWER):
            more = device.port.read(1)
            self.assertTrue(more, received.hex())
            received += more
        flooded = (len(received) - len(STATUS_ANSWER)) // len(flood) + 3
        self.assertEqual(received, flood * (flooded - 3) + STATUS_ANSWER)

        device(f"fault hangup cmd={GET_STATUS} count=1")
        device.port.write(STATUS_REQUEST)
        self.assertEqual(device.port.read(1), b"")  # the line ends: no answer
        device.port.close()
        device("reconnect")
        device.port = PtyPort(device.link)
        self.assertEqual(device.exchange(STATUS_REQUEST, 12), STATUS_ANSWER)
        # Heads of frames, never finished: echoed, so that we know the device has them. The
        # first is cut by a hang-up, and must not be joined with what comes after it.
        device("set echo only")
        self.assertEqual(device.exchange(STATUS_REQUEST[:4], 4), STATUS_REQUEST[:4])
        device.port.close()
        device("hangup")
        device("reconnect")
        device("set echo off")
        device.port = PtyPort(device.link)
        self.assertEqual(device.exchange(STATUS_REQUEST, 12), STATUS_ANSWER)
        device("set echo only")
        self.assertEqual(device.exchange(STATUS_REQUEST[:4], 4), STATUS_REQUEST[:4])
        device.close()

        rows = decode(device.capture)
        self.assertRow(rows[0], dir="0", code="257")
        self.assertRow(rows[1], dir="1", code="257", length="3")  # the echo, not an answer
        self.assertEqual(experts(rows[1]), [ECHO % rows[0]["frame.number"]])
        self.assertRow(rows[2], dir="1", code="257", status="0")
        self.assertExchange(rows, 0, 2)
        rows = rows[3:]

        floods, rows = rows[:flooded], rows[flooded:]
        for row in floods:
            self.assertRow(row, dir="1", code=str(FLOOD_CODE), length="6",
                           info="0x0999 → status 0 (OK), 2 bytes [no request]")
        self.assertExchange(rows, 0, 1)
        self.assertRow(rows[2], dir="0", code="257", info="GET_STATUS [no answer]")
        self.assertExchange(rows, 3, 4)
        # When the line goes (a hang-up, the device removed), what the device read and
        # what it echoed are both cut frames.
        for row, direction in ((rows[5], "0"), (rows[6], "1"), (rows[9], "0"), (rows[10], "1")):
            self.assertRow(row, dir=direction, invalid="5a0003bb", info="cut frame, 4 of 7 bytes")
            self.assertEqual(experts(row), ["Cut frame: 4 of 7 bytes"])
        self.assertExchange(rows, 7, 8)
        self.assertEqual(len(rows), 11)

    def test_killed_simulator_leaves_a_readable_capture(self):
        path = os.path.join(ARGS.work, "killed.pcap")
        links = os.path.join(ARGS.work, "killed-links")
        if os.path.exists(path):
            os.remove(path)
        zvsim = subprocess.Popen([ARGS.zvsim, "--devices", "1", "--com", "349", "--link-dir", links,
                                  "--control", "0", "--capture", path],
                                 stdout=subprocess.PIPE, text=True)
        try:
            lines = []
            while (line := zvsim.stdout.readline().strip()) != "ready":
                self.assertTrue(line, "zvsim ended before it was ready")
                lines.append(line)
            endpoint = next(l.split()[1] for l in lines if l.startswith("control "))
            control = SimControl(endpoint)
            control("set status-words 0x12345678")
            port = PtyPort(os.path.join(links, "com349"))
            port.write(STATUS_REQUEST)
            self.assertEqual(port.read(12), STATUS_ANSWER)
            # Served after the loop that wrote the answer, which flushed the capture.
            control("get counters")
            zvsim.send_signal(signal.SIGKILL)
            zvsim.wait(timeout=WAIT)
            port.close()
            control.close()
        finally:
            if zvsim.poll() is None:
                zvsim.kill()
                zvsim.wait()
            zvsim.stdout.close()
        # The file header, then two packets: 16-byte record header, direction, frame.
        self.assertEqual(os.path.getsize(path), 24 + (16 + 1 + 7) + (16 + 1 + 12))
        with open(path, "rb") as capture:
            head = capture.read(24)
        self.assertEqual(head, bytes.fromhex("d4c3b2a1020004000000000000000000ffff000093000000"))
        rows = decode(path)
        self.assertEqual(len(rows), 2)
        self.assertExchange(rows, 0, 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--zvsim", "--zvtool", "--dissector", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    if shutil.which("tshark") is None:
        print("capture_test: tshark is missing (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 1
    os.makedirs(ARGS.work, exist_ok=True)
    for name in os.listdir(ARGS.work):
        if name.startswith("wire") and name.endswith(".pcap"):
            os.remove(os.path.join(ARGS.work, name))
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Self-test of the zvsim device simulator, standard library only.

It talks to the simulator as the library would: through the pty links with
hand-written frames, and through the control channel. Run it under
tests/with-zvsim.sh, which starts the simulator and sets ZVSIM_CONTROL and
ZVSIM_LINK_DIR; the binary is passed again for the startup tests, which run
simulators of their own:

    tests/with-zvsim.sh BUILD/zvsim /tmp/zvsim-links -- \
        python3 tests/zvsim/selftest.py BUILD/zvsim [unittest options]
"""

import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from ptyport import PtyPort  # noqa: E402
from simcontrol import SimControl, fields  # noqa: E402

ZVSIM = None  # set from the command line

GET_DEVICE_INFO = 0xB0
SEND_FLASH = 0xB1
VALIDATE = 0xB5
ERASE = 0xB7
RUN_APP = 0xB8
ENTER_BL = 0xB9
QUERY_MODE = 0xBB
READ_CALIBRATION = 0xC0
WRITE_CALIBRATION = 0xC1
SET_DUTY = 0x100
GET_STATUS = 0x101
GET_CONTROL = 0x102
SET_CONTROL = 0x103
GET_CURRLIM = 0x105
SET_CURRLIM = 0x106
UNKNOWN = 0x300

WRONG_MODE = 0x7F
QUIET = 0.3  # seconds without bytes after which nothing more is expected


# ---- our own frame codec, written from the wire description

def checksum(data):
    return (-sum(data)) & 0xFF


def frame(payload, tag=0xBB):
    length = len(payload) + 1
    body = bytes([0x5A, length >> 8, length & 0xFF, tag]) + payload
    return body + bytes([checksum(body)])


def request(code, data=b""):
    return frame(code.to_bytes(2, "big") + data)


def answer(code, status=0, data=b""):
    return frame(code.to_bytes(2, "big") + bytes([status]) + data)


def le32(*words):
    return b"".join((w & 0xFFFFFFFF).to_bytes(4, "little") for w in words)


def decode(raw):
    """Splits well-formed frames off the front of raw: [(code, status, data)]."""
    frames = []
    while raw:
        assert raw[0] == 0x5A, raw.hex()
        length = int.from_bytes(raw[1:3], "big")
        whole = raw[: 4 + length]
        assert checksum(whole[:-1]) == whole[-1] and whole[3] == 0xBB, whole.hex()
        payload = whole[4:-1]
        frames.append((int.from_bytes(payload[:2], "big"), payload[2], payload[3:]))
        raw = raw[4 + length:]
    return frames


class SplitMix64:
    """The documented PRNG of random faults."""

    MASK = (1 << 64) - 1

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & self.MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & self.MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & self.MASK
        return z ^ (z >> 31)

    def unit(self):
        return (self.next() >> 11) * 2.0**-53


def dwx_image(sectors, extension=b""):
    image = bytes([0xAA, 0x01, 0x02, 0x00, 10, len(extension)]) + extension
    for address, data in sectors:
        image += b"\xaa" + address.to_bytes(4, "little") + (1536).to_bytes(4, "little") + data
    return image


# ---- the two ends the tests hold

class Port(PtyPort):
    """The library's side of one device: the pty slave behind the link."""

    def quiet(self, seconds=QUIET):
        """Whatever arrives until the line is silent for `seconds`."""
        return self.read(1 << 16, timeout=seconds)

    def exactly(self, size):
        """`size` bytes, and then a check that no more follow."""
        data = self.read(size)
        return data + self.quiet()

    def hung_up(self, timeout=20.0):
        """True once reading fails because the device closed its side."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.1)[0]:
                try:
                    if not os.read(self.fd, 4096):
                        return True
                except OSError:
                    return True
        return False

    def until(self, tail, timeout=10.0):
        """Everything up to `tail` (an answer known to come last), without it."""
        data = b""
        while not data.endswith(tail):
            chunk = self.read(1, timeout)
            assert chunk, f"no {tail.hex()} after {data.hex()}"
            data += chunk
        return data[: -len(tail)]

    def ask(self, code, data=b""):
        self.write(request(code, data))
        return self.reply()

    def reply(self, timeout=10.0):
        head = self.read(3, timeout)
        assert len(head) == 3, f"no answer ({head.hex()})"
        rest = self.read(int.from_bytes(head[1:3], "big") + 1, timeout)
        return decode(head + rest)[0]


class SimTest(unittest.TestCase):
    """Each test gets a fresh device of the shared simulator."""

    @classmethod
    def setUpClass(cls):
        cls.ctl = SimControl()

    @classmethod
    def tearDownClass(cls):
        cls.ctl.close()

    def setUp(self):
        self.device = fields(self.ctl("add"))
        self.dev = int(self.device["dev"])
        self.port = Port(self.device["link"])

    def tearDown(self):
        self.port.close()
        self.ctl(f"remove dev={self.dev}")

    def on(self, line):
        return f"{line} dev={self.dev}"

    def fault(self, rule):
        return int(fields(self.ctl(self.on("fault " + rule)))["id"])

    def log(self, since=0):
        return [json.loads(line) for line in self.ctl.listing(self.on(f"log since={since}"))]

    def counters(self):
        return {k: int(v) for k, v in fields(self.ctl(self.on("get counters"))).items()}


class Framing(SimTest):
    def test_hand_written_requests_get_exact_answers(self):
        self.port.write(bytes.fromhex("5a0003bb0103e4"))  # SET_CONTROL, no words
        self.assertEqual(self.port.read(8).hex(), "5a0004bb010300e3")
        self.port.write(bytes.fromhex("5a0003bb00b038"))  # GET_DEVICE_INFO
        code, status, data = self.port.reply()
        self.assertEqual((code, status), (GET_DEVICE_INFO, 0))
        self.assertTrue(data.startswith(b"ZVSIM-1 sim device"), data)
        self.assertLessEqual(len(data), 64)

    def test_broken_frames_are_dropped_and_never_rescanned(self):
        good = request(GET_CONTROL)
        hidden = bytes([0x5A, 0x00, 1 + len(good), 0xBB]) + good  # a request inside a bad frame
        garbage = (
            b"\x00\x13"
            + b"\x5a\x08\x01"  # length 2049
            + b"\x5a\x00\x00"  # length 0
            + hidden + bytes([(checksum(hidden) + 1) & 0xFF])
            + frame(GET_CONTROL.to_bytes(2, "big"), tag=0xBC)
            + frame(b"\x01")  # too short for a code
        )
        self.port.write(garbage + request(GET_STATUS))
        self.assertEqual(self.port.reply()[0], GET_STATUS)
        self.assertEqual(self.port.quiet(), b"")
        self.assertEqual([e["cmd"] for e in self.log()], [GET_STATUS])
        counts = self.counters()
        self.assertEqual((counts["bad-length"], counts["bad-checksum"], counts["bad-tag"],
                          counts["short-requests"], counts["frames"]), (2, 1, 1, 1, 2))

    def test_requests_in_pieces_and_in_bulk(self):
        for byte in request(GET_CONTROL):
            self.port.write(bytes([byte]))
            time.sleep(0.01)
        self.assertEqual(self.port.reply()[0], GET_CONTROL)
        self.port.write(request(GET_STATUS) + request(QUERY_MODE) + request(GET_CONTROL))
        self.assertEqual([self.port.reply()[0] for _ in range(3)], [GET_STATUS, QUERY_MODE, GET_CONTROL])


    def test_random_bytes_leave_it_answering(self):
        rng = random.Random(5)
        alphabet = [0x5A, 0x00, 0xBB, 0x08, 0xFF] + list(range(256))
        for _ in range(50):
            self.port.write(bytes(rng.choice(alphabet) for _ in range(4096)))
            self.port.quiet(0.01)  # whatever it answered
        self.port.write(b"\x00" * 2100)  # ends any frame in progress (a 2048-byte body at most)
        self.port.quiet()
        self.port.write(request(GET_CONTROL))
        codes = [self.port.reply()[0]]
        while codes[-1] != GET_CONTROL and len(codes) < 100:  # late answers to random frames
            codes.append(self.port.reply()[0])
        self.assertEqual(codes[-1], GET_CONTROL)


class Application(SimTest):
    def test_words_round_trip_and_length_checks(self):
        self.assertEqual(self.port.ask(GET_CONTROL), (GET_CONTROL, 0, bytes(16)))
        self.assertEqual(self.port.ask(SET_CONTROL, le32(1, -2)), (SET_CONTROL, 0, b""))
        self.assertEqual(self.port.ask(GET_CONTROL), (GET_CONTROL, 0, le32(1, -2)))
        self.assertEqual(self.ctl(self.on("get control")), "0x00000001 0xfffffffe")
        self.assertEqual(self.port.ask(SET_CONTROL, b"\x01\x02\x03")[1], 1)
        self.assertEqual(self.port.ask(SET_CURRLIM, le32(7)), (SET_CURRLIM, 0, b""))
        self.assertEqual(self.port.ask(GET_CURRLIM)[2], le32(7))
        self.assertEqual(self.port.ask(GET_CONTROL)[2], le32(1, -2))
        self.assertEqual(self.port.ask(SET_DUTY, le32(-5)), (SET_DUTY, 0, b""))
        self.assertEqual(self.ctl(self.on("get duty")), "-5")
        self.assertEqual(self.port.ask(SET_DUTY, b"\x01\x02")[1], 1)

    def test_configured_answers(self):
        self.assertEqual(len(self.port.ask(GET_STATUS)[2]), 32)
        self.ctl(self.on("set status-words 1,0x10 -1"))
        self.assertEqual(self.port.ask(GET_STATUS)[2], le32(1, 16, -1))
        self.ctl(self.on("set device-info 414243"))
        self.assertEqual(self.port.ask(GET_DEVICE_INFO)[2], b"ABC")
        self.assertEqual(self.port.ask(UNKNOWN), (UNKNOWN, 0, b""))
        self.ctl(self.on("set data 0x300 c0ffee"))
        self.assertEqual(self.port.ask(UNKNOWN, b"\x01"), (UNKNOWN, 0, b"\xc0\xff\xee"))

    def test_calibration_sector(self):
        self.assertEqual(self.port.ask(READ_CALIBRATION)[2], bytes(i * 7 & 0xFF for i in range(1536)))
        sector = bytes(range(256)) * 6
        self.assertEqual(self.port.ask(WRITE_CALIBRATION, sector), (WRITE_CALIBRATION, 0, b""))
        self.assertEqual(self.port.ask(READ_CALIBRATION)[2], sector)
        self.assertEqual(self.port.ask(WRITE_CALIBRATION, sector[:-1])[1], 1)
        self.assertEqual(self.ctl(self.on("get calibration")), sector.hex())

    def test_bootloader_commands_are_refused(self):
        for code in (SEND_FLASH, VALIDATE, ERASE):
            self.assertEqual(self.port.ask(code), (code, WRONG_MODE, b""))


class Bootloader(SimTest):
    def sector(self, address, fill):
        return address.to_bytes(4, "big") + bytes([fill]) * 1536

    def test_upgrade_flow_and_image_verification(self):
        self.assertEqual(self.port.ask(QUERY_MODE)[2], b"\x01\x00")
        self.assertEqual(self.port.ask(ENTER_BL), (ENTER_BL, 0, b""))
        self.ctl(self.on("set mode-byte1 0x40"))
        self.assertEqual(self.port.ask(QUERY_MODE)[2], b"\x00\x40")
        for code in (GET_DEVICE_INFO, READ_CALIBRATION, SET_DUTY, GET_CURRLIM):
            self.assertEqual(self.port.ask(code)[1], WRONG_MODE)
        self.assertEqual(self.port.ask(VALIDATE)[2], b"\x01\x00")  # factory firmware
        self.ctl(self.on("set min-version 0x0203"))
        self.assertEqual(self.port.ask(VALIDATE)[2], b"\x01\x02\x03")
        self.assertEqual(self.port.ask(ERASE), (ERASE, 0, b""))
        self.assertEqual(self.port.ask(VALIDATE)[2], b"\x00\x02\x03")
        self.assertEqual(self.port.ask(SEND_FLASH, self.sector(0x8000, 1)[:-1])[1], 1)
        for address, fill in ((0x8000, 1), (0x8600, 2)):
            self.assertEqual(self.port.ask(SEND_FLASH, self.sector(address, fill)), (SEND_FLASH, 0, b""))
        self.assertEqual(self.port.ask(VALIDATE)[2], b"\x01\x02\x03")
        self.ctl(self.on("set app-valid no"))
        self.assertEqual(self.port.ask(VALIDATE)[2][0], 0)
        self.assertEqual(len(self.ctl.listing(self.on("flash-list"))), 2)

        with tempfile.TemporaryDirectory() as scratch:
            def image(name, content):
                path = os.path.join(scratch, name)
                with open(path, "wb") as out:
                    out.write(content)
                return path

            dumped = os.path.join(scratch, "dump.dwx")
            self.assertEqual(self.ctl(self.on(f"dump {dumped}")), "sectors=2")
            self.assertEqual(self.ctl.reply(self.on(f"verify {dumped}")), "ok records=2 extra=0")
            one = image("one.dwx", dwx_image([(0x8000, bytes([1]) * 1536)], extension=b"xyz"))
            self.assertEqual(self.ctl.reply(self.on(f"verify {one}")), "ok records=1 extra=1 extra-addrs=0x00008600")
            wrong = image("wrong.dwx", dwx_image([(0x8000, bytes([1]) * 1536), (0x8600, bytes(1536))]))
            self.assertTrue(self.ctl.reply(self.on(f"verify {wrong}")).startswith("err mismatch addr=0x00008600"))
            missing = image("missing.dwx", dwx_image([(0x9000, bytes(1536))]))
            self.assertTrue(self.ctl.reply(self.on(f"verify {missing}")).startswith("err missing addr=0x00009000"))
            cut = image("cut.dwx", dwx_image([(0x8000, bytes(1536))])[:-1])
            self.assertTrue(self.ctl.reply(self.on(f"verify {cut}")).startswith("err image: truncated record"))

        self.assertEqual(self.port.ask(RUN_APP), (RUN_APP, 0, b""))
        self.assertEqual(self.port.ask(QUERY_MODE)[2], b"\x01\x40")

    def test_erase_time_holds_back_later_answers(self):
        self.ctl(self.on("set mode bl"))
        self.ctl(self.on("set erase-ms 300"))
        started = time.monotonic()
        self.port.write(request(ERASE) + request(QUERY_MODE))
        self.assertEqual(self.port.reply()[0], ERASE)
        self.assertGreaterEqual(time.monotonic() - started, 0.28)
        self.assertEqual(self.port.reply()[0], QUERY_MODE)


class Faults(SimTest):
    CODE = UNKNOWN
    DATA = b"\x11\x22"

    def setUp(self):
        super().setUp()
        self.ctl(self.on(f"set data {self.CODE} {self.DATA.hex()}"))

    def good(self, code=None):
        return answer(self.CODE if code is None else code, 0, self.DATA)

    def raw_answer(self, rule, size):
        self.fault(f"{rule} count=1")
        self.port.write(request(self.CODE))
        return self.port.exactly(size)

    def test_answer_shapes(self):
        good = self.good()
        code = self.CODE.to_bytes(2, "big")
        cases = {
            "status value=9": answer(self.CODE, 9),
            "wrong-code": self.good(self.CODE + 1),
            "wrong-code code=0x77": self.good(0x77),
            "short": frame(code),
            "short len=1": frame(code[:1]),
            "short len=0": bytes.fromhex("5a0001bbea"),
            "bad-checksum": good[:-1] + bytes([(good[-1] + 1) & 0xFF]),
            "bad-tag": frame(code + b"\x00" + self.DATA, tag=0xBC),
            "long-length": b"\x5a\x08\x01" + good,
            "long-length value=0xffff": b"\x5a\xff\xff" + good,
            "noise": b"\x00\xff\x13" + good,
            "noise bytes=5a01": b"\x5a\x01" + good,
            "stale code=0x55": answer(0x55) + good,
            "split piece=4 gap=5": good,
        }
        for rule, expected in cases.items():
            with self.subTest(rule):
                self.assertEqual(self.raw_answer(rule, len(expected)).hex(), expected.hex())
        self.assertEqual(self.port.ask(self.CODE), decode(good)[0])  # each was used up
        faults = [e["fault"] for e in self.log()]
        self.assertEqual(faults[:-1], [rule.split()[0] for rule in cases])
        self.assertIsNone(faults[-1])

    def test_log_tells_the_answer_on_the_wire(self):
        def sent(code, status, length):
            return {"code": code, "status": status, "len": length, "size": 3 + length}

        cases = [  # rule, the entry's answer, whether it leaves at once
            (None, sent(self.CODE, 0, 2), True),
            ("status value=9", sent(self.CODE, 9, 0), True),
            ("wrong-code code=0x77", sent(0x77, 0, 2), True),
            ("random rate=1 kinds=wrong-code", sent(self.CODE + 1, 0, 2), True),
            ("short", {"code": self.CODE, "status": None, "len": 0, "size": 2}, True),
            ("short len=1", {"code": None, "status": None, "len": 0, "size": 1}, True),
            ("noise", sent(self.CODE, 0, 2), True),
            ("drop", None, False),
            # Made when the request is read, so logged before it leaves.
            ("delay ms=600000", sent(self.CODE, 0, 2), False),
        ]
        mode = answer(QUERY_MODE, 0, b"\x01\x00")
        for rule, expected, at_once in cases:
            with self.subTest(rule):
                if rule:
                    self.fault(f"{rule} cmd={self.CODE} count=1")
                self.port.write(request(self.CODE) + request(QUERY_MODE))
                self.assertEqual(bool(self.port.until(mode)), at_once)
                entry = self.log()[-2]
                self.assertEqual((entry["cmd"], entry["name"], entry["answer"]),
                                 (self.CODE, None, expected))
        self.assertEqual(self.log()[-1]["name"], "QUERY_MODE")

    def test_the_fault_added_first_applies(self):
        self.ctl(self.on("set mode bl"))
        sector = request(SEND_FLASH, bytes(1540))
        mode = answer(QUERY_MODE, 0, b"\x00\x00")

        self.fault(f"status cmd={SEND_FLASH} nth=3")
        self.fault(f"drop cmd={SEND_FLASH}")
        self.port.write(sector * 5 + request(QUERY_MODE))
        self.assertEqual(decode(self.port.until(mode)), [(SEND_FLASH, 1, b"")])
        self.assertEqual([e["fault"] for e in self.log()], ["drop", "drop", "status", "drop", "drop", None])

        self.ctl(self.on("clear"))
        self.ctl(self.on("log-clear"))
        self.fault(f"drop cmd={SEND_FLASH}")
        self.fault(f"status cmd={SEND_FLASH} nth=3")
        self.port.write(sector * 4 + request(QUERY_MODE))
        self.assertEqual(self.port.until(mode), b"")
        self.assertEqual([e["fault"] for e in self.log()], ["drop"] * 4 + [None])
        faults = self.ctl.listing(self.on("faults"))
        self.assertEqual([line.split()[2] for line in faults], ["drop"])  # status used up

    def test_random_noise_never_holds_a_start_byte(self):
        raw = self.raw_answer("noise len=200", 200 + len(self.good()))
        self.assertEqual(raw[200:], self.good())
        self.assertNotIn(0x5A, raw[:200])

    def test_stale_defaults_to_the_previous_code(self):
        expected = answer(0xFFFF) + self.good()
        self.assertEqual(self.raw_answer("stale", len(expected)), expected)
        self.port.ask(GET_CONTROL)
        expected = answer(GET_CONTROL) + self.good()
        self.assertEqual(self.raw_answer("stale", len(expected)), expected)

    def test_timed_shapes(self):
        started = time.monotonic()
        self.assertEqual(self.raw_answer("stale code=0x55 when=after ms=500", len(self.good())), self.good())
        self.assertEqual(self.port.read(len(answer(0x55))), answer(0x55))
        self.assertGreaterEqual(time.monotonic() - started, 0.5)

        self.fault("split piece=3 gap=40 count=1")
        self.port.write(request(self.CODE))
        first = self.port.read(3)
        started = time.monotonic()
        rest = self.port.read(len(self.good()) - 3)
        self.assertGreaterEqual(time.monotonic() - started, 0.11)  # three more gaps
        self.assertEqual(first + rest, self.good())

    def test_delay_keeps_everything_else_served(self):
        other = fields(self.ctl("add"))
        other_port = Port(other["link"])
        try:
            # A delay long enough that being held up by it cannot pass for a busy machine.
            self.fault(f"delay cmd={self.CODE} ms=5000")
            started = time.monotonic()
            self.port.write(request(self.CODE) + request(GET_CONTROL))
            self.assertEqual(self.port.reply()[0], GET_CONTROL)  # not held up by the delay
            self.assertEqual(other_port.ask(QUERY_MODE)[0], QUERY_MODE)
            self.assertEqual(self.ctl(self.on("get mode")), "app")
            self.assertLess(time.monotonic() - started, 2.5)
            self.assertEqual(self.port.reply()[0], self.CODE)
            self.assertGreaterEqual(time.monotonic() - started, 4.98)
        finally:
            other_port.close()
            self.ctl(f"remove dev={other['dev']}")

    def test_drop_and_selectors(self):
        self.fault(f"drop cmd={GET_STATUS} nth=2 count=2")
        self.fault("status value=5 nth=4")
        sequence = [GET_STATUS, GET_CONTROL, GET_STATUS, GET_STATUS, GET_STATUS, GET_STATUS]
        self.port.write(b"".join(request(code) for code in sequence))
        # GET_STATUS #2 and #3 are dropped; request #4 overall is one of them (drop was added
        # first), so the status fault is used up on it.
        got = [self.port.reply()[:2] for _ in range(4)]
        self.assertEqual(self.port.quiet(), b"")
        self.assertEqual(got, [(GET_STATUS, 0), (GET_CONTROL, 0), (GET_STATUS, 0), (GET_STATUS, 0)])
        self.assertEqual([e["fault"] for e in self.log()], [None, None, "drop", "drop", None, None])
        self.assertEqual(self.ctl.listing(self.on("faults")), [])

    def test_clear_one_or_all(self):
        first = self.fault("drop")
        self.fault("delay ms=1000")
        self.assertEqual(len(self.ctl.listing(self.on("faults"))), 2)
        self.assertEqual(self.ctl(self.on(f"clear {first}")), "cleared=1")
        self.assertTrue(self.ctl.reply(self.on(f"clear {first}")).startswith("err"))
        self.assertEqual(self.ctl(self.on("clear")), "cleared=1")
        self.assertEqual(self.port.ask(self.CODE)[1], 0)

    def test_random_follows_the_documented_generator(self):
        rng = SplitMix64(7)
        kinds = ["drop", "status"]
        expected = []
        for _ in range(40):
            if rng.unit() < 0.5:
                kind = kinds[rng.next() % 2]
                if kind == "status":
                    rng.next()
                expected.append(kind)
            else:
                expected.append(None)
        self.fault("random rate=0.5 seed=7 kinds=drop,status")
        self.port.write(request(self.CODE) * 40)
        answers = [self.port.reply() for _ in range(expected.count(None) + expected.count("status"))]
        self.assertEqual(self.port.quiet(), b"")
        self.assertEqual([e["fault"] for e in self.log()], expected)
        statuses = [status for _, status, _ in answers]
        self.assertEqual(statuses.count(0), expected.count(None))
        self.assertTrue(all(1 <= status <= 126 for status in statuses if status))

    def test_upgrade_faults(self):
        self.fault("bl-never-confirms count=1")
        self.assertEqual(self.port.ask(ENTER_BL), (ENTER_BL, 0, b""))
        self.assertEqual(self.port.ask(QUERY_MODE)[2][0], 1)
        self.port.ask(ENTER_BL)
        self.assertEqual(self.port.ask(QUERY_MODE)[2][0], 0)

        self.fault(f"status cmd={SEND_FLASH} nth=2")
        statuses = [self.port.ask(SEND_FLASH, a.to_bytes(4, "big") + bytes(1536))[1] for a in (0, 1536, 3072)]
        self.assertEqual(statuses, [0, 1, 0])
        self.assertEqual([line.split()[0] for line in self.ctl.listing(self.on("flash-list"))],
                         ["addr=0x00000000", "addr=0x00000c00"])

        self.fault("app-never-runs")
        self.assertEqual(self.port.ask(RUN_APP), (RUN_APP, 0, b""))
        self.assertEqual(self.port.ask(QUERY_MODE)[2][0], 0)
        self.assertTrue(self.ctl.reply(self.on("fault app-never-runs cmd=1")).startswith("err"))


class Hangups(SimTest):
    def assert_unplugged(self):
        self.assertTrue(self.port.hung_up())
        self.assertFalse(os.path.lexists(self.device["link"]))
        self.assertIn("connected=no", self.ctl.listing("info")[-1])

    def test_hangup_fault_and_reconnect(self):
        self.fault(f"hangup cmd={GET_STATUS}")
        self.port.ask(GET_CONTROL)
        self.port.write(request(GET_STATUS))
        self.assert_unplugged()
        reply = fields(self.ctl(self.on("reconnect")))
        self.assertEqual(os.readlink(self.device["link"]), reply["pty"])
        self.port.close()
        self.port = Port(self.device["link"])
        self.ctl(self.on("clear"))
        self.assertEqual(self.port.ask(GET_STATUS)[0], GET_STATUS)
        self.assertEqual([(e["n"], e["fault"], e["answer"] is None) for e in self.log()],
                         [(0, None, False), (1, "hangup", True), (2, None, False)])

    def test_hangup_after_with_automatic_reconnect(self):
        self.ctl(self.on("hangup-after 2 ms=300"))
        self.port.ask(GET_CONTROL)
        self.port.ask(GET_CONTROL)
        self.port.write(request(GET_CONTROL))
        # The device may be back before a busy machine gets here, so only the hang-up
        # itself is certain; then the link must come back by itself.
        self.assertTrue(self.port.hung_up())
        deadline = time.monotonic() + 20
        while "connected=yes" not in self.ctl.listing("info")[-1] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.lexists(self.device["link"]))
        self.port.close()
        self.port = Port(self.device["link"])
        self.assertEqual(self.port.ask(GET_CONTROL)[0], GET_CONTROL)

    def test_control_hangup(self):
        self.ctl(self.on("hangup"))
        self.assert_unplugged()
        self.assertEqual(self.ctl(self.on("get mode")), "app")  # state survives


class LineModes(SimTest):
    """Echo and flood: bytes the device sends besides its answers."""

    CONTROL = answer(GET_CONTROL, 0, bytes(16))

    def read_for(self, seconds):
        data = b""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            if select.select([self.port.fd], [], [], left)[0]:
                data += os.read(self.port.fd, 1 << 16)
        return data

    def flood_before_answer(self, flood, pending=b""):
        """Asks GET_CONTROL; what precedes its answer (after `pending`) must be whole
        flood frames. Returns how many."""
        self.port.write(request(GET_CONTROL))
        before = pending + self.port.until(self.CONTROL)
        count = len(before) // len(flood)
        self.assertEqual(before, flood * count)
        return count

    def test_echo_only_is_a_loopback(self):
        cut = request(GET_STATUS)
        self.ctl(self.on("set echo answer"))
        self.port.write(cut[:4])
        self.assertEqual(self.port.read(4), cut[:4])  # echoed, so the firmware holds a frame's head
        self.ctl(self.on("set echo only"))
        self.assertEqual(self.ctl(self.on("get echo")), "only")
        rng = random.Random(3)
        garbage = bytes(rng.choice([0x5A, 0x00, 0x03, 0xBB, 0xFF]) for _ in range(2000))
        sent = cut[4:] + garbage + request(GET_STATUS) + request(GET_CONTROL)[:4]
        self.port.write(sent)
        self.assertEqual(self.port.exactly(len(sent)).hex(), sent.hex())
        self.assertEqual(self.log(), [])
        # Neither the head from before nor the tail from the loopback is part of a frame.
        self.ctl(self.on("set echo off"))
        self.port.write(request(GET_CONTROL))
        self.assertEqual(self.port.exactly(len(self.CONTROL)), self.CONTROL)
        counts = self.counters()
        self.assertEqual((counts["frames"], counts["bad-length"], counts["bad-checksum"],
                          counts["echoed-bytes"]), (1, 0, 0, 4 + len(sent)))
        self.assertEqual([e["cmd"] for e in self.log()], [GET_CONTROL])

    def test_echo_answer_goes_first_and_never_inside_an_answer(self):
        self.ctl(self.on("set echo answer"))
        status = answer(GET_STATUS, 0, le32(*range(0x5A5A0000, 0x5A5A0008)))
        self.fault(f"split piece=4 gap=20 cmd={GET_STATUS} count=1")
        first = b"\x00\x13" + request(GET_STATUS)
        self.port.write(first)
        head = self.port.read(len(first) + 4)  # the echo and the answer's first piece
        second = request(GET_CONTROL)
        self.port.write(second)  # read while the split answer owns the line, most likely
        expected = first + status + second + self.CONTROL
        self.assertEqual((head + self.port.exactly(len(expected) - len(head))).hex(), expected.hex())
        self.assertEqual([e["cmd"] for e in self.log()], [GET_STATUS, GET_CONTROL])

    def test_flood_rate_answers_between_frames_and_stop(self):
        flood = answer(0x1234, 0, bytes(range(5)))
        started = time.monotonic()
        self.ctl(self.on("flood rate=500 code=0x1234 len=5"))
        self.assertEqual(self.ctl(self.on("get flood")), "rate=500 code=0x1234 len=5")
        data = self.read_for(1.0)
        elapsed = time.monotonic() - started
        whole = len(data) // len(flood)
        self.assertEqual(decode(data[: len(flood)]), [(0x1234, 0, bytes(range(5)))])
        self.assertEqual(data.hex(), (flood * (whole + 1))[: len(data)].hex())
        self.assertGreaterEqual(whole, 0.4 * 500)  # loose: the machine may be loaded
        self.assertLessEqual(whole, 500 * elapsed + 2)  # but never a frame before it is due
        during = self.flood_before_answer(flood, data[whole * len(flood):])
        self.ctl(self.on("flood rate=0"))
        after = self.flood_before_answer(flood)
        self.assertEqual(self.port.quiet(0.2), b"")
        counts = self.counters()
        self.assertEqual((counts["flood-frames"], counts["frames"], counts["output-overflow"]),
                         (whole + during + after, 2, 0))
        self.assertEqual([e["cmd"] for e in self.log()], [GET_CONTROL, GET_CONTROL])
        self.assertEqual(self.ctl(self.on("get flood")), "rate=0 code=0x0999 len=16")

    def test_flood_frame_shapes(self):
        cases = [("", 0x0999, 16), ("code=0xffff len=0", 0xFFFF, 0), ("code=0 len=2044", 0, 2044)]
        for arguments, code, length in cases:
            with self.subTest(arguments):
                flood = answer(code, 0, bytes(i & 0xFF for i in range(length)))
                self.ctl(self.on(f"flood rate=50 {arguments}"))
                self.assertEqual(self.port.read(len(flood)).hex(), flood.hex())
                self.ctl(self.on("flood rate=0"))
                self.flood_before_answer(flood)
                self.assertEqual(self.port.quiet(0.2), b"")

    def test_reset_and_hangup_end_them(self):
        self.ctl(self.on("set echo answer"))
        self.ctl(self.on("flood rate=20"))
        self.ctl(self.on("reset"))
        self.assertEqual(self.ctl(self.on("get echo")), "off")
        self.assertEqual(self.ctl(self.on("get flood")), "rate=0 code=0x0999 len=16")
        self.flood_before_answer(answer(0x0999, 0, bytes(range(16))))  # and no echo
        self.assertEqual(self.port.quiet(0.2), b"")

        # Unread, a flood fills the output limit and no more; a hang-up ends it.
        self.ctl(self.on("flood rate=20000 len=2044"))
        deadline = time.monotonic() + 20
        while self.counters()["output-overflow"] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        counts = self.counters()
        self.assertGreater(counts["output-overflow"], 0)
        self.assertLess(counts["flood-frames"] * 2052, 2 << 20)  # 1 MiB queued, the rest in the pty
        self.ctl(self.on("hangup"))
        self.assertTrue(self.port.hung_up())
        self.assertEqual(self.ctl(self.on("get flood")), "rate=0 code=0x0999 len=16")
        self.assertEqual(self.counters()["output-pending"], 0)
        self.assertIn("unplugged", self.ctl.reply(self.on("flood rate=20")))
        self.ctl(self.on("reconnect"))
        self.port.close()
        self.port = Port(self.device["link"])
        self.port.write(request(GET_CONTROL))
        self.assertEqual(self.port.exactly(len(self.CONTROL)), self.CONTROL)


class ControlChannel(SimTest):
    def test_errors_name_the_problem(self):
        cases = {
            "frobnicate": "unknown command",
            "fault drop foo=1": "takes no foo=",
            "fault teleport": "unknown fault kind",
            "fault long-length value=100": "value must be",
            "fault status value=0": "value must be",
            "fault random": "needs rate",
            "get nothing": "get KEY",
            "set calibration 00": "1536",
            "log since=x": "bad since",
            "info dev=abc": "bad dev",
            "reset dev=999": "no device 999",
            "set echo loud": "expected answer|off|only",
            "flood": "usage: flood rate=HZ",
            "flood rate=100001": "rate must be",
            "flood rate=1 code=0x10000": "code must be",
            "flood rate=1 len=2045": "len must be",
            "flood rate=1 ms=5": "takes no ms=",
        }
        for line, reason in cases.items():
            with self.subTest(line):
                reply = self.ctl.reply(line if "dev=" in line else self.on(line))
                self.assertTrue(reply.startswith("err ") and reason in reply, reply)

    def test_log_since_clear_and_reset(self):
        self.port.ask(SET_CONTROL, le32(9))
        self.port.ask(GET_CONTROL)
        entry = self.log()[0]
        self.assertEqual((entry["cmd"], entry["name"], entry["len"], entry["head"], entry["mode"],
                          entry["dev"], entry["answer"]),
                         (SET_CONTROL, "SET_CONTROL", 4, "09000000", "app", self.dev,
                          {"code": SET_CONTROL, "status": 0, "len": 0, "size": 3}))
        self.assertEqual([e["n"] for e in self.log(since=1)], [1])
        self.fault("drop")
        self.ctl(self.on("set mode bl"))
        self.ctl(self.on("reset"))
        self.assertEqual(len(self.log()), 2)  # kept
        self.assertEqual(self.port.ask(GET_CONTROL), (GET_CONTROL, 0, bytes(16)))
        self.ctl(self.on("log-clear"))
        self.assertEqual([e["n"] for e in self.log()], [])
        self.port.ask(GET_CONTROL)
        self.assertEqual([e["n"] for e in self.log()], [3])

    def test_devices_and_clients(self):
        second = SimControl()
        try:
            com = int(self.device["com"])
            self.assertTrue(second.reply(f"add com={com}").startswith("err com"))
            self.assertIn(f"dev={self.dev} com={com}", "\n".join(second.listing("info")))
            self.assertEqual(len(second.listing("help")[0]) > 0, True)
        finally:
            second.close()


class CtlClient(SimTest):
    """zvsim ctl against the shared simulator."""

    def ctl_run(self, *words, endpoint=None, stdin=None):
        endpoint = endpoint or os.environ["ZVSIM_CONTROL"]
        return subprocess.run([ZVSIM, "ctl", endpoint, *words], input=stdin, capture_output=True,
                              text=True, timeout=30)

    def test_replies_and_exit_status(self):
        added = self.ctl_run("fault", "drop", f"cmd={GET_STATUS}", f"dev={self.dev}")
        self.assertEqual((added.returncode, added.stdout[:6]), (0, "ok id="), added.stderr)
        port_only = os.environ["ZVSIM_CONTROL"].rsplit(":", 1)[1]
        listed = self.ctl_run("faults", f"dev={self.dev}", endpoint=port_only)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.splitlines(), self.ctl.listing(self.on("faults")) + ["end"])
        self.assertEqual(self.ctl_run("set", "status-words", "-1", "-2", f"dev={self.dev}").returncode, 0)
        self.assertEqual(self.ctl(self.on("get status-words")), "0xffffffff 0xfffffffe")
        refused = self.ctl_run("frobnicate")
        self.assertEqual((refused.returncode, refused.stdout.split()[:3]), (1, ["err", "unknown", "command"]))
        empty = self.ctl_run("log", "since=1000000", f"dev={self.dev}")
        self.assertEqual((empty.returncode, empty.stdout), (0, "end\n"))

    def test_lines_from_stdin_stop_at_the_first_err(self):
        script = (f"fault status cmd={GET_STATUS} dev={self.dev}\n# comment\n\n"
                  f"  faults dev={self.dev}\nfrobnicate\nset mode bl dev={self.dev}\n")
        result = self.ctl_run(stdin=script)
        lines = result.stdout.splitlines()
        self.assertEqual(result.returncode, 1)
        self.assertRegex(lines[0], r"^ok id=\d+$")
        self.assertRegex(lines[1], r"^id=\d+ matched=0 status cmd=257")
        self.assertEqual(lines[2], "end")
        self.assertTrue(lines[3].startswith("err unknown command frobnicate"))
        self.assertEqual(len(lines), 4)
        self.assertIn("line 5", result.stderr)
        self.assertEqual(self.ctl(self.on("get mode")), "app")  # never sent

    def test_nobody_listening(self):
        with socket.socket() as bound:  # bound and never listening: refused, and ours alone
            bound.bind(("127.0.0.1", 0))
            result = self.ctl_run("info", endpoint=f"127.0.0.1:{bound.getsockname()[1]}")
        self.assertEqual((result.returncode, result.stdout), (3, ""))
        self.assertIn("cannot connect", result.stderr)


class Startup(unittest.TestCase):
    """Simulators of their own, for the options and the output."""

    def scratch(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)  # after the simulator is gone
        return directory.name

    def start(self, *options):
        process = subprocess.Popen([ZVSIM, *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        lines = []
        while not lines or lines[-1] != "ready":
            line = process.stdout.readline()
            if not line:
                self.fail(f"zvsim exited: {process.stderr.read()}")
            lines.append(line.rstrip("\n"))
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process, lines

    def test_options_output_scenario_and_log(self):
        scratch = self.scratch()
        link = os.path.join(scratch, "mine")
        with open(link, "w") as occupied:
            occupied.write("replaced")
        scenario = os.path.join(scratch, "scenario")
        with open(scenario, "w") as out:
            out.write("# demo\n\nset device-info 5a5a dev=1\nfault status value=3 cmd=176 dev=0\n")
        log = os.path.join(scratch, "requests.log")
        info = os.path.join(scratch, "info")
        process, lines = self.start("--devices", "2", "--com", "7", "--link", link,
                                    "--wine-prefix", os.path.join(scratch, "wine"),
                                    "--scenario", scenario, "--log", log, "--info-file", info,
                                    "--control", "0")
        wine_link = os.path.join(scratch, "wine", "dosdevices", "com8")
        pattern = r"device (\d) com (\d+) pty (/dev/pts/\d+) link (\S+)"
        devices = [re.fullmatch(pattern, line).groups() for line in lines[:2]]
        self.assertEqual([(d[0], d[1], d[3]) for d in devices], [("0", "7", link), ("1", "8", wine_link)])
        self.assertRegex(lines[2], r"^control 127\.0\.0\.1:\d+$")
        with open(info) as written:
            self.assertEqual(written.read().splitlines(), lines)
        self.assertEqual(os.readlink(wine_link), devices[1][2])

        port0, port1 = Port(link), Port(wine_link)
        self.assertEqual(port0.ask(GET_DEVICE_INFO, b"\x01\x02"), (GET_DEVICE_INFO, 3, b""))
        self.assertEqual(port1.ask(GET_DEVICE_INFO)[2], b"ZZ")
        self.assertEqual(port0.ask(GET_DEVICE_INFO)[1], 3)
        port0.close()
        port1.close()
        with open(log) as written:
            entries = [json.loads(line) for line in written]
        self.assertEqual([(e["dev"], e["n"], e["cmd"], e["len"], e["head"], e["mode"], e["fault"])
                          for e in entries],
                         [(0, 0, GET_DEVICE_INFO, 2, "0102", "app", "status"),
                          (1, 0, GET_DEVICE_INFO, 0, "", "app", None),
                          (0, 1, GET_DEVICE_INFO, 0, "", "app", "status")])
        self.assertTrue(all(isinstance(e["t"], float) for e in entries))

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertFalse(any(os.path.lexists(p) for p in (link, wine_link, info)))

    def test_failing_scenario_stops_the_start(self):
        scratch = self.scratch()
        scenario = os.path.join(scratch, "scenario")
        with open(scenario, "w") as out:
            out.write("fault drop\nfault nonsense\n")
        result = subprocess.run([ZVSIM, "--link-dir", scratch, "--scenario", scenario],
                                capture_output=True, text=True, timeout=20)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(":2: err unknown fault kind", result.stderr)
        self.assertFalse(os.path.lexists(os.path.join(scratch, "com40")))

    def test_usage_errors_exit_with_2(self):
        cases = [
            ["--bogus"],
            ["--devices", "999"],
            ["--baud", "0"],
            ["--scenario", "/nonexistent/scenario"],
            ["--link-dir", "/tmp", "--wine-prefix", "/tmp"],
            ["ctl"],
            ["ctl", "x:y", "info"],
            ["ctl", "0", "info"],
            ["ctl", "--timeout", "0", "1", "info"],
            ["--devices", "2", "ctl", "1", "info"],
            ["ctl", "1", "info\nquit"],
        ]
        for arguments in cases:
            with self.subTest(arguments):
                result = subprocess.run([ZVSIM, *arguments], capture_output=True, text=True, timeout=20)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertNotEqual(result.stderr, "")
        for arguments in (["--help"], ["ctl", "--help"]):
            result = subprocess.run([ZVSIM, *arguments], capture_output=True, text=True, timeout=20)
            self.assertEqual(result.returncode, 0, arguments)

    def test_quit_from_the_control_channel(self):
        scratch = self.scratch()
        process, lines = self.start("--control", "0", "--link-dir", scratch)
        control = SimControl(lines[-2].split()[1])
        self.assertEqual(control.reply("quit"), "ok")
        control.close()
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(os.listdir(scratch), [])


if __name__ == "__main__":
    if len(sys.argv) < 2 or "ZVSIM_CONTROL" not in os.environ:
        sys.exit(__doc__)
    ZVSIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

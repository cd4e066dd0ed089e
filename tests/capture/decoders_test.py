#!/usr/bin/env python3
"""The dissector (tshark) and `zvtool trace` on captures written here byte by byte: a
loopback plug's echoes, answers after the time-out, and the malformed records, each
file decoded by both, which must agree frame by frame.

    decoders_test.py --dissector LUA --zvtool ZVTOOL --work WORK
"""
import argparse
import os
import struct
import subprocess
import unittest

import harness

ARGS = None
BASE = 1_700_000_000_000_000
FIELDS = ["frame.number", "zavurudiv.request_in", "zavurudiv.response_in", "zavurudiv.echo_of",
          "zavurudiv.record", "zavurudiv.failed", "zavurudiv.late", "zavurudiv.dir",
          "_ws.col.Info"]


def frame(hex_body):
    """A frame of tag and payload (hex), with its start, length and checksum."""
    body = bytes.fromhex(hex_body)
    head = bytes([0x5A, len(body) >> 8, len(body) & 0xFF]) + body
    return head + bytes([(-sum(head)) & 0xFF])


def write_capture(name, packets):
    path = os.path.join(ARGS.work, name)
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
        for micros, direction, data in packets:
            payload = (bytes([direction]) if direction is not None else b"") + data
            out.write(struct.pack("<IIII", micros // 1000000, micros % 1000000,
                                  len(payload), len(payload)))
            out.write(payload)
    return path


def dissect(path):
    done = subprocess.run(["tshark", "-2", "-X", "lua_script:" + ARGS.dissector, "-r", path,
                           "-T", "fields", "-E", "separator=\t", "-E", "occurrence=f",
                           *sum((["-e", f] for f in FIELDS), [])],
                          capture_output=True, text=True, timeout=60, check=True)
    return [dict(zip(FIELDS, line.split("\t"))) for line in done.stdout.splitlines()]


def trace(path):
    return harness.trace(ARGS.zvtool, path)


class Decoders(unittest.TestCase):
    def decode(self, name, packets):
        path = write_capture(name, packets)
        rows, (frames, summary) = dissect(path), trace(path)
        self.assertEqual(len(rows), len(frames))
        for row, got in zip(rows, frames):
            def field(key):
                return int(row[key]) if row[key] else None
            self.assertEqual((field("zavurudiv.request_in"), field("zavurudiv.response_in"),
                              field("zavurudiv.echo_of"), field("zavurudiv.record"),
                              row["zavurudiv.failed"] or None,
                              row["zavurudiv.late"] in ("1", "True")),
                             (got.get("request_in"), got.get("response_in"), got.get("echo_of"),
                              got.get("record"), got.get("failure"), got.get("late", False)),
                             "frame %s: tshark %s, zvtool %s" % (row["frame.number"], row, got))
        return rows, frames, summary

    def test_loopback_echoes_are_no_answers(self):
        # SET_CONTROL 0 1 three times on a plug that hands every byte back: the echo's
        # first data byte 0 would read as status 0.
        request = frame("bb0103" "00000000" "01000000")
        packets = []
        for i in range(3):
            packets += [(BASE + i * 300_000, 0, request), (BASE + i * 300_000 + 900, 1, request)]
        rows, frames, summary = self.decode("loopback.pcap", packets)
        self.assertEqual((summary["failures"], summary["echoes"], summary["exchanges"]), (3, 3, 0))
        self.assertEqual([r["zavurudiv.failed"] for r in rows[0::2]], ["no answer"] * 3)
        self.assertEqual([r["zavurudiv.echo_of"] for r in rows[1::2]], ["1", "3", "5"])

    def test_echo_then_the_answer(self):
        request = frame("bb0103" "05000000" "06000000")
        rows, frames, summary = self.decode("echo-answer.pcap", [
            (BASE, 0, request), (BASE + 900, 1, request), (BASE + 2000, 1, frame("bb010300"))])
        self.assertEqual((summary["failures"], summary["echoes"], summary["exchanges"]), (0, 1, 1))
        self.assertEqual(frames[2]["request_in"], 1)

    def test_crossed_late_answers(self):
        # Two GET_STATUS 110 ms apart, each answered 300 ms late: the host got -701 twice.
        answer = frame("bb010100" "78563412")
        rows, frames, summary = self.decode("late.pcap", [
            (BASE, 0, frame("bb0101")), (BASE + 110_000, 0, frame("bb0101")),
            (BASE + 300_000, 1, answer), (BASE + 410_000, 1, answer)])
        self.assertEqual(summary["failures"], 2)
        for row in rows[2:]:
            self.assertIn("after the time-out", row["_ws.col.Info"])
        self.assertTrue(all("after the time-out" in f["problems"] for f in frames[2:]))

    def test_time_outs_per_command(self):
        # An erase answered after 7.9 s is in time, a sector write after 1.1 s is not;
        # an answer beyond the horizon answers nothing.
        rows, frames, summary = self.decode("timeouts.pcap", [
            (BASE, 0, frame("bb00b7")), (BASE + 7_900_000, 1, frame("bb00b700")),
            (BASE + 8_000_000, 0, frame("bb00b1" "08000000" + "00" * 16)),
            (BASE + 9_100_000, 1, frame("bb00b100")),
            (BASE + 9_200_000, 0, frame("bb0102")), (BASE + 20_000_000, 1, frame("bb010200"))])
        self.assertEqual([f.get("late") for f in frames[:4]], [False, False, True, True])
        self.assertEqual(frames[2]["record"], 1)
        self.assertEqual((frames[4].get("failure"), frames[5]["problems"]),
                         ("no answer", ["no request"]))
        self.assertEqual(summary["failures"], 2)

    def test_malformed_records(self):
        rows, frames, summary = self.decode("malformed.pcap", [
            (BASE, 0, frame("bb0101")),
            (BASE - 50_000, 1, frame("bb010100")),              # stamped before its request
            (BASE + 1000, 3, frame("bb0101")),                  # bad direction
            (BASE + 1500, 0xFF, b""),
            (BASE + 2000, 0, b""),                              # a direction and no bytes
            (BASE + 3000, 0, frame("bb0101") + b"\x00\x11"),    # a frame and 2 more bytes
            (BASE + 3100, 1, frame("bb010100")),
            (BASE + 4000, 1, frame("bb00c800" "0010" "616263")),  # text length 16, 3 bytes
            (BASE + 5000, 0, frame("bb00b7")),
            (BASE + 5100, 0, frame("bb00b1" "0102")),             # a sector write without address
        ])
        problems = [f["problems"] for f in frames]
        self.assertIn("answer before its request", problems[1])
        self.assertEqual(frames[1]["response_ms"], 0)
        self.assertEqual((frames[2]["dir"], problems[2]), ("bad", ["bad direction"]))
        self.assertEqual((frames[3]["dir"], problems[3]), ("bad", ["bad direction"]))
        self.assertEqual((frames[4]["dir"], problems[4]), ("host_to_device", ["empty packet"]))
        self.assertIn("2 bytes after the frame", problems[5])
        self.assertIn("text length 16, 3 bytes follow", problems[7])
        self.assertNotIn("record", frames[9])
        self.assertEqual([r["_ws.col.Info"] for r in rows[2:5]],
                         ["bad direction 0x03", "bad direction 0xff", "empty packet"])
        self.assertIn("answer before its request", rows[1]["_ws.col.Info"])


class ResponseTimes(unittest.TestCase):
    """The per-command table of tshark's -z zavurudiv,rtt (Wireshark's Statistics menu)."""

    def table(self, path, *options):
        done = subprocess.run(["tshark", "-q", *options, "-X", "lua_script:" + ARGS.dissector,
                               "-r", path, "-z", "zavurudiv,rtt"],
                              capture_output=True, text=True, timeout=60, check=True)
        lines = done.stdout.splitlines()
        start = lines.index("Zavurudiv response times (ms)")
        return [line.split() for line in lines[start + 2:] if line.strip()]

    def test_count_times_late_and_unanswered_per_command(self):
        packets = []
        for i, delay in enumerate([2000, 4000, 6000, 300_000]):
            at = BASE + i * 1_000_000
            packets += [(at, 0, frame("bb0101")), (at + delay, 1, frame("bb010100"))]
        packets += [(BASE + 5_000_000, 0, frame("bb0101")),
                    (BASE + 6_000_000, 0, frame("bb0100" "2c010000")),
                    (BASE + 6_010_000, 1, frame("bb010000"))]
        path = write_capture("rtt.pcap", packets)
        expected = [["SET_DUTY_CYCLE", "1", "1", "0", "10.000", "10.000", "10.000", "10.000", "0"],
                    ["GET_STATUS", "5", "4", "1", "2.000", "5.000", "78.000", "300.000", "1"]]
        for options in ([], ["-2"]):
            self.assertEqual(self.table(path, *options), expected, options)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--dissector", required=True)
    parser.add_argument("--zvtool", required=True)
    ARGS = harness.parse(parser)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""`zvtool sniff` at its edges, with a pseudo-terminal of the test's own as the device:
a host that closed the port while the device keeps talking, a device that talks before
any host opened it, a start that fails, a capture that cannot be written. The relay must
answer SIGTERM in each, keep an earlier capture when it cannot start, and tell a write
error at once with its reason and still print its summary.

    relay_edges_test.py --zvtool ZVTOOL --work WORK
"""
import argparse
import json
import os
import resource
import select
import signal
import subprocess
import time
import tty
import unittest

import harness

ARGS = None
WAIT = 10.0  # seconds: the longest anything here is waited for
STATUS_REQUEST = bytes.fromhex("5a0003bb0101e6")
STATUS_ANSWER = bytes.fromhex("5a0008bb01010078563412cd")


def until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %.0f s for %s" % (WAIT, what))
        time.sleep(0.01)


def read_exactly(fd, count):
    data = b""
    deadline = time.monotonic() + WAIT
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("read %d of %d bytes: %r" % (len(data), count, data))
        data += os.read(fd, count - len(data))
    return data


def write_all(fd, data):
    while data:
        select.select([], [fd], [], WAIT)
        data = data[os.write(fd, data):]


class Relay:
    """A sniff between a pty of ours (the device's end is `self.device`) and a link."""

    def __init__(self, name, file_limit=None):
        self.work = os.path.join(ARGS.work, name)
        os.makedirs(self.work)
        self.device, slave = os.openpty()
        tty.setraw(self.device)
        os.set_blocking(self.device, False)
        self.device_path = os.ttyname(slave)
        self._slave = slave
        self.link = os.path.join(self.work, "link")
        self.capture = os.path.join(self.work, "wire.pcap")
        self.file_limit = file_limit
        self.proc = None

    def start(self, *extra, link=None, device=None):
        def limit():
            if self.file_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (self.file_limit, self.file_limit))
        self.proc = subprocess.Popen(
            [ARGS.zvtool, "--json", "sniff", "--device", device or self.device_path,
             "--link", link or self.link, "--capture", self.capture, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit,
            start_new_session=True)
        return self

    def ready(self):
        line = self.stderr_line()
        assert "relaying" in line, line

    def stderr_line(self):
        fd = self.proc.stderr.fileno()
        line = b""
        while not line.endswith(b"\n"):
            if not select.select([fd], [], [], WAIT)[0]:
                raise AssertionError("no line from the relay: %r" % line)
            byte = os.read(fd, 1)
            if not byte:
                break
            line += byte
        return line.decode()

    def open_host(self):
        host = os.open(self.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(host)
        return host

    def stop(self):
        """SIGTERM; returns the exit code, the summary and how long it took to end."""
        began = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=WAIT)
        took = time.monotonic() - began
        print("%s: ended %.3f s after SIGTERM" % (os.path.basename(self.work), took))
        summary = json.loads(out.decode().splitlines()[-1])
        return self.proc.returncode, summary, err.decode()

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        os.close(self.device)
        os.close(self._slave)


def trace(path):
    return harness.trace(ARGS.zvtool, path)


def device_frames(path):
    return sum(1 for f in trace(path)[0] if f["dir"] == "device_to_host" and f["kind"] == "frame")


class RelayEdges(unittest.TestCase):
    def relay(self, name, **kw):
        relay = Relay(name, **kw)
        self.addCleanup(relay.close)
        return relay

    def exchange(self, relay, host):
        write_all(host, STATUS_REQUEST)
        self.assertEqual(read_exactly(relay.device, len(STATUS_REQUEST)), STATUS_REQUEST)
        write_all(relay.device, STATUS_ANSWER)
        self.assertEqual(read_exactly(host, len(STATUS_ANSWER)), STATUS_ANSWER)

    def test_device_talks_after_the_host_closed_the_port(self):
        relay = self.relay("after-host").start()
        relay.ready()
        host = relay.open_host()
        self.exchange(relay, host)
        os.close(host)
        # Far more than a pty's buffer: with nobody to take them, the relay drops them.
        frames = 3000
        write_all(relay.device, STATUS_ANSWER * frames)
        until(lambda: device_frames(relay.capture) == frames + 1, "the frames in the capture")
        self.assertIsNone(relay.proc.poll(), "the relay ended by itself")
        code, summary, err = relay.stop()
        self.assertEqual((code, summary["ending"]), (0, "stopped by a signal"), err)
        self.assertEqual(summary["dropped_bytes"], frames * len(STATUS_ANSWER))

    def test_device_talks_before_any_host(self):
        relay = self.relay("before-host").start()
        relay.ready()
        write_all(relay.device, STATUS_ANSWER * 2000)
        until(lambda: device_frames(relay.capture) == 2000, "the frames in the capture")
        self.assertIsNone(relay.proc.poll(), "the relay ended by itself")
        # A host that comes now gets none of them: only its own answer.
        host = relay.open_host()
        self.exchange(relay, host)
        self.assertEqual(select.select([host], [], [], 0.05)[0], [])
        os.close(host)
        code, summary, err = relay.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual(summary["frames_to_host"], 2001)

    def test_a_failed_start_keeps_the_earlier_capture(self):
        relay = self.relay("failed-start")
        old = b"an earlier capture" * 1000
        with open(relay.capture, "wb") as out:
            out.write(old)
        not_a_link = os.path.join(relay.work, "regular")
        with open(not_a_link, "w") as out:
            out.write("x")
        for what, kw in [("a missing device", {"device": os.path.join(relay.work, "none")}),
                         ("a link that is a regular file", {"link": not_a_link})]:
            relay.start(**kw)
            out, err = relay.proc.communicate(timeout=WAIT)
            self.assertNotEqual(relay.proc.returncode, 0, what)
            with open(relay.capture, "rb") as read:
                self.assertEqual(read.read(), old, what)

    def test_a_write_error_is_told_at_once_and_the_summary_printed(self):
        relay = self.relay("write-error", file_limit=4096).start()
        relay.ready()
        host = relay.open_host()
        self.exchange(relay, host)
        write_all(relay.device, STATUS_ANSWER * 400)
        self.assertEqual(read_exactly(host, 400 * len(STATUS_ANSWER)), STATUS_ANSWER * 400)
        line = relay.stderr_line()
        self.assertIn("cannot write the capture file", line)
        self.assertIn("File too large", line)
        # The host's session goes on.
        self.exchange(relay, host)
        os.close(host)
        code, summary, err = relay.stop()
        self.assertEqual(code, 3, err)
        self.assertIn("File too large", summary["capture_error"])
        frames, traced = trace(relay.capture)
        self.assertFalse(traced["truncated"], "the capture ends inside a packet")
        self.assertGreaterEqual(len(frames), 2)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zvtool", required=True)
    ARGS = harness.parse(parser)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()

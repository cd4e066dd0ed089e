#!/usr/bin/env python3
"""`zvtool sniff` between zvtool and one simulated device (tests/with-zvsim.sh, device 0
at COM DEVICE_COM): bytes pass unchanged both ways, commands through the relay answer as
they do directly, Ctrl-C and a device that goes away each end the relay with a complete
capture and its summary, and --once ends it with the host's session.

    sniff_test.py ZVTOOL WORK DEVICE_COM RELAY_COM
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from simcontrol import SimControl  # noqa: E402

WAIT_S = 10
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def default_sigint():
    # A background job of a shell starts with SIGINT ignored; Ctrl-C must reach zvtool.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def start_sniff(zvtool, device, link, capture, *extra):
    process = subprocess.Popen([zvtool, "sniff", "--device", device, "--link", link,
                                "--capture", capture, *extra],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               preexec_fn=default_sigint)
    # Ready once it has printed its first line, after the link is made.
    ready, _, _ = select.select([process.stderr], [], [], WAIT_S)
    line = process.stderr.readline() if ready else ""
    if "relaying" not in line or not os.path.islink(link):
        process.kill()
        raise RuntimeError("sniff did not start: %r" % line)
    return process


def end(process):
    out, err = process.communicate(timeout=WAIT_S)
    return process.returncode, out.strip(), err.strip()


def trace(zvtool, capture):
    run = subprocess.run([zvtool, "trace", "--json", capture], capture_output=True, text=True,
                         timeout=WAIT_S)
    if run.returncode != 0:
        raise RuntimeError("trace failed: " + run.stderr)
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    return lines[:-1], lines[-1]["summary"]


def zvtool_run(zvtool, com, link, *args):
    env = dict(os.environ, **{"ZAVURUDIV_COM%d" % com: link})
    return subprocess.run([zvtool, "--port", str(com), *args], capture_output=True, text=True,
                          env=env, timeout=WAIT_S)


def exchange_bytes(link, data):
    """Writes data at the host's end and reads back as many bytes (the device echoes)."""
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd)
        attrs = termios.tcgetattr(fd)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        os.write(fd, data)
        got = b""
        deadline = time.monotonic() + WAIT_S
        while len(got) < len(data) and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                got += os.read(fd, 4096)
        return got
    finally:
        os.close(fd)


def main():
    zvtool, work, device_com, relay_com = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sim = SimControl()
    device = os.path.join(os.environ["ZVSIM_LINK_DIR"], "com%d" % device_com)
    link = os.path.join(work, "com%d" % relay_com)

    # 1. Commands through the relay answer as directly; every byte value passes unchanged;
    #    Ctrl-C ends it with the capture complete.
    capture = os.path.join(work, "interrupted.pcap")
    # Directly first: the relay holds the device while it runs.
    direct = zvtool_run(zvtool, device_com, device, "status")
    sniff = start_sniff(zvtool, device, link, capture)
    relayed = zvtool_run(zvtool, relay_com, link, "status")
    expect(relayed.returncode == 0 and relayed.stdout == direct.stdout,
           "status through the relay: %r, directly %r" % (relayed.stdout, direct.stdout))
    upgrade_image = os.path.join(work, "app.dwx")
    with open(os.path.join(work, "app.bin"), "wb") as app:
        app.write(bytes(range(256)) * 12)
    subprocess.run([zvtool, "image", "pack", "--base", "0x08000000", "--version", "0x0102",
                    os.path.join(work, "app.bin"), upgrade_image], check=True, capture_output=True)
    upgraded = zvtool_run(zvtool, relay_com, link, "--quiet", "upgrade", upgrade_image)
    expect(upgraded.returncode == 0, "upgrade through the relay: " + upgraded.stderr)

    sim("set echo only dev=0")
    # Every byte value, noise around a good frame and a frame with a flipped byte.
    good = bytes.fromhex("5a0003bb0777ef")[:-1]
    good += bytes([(-sum(good)) & 0xFF])
    flipped = bytearray(good)
    flipped[5] ^= 0x01
    payload = bytes(range(256)) + good + b"\x00\x11" + bytes(flipped)
    echoed = exchange_bytes(link, payload)
    expect(echoed == payload, "echo through the relay changed bytes: %d of %d back" %
           (len(echoed), len(payload)))
    sim("set echo off dev=0")

    sniff.send_signal(signal.SIGINT)
    code, out, err = end(sniff)
    expect(code == 0, "Ctrl-C: exit %s, %s" % (code, err))
    expect(out.startswith("sniff: ") and "frames host to device" in out and
           "invalid bytes" in out and "interrupted" in out, "summary after Ctrl-C: %r" % out)
    expect(not os.path.lexists(link), "the link is left after the relay ended")
    frames, summary = trace(zvtool, capture)
    expect(not summary["truncated"], "the interrupted capture ends inside a packet")
    status = [f for f in frames if f.get("command") == "GET_STATUS" and not f["problems"]]
    expect(len(status) == 2 and status[0]["dir"] == "host_to_device" and
           status[1]["dir"] == "device_to_host" and status[1].get("request_in") == status[0]["frame"],
           "the status exchange in the capture: %s" % status)
    writes = [f for f in frames if f.get("command") == "BL_SEND_FLASH" and f["dir"] == "host_to_device"]
    expect([w.get("record") for w in writes] == [1, 2] and writes[0].get("addr") == 0x08000000,
           "the upgrade's sector writes: %s" % writes)
    # Both ways: what the host sent, and the device's echo of it.
    bad = [f for f in frames if "bad checksum" in f["problems"]]
    expect(sorted(f["dir"] for f in bad) == ["device_to_host", "host_to_device"],
           "the flipped byte flagged each way: %s" % bad)
    wire = {"host_to_device": 0, "device_to_host": 0}
    for frame in frames:
        wire[frame["dir"]] += frame["wire_length"]
    expect(out.startswith("sniff: %d frames host to device" %
                          sum(1 for f in frames if f["dir"] == "host_to_device" and f["kind"] == "frame"
                              and not {"bad checksum", "bad tag"} & set(f["problems"]))),
           "the summary's frame count: %r" % out)

    # 2. The device goes away: the relay ends on its own, the capture whole.
    capture = os.path.join(work, "hangup.pcap")
    sniff = start_sniff(zvtool, device, link, capture)
    zvtool_run(zvtool, relay_com, link, "mode")
    sim("hangup dev=0")
    code, out, err = end(sniff)
    expect(code == 0 and "the device went away" in out, "hang-up: exit %s, %r %r" % (code, out, err))
    frames, summary = trace(zvtool, capture)
    expect(summary["exchanges"] == 1 and not summary["truncated"], "hang-up capture: %s" % summary)

    # 3. --once: the relay ends when the host's session does.
    sim("reconnect dev=0")
    capture = os.path.join(work, "once.pcap")
    sniff = start_sniff(zvtool, device, link, capture, "--once")
    relayed = zvtool_run(zvtool, relay_com, link, "status")
    expect(relayed.returncode == 0, "status with --once: " + relayed.stderr)
    code, out, err = end(sniff)
    expect(code == 0 and "the host closed the port" in out, "--once: exit %s, %r" % (code, out))

    print("sniff_test: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

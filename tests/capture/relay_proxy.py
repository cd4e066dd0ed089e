#!/usr/bin/env python3
"""Runs a command (a device test suite, a benchmark) with `zvtool sniff` between it and
every simulated device.

    relay_proxy.py --zvtool ZVTOOL --work DIR [--check] -- CMD...

Started by tests/with-zvsim.sh: it stands in for the simulator's control channel. Each
device the command adds (or reconnects) gets a relay of its own, `zvtool sniff --device
<the simulator's link> --link DIR/links/comN`, and the reply goes back only once the
relay's link is there; after a hang-up or a removal the reply waits until that relay has
ended. The command finds its ports in DIR/links (ZVSIM_LINK_DIR), so it talks to the
devices through the relays and to nothing else. Each relay captures to DIR/captures.

--check: afterwards every relay must have ended cleanly with its summary, and `zvtool
trace --json` must decode each capture whole; the captures together must hold frames
both ways. The exit status is the command's, or 1 if a check fails.
"""
import argparse
import json
import os
import shutil
import socketserver
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from simcontrol import SimControl, fields  # noqa: E402

WAIT_S = 10
# Control commands whose reply is a listing that ends with "end".
LISTINGS = ("help", "info", "faults", "log", "flash-list")


class Relays:
    def __init__(self, zvtool, work):
        self.zvtool = zvtool
        self.links = os.path.join(work, "links")
        self.captures = os.path.join(work, "captures")
        self.logs = os.path.join(work, "logs")
        for folder in (self.links, self.captures, self.logs):
            os.makedirs(folder)
        self.lock = threading.Lock()
        self.running = {}  # dev -> Popen
        self.ended = []  # (capture, returncode, summary line)
        self.count = 0

    def start(self, reply):
        f = fields(reply)
        dev, com, target = f["dev"], f["com"], f["link"]
        if target == "-":
            target = f["pty"]
        link = os.path.join(self.links, "com" + com)
        with self.lock:
            self.count += 1
            name = "dev%s-%d" % (dev, self.count)
        capture = os.path.join(self.captures, name + ".pcap")
        out = open(os.path.join(self.logs, name + ".out"), "w")
        err = open(os.path.join(self.logs, name + ".err"), "w")
        process = subprocess.Popen(
            [self.zvtool, "sniff", "--device", target, "--link", link, "--capture", capture],
            stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        process.capture, process.out_path = capture, out.name
        deadline = time.monotonic() + WAIT_S
        # The link is made last, once the device is open and the relay runs.
        while not os.path.lexists(link) or os.readlink(link) == "":
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the relay for %s did not start (see %s)" % (name, err.name))
            time.sleep(0.001)
        with self.lock:
            self.running[dev] = process
        return reply.replace("link=" + f["link"], "link=" + link)

    def wait_ended(self, dev):
        with self.lock:
            process = self.running.pop(dev, None)
        if process is not None:
            self.finish(process, timeout=WAIT_S)

    def finish(self, process, timeout):
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.terminate()
            process.wait(timeout=WAIT_S)
        with open(process.out_path) as out:
            summary = out.read().strip()
        with self.lock:
            self.ended.append((process.capture, process.returncode, summary))

    def stop_all(self):
        with self.lock:
            left = list(self.running.values())
            self.running.clear()
        for process in left:
            process.terminate()
        for process in left:
            self.finish(process, timeout=WAIT_S)


def make_handler(upstream, relays):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            with SimControl(upstream, timeout=None) as sim:
                for raw in self.rfile:
                    line = raw.decode().rstrip("\n")
                    words = line.split()
                    replies = sim.exchange(line, listing=bool(words) and words[0] in LISTINGS)
                    if replies[0].startswith("ok") and words:
                        dev = fields(line).get("dev", "0")
                        if words[0] in ("add", "reconnect"):
                            if words[0] == "reconnect":
                                relays.wait_ended(dev)
                            replies[0] = relays.start(replies[0])
                        elif words[0] in ("hangup", "remove"):
                            relays.wait_ended(dev)
                    self.wfile.write(("\n".join(replies) + "\n").encode())
                    self.wfile.flush()
    return Handler


def check(relays, zvtool):
    problems = []
    directions = set()
    for capture, code, summary in relays.ended:
        if code != 0 or not summary.startswith("sniff: "):
            problems.append("%s: relay ended with %s, summary %r" % (capture, code, summary))
        run = subprocess.run([zvtool, "trace", "--json", capture], capture_output=True, text=True)
        if run.returncode != 0:
            problems.append("%s: trace failed: %s" % (capture, run.stderr))
            continue
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        if lines[-1]["summary"]["truncated"]:
            problems.append("%s: ends inside a packet" % capture)
        directions.update(frame["dir"] for frame in lines[:-1] if frame["kind"] == "frame")
    if not relays.ended:
        problems.append("no relay ran")
    if directions != {"host_to_device", "device_to_host"}:
        problems.append("the captures hold frames %s only" % sorted(directions))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zvtool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    relays = Relays(args.zvtool, args.work)

    socketserver.ThreadingTCPServer.allow_reuse_address = True
    socketserver.ThreadingTCPServer.daemon_threads = True
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), make_handler(os.environ["ZVSIM_CONTROL"], relays))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, ZVSIM_CONTROL="127.0.0.1:%d" % server.server_address[1],
               ZVSIM_LINK_DIR=relays.links)
    status = subprocess.call(args.command, env=env)
    server.shutdown()
    relays.stop_all()
    if args.check:
        problems = check(relays, args.zvtool)
        for problem in problems:
            print("relay_proxy: " + problem, file=sys.stderr)
        if problems and status == 0:
            status = 1
        print("relay_proxy: %d relays, %d captures decoded" % (len(relays.ended), len(relays.ended)))
    return status


if __name__ == "__main__":
    sys.exit(main())

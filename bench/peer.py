#!/usr/bin/python3
"""The same exchanges as `zvbench latency`, made by a plain blocking client.

It writes a request frame to the simulator's port with pyserial (Debian's
python3-serial), reads until the whole answer frame is in and starts the next one:
no worker thread, no queues, no polling cycle. It shows what a host could get from
the line and the simulator alone. Run it under tests/with-zvsim.sh:

    peer.py --baud B --count N --out DIR
"""

import argparse
import os
import socket
import sys
import time

import serial

BITS_PER_BYTE = 10
CONTROL_WORDS = 64
CALIBRATION_SIZE = 1536
STATUS_WORDS = 8


def frame(payload):
    body = bytes([0x5A, (len(payload) + 1) >> 8, (len(payload) + 1) & 0xFF, 0xBB]) + payload
    return body + bytes([(-sum(body)) & 0xFF])


def request(code, data=b""):
    return frame(bytes([code >> 8, code & 0xFF]) + data)


def read_frame(port):
    """One answer frame: its payload (code, status, data)."""
    head = port.read(3)
    if len(head) != 3 or head[0] != 0x5A:
        raise RuntimeError("no answer frame (got %r)" % head)
    length = head[1] << 8 | head[2]
    rest = port.read(length + 1)
    if len(rest) != length + 1:
        raise RuntimeError("answer frame cut short")
    if (sum(head) + sum(rest)) & 0xFF != 0:
        raise RuntimeError("bad checksum")
    return rest[1:-1]


class Control:
    def __init__(self, endpoint):
        host, port = endpoint.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)))
        self.file = self.sock.makefile("rw", newline="\n")

    def command(self, line):
        self.file.write(line + "\n")
        self.file.flush()
        reply = self.file.readline().strip()
        if not reply.startswith("ok"):
            raise RuntimeError("%s: %s" % (line, reply))
        return dict(f.split("=", 1) for f in reply.split()[1:] if "=" in f)


def quantile(sorted_samples, q):
    return sorted_samples[min(len(sorted_samples) - 1, int(q * len(sorted_samples)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--baud", type=int, default=0)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--out", default="")
    parser.add_argument("--label", default="linux")
    args = parser.parse_args()

    control = Control(os.environ["ZVSIM_CONTROL"])
    device = control.command("add")
    dev = device["dev"]
    port = serial.Serial(device["link"] if device["link"] != "-" else device["pty"],
                         115200, timeout=2)
    control_data = b"".join((i * 0x01010101 & 0xFFFFFFFF).to_bytes(4, "little")
                            for i in range(CONTROL_WORDS))
    exchanges = [
        ("GetStatus", request(0x101), 8 + STATUS_WORDS * 4),
        ("SetControl64", request(0x103, control_data), 8),
        ("ReadCalibration", request(0xC0), 8 + CALIBRATION_SIZE),
    ]
    print("exchange round trip, python3-serial peer, %s, %d exchanges each (ms)"
          % ("%d baud" % args.baud if args.baud else "unpaced", args.count))
    print("%-16s %8s %8s %8s %8s %8s | %8s %9s" % ("exchange", "median", "p90", "p99", "max",
                                                   "failed", "wire", "overhead"))
    for name, frame_bytes, answer_bytes in exchanges:
        code = frame_bytes[4] << 8 | frame_bytes[5]
        samples = []
        failed = 0
        for i in range(args.count + 5):
            start = time.perf_counter()
            port.write(frame_bytes)
            answer = read_frame(port)
            elapsed = (time.perf_counter() - start) * 1000.0
            ok = len(answer) >= 3 and (answer[0] << 8 | answer[1]) == code and answer[2] == 0
            if i >= 5:  # the first five warm up
                samples.append(elapsed)
                failed += 0 if ok else 1
        samples.sort()
        wire = (len(frame_bytes) + answer_bytes) * BITS_PER_BYTE * 1000.0 / args.baud if args.baud else 0.0
        median = quantile(samples, 0.5)
        print("%-16s %8.3f %8.3f %8.3f %8.3f %8d | %8.3f %9.3f" % (
            name, median, quantile(samples, 0.9), quantile(samples, 0.99), samples[-1], failed,
            wire, median - wire))
        if args.out:
            path = os.path.join(args.out, "latency.csv")
            fresh = not os.path.exists(path)
            with open(path, "a") as out:
                if fresh:
                    out.write("client,platform,baud,exchange,count,median_ms,p90_ms,p99_ms,max_ms,"
                              "failed,wire_ms,overhead_ms,overhead_cycles\n")
                out.write("peer,%s,%d,%s,%d,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%.3f\n" % (
                    args.label, args.baud, name, args.count, median, quantile(samples, 0.9),
                    quantile(samples, 0.99), samples[-1], failed, wire, median - wire,
                    (median - wire) / 6.0))
            with open(os.path.join(args.out, "samples-peer-%s-%d-%s.csv" % (
                    args.label, args.baud, name)), "w") as out:
                out.write("# ms fraction (wire %.4f ms)\n" % wire)
                for i, value in enumerate(samples):
                    out.write("%.4f %.5f\n" % (value, (i + 1) / len(samples)))
    print()
    port.close()
    control.command("remove dev=%s" % dev)
    return 0


if __name__ == "__main__":
    sys.exit(main())

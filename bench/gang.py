#!/usr/bin/env python3
"""Gang upgrades with zvtool: the time of `zvtool upgrade` for many simulated ports at
several --jobs values, natively or under Wine.

Run by tests/with-zvsim.sh with as many devices as the largest gang, from COM FIRST:
    gang.py --com FIRST --label L --default-jobs N [--ports 1,32,64,128] \
            [--jobs default,16,32,64,128] [--records 64] [--out DIR] -- ZVTOOL_COMMAND...
The command is the tool itself, or the emulator command followed by zvtool.exe. For each
gang size every --jobs value up to it runs once, each device fresh from a reset;
`default` runs without --jobs, which the tool takes as N (--default-jobs) here. Prints a table and appends to DIR/gang.csv:
seconds (the whole run of the tool), how many devices ended upgraded, the batches the
--jobs value makes (ceil(ports / jobs)) and the time against one device's.
"""

import argparse
import json
import math
import os
import socket
import subprocess
import sys
import time

# A run of 128 devices at 115200 baud takes well under a minute; this is for a machine
# that is far from idle.
RUN_LIMIT_S = 900


class Control:
    def __init__(self, endpoint):
        host, port = endpoint.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=60)
        self.lines = self.sock.makefile("r", encoding="ascii", newline="\n")

    def __call__(self, line):
        self.sock.sendall((line + "\n").encode("ascii"))
        reply = self.lines.readline().rstrip("\n")
        if not reply.startswith("ok"):
            sys.exit(f"zvsim: {line!r} -> {reply!r}")


def parse_args():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--com", type=int, required=True)
    parser.add_argument("--label", required=True)
    parser.add_argument("--ports", default="1,32,64,128")
    parser.add_argument("--jobs", default="default,16,32,64,128")
    parser.add_argument("--records", type=int, default=64)
    parser.add_argument("--out")
    parser.add_argument("--default-jobs", type=int, required=True,
                        help="what the tool takes without --jobs here, for the batch count")
    parser.add_argument("command", nargs="+")
    return parser.parse_args()


def run_gang(args, env, ports, jobs):
    command = list(args.command) + ["--quiet", "--json", "--port",
                                    f"{args.com}-{args.com + ports - 1}", "upgrade"]
    if jobs != "default":
        command += ["--jobs", jobs]
    start = time.monotonic()
    done = subprocess.run(command + ["gang.dwx"], cwd=args.work, env=env, capture_output=True,
                          text=True, timeout=RUN_LIMIT_S)
    seconds = time.monotonic() - start
    lines = done.stdout.splitlines()
    summary = json.loads(lines[-1]) if lines else {}
    if summary.get("summary") != "upgrade" and ports > 1:
        sys.exit(f"no summary from {command}: exit {done.returncode}\n{done.stderr[-2000:]}")
    ok = summary.get("ok", 1 if done.returncode == 0 else 0)
    return seconds, ok


def main():
    args = parse_args()
    default_jobs = args.default_jobs
    args.work = os.path.abspath(args.out or ".")
    os.makedirs(args.work, exist_ok=True)
    sim = Control(os.environ["ZVSIM_CONTROL"])
    sizes = [int(size) for size in args.ports.split(",")]
    env = dict(os.environ)
    # The native tool finds the simulator's links through ZAVURUDIV_COM<n>; under Wine
    # they are the prefix's COM ports.
    for com in range(args.com, args.com + max(sizes)):
        env[f"ZAVURUDIV_COM{com}"] = os.path.join(os.environ["ZVSIM_LINK_DIR"], f"com{com}")
    with open(os.path.join(args.work, "gang.bin"), "wb") as binary:
        binary.write(bytes((i * 13 + 5) & 0xFF for i in range(args.records * 1536)))
    packed = subprocess.run(list(args.command) + ["image", "pack", "--base", "0x08000000", "--version",
                                                  "0x0102", "gang.bin", "gang.dwx"],
                            cwd=args.work, env=env, capture_output=True, text=True)
    if packed.returncode != 0:
        sys.exit(packed.stderr)

    csv = os.path.join(args.work, "gang.csv")
    fresh = not os.path.exists(csv)
    one = None
    print(f"gang upgrades, {args.label}, {args.records} records")
    print(f"{'ports':>6} {'jobs':>5} {'seconds':>8} {'ok':>5} {'batches':>8} {'x one':>7}")
    with open(csv, "a") as table:
        if fresh:
            table.write("platform,records,ports,jobs,seconds,ok,batches,ratio_to_one\n")
        for ports in sizes:
            for jobs in args.jobs.split(","):
                if jobs != "default" and int(jobs) > ports:
                    continue
                for dev in range(ports):
                    sim(f"reset dev={dev}")
                seconds, ok = run_gang(args, env, ports, jobs)
                one = one or seconds
                width = default_jobs if jobs == "default" else int(jobs)
                batches = math.ceil(ports / width)
                print(f"{ports:6d} {jobs:>5} {seconds:8.1f} {ok:5d} {batches:8d} {seconds / one:7.2f}",
                      flush=True)
                table.write(f"{args.label},{args.records},{ports},{jobs},{seconds:.2f},{ok},"
                            f"{batches},{seconds / one:.3f}\n")


if __name__ == "__main__":
    main()

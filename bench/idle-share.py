#!/usr/bin/env python3
"""The idle cost of open devices seen from outside: context switches a second and CPU
of the host process and, under Wine, of the wineserver, from /proc.

Run by tests/with-zvsim.sh (no devices; the host adds its own):
    idle-share.py --label L [--devices 1,16,64] [--seconds 5] [--wineprefix P] \
                  [--out DIR] -- ZVBENCH_COMMAND...
For each count the host runs `zvbench idle --devices N` and, once its N workers are
up (its thread count is above N and has held still for a second), both processes are
sampled over
--seconds: the switches of every thread (voluntary and involuntary, summed over
/proc/PID/task) and utime + stime. Appends to DIR/idle-share.csv.
"""

import argparse
import os
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")
SETTLE_S = 1.0
START_LIMIT_S = 120


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def usage(pid):
    """(context switches of every thread, CPU seconds) of a process."""
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return switches, (int(fields[11]) + int(fields[12])) / TICK


def wineserver_of(prefix):
    """The wineserver serving `prefix`: the one process of that name with it in its
    environment."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if not comm.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0"):
                    return int(pid)
        except (FileNotFoundError, PermissionError, ProcessLookupError):
            continue
    sys.exit(f"no wineserver for {prefix}")


def wait_for_workers(pid, before, count):
    deadline = time.monotonic() + START_LIMIT_S
    last, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now = threads(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif now >= before + count and time.monotonic() - since >= SETTLE_S:
            return now
        time.sleep(0.1)
    sys.exit(f"the host did not reach {count} workers (threads: {last})")


def measure(args, count):
    host = subprocess.Popen(list(args.command) + ["idle", "--devices", str(count), "--seconds",
                                                  str(args.seconds * 4 + 10)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # A worker each and the main thread at least; the count grows while devices open.
        up = wait_for_workers(host.pid, 1, count)
        server = wineserver_of(args.wineprefix) if args.wineprefix else None
        samples = [(usage(host.pid), usage(server) if server else None, time.monotonic())]
        time.sleep(args.seconds)
        samples.append((usage(host.pid), usage(server) if server else None, time.monotonic()))
        if threads(host.pid) != up:
            sys.exit(f"the host's threads changed during the sample ({up} -> {threads(host.pid)})")
    finally:
        host.kill()
        host.wait()
    (h0, s0, t0), (h1, s1, t1) = samples
    wall = t1 - t0
    row = {"host_switches": (h1[0] - h0[0]) / wall / count,
           "host_cpu": 100 * (h1[1] - h0[1]) / wall / count}
    if s0:
        row["server_switches"] = (s1[0] - s0[0]) / wall / count
        row["server_cpu"] = 100 * (s1[1] - s0[1]) / wall / count
    return row


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--label", required=True)
    parser.add_argument("--devices", default="1,16,64")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--wineprefix")
    parser.add_argument("--out", default=".")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    csv = os.path.join(args.out, "idle-share.csv")
    fresh = not os.path.exists(csv)
    print(f"idle cost per open device, {args.label}, {args.seconds:.0f} s samples")
    print(f"{'devices':>8} {'host sw/s':>10} {'host cpu%':>10} {'server sw/s':>12} {'server cpu%':>12}")
    with open(csv, "a") as table:
        if fresh:
            table.write("platform,devices,host_switches_per_s,host_cpu_percent,"
                        "server_switches_per_s,server_cpu_percent\n")
        for count in (int(n) for n in args.devices.split(",")):
            row = measure(args, count)
            server_sw = row.get("server_switches", float("nan"))
            server_cpu = row.get("server_cpu", float("nan"))
            print(f"{count:8d} {row['host_switches']:10.0f} {row['host_cpu']:10.3f} "
                  f"{server_sw:12.0f} {server_cpu:12.3f}", flush=True)
            table.write(f"{args.label},{count},{row['host_switches']:.1f},{row['host_cpu']:.4f},"
                        f"{server_sw:.1f},{server_cpu:.4f}\n")


if __name__ == "__main__":
    main()

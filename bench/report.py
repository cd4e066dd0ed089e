#!/usr/bin/python3
"""Markdown tables, the headline ratios and the plot data from the CSV files of a
benchmark run: report.py RESULTS_DIR (scripts/bench.sh calls it)."""

import csv
import re
import os
import sys

CYCLE_MS = 6.0
EXCHANGES = ["GetStatus", "SetControl64", "ReadCalibration"]


def load(results, name):
    path = os.path.join(results, name + ".csv")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return list(csv.DictReader(f))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def f(value, digits=2):
    return ("%%.%df" % digits) % float(value)


def known(row, key, digits):
    """A figure that a run may not have (older CSVs, a platform without it): n/a."""
    value = row.get(key)
    return f(value, digits) if value not in (None, "") and float(value) >= 0 else "n/a"


def design_bound(row):
    """The floor plus two worker cycles per exchange, in ms: what the design allows."""
    return float(row["limit_ms"]) + 2 * CYCLE_MS * int(row["exchanges"])


def main():
    results = sys.argv[1]
    latency = load(results, "latency")
    upgrade = load(results, "upgrade")
    idle = load(results, "idle")
    scale = load(results, "scale")
    alloc = load(results, "alloc")
    out = []
    with open(os.path.join(results, "machine.txt")) as m:
        out.append("Machine:\n\n```\n" + m.read() + "```\n")

    def client(row):
        return "python3-serial peer" if row["client"] == "peer" else "zavurudiv (%s)" % row["platform"]

    order = {"zavurudiv": 0, "peer": 1}
    latency.sort(key=lambda r: (-int(r["baud"]), EXCHANGES.index(r["exchange"]),
                                order[r["client"]], r["platform"]))
    out.append("### Exchange round trip (ms)\n\nOverhead = median − wire time; cycles = overhead / 6 ms.\n\n")
    out.append(table(["rate", "exchange", "client", "n", "median", "p90", "p99", "max", "failed",
                      "wire", "overhead", "cycles"],
                     [[(r["baud"] + " baud") if r["baud"] != "0" else "unpaced", r["exchange"],
                       client(r), r["count"], f(r["median_ms"]), f(r["p90_ms"]), f(r["p99_ms"]),
                       f(r["max_ms"]), r["failed"], f(r["wire_ms"]), f(r["overhead_ms"]),
                       f(float(r["overhead_ms"]) / CYCLE_MS)] for r in latency]))
    out.append("\n### Firmware upgrade at 115200 baud (ms)\n\nFloor = wire time of every "
               "exchange + the ten 100 ms sleeps before the run-application repeats: what the "
               "upgrade would take with no host cost at all. Design bound = floor + two worker "
               "cycles per exchange.\n\n")
    out.append(table(["platform", "records", "image bytes", "result", "exchanges", "total", "wire",
                      "sleeps", "floor", "total / floor", "design bound / floor",
                      "extra per exchange"],
                     [[r["platform"], r["records"], r["image_bytes"], r["result"], r["exchanges"],
                       f(r["total_ms"], 0), f(r["wire_ms"], 0), f(r["sleeps_ms"], 0),
                       f(r["limit_ms"], 0), f(r["ratio"], 3), f(design_bound(r) / float(r["limit_ms"]), 3),
                       f(r["overhead_per_exchange_ms"])]
                      for r in upgrade]))
    out.append("\n### Idle cost (CPU of the process while N devices are open and idle)\n\n")
    out.append("Floor = CPU % per thread of as many bare threads doing only the worker cycle's two "
               "timed waits, measured in the same run: with plain waits, and with the waitable "
               "timer that the worker takes on a system whose plain waits come back a tick late "
               "(Windows' default timer); × floor compares with the plain floor, the waits the "
               "worker makes here.\n\n")
    out.append(table(["platform", "devices", "seconds", "CPU ms", "CPU %", "CPU % per device",
                      "wakeups/s per device", "floor, plain waits", "floor, timer waits",
                      "× floor"],
                     [[r["platform"], r["devices"], f(r["seconds"], 1), f(r["cpu_ms"], 0),
                       f(r["cpu_percent"], 2), f(r["cpu_percent_per_device"], 3),
                       r["wakeups_per_s_per_device"] if float(r["wakeups_per_s_per_device"]) >= 0 else "n/a",
                       known(r, "floor_plain_percent_per_thread", 3),
                       known(r, "floor_timer_percent_per_thread", 3), known(r, "ratio_to_floor", 2)]
                      for r in idle]))
    out.append("\n### Parallel scaling (GetStatus, one thread per device, unpaced)\n\n")
    out.append(table(["platform", "devices", "exchanges", "aggregate /s", "N × single /s", "ratio",
                      "failed"],
                     [[r["platform"], r["devices"], r["exchanges"], f(r["aggregate_per_s"], 0),
                       f(r["ideal_per_s"], 0), f(r["ratio"], 3), r["failed"]] for r in scale]))
    out.append("\n### Heap allocations per exchange (native, all threads, timed loop only)\n\n")
    out.append(table(["exchange", "exchanges", "allocations", "of them operator new",
                      "per exchange", "bytes per exchange", "limit"],
                     [[r["exchange"], r["count"], r["mallocs"], r["operator_new"],
                       f(r["per_exchange"], 3), f(r["bytes_per_exchange"], 0), r["limit"]]
                      for r in alloc]))

    # The headline ratios, one line each.
    summary = []
    for r in latency:
        if r["client"] == "zavurudiv" and r["exchange"] == "GetStatus":
            summary.append("- overhead per exchange, GetStatus, %s, %s: %s ms = **%s worker cycles**"
                           % (r["platform"], (r["baud"] + " baud") if r["baud"] != "0" else "unpaced",
                              f(r["overhead_ms"]), f(float(r["overhead_ms"]) / CYCLE_MS)))
    for r in upgrade:
        if r["records"] == max(upgrade, key=lambda x: int(x["records"]))["records"]:
            summary.append("- upgrade of %s records, %s: %s s over a floor of %s s = **%s** "
                           "(design bound %s)"
                           % (r["records"], r["platform"], f(float(r["total_ms"]) / 1000, 1),
                              f(float(r["limit_ms"]) / 1000, 1), f(r["ratio"], 3),
                              f(design_bound(r) / float(r["limit_ms"]), 3)))
    for r in idle:
        if r["devices"] == max(idle, key=lambda x: int(x["devices"]))["devices"]:
            summary.append("- idle CPU per device, %s, %s devices: **%s %%** of one CPU, %s × its floor"
                           % (r["platform"], r["devices"], f(r["cpu_percent_per_device"], 3),
                              known(r, "ratio_to_floor", 2)))
    for r in scale:
        if r["devices"] == max(scale, key=lambda x: int(x["devices"]))["devices"]:
            summary.append("- parallel scaling, %s, %s devices: **%s** of N × single-device rate"
                           % (r["platform"], r["devices"], f(r["ratio"], 3)))
    for r in alloc:
        summary.append("- allocations per exchange, %s: **%s** (limit 2)" % (r["exchange"], f(r["per_exchange"], 3)))
    out.insert(1, "### Ratios\n\n" + "\n".join(summary) + "\n\n")

    with open(os.path.join(results, "tables.md"), "w") as t:
        t.write(re.sub(r"\n{3,}", "\n\n", "\n".join(out)))

    # Plot data: wire times for the latency plot, one upgrade series per platform.
    with open(os.path.join(results, "plotvars.gp"), "w") as g:
        for r in latency:
            if r["baud"] != "0" and r["client"] == "zavurudiv":
                g.write("wire_%s = %s\n" % (r["exchange"], r["wire_ms"]))
                g.write("baud = %s\nbaud_s = \"%s\"\n" % (r["baud"], r["baud"]))
    for platform in sorted({r["platform"] for r in upgrade}):
        with open(os.path.join(results, "upgrade-%s.dat" % platform), "w") as d:
            d.write("# records total_s floor_s wire_s design_bound_s\n")
            for r in sorted((r for r in upgrade if r["platform"] == platform), key=lambda x: int(x["records"])):
                d.write("%s %.3f %.3f %.3f %.3f\n" % (r["records"], float(r["total_ms"]) / 1000,
                                                      float(r["limit_ms"]) / 1000, float(r["wire_ms"]) / 1000,
                                                      design_bound(r) / 1000))
    print("".join(summary and [s + "\n" for s in summary]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

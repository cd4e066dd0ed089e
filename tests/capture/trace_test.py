#!/usr/bin/env python3
"""`zvtool trace` on captures written here byte by byte (natively, or zvtool.exe under
Wine): names, statuses, response times, request/answer links, record numbers and the
problems it flags, as text and as JSON; its command names against the dissector's table
and the library's command codes.

    trace_test.py DISSECTOR WORK -- ZVTOOL_COMMAND...
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = "."
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def frame(hex_body):
    """A frame of tag and payload (hex), with its start, length and checksum."""
    body = bytes.fromhex(hex_body)
    head = bytes([0x5A, len(body) >> 8, len(body) & 0xFF]) + body
    return head + bytes([(-sum(head)) & 0xFF])


def write_capture(path, packets, cut=b""):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
        for micros, direction, data in packets:
            payload = bytes([direction]) + data
            out.write(struct.pack("<IIII", micros // 1000000, micros % 1000000,
                                  len(payload), len(payload)))
            out.write(payload)
        out.write(cut)


def run(command, *args):
    # In the work folder, with its files by name: zvtool.exe takes no Unix paths.
    args = [os.path.basename(a) if os.path.isabs(a) else a for a in args]
    done = subprocess.run([*command, *args], capture_output=True, text=True, timeout=60,
                          cwd=WORK)
    return done.returncode, done.stdout.replace("\r\n", "\n"), done.stderr


def lua_names(path):
    with open(path) as lua:
        table = re.search(r"local COMMANDS = \{(.*?)\n\}", lua.read(), re.S).group(1)
    return {int(code): name for code, name in re.findall(r"\[(\d+)\] = \"(\w+)\"", table)}


def library_names():
    with open(os.path.join(HERE, "..", "..", "src", "client", "Commands.h")) as header:
        return {int(code): name for name, code in re.findall(r"CMD_(\w+) = (\d+)", header.read())}


def main():
    global WORK
    dissector, work = sys.argv[1], sys.argv[2]
    WORK = work
    zvtool = sys.argv[sys.argv.index("--") + 1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    base = 1_700_000_000_000_000
    good_status = frame("bb0101")
    bad_control = bytearray(frame("bb0102"))
    bad_control[4] ^= 0x10  # the code's high byte flipped
    packets = [
        (base, 0, good_status),
        (base + 4200, 1, frame("bb010100" + "01000000" "02000000")),
        (base + 5000, 0, bytes(bad_control)),
        (base + 5100, 0, b"\x00\x11"),
        (base + 6000, 0, frame("bb0100" "2c010000")),                 # SET_DUTY_CYCLE, no answer
        (base + 7000, 1, frame("bb010201")),                          # answer, no request, status 1
        (base + 8000, 0, frame("bb00b7")),                            # BL_ERASE
        (base + 9000, 1, frame("bb00b700")),
        (base + 10000, 0, frame("bb00b1" "08000000" "deadbeef")),     # BL_SEND_FLASH, record 1
        (base + 22500, 1, frame("bb00b100")),
        (base + 23000, 0, frame("bb00b1" "08000600" "cafe")),         # record 2
        (base + 24000, 1, frame("bb00b100")),
        (base + 25000, 1, b"\x5a\x00\x09\xbb\x01"),                   # cut frame
    ]
    capture = os.path.join(work, "mixed.pcap")
    write_capture(capture, packets)

    code, out, err = run(zvtool, "trace", capture)
    lines = out.splitlines()
    expect(code == 0 and len(lines) == len(packets) + 1, "text: exit %s, %d lines\n%s%s" %
           (code, len(lines), out, err))
    if len(lines) == len(packets) + 1:
        expect(re.match(r"\s*1\s+0\.000000\s+host>device\s+GET_STATUS\s+request", lines[0]) is not None,
               "line 1: " + lines[0])
        expect(re.search(r"GET_STATUS\s+status 0 \(OK\)\s+length 12, 8 bytes\s+0x00000001 0x00000002\s+\(4\.200 ms\)", lines[1]) is not None,
               "line 2: " + lines[1])
        expect(lines[2].endswith("[bad checksum]"), "the flipped byte is flagged: " + lines[2])
        expect("noise" in lines[3], "line 4: " + lines[3])
        expect(lines[4].endswith("[no answer]") and "SET_DUTY_CYCLE" in lines[4], "line 5: " + lines[4])
        expect("status 1" in lines[5] and lines[5].endswith("[no request]"), "line 6: " + lines[5])
        expect("record 1 at 0x08000000" in lines[8] and "record 2 at 0x08000600" in lines[10],
               "records: %s / %s" % (lines[8], lines[10]))
        expect("cut frame" in lines[12], "line 13: " + lines[12])
        expect(re.match(r"trace: 13 frames, 4 exchanges, 2 failures, 0 echoes, 5 frames with problems; "
                        r"slowest answer 12\.500 ms \(BL_SEND_FLASH, frame 10\)$", lines[13]) is not None,
               "summary: " + lines[13])

    code, out, err = run(zvtool, "trace", "--json", capture)
    objects = [json.loads(line) for line in out.splitlines()]
    expect(code == 0 and len(objects) == len(packets) + 1, "json: exit %s\n%s" % (code, err))
    if len(objects) == len(packets) + 1:
        first, answer, flipped = objects[0], objects[1], objects[2]
        expect(first["command"] == "GET_STATUS" and first["dir"] == "host_to_device" and
               first["response_in"] == 2 and first["checksum"] == "Good", "json 1: %s" % first)
        expect(answer["request_in"] == 1 and answer["status"] == 0 and answer["response_ms"] == 4.2 and
               answer["length"] == 12 and answer["data_length"] == 8, "json 2: %s" % answer)
        expect(flipped["checksum"] == "Bad" and flipped["problems"] == ["bad checksum"] and
               "response_in" not in flipped, "json 3: %s" % flipped)
        expect(objects[8]["addr"] == 0x08000000 and objects[8]["record"] == 1, "json 9: %s" % objects[8])
        expect(objects[-1]["summary"] == {"frames": 13, "exchanges": 4, "failures": 2,
                                          "echoes": 0, "with_problems": 5, "truncated": False,
                                          "slowest_ms": 12.5, "slowest_frame": 10,
                                          "slowest_command": "BL_SEND_FLASH"},
               "json summary: %s" % objects[-1])

    # The names: one request of every code the dissector knows, and one it does not.
    names = lua_names(dissector)
    expect(names == library_names(), "the dissector's names differ from src/client/Commands.h")
    codes = sorted(names) + [0x0777]
    named = os.path.join(work, "names.pcap")
    write_capture(named, [(base + i, 0, frame("bb%04x" % c)) for i, c in enumerate(codes)])
    code, out, err = run(zvtool, "trace", "--json", named)
    got = [json.loads(line).get("command") for line in out.splitlines()[:-1]]
    expect(got == [names[c] for c in sorted(names)] + ["0x0777"],
           "trace's names differ from the dissector's: %s" % got)

    # A capture cut inside a packet (a killed writer's) is read up to it.
    cut = os.path.join(work, "cut.pcap")
    write_capture(cut, packets[:2], cut=struct.pack("<II", 1, 2))
    code, out, err = run(zvtool, "trace", cut)
    expect(code == 0 and out.splitlines()[-1].endswith("the file ends inside a packet"),
           "cut capture: exit %s %s" % (code, out))

    not_capture = os.path.join(work, "not.pcap")
    with open(not_capture, "wb") as out_file:
        out_file.write(b"0123456789" * 4)
    code, out, err = run(zvtool, "trace", not_capture)
    expect(code == 3 and "not a pcap or pcapng capture" in err, "not a capture: exit %s %s" % (code, err))

    print("trace_test: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

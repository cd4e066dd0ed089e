#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets.

Every seed is laid out here byte by byte, with a checksum of our own, so the seeds do
not depend on the code they exercise. The output is deterministic: run it again after
changing a seed and commit what changes.

    python3 fuzz/make-corpus.py
"""

import pathlib

HERE = pathlib.Path(__file__).resolve().parent
START, TAG = 0x5A, 0xBB
RAW, FIXED, ENCODE = 0, 1, 2  # frame_parser_fuzz modes


def checksum(data):
    return (0x100 - sum(data) % 0x100) % 0x100


def frame(payload, tag=TAG, length=None, fix=0):
    """A frame of `payload`; `length` overrides the length field, `fix` is added to the checksum."""
    n = len(payload) + 1 if length is None else length
    body = bytes([START, n >> 8, n & 0xFF, tag]) + bytes(payload)
    return body + bytes([(checksum(body) + fix) % 0x100])


def pattern(count, seed):
    return bytes((i * 7 + seed) % 0x100 for i in range(count))


def raw(*chunks):
    """Raw mode: each chunk gets its size byte (at most 254); None clears the channel."""
    out = bytearray([RAW])
    for chunk in chunks:
        if chunk is None:
            out.append(0xFF)
            continue
        for i in range(0, len(chunk), 254):
            piece = chunk[i:i + 254]
            out.append(len(piece))
            out += piece
    return bytes(out)


def bytewise(data):
    return [data[i:i + 1] for i in range(len(data))]


def rec(kind, length, payload=b"", tag=TAG, checksum_byte=0, junk=b"", one_by_one=False,
        check=True):
    """A fixed-up-mode record; see frame_parser_fuzz.cpp for the layout."""
    assert len(junk) < 16
    control = kind | (4 if one_by_one else 0) | len(junk) << 3 | (0x80 if check else 0)
    out = bytes([control]) + junk + bytes([length >> 8, length & 0xFF])
    if kind == 2 and (length == 0 or length > 2048):
        return out
    return out + bytes([tag]) + bytes(payload) + bytes([checksum_byte])


def cut(raw_bytes, junk=b""):
    """Fixed-up kind 3: a start byte, then raw bytes, then a Clear."""
    return bytes([3 | len(junk) << 3]) + junk + bytes([len(raw_bytes)]) + raw_bytes


def fixed(*records):
    return bytes([FIXED]) + b"".join(records)


def command(code, length, data=b""):
    return bytes([code >> 8, code & 0xFF, length >> 8, length & 0xFF]) + data


def encode(*commands):
    return bytes([ENCODE]) + b"".join(commands)


SMALL = bytes.fromhex("5A0003BB0103E4")
EMPTY = bytes.fromhex("5A0001BBEA")
assert frame(b"\x01\x03") == SMALL and frame(b"") == EMPTY

FRAME_SEEDS = {
    "raw-small": raw(SMALL),
    "raw-empty-payload": raw(EMPTY),
    "raw-noise-then-frame": raw(bytes.fromhex("00FF13") + SMALL),
    "raw-back-to-back": raw(SMALL + EMPTY + frame(b"\x5A\x5A")),
    "raw-bad-checksum": raw(bytes.fromhex("5A0003BB0103E5") + SMALL),
    "raw-bad-tag": raw(bytes.fromhex("5A0003BC0103E3") + SMALL),
    "raw-start-inside-dropped": raw(frame(b"\x5A\x00\x01", fix=1) + SMALL),
    "raw-overlong-then-frame": raw(bytes.fromhex("5A0801") + SMALL),
    "raw-zero-length": raw(bytes.fromhex("5A0000") + SMALL),
    "raw-high-length": raw(bytes.fromhex("5A8000") + EMPTY),
    "raw-max-frame": raw(frame(pattern(2047, 1))),
    "raw-largest-sent": raw(frame(pattern(1899, 2))),
    "raw-split-bytewise": raw(*bytewise(SMALL)),
    "raw-split-uneven": raw(SMALL[:2], SMALL[2:5], SMALL[5:]),
    "raw-clear-mid-frame": raw(frame(pattern(16, 3))[:6], None, frame(pattern(16, 3))[6:], SMALL),
    "fixed-good": fixed(rec(0, 2, b"\x01\x03"), rec(0, 0, b""), rec(0, 300, pattern(300, 4))),
    "fixed-queued": fixed(rec(0, 2, b"\x01\x03", check=False), rec(0, 1, b"\x5A", check=False),
                          rec(0, 0, check=False)),
    "fixed-max": fixed(rec(0, 0x07FF, pattern(2047, 5))),
    "fixed-bad-checksum": fixed(rec(1, 2, b"\x01\x03", checksum_byte=0xE5), rec(0, 2, b"\x01\x03")),
    "fixed-given-checksum": fixed(rec(1, 2, b"\x01\x03", checksum_byte=0xE4)),
    "fixed-bad-tag": fixed(rec(0, 2, b"\x01\x03", tag=0xBC), rec(0, 0)),
    "fixed-overlong": fixed(rec(2, 0x0801), rec(0, 2, b"\x01\x03")),
    "fixed-zero-length": fixed(rec(2, 0x0000), rec(0, 2, b"\x01\x03")),
    "fixed-given-length": fixed(rec(2, 0x0800, pattern(2047, 6)), rec(2, 3, b"\x01\x03")),
    "fixed-truncated": fixed(rec(0, 1, b"\x42"), rec(2, 0x0100)[:-1] + pattern(40, 7)),
    "fixed-junk": fixed(rec(0, 2, b"\x01\x03", junk=b"\x00\xFF\x13\x5A"),
                        rec(0, 0, junk=bytes(15))),
    "fixed-bytewise": fixed(rec(0, 2, b"\x01\x03", one_by_one=True, junk=b"\x5A\x5A")),
    "fixed-cut-by-clear": fixed(rec(0, 2, b"\x01\x03"), cut(b"\x00\x10\xBB\x01\x02"),
                                rec(0, 0)),
    "encode-small": encode(command(0x0103, 0)),
    "encode-data": encode(command(0x0201, 4, b"\x00\x80\x00\x08"), command(0xFFFF, 1, b"\x5A")),
    "encode-largest": encode(command(0x0102, 1897, b"\xA5")),
    # A command takes the rest of the input as its data, so each refusal gets a seed.
    "encode-refused-1898": encode(command(0x0102, 1898, b"\x01")),
    "encode-refused-2000": encode(command(0x0102, 2000)),
    "encode-refused-2100": encode(command(0x0102, 2100)),
}

IMAGE_MARKER, PRODUCT = 0xAA, 10


def header(ext=b"", marker=IMAGE_MARKER, product=PRODUCT, ext_length=None):
    n = len(ext) if ext_length is None else ext_length
    return bytes([marker, 0x01, 0x02, 0x00, product, n]) + ext


def record(addr, seed, marker=IMAGE_MARKER, size=bytes.fromhex("00060000")):
    return bytes([marker]) + addr.to_bytes(4, "little") + size + pattern(1536, seed)


def image(count, **kw):
    return header(**kw) + b"".join(record(0x08000000 + 0x600 * k, k) for k in range(count))


IMAGE_SEEDS = {
    "empty": b"",
    "header-only": bytes.fromhex("AA0102000A00"),
    "short-good-marker": bytes.fromhex("AA0102"),
    "short-bad-marker": bytes.fromhex("550102"),
    "short-extension": bytes.fromhex("AA0102000A050000"),
    "one-record": image(1),
    "two-records": image(2),
    "four-records": image(4),
    "extension-20": image(2, ext=pattern(20, 9)),
    "extension-21": image(1, ext=pattern(21, 9)),
    "extension-255": header(ext=pattern(20, 9), ext_length=255) + record(0, 0),
    "bad-marker": bytes([0xAB]) + image(1)[1:],
    "wrong-product": image(2, product=11),
    "wrong-product-bad-size": image(1, product=11) + b"\x00",
    "bad-record-marker": header() + record(0x08000000, 0, marker=0x00) + record(0x08000600, 1),
    "bad-record-size": header() + record(0x08000000, 0, size=bytes.fromhex("00060001"))
                       + record(0x08000600, 1),
    "address-minus-one": header() + record(0xFFFFFFFF, 0) + record(0xFFFFFFFE, 1),
    "address-negative": header() + record(0x80000000, 0),
    "address-order": header() + bytes([IMAGE_MARKER]) + bytes.fromhex("00800008")
                     + bytes.fromhex("00060000") + pattern(1536, 2),
    "truncated-record": image(1)[:1000],
    "truncated-second-record": image(2)[:-1],
}


# Answer records of the scripted device (ScriptedDevice.h), shared by the client targets.
def answer(data=b"", echo=None, status=None, short=None, junk=None, split=None):
    """One answer: right code and status 0 unless `echo`, `status` or `short` is given."""
    kind = 3 if short is not None else 1 if echo is not None else 2 if status is not None else 0
    data = bytes(data)
    if kind == 3:
        sel = 0
    elif len(data) == 1536:
        sel = 15
    elif len(data) <= 255:
        sel = 0
    else:
        assert len(data) <= 2044
        sel = 12
    flags = kind | (4 if junk is not None else 0) | (8 if split is not None else 0) | sel << 4
    out = bytearray([flags])
    if kind == 3:
        out += bytes([len(short)]) + bytes(short)
    elif kind == 1:
        out += echo.to_bytes(2, "big")
    elif kind == 2:
        out.append(status)
    if junk is not None:
        out += bytes([len(junk)]) + bytes(junk)
    if split is not None:
        out.append(split)
    if kind != 3:
        if sel == 0:
            out.append(len(data))
        elif sel == 12:
            out += len(data).to_bytes(2, "big")
        out += data
    return bytes(out)


OK = answer()
FAIL_STATUS = answer(status=1)


# command_reply_fuzz steps: an operation byte, its arguments, then the answer.
def device_info(capacity, reply):
    return bytes([0]) + capacity.to_bytes(2, "big") + reply


def words(op, capacity, reply):
    return bytes([op, capacity]) + reply


def set_words(count, reply, curr_lim=False, seed=1):
    return bytes([0x84 if curr_lim else 4]) + count.to_bytes(2, "big") + bytes([seed]) + reply


def duty(value, reply):
    return bytes([5]) + (value & 0xFFFFFFFF).to_bytes(4, "big") + reply


def read_cal(reply):
    return bytes([6]) + reply


def write_cal(seed, reply):
    return bytes([7, seed]) + reply


def test_routine(code, reply):
    return bytes([8]) + code.to_bytes(2, "big") + reply


STATE_CODES = [63, 176, 177, 181, 183, 184, 185, 187, 189, 199, 200, 202]


def state(code, reply, mask=0, payload=b""):
    pick = bytes([STATE_CODES.index(code)]) if code in STATE_CODES else b"\xFF" + code.to_bytes(2, "big")
    return bytes([9]) + pick + bytes([mask, len(payload)]) + bytes(payload) + reply


def text_reply(length, count):
    return length.to_bytes(2, "big") + bytes(0x41 + i % 26 for i in range(count))


COMMAND_SEEDS = {
    "device-info": device_info(64, answer(pattern(16, 1))) + device_info(4, answer(pattern(16, 2)))
                   + device_info(0, answer(pattern(3, 3))) + device_info(2100, answer(pattern(2044, 4))),
    "words": words(1, 200, answer(pattern(600, 5))) + words(2, 1, answer(pattern(6, 6)))
             + words(3, 0, answer(pattern(8, 7))) + words(1, 128, answer(pattern(512, 8))),
    "errors": words(1, 10, answer(pattern(8, 9), echo=0x0102)) + device_info(8, FAIL_STATUS)
              + test_routine(0x1234, answer(short=b"")) + test_routine(0x1234, answer(short=b"\x12"))
              + test_routine(0x1234, answer(short=b"\x12\x34")) + read_cal(answer(status=0x80))
              + state(181, answer(b"\x01\x01\x02", echo=0x00B4)),
    "set": set_words(474, OK) + set_words(3, OK, curr_lim=True) + set_words(0, OK)
           + duty(-1, OK) + duty(0x01020304, answer(status=2)),
    "calibration": read_cal(answer(pattern(1536, 10))) + read_cal(answer(pattern(1535, 11)))
                   + read_cal(answer(pattern(1537, 12))) + write_cal(5, OK) + write_cal(6, FAIL_STATUS),
    "test-routine": b"".join(test_routine(0xABCD, answer(pattern(n, n))) for n in (0, 1, 3, 4, 8, 2044)),
    "state-table": b"".join(state(c, answer(b"\x01\x03\x04"), mask=0x11) for c in STATE_CODES[:10])
                   + state(187, answer(b"\x00\x02")) + state(181, answer(b"\x00\x01"), mask=0xFF)
                   + state(0x0500, OK) + state(192, answer(b"\x42"), payload=b"\x01\x02"),
    "texts": state(200, answer(text_reply(129, 129))) + state(200, answer(text_reply(130, 200)))
             + state(202, answer(text_reply(600, 600))) + state(202, answer(text_reply(601, 700)))
             + state(200, answer(text_reply(0xFFFF, 10))) + state(202, answer(b"\x00"))
             + state(200, answer(text_reply(5, 5)), payload=b"\x07"),
    "junk-split": device_info(32, answer(pattern(20, 13), junk=b"\x00\x5A\xBB\xFF", split=0))
                  + words(1, 4, answer(pattern(16, 14), split=3))
                  + state(187, answer(b"\x01", junk=bytes(15), split=1)),
}


# field_upgrade_fuzz: image byte, record bytes, message length, answers.
RECORD_COUNT_CODES = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 59: 5, 100: 6}


def upgrade(records=(), answers=b"", message_length=128, bad_marker=False, wrong_product=False,
            extension=None, extra_byte=False, version=None):
    h = RECORD_COUNT_CODES[len(records)] | (8 if bad_marker else 0) | (0x10 if wrong_product else 0)
    h |= (0x20 if extension is not None else 0) | (0x40 if extra_byte else 0)
    h |= 0x80 if version is not None else 0
    out = bytearray([h])
    if version is not None:
        out += version.to_bytes(2, "big")
    if extension is not None:
        out.append(extension)
    for r in records:
        if isinstance(r, tuple):
            flags, addr = r
            out += bytes([flags | 4]) + addr.to_bytes(4, "little")
        else:
            out.append(r)
    out.append(message_length)
    return bytes(out) + answers


MODE_BL, MODE_APP = answer(b"\x00"), answer(b"\x01")
ENTER = MODE_BL + OK + MODE_BL             # presence, enter, confirmed at once
def VALIDATE(b): return answer(b)           # noqa: E302
TAIL = OK + OK + OK * 10 + MODE_APP        # validation, run, ten runs, running at once

UPGRADE_SEEDS = {
    "success-four": upgrade([0, 8, 16, 24], ENTER + VALIDATE(b"\x01\x01\x02") + OK + OK * 4 + TAIL),
    "success-none": upgrade([], ENTER + VALIDATE(b"\x01") + OK + TAIL),
    "success-defaults": upgrade([0]),
    # Both ends of the published sector percentages, 11 and 89, come up.
    "success-59-records": upgrade([0] * 59),
    "success-100-records": upgrade([0] * 100),
    "success-never-running": upgrade([0], ENTER + VALIDATE(b"") + OK + OK + OK + OK + OK * 10
                                     + MODE_BL * 5),
    "no-device": upgrade([0], FAIL_STATUS),
    "enter-fails": upgrade([0], MODE_APP + answer(echo=0x00B8)),
    "confirm-never": upgrade([0], MODE_APP + OK + MODE_APP * 100),
    "confirm-late": upgrade([0], MODE_APP + OK + MODE_APP * 50 + answer(short=b"") * 40 + MODE_BL),
    "validate-fails": upgrade([0], ENTER + answer(short=b"\x00\xB5")),
    "too-old-valid-app": upgrade([0], ENTER + VALIDATE(b"\x01\x01\x03") + OK),
    "too-old-no-app": upgrade([0], ENTER + VALIDATE(b"\x00\x01\x03")),
    "version-ffff": upgrade([0], ENTER + VALIDATE(b"\x01\x00\x00"), version=0xFFFF),
    "version-ffff-unchecked": upgrade([0], ENTER + VALIDATE(b"\x01\x00"), version=0xFFFF),
    "version-equal": upgrade([0], ENTER + VALIDATE(b"\x01\x01\x02") + OK + OK + TAIL),
    "erase-fails": upgrade([0, 0], ENTER + VALIDATE(b"\x01") + FAIL_STATUS),
    "third-sector-fails": upgrade([0, 0, 0, 0], ENTER + VALIDATE(b"\x01") + OK + OK + OK
                                  + answer(status=3)),
    "second-validate-fails": upgrade([0], ENTER + VALIDATE(b"\x01") + OK + OK + FAIL_STATUS),
    "run-fails": upgrade([0], ENTER + VALIDATE(b"\x01") + OK + OK + OK + FAIL_STATUS),
    "junk-and-split": upgrade([0], answer(b"\x00", junk=b"\x5A\x00\x08", split=0) + OK
                              + answer(b"\x00", split=2) + VALIDATE(b"\x01") + OK
                              + answer(split=100) + TAIL),
    "image-bad-marker": upgrade([0], bad_marker=True),
    "image-wrong-product": upgrade([0], wrong_product=True),
    "image-extension-20": upgrade([0], extension=20),
    "image-extension-21": upgrade([0], extension=21),
    "image-extra-byte": upgrade([0, 0], extra_byte=True),
    "record-bad-marker": upgrade([0, 0, 1]),
    "record-bad-size": upgrade([2]),
    "record-address-minus-one": upgrade([0, (0, 0xFFFFFFFF)]),
    "record-address-top-bit": upgrade([(0, 0x80000000)]),
    "record-address-given": upgrade([(0, 0x00000000), (0, 0x7FFFFFFF)]),
    "message-0": upgrade([0], FAIL_STATUS, message_length=0),
    "message-1": upgrade([0], FAIL_STATUS, message_length=1),
    "message-5": upgrade([0], FAIL_STATUS, message_length=5),
    "message-255-ok": upgrade([], message_length=255),
}


def write(name, seeds):
    out = HERE / "corpus" / name
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        if old.is_file():
            old.unlink()
    for seed_name, data in sorted(seeds.items()):
        (out / seed_name).write_bytes(data)
    return sum(len(d) for d in seeds.values())


if __name__ == "__main__":
    targets = {"frame_parser": FRAME_SEEDS, "image_reader": IMAGE_SEEDS,
               "command_reply": COMMAND_SEEDS, "field_upgrade": UPGRADE_SEEDS}
    total = sum(write(name, seeds) for name, seeds in targets.items())
    print(", ".join(f"{len(seeds)} {name}" for name, seeds in targets.items())
          + f" seeds, {total} bytes")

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
    total = write("frame_parser", FRAME_SEEDS) + write("image_reader", IMAGE_SEEDS)
    print(f"{len(FRAME_SEEDS)} frame_parser and {len(IMAGE_SEEDS)} image_reader seeds, "
          f"{total} bytes")

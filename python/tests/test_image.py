"""DWX images: pack makes what `zvtool image pack` makes, inspect tells what `zvtool image
info` tells (both read with the library's own reader), and the problems come in the
library's order."""

import json
import subprocess

import pytest

from zavurudiv import ResultCode, image

BASE = 0x08000000


def _record(marker=0xAA, address=BASE, size=1536, fill=0):
    return bytes([marker]) + address.to_bytes(4, "little", signed=True) + size.to_bytes(4, "little") + \
        bytes([fill]) * 1536


def _header(marker=0xAA, version=0x0102, product=10, extension=b""):
    return bytes([marker]) + version.to_bytes(2, "big") + bytes([0, product, len(extension)]) + extension


IMAGES = {
    "one-record": _header() + _record(),
    "extension-skipped": _header(extension=b"\x01" * 5) + _record() + _record(address=BASE + 1536),
    "extension-over-20": _header(extension=b"\x01" * 25) + _record(),
    "empty": b"",
    "short-header": _header()[:4],
    "bad-header": _header(marker=0xAB) + _record(),
    "cut": _header() + _record()[:-1],
    "wrong-product": _header(product=11) + _record(),
    "no-records": _header(),
    "bad-record-marker": _header() + _record() + _record(marker=0x55),
    "negative-address": _header() + _record(address=-1536),
    "bad-record-size": _header() + _record() + _record(size=1537),
    "highest-address": _header(version=0xFFFF) + _record(address=0x7FFFFA00),
}


def _zvtool_json(zvtool, *arguments):
    result = subprocess.run([zvtool, "--json", *arguments], capture_output=True, text=True, timeout=60)
    assert result.returncode in (0, 1), result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("data", IMAGES.values(), ids=IMAGES.keys())
def test_inspect_tells_what_zvtool_image_info_tells(zvtool, tmp_path, data):
    path = tmp_path / "image.dwx"
    path.write_bytes(data)
    told = _zvtool_json(zvtool, "image", "info", str(path))
    info = image.inspect(data)
    assert (info.size, info.version, info.product, info.extension_length, info.extension_skipped,
            info.records) == (told["size"], told["version"], told["product"], told["extension_length"],
                              told["extension_skipped"], told["records"])
    assert info.code == told["result"]
    assert info.accepted == (told["result"] == 0)
    assert (info.writable_records, info.first_address, info.last_address) == (
        told.get("writable_records", 0), told.get("first_address"), told.get("last_address"))


@pytest.mark.parametrize("size, base, version, product, fill", [
    (1, 0, 0, 10, 0xFF),
    (1536, BASE, 0x0102, 10, 0xFF),
    (1537, BASE, 0xFFFF, 10, 0x00),
    (3000, 0x7FFFFFFF - 2 * 1536 + 1, 1, 11, 0xA5),
])
def test_pack_makes_what_zvtool_image_pack_makes(zvtool, tmp_path, size, base, version, product, fill):
    binary = bytes((i * 13 + 1) & 0xFF for i in range(size))
    (tmp_path / "app.bin").write_bytes(binary)
    told = _zvtool_json(zvtool, "image", "pack", "--base", str(base), "--version", str(version),
                        "--product", str(product), "--fill", str(fill), str(tmp_path / "app.bin"),
                        str(tmp_path / "app.dwx"))
    packed = image.pack(binary, base, version, product, fill=fill)
    assert packed == (tmp_path / "app.dwx").read_bytes()
    info = image.inspect(packed)
    assert info.records == told["records"]
    assert info.accepted == (product == image.PRODUCT_CODE)
    if info.accepted:
        assert (info.first_address, info.last_address) == (told["first_address"], told["last_address"])


def test_pack_pads_the_last_record_with_0xff():
    packed = image.pack(b"\x01\x02\x03", 0x1000, 7)
    assert packed[:image.HEADER_SIZE] == bytes([0xAA, 0x00, 0x07, 0x00, 0x0A, 0x00])
    assert packed[image.HEADER_SIZE:image.HEADER_SIZE + 9] == bytes([0xAA, 0x00, 0x10, 0, 0, 0x00, 0x06, 0, 0])
    assert packed[image.HEADER_SIZE + 9:] == b"\x01\x02\x03" + b"\xff" * 1533


@pytest.mark.parametrize("arguments, exception, message", [
    ((b"", 0, 0), ValueError, "data is empty"),
    ((b"x", -1, 0), ValueError, "base = -1 is out of range: it must be from 0 to 2147483647"),
    ((b"x" * 1537, 0x7FFFFFFF - 1535, 0), ValueError, "the records would reach 0x800005FF"),
    ((b"x", 0, 0x10000), ValueError, "version = 65536"),
    ((b"x", 0, 0, 256), ValueError, "product = 256"),
    (("x", 0, 0), TypeError, "data must be bytes-like, not str"),
    ((b"x", 0.0, 0), TypeError, "base must be an int, not float"),
])
def test_pack_refuses_what_would_make_no_image(arguments, exception, message):
    with pytest.raises(exception, match=message):
        image.pack(*arguments)


def test_inspect_lists_every_problem_in_the_librarys_order():
    data = _header(product=11) + _record(size=1) + _record() + _record(marker=0, address=-1)
    info = image.inspect(data)
    assert [(p.code, p.record) for p in info.problems] == [
        (ResultCode.ZOBA_DI_ImageWrongProduct, None),
        (ResultCode.ZOBA_DI_ImageBadSectorSize, 0),
        (ResultCode.ZOBA_DI_ImageBadSectorHeader, 2),
    ]
    assert [p.text for p in info.problems] == ["wrong product 11 (expected 10)",
                                               "record 0: bad record size 1 (expected 1536)",
                                               "record 2: bad record marker 0x00 (expected 0xAA)"]
    assert info.code == ResultCode.ZOBA_DI_ImageWrongProduct


def test_inspect_gives_the_images_sha256():
    assert image.inspect(bytearray()).sha256 == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"

"""DWX firmware images: make one from a binary (:func:`pack`) and tell what the library
would make of one (:func:`inspect`), by the library's own rules.

The layout: a header (its marker, the version as a big-endian 16-bit number, a spare
byte, the product code, and the length of an extension of which at most
MAX_EXTENSION_SKIP bytes are skipped), then records up to the end, each its marker, its
address (a signed little-endian 32-bit number), its size (little-endian, always
RECORD_DATA_SIZE) and the data. The constants below are the one place this package
states the format's numbers.
"""

from __future__ import annotations

import hashlib
import struct
from dataclasses import dataclass
from typing import Any, List, Optional, Tuple

from . import _checks
from ._results import ResultCode

__all__ = ["pack", "inspect", "ImageInfo", "ImageProblem", "HEADER_MARKER", "PRODUCT_CODE",
           "MAX_EXTENSION_SKIP", "RECORD_MARKER", "RECORD_DATA_SIZE", "RECORD_SIZE",
           "MAX_RECORD_ADDRESS"]

# marker, version, spare, product code, extension length
_HEADER = struct.Struct(">BHBBB")
# marker, address, size
_RECORD_HEADER = struct.Struct("<BiI")

HEADER_MARKER = 0xAA
PRODUCT_CODE = 10
MAX_EXTENSION_SKIP = 20
HEADER_SIZE = _HEADER.size
RECORD_MARKER = 0xAA
RECORD_DATA_SIZE = 1536
RECORD_SIZE = _RECORD_HEADER.size + RECORD_DATA_SIZE
# Addresses are signed, and the upgrade stops at the first negative one.
MAX_RECORD_ADDRESS = 2**31 - 1


@dataclass(frozen=True)
class ImageProblem:
    """One reason the library refuses an image: ``code`` is what the upgrade returns
    for it, ``text`` says why, ``record`` is the record's index where it is one."""

    code: ResultCode
    text: str
    record: Optional[int] = None


@dataclass(frozen=True)
class ImageInfo:
    """What :func:`inspect` found. Header fields read 0 where the image is too short to
    hold them. ``records`` counts the whole records after the header;
    ``writable_records`` those before the first bad one, which ``first_address`` and
    ``last_address`` (the lowest address and the highest byte's) span, both None when
    there are none or the header is refused. ``problems`` lists every reason for a
    refusal in the library's order, so the first is the one the upgrade reports."""

    size: int
    version: int
    product: int
    extension_length: int
    extension_skipped: int
    records: int
    writable_records: int
    first_address: Optional[int]
    last_address: Optional[int]
    sha256: str
    problems: Tuple[ImageProblem, ...]

    @property
    def accepted(self) -> bool:
        """Whether the library would send the image to the device."""
        return not self.problems

    @property
    def code(self) -> ResultCode:
        """The code the upgrade refuses the image with, ZOBA_DI_OK where it takes it."""
        return self.problems[0].code if self.problems else ResultCode.ZOBA_DI_OK


def _header_fields(image: bytes) -> Tuple[int, int, int, int, int]:
    # A short image reads as zeros where it ends, as the library reads it.
    return _HEADER.unpack(image[:HEADER_SIZE].ljust(HEADER_SIZE, b"\0"))  # type: ignore[return-value]


def _skipped(size: int, extension: int) -> int:
    """The extension bytes skipped: none unless the whole header is there."""
    return min(extension, MAX_EXTENSION_SKIP) if size >= HEADER_SIZE else 0


def _header_problem(image: bytes, marker: int, product: int, extension: int) -> Optional[ImageProblem]:
    size = len(image)
    if size > 0 and marker != HEADER_MARKER:
        return ImageProblem(ResultCode.ZOBA_DI_ImageBadHeader,
                            "bad header marker 0x%02X (expected 0x%02X)" % (marker, HEADER_MARKER))
    records_offset = HEADER_SIZE + _skipped(size, extension)
    if size < records_offset:
        return ImageProblem(ResultCode.ZOBA_DI_ImageBadFileSize,
                            "file of %d bytes is shorter than its header (%d bytes)" % (size, records_offset))
    rest = (size - records_offset) % RECORD_SIZE
    if rest:
        text = ("size is not header + whole records: %d bytes after the %d-byte header are %d records "
                "of %d and %d bytes over" % (size - records_offset, records_offset,
                                             (size - records_offset) // RECORD_SIZE, RECORD_SIZE, rest))
        if extension > MAX_EXTENSION_SKIP:
            text += " (only %d of the %d extension bytes are skipped)" % (MAX_EXTENSION_SKIP, extension)
        return ImageProblem(ResultCode.ZOBA_DI_ImageBadFileSize, text)
    if product != PRODUCT_CODE:
        return ImageProblem(ResultCode.ZOBA_DI_ImageWrongProduct,
                            "wrong product %d (expected %d)" % (product, PRODUCT_CODE))
    return None


def _record_problem(index: int, marker: int, address: int, size: int) -> Optional[ImageProblem]:
    where = "record %d: " % index
    if marker != RECORD_MARKER:
        return ImageProblem(ResultCode.ZOBA_DI_ImageBadSectorHeader,
                            where + "bad record marker 0x%02X (expected 0x%02X)" % (marker, RECORD_MARKER), index)
    if size != RECORD_DATA_SIZE:
        return ImageProblem(ResultCode.ZOBA_DI_ImageBadSectorSize,
                            where + "bad record size %d (expected %d)" % (size, RECORD_DATA_SIZE), index)
    if address < 0:
        return ImageProblem(ResultCode.ZOBA_DI_ImageBadSectorHeader,
                            where + "negative address 0x%08X" % (address & 0xFFFFFFFF), index)
    return None


def inspect(image: Any) -> ImageInfo:
    """Reads the DWX ``image`` (bytes-like) as the library does before an upgrade."""
    data = _checks.byte_string("image", image)
    marker, version, _spare, product, extension = _header_fields(data)
    header = _header_problem(data, marker, product, extension)
    # The library reads no further than a bad marker.
    bad_marker = header is not None and header.code == ResultCode.ZOBA_DI_ImageBadHeader
    skipped = 0 if bad_marker else _skipped(len(data), extension)
    records_offset = HEADER_SIZE + skipped
    count = 0 if bad_marker else max(len(data) - records_offset, 0) // RECORD_SIZE
    problems: List[ImageProblem] = []
    if header is not None:
        problems.append(header)
    writable: List[int] = []
    # A wrong product still leaves the records readable, and each would be refused too.
    if header is None or header.code == ResultCode.ZOBA_DI_ImageWrongProduct:
        if count == 0:
            problems.append(ImageProblem(ResultCode.ZOBA_DI_ImageNoSectors,
                                         "no records: the device would be erased and nothing written"))
        for index in range(count):
            fields = _RECORD_HEADER.unpack_from(data, records_offset + index * RECORD_SIZE)
            problem = _record_problem(index, *fields)
            if problem is not None:
                problems.append(problem)
            elif len(writable) == index:
                writable.append(fields[1])
    if header is not None:
        writable = []
    return ImageInfo(
        size=len(data), version=version, product=product, extension_length=extension,
        extension_skipped=skipped, records=count, writable_records=len(writable),
        first_address=min(writable) if writable else None,
        last_address=max(writable) + RECORD_DATA_SIZE - 1 if writable else None,
        sha256=hashlib.sha256(data).hexdigest(), problems=tuple(problems))


def pack(data: Any, base: int, version: int, product: int = PRODUCT_CODE, *, fill: int = 0xFF) -> bytes:
    """A DWX image of ``data`` (bytes-like, not empty): records of 1536 bytes at
    consecutive addresses from ``base``, the last one padded with ``fill``; ``version``
    0 ... 0xFFFF, ``product`` 0 ... 255 (the library takes only 10). Raises ValueError
    where the records would reach a negative address."""
    binary = _checks.byte_string("data", data)
    base = _checks.integer("base", base, 0, MAX_RECORD_ADDRESS)
    version = _checks.integer("version", version, 0, 0xFFFF)
    product = _checks.integer("product", product, 0, 0xFF)
    fill = _checks.integer("fill", fill, 0, 0xFF)
    if not binary:
        raise ValueError("data is empty: an image needs at least one record")
    count = -(-len(binary) // RECORD_DATA_SIZE)
    end = base + count * RECORD_DATA_SIZE
    if end > MAX_RECORD_ADDRESS + 1:
        raise ValueError("base: the records would reach 0x%08X: addresses from 0x%08X up are negative, "
                         "and the upgrade stops at the first of them" % (end - 1, MAX_RECORD_ADDRESS + 1))
    parts = [_HEADER.pack(HEADER_MARKER, version, 0, product, 0)]
    for k in range(count):
        chunk = binary[k * RECORD_DATA_SIZE:(k + 1) * RECORD_DATA_SIZE]
        parts.append(_RECORD_HEADER.pack(RECORD_MARKER, base + k * RECORD_DATA_SIZE, RECORD_DATA_SIZE))
        parts.append(chunk.ljust(RECORD_DATA_SIZE, bytes([fill])))
    return b"".join(parts)

/*
 * Checks a firmware image in the caller's memory and hands out its sectors as pointers into that
 * memory, so the block must outlive the reader. Construction parses the header and finds where the
 * records start; a walk is GetFirstSector, then GetNextSector until the address is negative. Both
 * go through ReadSector, which checks one record and updates the progress. A failure replaces the
 * error code and text kept before.
 */
#include "FirmwareImage.h"

#include "base/ResultText.h"

namespace {

// The bytes 00 20 01 00 give 0x00012000. Going byte by byte also suits the record fields, which
// start at odd offsets.
uint32_t ReadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

FirmwareImage::FirmwareImage(const uint8_t* image, uint32_t size)
    : progressPercent(0), sectorCount(0), errorCode(ZOBA_DI_OK), cursor(image),
      imageEnd(image + size), firstRecord(nullptr), sectorIndex(0), productCode(0), spareByte(0),
      versionHigh(0), versionLow(0), headerMarker(0), extensionLength(0), extensionSkipped(0) {
    // Every header byte is read only when the block holds it.
    auto byte = [image, size](uint32_t offset) -> uint8_t {
        return size > offset ? image[offset] : 0;
    };
    headerMarker = byte(IMAGE_MARKER_OFFSET);
    versionHigh = byte(IMAGE_VERSION_HIGH_OFFSET);
    versionLow = byte(IMAGE_VERSION_LOW_OFFSET);
    spareByte = byte(IMAGE_SPARE_OFFSET);
    productCode = byte(IMAGE_PRODUCT_OFFSET);
    extensionLength = byte(IMAGE_EXTENSION_LENGTH_OFFSET);

    if (size > IMAGE_MARKER_OFFSET && headerMarker != IMAGE_HEADER_MARKER) {
        Fail(ZOBA_DI_ImageBadHeader);
        return;
    }
    if (size >= IMAGE_HEADER_SIZE) {
        // An extension length of 4 puts the records at offset 10, one of 30 at offset 26.
        extensionSkipped =
            extensionLength < IMAGE_MAX_EXTENSION_SKIP ? extensionLength : IMAGE_MAX_EXTENSION_SKIP;
    }
    if (size < GetRecordsOffset()) {
        Fail(ZOBA_DI_ImageBadFileSize);
        return;
    }
    cursor = image + GetRecordsOffset();
    const uint32_t recordsLength = static_cast<uint32_t>(imageEnd - cursor);
    // Without an extension, 3096 bytes leave 3090, which is two records of 1545; one byte more is
    // refused.
    sectorCount = recordsLength / SECTOR_RECORD_SIZE;
    if (recordsLength % SECTOR_RECORD_SIZE != 0) {
        Fail(ZOBA_DI_ImageBadFileSize);
        return;
    }
    // Set before the product check, so the records of an image with another product code can still
    // be walked; after the failures above it stays null.
    firstRecord = cursor;
    if (productCode != IMAGE_PRODUCT_CODE) {
        Fail(ZOBA_DI_ImageWrongProduct);
    }
}

Sector FirmwareImage::GetFirstSector() {
    sectorIndex = 0;
    return ReadSector();
}

Sector FirmwareImage::GetNextSector() {
    ++sectorIndex;
    return ReadSector();
}

SectorHeader FirmwareImage::GetSectorHeader(uint32_t index) const {
    const uint8_t* record = firstRecord + static_cast<size_t>(index) * SECTOR_RECORD_SIZE;
    return SectorHeader{record[SECTOR_MARKER_OFFSET],
                        static_cast<int32_t>(ReadLittleEndian32(record + SECTOR_ADDRESS_OFFSET)),
                        ReadLittleEndian32(record + SECTOR_SIZE_OFFSET)};
}

Sector FirmwareImage::ReadSector() {
    Sector sector{0, nullptr};
    // A reader whose header failed holds no records to walk.
    if (firstRecord == nullptr || sectorIndex >= sectorCount) {
        // The end of a complete walk also comes here and sets the error code, so `addr` is what
        // tells it from a bad record.
        Fail(ZOBA_DI_ImageNoSectors);
        sector.addr = SECT_NO_MORE;
        progressPercent = 100;
        return sector;
    }
    const SectorHeader header = GetSectorHeader(sectorIndex);
    if (header.marker != SECTOR_MARKER) {
        Fail(ZOBA_DI_ImageBadSectorHeader);
        sector.addr = SECT_INVALID;
        progressPercent = 100;
        return sector;
    }
    sector.addr = header.addr;
    if (header.size != SECTOR_DATA_SIZE) {
        Fail(ZOBA_DI_ImageBadSectorSize);
        sector.addr = SECT_INVALID;
        progressPercent = 100;
        return sector;
    }
    sector.data =
        firstRecord + static_cast<size_t>(sectorIndex) * SECTOR_RECORD_SIZE + SECTOR_DATA_OFFSET;
    // Index 3 of 8 gives 300 / 8 = 37, the share before this record; 100 appears only once the
    // walk has ended or failed.
    progressPercent = sectorIndex * 100u / sectorCount;
    return sector;
}

ResultCode FirmwareImage::CheckRecords() {
    if (sectorCount == 0) {
        Fail(ZOBA_DI_ImageNoSectors);
        return errorCode;
    }
    // Stops at the last record, since asking for one more would set an error on a good image.
    for (uint32_t i = 0; i < sectorCount; ++i) {
        const Sector sector = i == 0 ? GetFirstSector() : GetNextSector();
        if (sector.data == nullptr) {
            return errorCode;
        }
        // ReadSector lets such a record through with its data set: an address field of FF FF FF FF
        // reads as -1, the same as SECT_NO_MORE.
        if (sector.addr < 0) {
            Fail(ZOBA_DI_ImageBadSectorHeader);
            return errorCode;
        }
    }
    return ZOBA_DI_OK;
}

void FirmwareImage::SetError(ResultCode code, const char* text) {
    errorCode = code;
    errorText = text;
}

void FirmwareImage::Fail(ResultCode code) {
    SetError(code, (zv::GetResultText(code) + ".").c_str());
}

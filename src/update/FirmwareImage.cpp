#include "FirmwareImage.h"

namespace {

uint32_t ReadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

FirmwareImage::FirmwareImage(const uint8_t* image, uint32_t size)
    : progressPercent(0), sectorCount(0), errorCode(ZOBA_DI_OK), cursor(image),
      imageEnd(image + size), firstRecord(nullptr), sectorIndex(0), productCode(0),
      spareByte(0), versionHigh(0), versionLow(0) {
    // Every header byte is read only when the block holds it.
    auto has = [size](uint32_t bytes) { return size >= bytes; };
    if (has(2)) versionHigh = image[1];
    if (has(3)) versionLow = image[2];
    if (has(4)) spareByte = image[3];
    if (has(5)) productCode = image[4];

    if (has(1) && image[0] != IMAGE_HEADER_MARKER) {
        SetError(ZOBA_DI_ImageBadHeader, "Invalid DWX File : Bad Header.");
        return;
    }
    const uint32_t skipped = has(IMAGE_HEADER_SIZE)
                                 ? (image[5] < IMAGE_MAX_EXTENSION_SKIP ? image[5]
                                                                        : IMAGE_MAX_EXTENSION_SKIP)
                                 : 0;
    if (!has(IMAGE_HEADER_SIZE + skipped)) {
        SetError(ZOBA_DI_ImageBadFileSize, "Invalid DWX File : File Size is invalid.");
        return;
    }
    cursor = image + IMAGE_HEADER_SIZE + skipped;
    const uint32_t recordsLength = static_cast<uint32_t>(imageEnd - cursor);
    sectorCount = recordsLength / SECTOR_RECORD_SIZE;
    if (recordsLength % SECTOR_RECORD_SIZE != 0) {
        SetError(ZOBA_DI_ImageBadFileSize, "Invalid DWX File : File Size is invalid.");
        return;
    }
    firstRecord = cursor;
    if (productCode != IMAGE_PRODUCT_CODE) {
        SetError(ZOBA_DI_ImageWrongProduct, "Selected DWX is for the wrong product.");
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

Sector FirmwareImage::ReadSector() {
    Sector sector{0, nullptr};
    // A reader whose header failed holds no records to walk.
    if (firstRecord == nullptr || sectorIndex >= sectorCount) {
        SetError(ZOBA_DI_ImageNoSectors, "Invalid DWX Operation : No Sectors available.");
        sector.addr = SECT_NO_MORE;
        progressPercent = 100;
        return sector;
    }
    const uint8_t* record = firstRecord + static_cast<size_t>(sectorIndex) * SECTOR_RECORD_SIZE;
    if (record[0] != SECTOR_MARKER) {
        SetError(ZOBA_DI_ImageBadSectorHeader, "Invalid DWX File : Bad Sector Header.");
        sector.addr = SECT_INVALID;
        progressPercent = 100;
        return sector;
    }
    sector.addr = static_cast<int32_t>(ReadLittleEndian32(record + 1));
    if (ReadLittleEndian32(record + 5) != SECTOR_DATA_SIZE) {
        SetError(ZOBA_DI_ImageBadSectorSize, "Invalid DWX File : Bad Size in Sector Header.");
        sector.addr = SECT_INVALID;
        progressPercent = 100;
        return sector;
    }
    sector.data = record + 9;
    progressPercent = sectorIndex * 100u / sectorCount;
    return sector;
}

void FirmwareImage::SetError(ResultCode code, const char* text) {
    errorCode = code;
    errorText = text;
}

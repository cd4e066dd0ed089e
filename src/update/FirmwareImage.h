#pragma once

#include <cstdint>
#include <string>

#include "base/ResultCode.h"

constexpr int32_t SECT_NO_MORE = -1;
constexpr int32_t SECT_INVALID = -2;

constexpr uint8_t IMAGE_HEADER_MARKER = 0xAA;
constexpr uint8_t IMAGE_PRODUCT_CODE = 10;
constexpr uint32_t IMAGE_HEADER_SIZE = 6;
constexpr uint32_t IMAGE_MAX_EXTENSION_SKIP = 20;
constexpr uint8_t SECTOR_MARKER = 0xAA;
constexpr uint32_t SECTOR_DATA_SIZE = 1536;
constexpr uint32_t SECTOR_RECORD_SIZE = 9 + SECTOR_DATA_SIZE;

struct Sector {
    int32_t addr;
    const uint8_t* data;
};

// Reads a DWX image in the caller's block without copying it: checks the header on
// construction, then walks the sector records one at a time.
class FirmwareImage {
public:
    FirmwareImage(const uint8_t* image, uint32_t size);

    ResultCode GetErrorCode() const { return errorCode; }
    const std::string& GetErrorText() const { return errorText; }
    uint16_t GetImageVersion() const {
        return static_cast<uint16_t>((versionHigh << 8) | versionLow);
    }
    uint8_t GetProductCode() const { return productCode; }
    uint8_t GetSpareByte() const { return spareByte; }
    uint32_t GetSectorCount() const { return sectorCount; }
    uint32_t GetSectorSize() const { return SECTOR_DATA_SIZE; }
    uint32_t GetProgress() const { return progressPercent; }

    Sector GetFirstSector();
    Sector GetNextSector();

    void SetError(ResultCode code, const char* text);

private:
    Sector ReadSector();

    uint32_t progressPercent;
    uint32_t sectorCount;
    std::string errorText;
    ResultCode errorCode;
    const uint8_t* cursor;
    const uint8_t* imageEnd;
    const uint8_t* firstRecord;
    uint32_t sectorIndex;
    uint8_t productCode;
    uint8_t spareByte;
    uint8_t versionHigh;
    uint8_t versionLow;
};

#pragma once

#include <cstdint>
#include <string>

#include "base/ResultCode.h"

constexpr int32_t SECT_NO_MORE = -1;
constexpr int32_t SECT_INVALID = -2;

// The DWX image: a header, up to IMAGE_MAX_EXTENSION_SKIP bytes of its extension
// skipped, then records of SECTOR_RECORD_SIZE bytes up to the end. The offsets are
// those of a byte in the header or in a record; numbers of four bytes are little-endian.
constexpr uint32_t IMAGE_MARKER_OFFSET = 0;
constexpr uint32_t IMAGE_VERSION_HIGH_OFFSET = 1;
constexpr uint32_t IMAGE_VERSION_LOW_OFFSET = 2;
constexpr uint32_t IMAGE_SPARE_OFFSET = 3;
constexpr uint32_t IMAGE_PRODUCT_OFFSET = 4;
constexpr uint32_t IMAGE_EXTENSION_LENGTH_OFFSET = 5;
constexpr uint32_t IMAGE_HEADER_SIZE = 6;
constexpr uint8_t IMAGE_HEADER_MARKER = 0xAA;
constexpr uint8_t IMAGE_PRODUCT_CODE = 10;
constexpr uint32_t IMAGE_MAX_EXTENSION_SKIP = 20;

constexpr uint32_t SECTOR_MARKER_OFFSET = 0;
constexpr uint32_t SECTOR_ADDRESS_OFFSET = 1;
constexpr uint32_t SECTOR_SIZE_OFFSET = 5;
constexpr uint32_t SECTOR_DATA_OFFSET = 9;
constexpr uint8_t SECTOR_MARKER = 0xAA;
constexpr uint32_t SECTOR_DATA_SIZE = 1536;
constexpr uint32_t SECTOR_RECORD_SIZE = SECTOR_DATA_OFFSET + SECTOR_DATA_SIZE;

struct Sector {
    int32_t addr;
    const uint8_t* data;
};

// A record's fields as written, whether or not they are valid.
struct SectorHeader {
    uint8_t marker;
    int32_t addr;
    uint32_t size;
};

// Reads a DWX image in the caller's block without copying it: checks the header on
// construction, then walks the sector records one at a time. Its error texts are the
// result texts with a full stop.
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

    // The header's marker and extension length, each 0 when the block is too short to
    // hold it, and where the records begin: after the header and the skipped extension.
    uint8_t GetHeaderMarker() const { return headerMarker; }
    uint8_t GetExtensionLength() const { return extensionLength; }
    uint32_t GetRecordsOffset() const { return IMAGE_HEADER_SIZE + extensionSkipped; }

    Sector GetFirstSector();
    Sector GetNextSector();
    // The record that the walk read last: 0 before the first.
    uint32_t GetSectorIndex() const { return sectorIndex; }
    // Record `index` (below GetSectorCount()) as written.
    SectorHeader GetSectorHeader(uint32_t index) const;

    // Walks every record of an image whose header passed, as the upgrade does before it
    // sends anything: a bad record found half-way would otherwise leave the device erased
    // and partly written, then validated and started as if the upgrade had succeeded,
    // and an image without records would erase it and write nothing. No records (-203),
    // a record with a bad marker or a negative address (-204: the walk would read it as
    // the end of the records) or a bad size field (-205) refuses the image;
    // GetSectorIndex() is then the bad record.
    ResultCode CheckRecords();

    void SetError(ResultCode code, const char* text);

private:
    Sector ReadSector();
    // Sets the code with its result text and a full stop: the reader's own texts.
    void Fail(ResultCode code);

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
    uint8_t headerMarker;
    uint8_t extensionLength;
    uint32_t extensionSkipped;
};

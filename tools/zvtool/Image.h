#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The DWX firmware image as the library reads it: a 6-byte header (0xAA, version high,
// version low, spare, product, extension length n), min(n, 20) skipped extension
// bytes, then 1545-byte records (0xAA, address LE32, size LE32 = 1536, data).
namespace zvtool {

constexpr uint8_t kDwxMarker = 0xAA;
constexpr uint8_t kDwxProduct = 10;
constexpr uint32_t kDwxHeaderSize = 6;
constexpr uint32_t kDwxMaxExtensionSkip = 20;
constexpr uint32_t kDwxRecordDataSize = 1536;
constexpr uint32_t kDwxRecordSize = 9 + kDwxRecordDataSize;

// What the library would make of an image, worked out without it.
struct ImageReport {
    // Header fields; each is 0 when the file is too short to hold it.
    uint16_t version = 0;
    uint8_t product = 0;
    uint8_t extensionLength = 0;
    uint32_t extensionSkipped = 0;
    uint32_t recordCount = 0; // whole records after the header

    // Non-zero when the library rejects the image before talking to the device: the
    // code ZAVURUDIV_UpdateFirmware returns, -200 to -202 for the header, -204 or -205
    // for a record.
    int32_t rejectCode = 0;

    // The good records before the first bad one.
    uint32_t writableRecords = 0;

    // Lowest address and one past the highest byte of the records that would be written.
    int64_t firstAddress = 0;
    int64_t endAddress = 0;

    std::string reason; // why it is rejected; empty when it is fine

    bool accepted() const { return rejectCode == 0; }
};

ImageReport InspectImage(const std::vector<uint8_t>& image);

struct PackSettings {
    uint32_t baseAddress = 0;
    uint16_t version = 0;
    uint8_t product = kDwxProduct;
    uint8_t fill = 0xFF;
};

// Splits `binary` into 1536-byte records at consecutive addresses from the base, the
// last one padded with the fill byte. Throws a usage Failure for an empty binary or
// one that would reach an address at or above 0x80000000, where the upgrade stops.
std::vector<uint8_t> PackImage(const std::vector<uint8_t>& binary, const PackSettings& settings);

} // namespace zvtool

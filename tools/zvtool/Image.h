#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "update/FirmwareImage.h"

// DWX firmware images, read with the library's own reader (FirmwareImage) and laid out
// by its constants.
namespace zvtool {

// What the library would make of an image.
struct ImageReport {
    // Header fields; each is 0 when the file is too short to hold it.
    uint16_t version = 0;
    uint8_t product = 0;
    uint8_t extensionLength = 0;
    uint32_t extensionSkipped = 0;
    uint32_t recordCount = 0; // whole records after the header

    // Non-zero when the library rejects the image before talking to the device: the
    // code ZAVURUDIV_UpdateFirmware returns, -200 to -202 for the header, -203 for no
    // records, -204 or -205 for a record.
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
    uint8_t product = IMAGE_PRODUCT_CODE;
    uint8_t fill = 0xFF;
};

// The highest address a record may have: the reader takes addresses as signed, and the
// upgrade stops at the first negative one.
constexpr int64_t kMaxRecordAddress = std::numeric_limits<decltype(Sector::addr)>::max();

// Splits `binary` into records of SECTOR_DATA_SIZE bytes at consecutive addresses from
// the base, the last one padded with the fill byte. Throws a usage Failure for an empty
// binary or one whose records would reach past kMaxRecordAddress.
std::vector<uint8_t> PackImage(const std::vector<uint8_t>& binary, const PackSettings& settings);

} // namespace zvtool

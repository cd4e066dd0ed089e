#include "Image.h"

#include <algorithm>
#include <cstdio>

#include "Failure.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

uint32_t ReadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void AppendLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// Checks every record as the library does before it sends anything: no records at
// all, the first bad marker or size, or a negative address (which the walk would read
// as its end), rejects the image.
void CheckRecords(const uint8_t* records, ImageReport& report) {
    if (report.recordCount == 0) {
        report.rejectCode = ZOBA_DI_ImageNoSectors;
        report.reason = "no records: the device would be erased and nothing written";
        return;
    }
    for (uint32_t k = 0; k < report.recordCount; ++k) {
        const uint8_t* record = records + static_cast<size_t>(k) * kDwxRecordSize;
        const std::string where = "record " + std::to_string(k) + ": ";
        const uint32_t address = ReadLittleEndian32(record + 1);
        const uint32_t size = ReadLittleEndian32(record + 5);
        if (record[0] != kDwxMarker) {
            report.rejectCode = ZOBA_DI_ImageBadSectorHeader;
            report.reason = where + "bad record marker " + Hex(record[0], 2) + " (expected 0xAA)";
        } else if (size != kDwxRecordDataSize) {
            report.rejectCode = ZOBA_DI_ImageBadSectorSize;
            report.reason = where + "bad record size " + std::to_string(size) + " (expected 1536)";
        } else if (static_cast<int32_t>(address) < 0) {
            report.rejectCode = ZOBA_DI_ImageBadSectorHeader;
            report.reason = where + "negative address " + Hex(address, 8);
        } else {
            const int64_t start = static_cast<int32_t>(address);
            report.firstAddress = k == 0 ? start : std::min(report.firstAddress, start);
            report.endAddress = std::max(report.endAddress, start + kDwxRecordDataSize);
            report.writableRecords = k + 1;
            continue;
        }
        return;
    }
}

} // namespace

ImageReport InspectImage(const std::vector<uint8_t>& image) {
    ImageReport report;
    const size_t size = image.size();
    if (size >= 3) {
        report.version = static_cast<uint16_t>(image[1] << 8 | image[2]);
    }
    if (size >= 5) {
        report.product = image[4];
    }
    // The checks in the library's order: marker, size, product.
    if (size >= 1 && image[0] != kDwxMarker) {
        report.rejectCode = ZOBA_DI_ImageBadHeader;
        report.reason = "bad header marker " + Hex(image[0], 2) + " (expected 0xAA)";
        return report;
    }
    if (size >= kDwxHeaderSize) {
        report.extensionLength = image[5];
        report.extensionSkipped = std::min<uint32_t>(image[5], kDwxMaxExtensionSkip);
    }
    const size_t recordsStart = kDwxHeaderSize + report.extensionSkipped;
    if (size < recordsStart) {
        report.rejectCode = ZOBA_DI_ImageBadFileSize;
        report.reason = "file of " + std::to_string(size) + " bytes is shorter than its header (" +
                        std::to_string(recordsStart) + " bytes)";
        return report;
    }
    const size_t recordsLength = size - recordsStart;
    report.recordCount = static_cast<uint32_t>(recordsLength / kDwxRecordSize);
    if (recordsLength % kDwxRecordSize != 0) {
        report.rejectCode = ZOBA_DI_ImageBadFileSize;
        report.reason = "size is not header + whole records: " + std::to_string(recordsLength) +
                        " bytes after the " + std::to_string(recordsStart) + "-byte header are " +
                        std::to_string(report.recordCount) + " records of 1545 and " +
                        std::to_string(recordsLength % kDwxRecordSize) + " bytes over";
        if (report.extensionLength > kDwxMaxExtensionSkip) {
            report.reason += " (only 20 of the " + std::to_string(report.extensionLength) +
                             " extension bytes are skipped)";
        }
        return report;
    }
    if (report.product != kDwxProduct) {
        report.rejectCode = ZOBA_DI_ImageWrongProduct;
        report.reason = "wrong product " + std::to_string(report.product) + " (expected 10)";
        return report;
    }
    CheckRecords(image.data() + recordsStart, report);
    return report;
}

std::vector<uint8_t> PackImage(const std::vector<uint8_t>& binary, const PackSettings& settings) {
    if (binary.empty()) {
        throw UsageError("the input binary is empty: an image needs at least one record");
    }
    const uint64_t records = (binary.size() + kDwxRecordDataSize - 1) / kDwxRecordDataSize;
    const uint64_t end = settings.baseAddress + records * kDwxRecordDataSize;
    if (end > uint64_t{1} << 31) {
        throw UsageError("the records would reach " + Hex(static_cast<uint32_t>(end - 1), 8) +
                         ": addresses from 0x80000000 up are negative, and the upgrade stops "
                         "at the first of them");
    }
    // Below 2^31 / 1536 records from here on.
    const size_t count = static_cast<size_t>(records);
    std::vector<uint8_t> image = {kDwxMarker,
                                  static_cast<uint8_t>(settings.version >> 8),
                                  static_cast<uint8_t>(settings.version),
                                  0,
                                  settings.product,
                                  0};
    image.reserve(image.size() + count * kDwxRecordSize);
    for (size_t k = 0; k < count; ++k) {
        const size_t from = k * kDwxRecordDataSize;
        image.push_back(kDwxMarker);
        AppendLittleEndian32(image, settings.baseAddress + static_cast<uint32_t>(from));
        AppendLittleEndian32(image, kDwxRecordDataSize);
        const size_t to = std::min(binary.size(), from + kDwxRecordDataSize);
        image.insert(image.end(), binary.begin() + static_cast<std::ptrdiff_t>(from),
                     binary.begin() + static_cast<std::ptrdiff_t>(to));
        image.insert(image.end(), from + kDwxRecordDataSize - to, settings.fill);
    }
    return image;
}

} // namespace zvtool

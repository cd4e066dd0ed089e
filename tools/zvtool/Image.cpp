/*
 * Judges a firmware image with the library's reader and builds one from a raw binary. Inspection
 * looks at the header first and the records second, and turns a refusal into a code and a sentence
 * with the offending values. Packing settles the record count and the address range before it lays
 * out the header and the records. Both go by the library's layout constants and share no state.
 */
#include "Image.h"

#include <algorithm>
#include <cstdio>

#include "Failure.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

// Lowest byte first: 0x08000400 is stored as 00 04 00 08.
void PutLittleEndian32(uint8_t* out, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<uint8_t>(value >> (8 * k));
    }
}

// `digits` is a minimum width filled with zeros: Hex(5, 2) gives "0x05". Eight digits, the prefix
// and the terminator fit the buffer.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// Why the reader refused the header, from what it read.
std::string HeaderReason(const FirmwareImage& reader, size_t size) {
    const uint32_t recordsOffset = reader.GetRecordsOffset();
    switch (reader.GetErrorCode()) {
    case ZOBA_DI_ImageBadHeader:
        return "bad header marker " + Hex(reader.GetHeaderMarker(), 2) + " (expected " +
               Hex(IMAGE_HEADER_MARKER, 2) + ")";
    case ZOBA_DI_ImageBadFileSize: {
        // Has to come before the subtraction below, which is unsigned and would wrap to a huge
        // length.
        if (size < recordsOffset) {
            return "file of " + std::to_string(size) + " bytes is shorter than its header (" +
                   std::to_string(recordsOffset) + " bytes)";
        }
        const size_t recordsLength = size - recordsOffset;
        std::string reason =
            "size is not header + whole records: " + std::to_string(recordsLength) +
            " bytes after the " + std::to_string(recordsOffset) + "-byte header are " +
            std::to_string(reader.GetSectorCount()) + " records of " +
            std::to_string(SECTOR_RECORD_SIZE) + " and " +
            std::to_string(recordsLength % SECTOR_RECORD_SIZE) + " bytes over";
        // Extension bytes beyond the cap are taken for record data, which can be what makes the
        // size come out uneven.
        if (reader.GetExtensionLength() > IMAGE_MAX_EXTENSION_SKIP) {
            reason += " (only " + std::to_string(IMAGE_MAX_EXTENSION_SKIP) + " of the " +
                      std::to_string(reader.GetExtensionLength()) + " extension bytes are skipped)";
        }
        return reason;
    }
    case ZOBA_DI_ImageWrongProduct:
        return "wrong product " + std::to_string(reader.GetProductCode()) + " (expected " +
               std::to_string(IMAGE_PRODUCT_CODE) + ")";
    default:
        return reader.GetErrorText();
    }
}

// Why the reader refused record `index`, from its fields as written.
std::string RecordReason(const FirmwareImage& reader, ResultCode code, uint32_t index) {
    const SectorHeader record = reader.GetSectorHeader(index);
    const std::string where = "record " + std::to_string(index) + ": ";
    if (code == ZOBA_DI_ImageBadSectorSize) {
        return where + "bad record size " + std::to_string(record.size) + " (expected " +
               std::to_string(SECTOR_DATA_SIZE) + ")";
    }
    // The remaining code covers two faults, so the marker is compared again here; a good marker
    // leaves the address as the cause.
    if (record.marker != SECTOR_MARKER) {
        return where + "bad record marker " + Hex(record.marker, 2) + " (expected " +
               Hex(SECTOR_MARKER, 2) + ")";
    }
    // The cast shows the address bits as stored: -2147483648 prints as 0x80000000.
    return where + "negative address " + Hex(static_cast<uint32_t>(record.addr), 8);
}

} // namespace

ImageReport InspectImage(const std::vector<uint8_t>& image) {
    FirmwareImage reader(image.data(), static_cast<uint32_t>(image.size()));
    ImageReport report;
    // Read before the error check, so that a refused image still reports its header fields.
    report.version = reader.GetImageVersion();
    report.product = reader.GetProductCode();
    report.extensionLength = reader.GetExtensionLength();
    report.extensionSkipped = reader.GetRecordsOffset() - IMAGE_HEADER_SIZE;
    report.recordCount = reader.GetSectorCount();
    // A header fault ends the inspection here: the records are not checked and writableRecords
    // stays 0.
    if (reader.GetErrorCode() != ZOBA_DI_OK) {
        report.rejectCode = reader.GetErrorCode();
        report.reason = HeaderReason(reader, image.size());
        return report;
    }
    const ResultCode records = reader.CheckRecords();
    // The index of the first bad record is also the number of good ones before it: a fault at
    // index 3 leaves records 0, 1 and 2 writable.
    report.writableRecords = records == ZOBA_DI_OK ? report.recordCount : reader.GetSectorIndex();
    for (uint32_t k = 0; k < report.writableRecords; ++k) {
        // Held in 64 bits so that adding the record length near the top of the signed range can't
        // overflow.
        const int64_t start = reader.GetSectorHeader(k).addr;
        // The first record seeds the minimum, since the initial 0 would beat any higher address.
        // The maximum can start from 0 because records that passed the check have no negative
        // address. Neither depends on the records being in address order.
        report.firstAddress = k == 0 ? start : std::min(report.firstAddress, start);
        report.endAddress = std::max(report.endAddress, start + int64_t{SECTOR_DATA_SIZE});
    }
    if (records == ZOBA_DI_ImageNoSectors) {
        report.rejectCode = records;
        report.reason = "no records: the device would be erased and nothing written";
    } else if (records != ZOBA_DI_OK) {
        report.rejectCode = records;
        report.reason = RecordReason(reader, records, reader.GetSectorIndex());
    }
    return report;
}

std::vector<uint8_t> PackImage(const std::vector<uint8_t>& binary, const PackSettings& settings) {
    if (binary.empty()) {
        throw UsageError("the input binary is empty: an image needs at least one record");
    }
    // Rounds up: one byte more than SECTOR_DATA_SIZE makes two records.
    const uint64_t records = (binary.size() + SECTOR_DATA_SIZE - 1) / SECTOR_DATA_SIZE;
    // One past the last byte, padding included, in 64 bits so that a high base can't wrap around
    // and pass the check. An end of exactly kMaxRecordAddress + 1 is still allowed.
    const uint64_t end = settings.baseAddress + records * SECTOR_DATA_SIZE;
    if (end > static_cast<uint64_t>(kMaxRecordAddress) + 1) {
        throw UsageError("the records would reach " + Hex(static_cast<uint32_t>(end - 1), 8) +
                         ": addresses from " +
                         Hex(static_cast<uint32_t>(kMaxRecordAddress + 1), 8) +
                         " up are negative, and the upgrade stops at the first of them");
    }
    // Fewer records than addresses from here on.
    const size_t count = static_cast<size_t>(records);
    // A header of zeros (no extension), then records of the fill byte to write over.
    std::vector<uint8_t> image(IMAGE_HEADER_SIZE, 0);
    // resize gives the fill byte to the added bytes alone, so the header stays zero.
    image.resize(IMAGE_HEADER_SIZE + count * SECTOR_RECORD_SIZE, settings.fill);
    image[IMAGE_MARKER_OFFSET] = IMAGE_HEADER_MARKER;
    image[IMAGE_VERSION_HIGH_OFFSET] = static_cast<uint8_t>(settings.version >> 8);
    image[IMAGE_VERSION_LOW_OFFSET] = static_cast<uint8_t>(settings.version);
    image[IMAGE_PRODUCT_OFFSET] = settings.product;
    for (size_t k = 0; k < count; ++k) {
        uint8_t* record = image.data() + IMAGE_HEADER_SIZE + k * SECTOR_RECORD_SIZE;
        const size_t from = k * SECTOR_DATA_SIZE;
        // The last record may take fewer bytes than it holds; the rest keep the fill byte. With
        // SECTOR_DATA_SIZE + 1 bytes of input, the second record copies one.
        const size_t to = std::min(binary.size(), from + SECTOR_DATA_SIZE);
        record[SECTOR_MARKER_OFFSET] = SECTOR_MARKER;
        PutLittleEndian32(record + SECTOR_ADDRESS_OFFSET,
                          settings.baseAddress + static_cast<uint32_t>(from));
        // A padded record also states the full data size, because the reader refuses a record with
        // another one.
        PutLittleEndian32(record + SECTOR_SIZE_OFFSET, SECTOR_DATA_SIZE);
        std::copy(binary.begin() + static_cast<std::ptrdiff_t>(from),
                  binary.begin() + static_cast<std::ptrdiff_t>(to), record + SECTOR_DATA_OFFSET);
    }
    return image;
}

} // namespace zvtool

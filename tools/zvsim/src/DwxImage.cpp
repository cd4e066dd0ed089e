/*
 * Reads and writes firmware images made of a short header and fixed-size records, one flash sector
 * each, and compares an image with the sectors a flash holds. ParseDwx walks the records and
 * returns an image only if every one is good; WriteDwx produces the same layout, and Verify works
 * on the parsed form.
 */
#include "DwxImage.h"

#include <algorithm>

namespace zvsim {
namespace {

constexpr uint8_t kMarker = 0xAA;
constexpr uint8_t kProductCode = 10;
constexpr size_t kHeaderSize = 6;
constexpr size_t kMaxExtension = 20;
constexpr size_t kRecordHeader = 9; // marker, address, size
constexpr size_t kRecordSize = kRecordHeader + kSectorSize;

bool ParseRecord(const Bytes& file, size_t offset, DwxImage& image, std::string& error) {
    const std::string where = " at offset " + std::to_string(offset);
    // The caller keeps offset below the file size, so the subtraction cannot wrap. This one check
    // covers all the reads below.
    if (file.size() - offset < kRecordSize) {
        error = "truncated record" + where;
        return false;
    }
    const uint8_t* record = file.data() + offset;
    if (record[0] != kMarker) {
        error = "bad record marker" + where;
        return false;
    }
    const uint32_t size = GetLe32(record + 5);
    if (size != kSectorSize) {
        error = "record size " + std::to_string(size) + where;
        return false;
    }
    const uint8_t* data = record + kRecordHeader;
    // A repeated address overwrites the sector but still counts: two records for one address give
    // recordCount 2 and a single sector.
    image.sectors[GetLe32(record + 1)] = Bytes(data, data + kSectorSize);
    ++image.recordCount;
    return true;
}

} // namespace

std::optional<DwxImage> ParseDwx(const Bytes& file, std::string& error) {
    if (file.size() < kHeaderSize || file[0] != kMarker) {
        error = "not an image (no header marker)";
        return std::nullopt;
    }
    if (file[4] != kProductCode) {
        error = "product code " + std::to_string(file[4]);
        return std::nullopt;
    }
    DwxImage image;
    // Byte 5 is the extension length, capped at 20: a value of 4 puts the first record at offset
    // 10, a value of 30 at 26.
    size_t offset = kHeaderSize + std::min<size_t>(file[5], kMaxExtension);
    // Without this check the loop would not run and a cut-off header would pass as an empty image.
    // A file ending exactly here is accepted, with no records.
    if (offset > file.size()) {
        error = "truncated header";
        return std::nullopt;
    }
    for (; offset < file.size(); offset += kRecordSize) {
        if (!ParseRecord(file, offset, image, error)) {
            return std::nullopt;
        }
    }
    return image;
}

Bytes WriteDwx(const FlashModel::Sectors& sectors) {
    Bytes file{kMarker, 0, 0, 0, kProductCode, 0};
    for (const auto& [address, data] : sectors) {
        file.push_back(kMarker);
        PutLe32(file, address);
        PutLe32(file, static_cast<uint32_t>(data.size()));
        file.insert(file.end(), data.begin(), data.end());
    }
    return file;
}

VerifyResult Verify(const DwxImage& image, const FlashModel::Sectors& flash) {
    VerifyResult result;
    result.records = image.recordCount;
    for (const auto& [address, data] : image.sectors) {
        if (result.firstDifference) {
            break;
        }
        const auto held = flash.find(address);
        if (held == flash.end()) {
            result.firstDifference = VerifyResult::Difference{address, true};
        } else if (held->second != data) {
            result.firstDifference = VerifyResult::Difference{address, false};
        }
    }
    // Runs in full even after a difference, so the list is complete; extra sectors do not set
    // firstDifference.
    for (const auto& [address, data] : flash) {
        if (image.sectors.count(address) == 0) {
            result.extra.push_back(address);
        }
    }
    return result;
}

} // namespace zvsim

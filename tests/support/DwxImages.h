#pragma once

// DWX images laid out by hand for the tests (never by the library's own code), and
// the flash listing such an image should leave in the simulator.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zvtest {
namespace dwx {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRecordSize = 1545;
constexpr uint32_t kBaseAddress = 0x08004000;

// Header AA, version (default 0x0200), spare, product 10, `extension` bytes announced and `present`
// of them actually there, then `records` records (marker, address and size
// little-endian, 1536 data bytes that differ per record and per `seed`).
inline Bytes Image(size_t records, unsigned seed = 0, uint8_t extension = 0,
                   size_t present = 0, uint32_t base = kBaseAddress, uint16_t version = 0x0200) {
    Bytes image = {0xAA, static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version), 0x00,
                   10, extension};
    image.insert(image.end(), present, 0xEE);
    for (size_t k = 0; k < records; ++k) {
        const uint32_t address = base + static_cast<uint32_t>(k) * 1536;
        image.push_back(0xAA);
        for (int shift = 0; shift < 32; shift += 8) {
            image.push_back(static_cast<uint8_t>(address >> shift));
        }
        image.insert(image.end(), {0x00, 0x06, 0x00, 0x00});
        for (size_t i = 0; i < 1536; ++i) {
            image.push_back(static_cast<uint8_t>(i * 31 + k * 7 + seed * 13 + 3));
        }
    }
    return image;
}

// Offset of record k in an image whose header skips `skipped` extension bytes.
inline size_t RecordAt(size_t k, size_t skipped = 0) { return 6 + skipped + k * kRecordSize; }

inline uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The lines of the simulator's flash-list after `image` (no extension) was written
// into an erased flash; its records have ascending addresses, as the listing has.
inline std::vector<std::string> ExpectedListing(const Bytes& image) {
    std::vector<std::string> lines;
    for (size_t at = 6; at + kRecordSize <= image.size(); at += kRecordSize) {
        const uint8_t* record = image.data() + at;
        const uint32_t address = static_cast<uint32_t>(record[1]) | record[2] << 8 |
                                 record[3] << 16 | static_cast<uint32_t>(record[4]) << 24;
        char line[64];
        std::snprintf(line, sizeof line, "addr=0x%08x crc32=0x%08x", address,
                      Crc32(record + 9, 1536));
        lines.push_back(line);
    }
    return lines;
}

} // namespace dwx
} // namespace zvtest

#pragma once

// Small helpers for writing test data as literal bytes.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtest {

using Bytes = std::vector<uint8_t>;

// "5A 00 03 BB" -> {0x5A, 0x00, 0x03, 0xBB}. Blanks between bytes are ignored.
inline Bytes Hex(const char* text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument(std::string("not a hex digit: ") + c);
    };
    Bytes out;
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (p[1] == '\0' || p[1] == ' ') {
            throw std::invalid_argument("odd number of hex digits");
        }
        out.push_back(static_cast<uint8_t>(nibble(p[0]) << 4 | nibble(p[1])));
        p += 2;
    }
    return out;
}

// The inverse of Hex, so that failures print readable bytes.
inline std::string ToHex(const uint8_t* bytes, size_t count) {
    std::string out;
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += digits;
    }
    return out;
}

inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A heap copy of exactly the given bytes (none for an empty input), so that the
// address sanitizer reports a read one byte past either end.
class ExactBlock {
public:
    explicit ExactBlock(const Bytes& bytes)
        : length_(static_cast<uint32_t>(bytes.size())), block_(new uint8_t[bytes.size()]) {
        if (length_ != 0) {
            std::memcpy(block_.get(), bytes.data(), length_);
        }
    }

    const uint8_t* data() const { return block_.get(); }
    uint32_t size() const { return length_; }

private:
    uint32_t length_;
    std::unique_ptr<uint8_t[]> block_;
};

} // namespace zvtest

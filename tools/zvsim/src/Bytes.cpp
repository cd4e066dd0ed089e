#include "Bytes.h"

#include <zlib.h>

#include "Hex.h"

namespace zvsim {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string ToHex(const uint8_t* data, size_t size) {
    return zvcommon::HexBytes(data, size);
}

std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

std::optional<Bytes> FromHex(std::string_view text) {
    // A lone "-" is the written form of no bytes; empty text gives the same result through the
    // loop.
    if (text == "-") {
        return Bytes{};
    }
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
    uint64_t base = 10;
    // A bare "0x" is too short for the prefix, stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // The largest uint64_t has 20 decimal digits. Leading zeros count towards this limit, a
    // removed prefix does not.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        // HexDigit also accepts a to f, so the base test is what rejects "1f" while "0x1f" gives
        // 31.
        if (digit < 0 || static_cast<uint64_t>(digit) >= base) {
            return std::nullopt;
        }
        // Tested before multiplying, so the value cannot pass max. With max 255 and value 25,
        // digit 5 passes (250 / 10 is 25), but digit 6 fails (249 / 10 is 24).
        if (value > (max - static_cast<uint64_t>(digit)) / base) {
            return std::nullopt;
        }
        value = value * base + static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    // The sign is taken off first, so the bound applies to the magnitude: a min of -128 allows
    // 128. Hex works behind a sign too, "-0x10" being -16.
    const auto magnitude = ParseNumber(text, static_cast<uint64_t>(negative ? -min : max));
    if (!magnitude) {
        return std::nullopt;
    }
    const auto value = static_cast<int64_t>(*magnitude);
    return negative ? -value : value;
}

std::string HexNumber(uint32_t value, int digits) {
    return "0x" + zvcommon::HexDigits(value, digits);
}

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> items;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            // Runs of separators make no empty items: "a,, b" gives "a" and "b".
            if (!current.empty()) {
                items.push_back(std::move(current));
            }
            // A moved-from string has unspecified contents, so it is cleared before the next item.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        items.push_back(std::move(current));
    }
    return items;
}

uint32_t Crc32(const Bytes& bytes) {
    // zlib's crc32 takes a length of type uInt; a flash sector is far below that.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    return static_cast<uint32_t>(crc);
}

} // namespace zvsim

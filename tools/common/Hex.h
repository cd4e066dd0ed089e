#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zvcommon {

enum class HexCase { Lower, Upper };

// `value` in hex with at least `minDigits` digits, no prefix: HexDigits(42, 4) is "002a".
inline std::string HexDigits(uint64_t value, int minDigits, HexCase letters = HexCase::Lower) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < static_cast<size_t>(minDigits)) {
        text.insert(0, static_cast<size_t>(minDigits) - text.size(), '0');
    }
    return text;
}

// Two lower-case digits per byte with `separator` between them: "00ff2a", "00 ff 2a".
inline std::string HexBytes(const uint8_t* bytes, size_t size, const char* separator = "") {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i != 0) {
            text += separator;
        }
        text += HexDigits(bytes[i], 2);
    }
    return text;
}

} // namespace zvcommon

#include "Numbers.h"

#include <cstdio>

#include "Failure.h"

namespace zvtool {
namespace {

// Digits only, no sign: decimal, or hex after a 0x prefix. False on anything else or
// on a value above `max`.
bool ParseMagnitude(const std::string& text, uint64_t max, uint64_t* value) {
    size_t pos = 0;
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    }
    if (pos >= text.size()) {
        return false;
    }
    uint64_t result = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        result = result * base + digit;
        if (result > max) {
            return false;
        }
    }
    *value = result;
    return true;
}

bool IsHex(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

} // namespace

int32_t ParseWord(const std::string& text, const char* what) {
    uint64_t magnitude = 0;
    if (IsHex(text)) {
        if (ParseMagnitude(text, UINT32_MAX, &magnitude)) {
            return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
        }
    } else if (!text.empty() && text[0] == '-') {
        if (ParseMagnitude(text.substr(1), uint64_t{1} << 31, &magnitude) &&
            !IsHex(text.substr(1))) {
            return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
        }
    } else if (ParseMagnitude(text, INT32_MAX, &magnitude)) {
        return static_cast<int32_t>(magnitude);
    }
    throw UsageError(std::string(what) + " '" + text +
                     "' is not a 32-bit number (decimal -2147483648..2147483647 or 0x hex)");
}

uint32_t ParseUnsigned(const std::string& text, uint32_t max, const char* what) {
    uint64_t value = 0;
    if (!ParseMagnitude(text, max, &value)) {
        throw UsageError(std::string(what) + " '" + text + "' is not a number from 0 to " +
                         std::to_string(max) + " (decimal or 0x hex)");
    }
    return static_cast<uint32_t>(value);
}

int32_t ParsePortNumber(const std::string& argument) {
    uint64_t value = 0;
    if (!ParseMagnitude(argument, 65535, &value) || value == 0) {
        throw UsageError("--port '" + argument + "' is not a COM port number from 1 to 65535");
    }
    return static_cast<int32_t>(value);
}

std::vector<std::string> SplitPortList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        if (item.empty()) {
            throw UsageError("--port '" + text + "' has an empty item");
        }
        if (item.find('/') != std::string::npos || dash == std::string::npos) {
            items.push_back(item);
        } else {
            const int32_t first = ParsePortNumber(item.substr(0, dash));
            const int32_t last = ParsePortNumber(item.substr(dash + 1));
            if (last < first) {
                throw UsageError("--port range '" + item + "' runs backwards");
            }
            if (static_cast<size_t>(last - first) >= kMaxPortsPerCommand) {
                throw UsageError("--port range '" + item + "' holds more than " +
                                 std::to_string(kMaxPortsPerCommand) + " ports");
            }
            for (int32_t number = first; number <= last; ++number) {
                items.push_back(std::to_string(number));
            }
        }
        if (items.size() > kMaxPortsPerCommand) {
            throw UsageError("--port lists more than " + std::to_string(kMaxPortsPerCommand) +
                             " ports");
        }
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Hex8(uint8_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

} // namespace zvtool

#include "Numbers.h"

#include <charconv>

#include "Failure.h"

namespace zvtool {
namespace {

// `text` as a whole: from_chars stops at the first character that is no digit.
template <typename Number> std::optional<Number> FromChars(std::string_view text, int base) {
    // The type decides about signs: from_chars takes a leading minus for a signed type and refuses
    // it for an unsigned one. It takes no plus sign, and empty text is an error.
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The digits after a 0x or 0X prefix; nothing without one.
std::optional<std::string_view> HexDigits(std::string_view text) {
    // A bare "0x" is too short to count as hex; it is then tried as decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return text.substr(2);
    }
    return std::nullopt;
}

// Decimal, or hex after a 0x prefix, at most `max`.
std::optional<uint32_t> ParseMagnitude(std::string_view text, uint32_t max) {
    const std::optional<std::string_view> hex = HexDigits(text);
    return hex ? ParseDigits(*hex, 16, max) : ParseDigits(text, 10, max);
}

// Hex gives the word's 32 bits, decimal its signed value.
std::optional<int32_t> Word(std::string_view text) {
    if (const std::optional<std::string_view> hex = HexDigits(text)) {
        // Parsed as unsigned so that the top bit may be set: 0x80000000 becomes -2147483648. A
        // sign after the prefix is refused.
        const std::optional<uint32_t> bits = ParseDigits(*hex, 16);
        return bits ? std::optional<int32_t>(static_cast<int32_t>(*bits)) : std::nullopt;
    }
    return FromChars<int32_t>(text, 10);
}

} // namespace

std::optional<uint32_t> ParseDigits(std::string_view digits, int base, uint32_t max) {
    const std::optional<uint32_t> value = FromChars<uint32_t>(digits, base);
    if (!value || *value > max) {
        return std::nullopt;
    }
    return value;
}

int32_t ParseWord(const std::string& text, const char* what) {
    if (const std::optional<int32_t> word = Word(text)) {
        return *word;
    }
    throw UsageError(std::string(what) + " '" + text +
                     "' is not a 32-bit number (decimal -2147483648..2147483647 or 0x hex)");
}

uint32_t ParseUnsigned(const std::string& text, uint32_t max, const char* what) {
    const std::optional<uint32_t> value = ParseMagnitude(text, max);
    if (!value) {
        throw UsageError(std::string(what) + " '" + text + "' is not a number from 0 to " +
                         std::to_string(max) + " (decimal or 0x hex)");
    }
    return *value;
}

uint32_t ParseSeconds(const std::string& text, uint32_t maxSeconds, const char* what) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const std::optional<uint32_t> seconds = ParseDigits(whole, 10, maxSeconds);
    const bool fractionOk =
        point == std::string::npos || (!fraction.empty() && fraction.size() <= 3);
    fraction.resize(3, '0');
    const std::optional<uint32_t> milliseconds = ParseDigits(fraction, 10);
    const uint32_t total = seconds && milliseconds ? *seconds * 1000 + *milliseconds : 0;
    if (!seconds || !fractionOk || !milliseconds || total > maxSeconds * 1000) {
        throw UsageError(std::string(what) + " '" + text + "' is not a time from 0 to " +
                         std::to_string(maxSeconds) + " s (seconds, up to 3 decimals)");
    }
    return total;
}

int32_t ParsePortNumber(const std::string& argument) {
    const std::optional<uint32_t> value = ParseMagnitude(argument, 65535);
    // Zero passes the magnitude check, which has no lower limit, so it is refused here.
    if (!value || *value == 0) {
        throw UsageError("--port '" + argument + "' is not a COM port number from 1 to 65535");
    }
    return static_cast<int32_t>(*value);
}

// Works through one item per turn: "3,7-9" gives "3", "7", "8" and "9". Order and duplicates are
// kept. A single item without a dash is passed on unchecked, even if it is no number.
std::vector<std::string> SplitPortList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        // Catches an empty list, doubled commas and a trailing one: after "3," the search starts
        // at the end of the text and yields an empty item.
        if (item.empty()) {
            throw UsageError("--port '" + text + "' has an empty item");
        }
        // A device file or an adapter (serial:A-1) may hold a dash of its own.
        if (item.find_first_of("/:") != std::string::npos || dash == std::string::npos) {
            items.push_back(item);
        } else {
            // Splits at the first dash, so "-5" and "3-" fail on an empty end, and "3-5-7" fails
            // because "5-7" is no number.
            const int32_t first = ParsePortNumber(item.substr(0, dash));
            const int32_t last = ParsePortNumber(item.substr(dash + 1));
            if (last < first) {
                throw UsageError("--port range '" + item + "' runs backwards");
            }
            // Checked before the range is spelled out, so a huge one adds nothing to the list. The
            // difference is one less than the count: 1-256 gives 255 and passes, 1-257 gives 256
            // and is refused.
            if (static_cast<size_t>(last - first) >= kMaxPortsPerCommand) {
                throw UsageError("--port range '" + item + "' holds more than " +
                                 std::to_string(kMaxPortsPerCommand) + " ports");
            }
            for (int32_t number = first; number <= last; ++number) {
                items.push_back(std::to_string(number));
            }
        }
        // The limit also holds for the sum of all items so far, since several ranges can each be
        // within it and exceed it together.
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
    return "0x" + HexDigits(value, 8, HexCase::Upper);
}

std::string Hex16(uint16_t value) {
    return "0x" + HexDigits(value, 4, HexCase::Upper);
}

std::string Hex8(uint8_t value) {
    return "0x" + HexDigits(value, 2, HexCase::Upper);
}

std::string EscapedByte(uint8_t value) {
    return "\\x" + HexDigits(value, 2, HexCase::Upper);
}

} // namespace zvtool

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hex.h"

namespace zvtool {

// The whole of `digits` as a number in `base` (10, or 16 in either case): digits only, no
// sign, prefix or blanks. Nothing for anything else or for a value above `max`.
std::optional<uint32_t> ParseDigits(std::string_view digits, int base, uint32_t max = UINT32_MAX);

// A 32-bit word as typed: decimal, optionally negative, or 0x hex of up to 32 bits
// (0xFFFFFFFF is the word -1). Throws a usage Failure naming `what`.
int32_t ParseWord(const std::string& text, const char* what);

// An unsigned number in decimal or 0x hex, at most `max`. Leading zeros stay decimal:
// "010" is ten, not eight.
uint32_t ParseUnsigned(const std::string& text, uint32_t max, const char* what);

// A time in seconds as typed: decimal digits with up to three after a point ("1",
// "0.25", "0"), at most `maxSeconds`, in milliseconds. Throws a usage Failure naming `what`.
uint32_t ParseSeconds(const std::string& text, uint32_t maxSeconds, const char* what);

// A COM port number from 1 to 65535. Throws a usage Failure.
int32_t ParsePortNumber(const std::string& text);

// The most ports one command takes.
constexpr size_t kMaxPortsPerCommand = 256;

// The items of a --port list such as "3,4,7-10": ranges of port numbers are spelled out
// one number each; an item with a '/' (a device file) or a ':' (an adapter) is kept as
// it is. Throws a usage
// Failure for an empty item, a bad or backward range, or more than kMaxPortsPerCommand.
std::vector<std::string> SplitPortList(const std::string& text);

// zvtool writes every hex number through these: values as "0x" and upper-case digits,
// byte strings, digests and ids in lower case without a prefix.
using zvcommon::HexBytes;
using zvcommon::HexCase;
using zvcommon::HexDigits;

// "0x0000002A"
std::string Hex32(uint32_t value);

// "0x002A"
std::string Hex16(uint16_t value);

// "0x2A"
std::string Hex8(uint8_t value);

// A byte written as "\x2A", for text that must stay printable.
std::string EscapedByte(uint8_t value);

} // namespace zvtool

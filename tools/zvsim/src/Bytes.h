#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteOrder.h"

namespace zvsim {

using Bytes = std::vector<uint8_t>;

std::string ToHex(const uint8_t* data, size_t size);
std::string ToHex(const Bytes& bytes);
// Accepts pairs of hex digits; "-" and "" stand for no bytes.
std::optional<Bytes> FromHex(std::string_view text);

// Decimal, or hexadecimal with a 0x prefix; nothing else, and nothing above `max`.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max);
// For ranges well inside int64 (a leading "-" negates).
std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max);
std::string HexNumber(uint32_t value, int digits);

using zvcommon::GetBe16;
using zvcommon::GetBe32;
using zvcommon::GetLe32;
using zvcommon::PutBe16;
using zvcommon::PutLe32;

// Splits on blanks and commas.
std::vector<std::string> SplitList(std::string_view text);

uint32_t Crc32(const Bytes& bytes);

} // namespace zvsim

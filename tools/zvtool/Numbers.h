#pragma once

#include <cstdint>
#include <string>

namespace zvtool {

// A 32-bit word as typed: decimal, optionally negative, or 0x hex of up to 32 bits
// (0xFFFFFFFF is the word -1). Throws a usage Failure naming `what`.
int32_t ParseWord(const std::string& text, const char* what);

// An unsigned number in decimal or 0x hex, at most `max`. Leading zeros stay decimal:
// "010" is ten, not eight.
uint32_t ParseUnsigned(const std::string& text, uint32_t max, const char* what);

// A COM port number from 1 to 65535. Throws a usage Failure.
int32_t ParsePortNumber(const std::string& text);

// "0x0000002A"
std::string Hex32(uint32_t value);

} // namespace zvtool

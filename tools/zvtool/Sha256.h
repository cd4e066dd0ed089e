#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvtool {

// The SHA-256 of `bytes` as 64 lower-case hex digits. The image format carries no
// checksum of its own: a station checks the file against its release's hash. Each
// system's crypto library computes it (win32/ and posix/ Sha256.cpp).
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

} // namespace zvtool

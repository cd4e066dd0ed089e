/*
 * Hashes the whole vector in one pass with Nettle's init, update and digest calls and returns the
 * 32-byte digest through HexBytes.
 */
#include "Sha256.h"

#include <nettle/sha2.h>

#include <array>

#include "Numbers.h"

namespace zvtool {

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    std::array<uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return HexBytes(digest.data(), digest.size());
}

} // namespace zvtool

/*
 * Computes the SHA-256 of a byte vector through Windows CNG and returns it as hex text. Algorithm
 * and Hash own the two handles, and each call's status goes through Check, so a failure leaves as
 * an exception while the destructors release what was opened.
 */
#include "Sha256.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

#include "Failure.h"
#include "Numbers.h"

namespace zvtool {
namespace {

constexpr size_t kDigestSize = 32;

// A failing hash call leaves nothing to fall back on: the tool reports it and stops
// rather than print a digest it did not compute.
void Check(NTSTATUS status, const char* call) {
    // Warning and error codes have the top bit set and so are negative; success and informational
    // codes pass.
    if (status < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "SHA-256: %s failed (NTSTATUS 0x%08lX)", call,
                      static_cast<unsigned long>(status));
        throw Failure(ExitCode::LibraryFailure, text);
    }
}

class Algorithm {
public:
    Algorithm() {
        Check(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              "BCryptOpenAlgorithmProvider");
    }
    ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Hash {
public:
    explicit Hash(const Algorithm& algorithm) {
        // With no object buffer given, CNG allocates and frees the hash state itself.
        Check(BCryptCreateHash(algorithm.get(), &handle_, nullptr, 0, nullptr, 0, 0),
              "BCryptCreateHash");
    }
    ~Hash() { BCryptDestroyHash(handle_); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    BCRYPT_HASH_HANDLE get() const { return handle_; }

private:
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

} // namespace

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    const Algorithm algorithm;
    // Declared after the algorithm so that it is destroyed first, while its provider is still
    // open.
    const Hash hash(algorithm);
    // BCryptHashData takes a ULONG count: larger inputs go in pieces.
    for (size_t offset = 0; offset < bytes.size();) {
        // For 5 GiB the pieces are 4294967295 and 1073741825 bytes. Empty input skips the loop and
        // still gets the digest of zero bytes.
        const size_t piece = std::min<size_t>(bytes.size() - offset, ULONG_MAX);
        Check(BCryptHashData(hash.get(), const_cast<PUCHAR>(bytes.data() + offset),
                             static_cast<ULONG>(piece), 0),
              "BCryptHashData");
        offset += piece;
    }
    std::array<uint8_t, kDigestSize> digest{};
    Check(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return HexBytes(digest.data(), digest.size());
}

} // namespace zvtool

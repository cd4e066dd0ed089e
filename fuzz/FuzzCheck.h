// What every harness checks with, independent of the library: a failed check aborts
// with the file and line, which the fuzzer reports with the input that made it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zvfuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define ZV_FUZZ_CHECK(cond)                                                                        \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::zvfuzz::Fail(__FILE__, __LINE__, #cond);                                             \
    } while (0)

// A little-endian 32-bit field, as frames and images hold them.
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace zvfuzz

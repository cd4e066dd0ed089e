/*
 * Reads a file into memory in chunks and writes a byte vector out in one call, turning stdio
 * failures into exceptions that carry the action, the path and the system's text for errno. The
 * two functions share nothing but the helper that builds that exception.
 */
#include "Files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "Failure.h"

namespace zvtool {
namespace {

Failure Error(const char* action, const std::string& path, int error) {
    return FileError("cannot " + std::string(action) + " " + path + ": " +
                     std::generic_category().message(error));
}

} // namespace

std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw Error("read", path, errno);
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[64 * 1024];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw Error("read", path, error);
    }
    return bytes;
}

void WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw Error("write", path, errno);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int error = errno;
    // fclose flushes what stdio still buffers, so a full disk may first show up here; a short
    // fwrite keeps its own earlier error.
    if (std::fclose(file) != 0 || !written) {
        throw Error("write", path, written ? errno : error);
    }
}

} // namespace zvtool

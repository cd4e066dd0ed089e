#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fd.h"

namespace zvtool {

// Whole-file reads and writes; both throw a file Failure naming the path. A read takes
// only a regular file (a FIFO or a device would block or never end) of at most
// `maxBytes`, both checked before a byte is read.
std::vector<uint8_t> ReadBinaryFile(const std::string& path, uint64_t maxBytes = UINT32_MAX);
void WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A regular file opened for appending (created if missing, never truncated), for the
// station log; anything else is refused without blocking.
class AppendFile {
public:
    explicit AppendFile(const std::string& path);

    // Why it could not be opened; empty when it is open.
    const std::string& error() const { return error_; }

    // `text` in one write call, so that a concurrent append never lands inside it.
    // Returns the reason when it could not, empty otherwise.
    std::string Write(const std::string& text) const;

private:
    zvcommon::Fd fd_;
    std::string error_;
};

} // namespace zvtool

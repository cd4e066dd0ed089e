#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv {

// Where the library's capture goes, one implementation per platform.
//
// A path that names a regular file, or nothing yet, is written under a temporary name
// beside it (`PATH.<process id>.part`) and put in place of the old file only by
// Commit(), once the capture's first bytes are in: a capture that cannot start leaves an
// earlier file as it was. Anything else (a FIFO on POSIX, a named pipe or device on
// Windows) is written in place; a FIFO is opened without waiting for a reader, so that
// one with no reader means no capture rather than a blocked open.
class CaptureSink {
public:
    CaptureSink() = default;
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    // False, with the system's error number in error(), when it cannot be opened.
    bool Open(const char* path);
    // Writes all of it or fails: a reader that went away or a full disk ends the sink,
    // and every later write fails at once.
    bool Write(const uint8_t* bytes, size_t count);
    // Puts a temporary file in place of the path; false (the temporary file removed)
    // when it cannot.
    bool Commit();

    int error() const { return lastError; }

private:
    void Discard();

    intptr_t handle = -1;
    std::string temporaryPath; // while not committed
    std::string finalPath;
    int lastError = 0;
};

} // namespace zv

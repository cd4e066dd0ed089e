#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zvtool {

// Opens a capture to follow, or returns null (errno set). A FIFO is opened without
// waiting for its writer, so that a stop is answered before one comes; `fifo` says so.
std::FILE* OpenFollowed(const std::string& path, bool* fifo);
// False once `path` names another file than `file`: a new capture replaced the one
// followed. Where the system cannot tell (Windows), always true.
bool StillNamed(std::FILE* file, const std::string& path);

// A capture that is still being written (by the library's ZAVURUDIV_CAPTURE, zvtool
// sniff, zvsim --capture), read as it grows: at the end of a regular file it waits for
// more, and a FIFO's stream ends only when its writer closes it. A stop (Ctrl-C, SIGTERM)
// ends it too, and so does a new capture: another file at the path, or the file emptied.
class FollowedCapture {
public:
    // Waits for the file to exist; throws FileError when it cannot be opened.
    explicit FollowedCapture(const std::string& path);
    ~FollowedCapture();
    FollowedCapture(const FollowedCapture&) = delete;
    FollowedCapture& operator=(const FollowedCapture&) = delete;

    // `count` bytes, waiting for them and calling `idle` while it waits; fewer only once
    // the capture has ended.
    size_t Read(uint8_t* into, size_t count, const std::function<void()>& idle);

    bool opened() const { return file_ != nullptr; }
    bool failed() const { return failed_; }     // a read error (errno)
    bool replaced() const { return replaced_; } // a new capture at the path

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool fifo_ = false;
    bool seenBytes_ = false;
    bool failed_ = false;
    bool replaced_ = false;
};

} // namespace zvtool

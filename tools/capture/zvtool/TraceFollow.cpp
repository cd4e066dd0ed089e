#include "TraceFollow.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "Failure.h"
#include "Interrupt.h"

namespace zvtool {
namespace {

// How often a follower looks for new bytes: well inside what a person notices.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool Stopping() { return StopStatus() != 0; }

// A writer that empties the file to start again (zvsim, sniff) leaves it shorter than
// what has been read of it.
bool Emptied(std::FILE* file, const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    const long position = std::ftell(file);
    return !error && position > 0 && size < static_cast<uintmax_t>(position);
}

// A read that found nothing for now rather than a failure.
bool NothingYet() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

} // namespace

FollowedCapture::FollowedCapture(const std::string& path) : path_(path) {
    while (!Stopping()) {
        file_ = OpenFollowed(path_, &fifo_);
        if (file_ != nullptr) {
            return;
        }
        if (errno != ENOENT) {
            throw FileError("cannot open " + path_ + ": " + std::generic_category().message(errno));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

FollowedCapture::~FollowedCapture() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

size_t FollowedCapture::Read(uint8_t* into, size_t count, const std::function<void()>& idle) {
    size_t got = 0;
    while (file_ != nullptr && got < count) {
        const size_t n = std::fread(into + got, 1, count - got, file_);
        got += n;
        seenBytes_ = seenBytes_ || n != 0;
        if (got == count) {
            break;
        }
        if (std::ferror(file_) && !NothingYet()) {
            failed_ = true;
            break;
        }
        // A FIFO's end of file before any byte only means that no writer came yet.
        if (Stopping() || (fifo_ && seenBytes_ && std::feof(file_))) {
            break;
        }
        if (!fifo_ && (!StillNamed(file_, path_) || Emptied(file_, path_))) {
            replaced_ = true;
            break;
        }
        std::clearerr(file_);
        idle();
        std::this_thread::sleep_for(kPollInterval);
    }
    return got;
}

} // namespace zvtool

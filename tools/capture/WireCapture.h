#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CaptureFile.h"
#include "FrameSplitter.h"

namespace zvcapture {

// The capture of one line seen from one end (zvsim's pty): what it reads and what it
// writes, split into frames (and the bytes that form none) as a receiver on each side
// would see them.
class WireCapture {
public:
    using TimePoint = CaptureClock::Monotonic::time_point;

    // Throws std::runtime_error when the file cannot be created.
    WireCapture(const std::string& path, const CaptureClock& clock);
    ~WireCapture();
    WireCapture(const WireCapture&) = delete;
    WireCapture& operator=(const WireCapture&) = delete;

    void Received(const uint8_t* data, size_t size, TimePoint when);
    void Sent(const uint8_t* data, size_t size, TimePoint when);
    // The line is gone (unplugged, or a new pty): a frame under way on either side
    // will not be finished, and goes into the file as a cut one.
    void LineBroken();
    // False once the file could not be written.
    bool Flush() { return writer_.Flush(); }
    const std::string& path() const { return writer_.path(); }
    const std::string& error() const { return writer_.error(); }

private:
    struct Side {
        Direction direction;
        FrameSplitter splitter;
        TimePoint last{}; // when its last bytes were seen
    };

    void Take(Side& side, const uint8_t* data, size_t size, TimePoint when);
    void Cut(Side& side);
    void Add(const Side& side, const Bytes& bytes);

    CaptureClock clock_;
    CaptureWriter writer_;
    Side received_{Direction::HostToDevice, {}, {}};
    Side sent_{Direction::DeviceToHost, {}, {}};
};

} // namespace zvcapture

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CaptureFile.h"
#include "Clock.h"
#include "FrameSplitter.h"

namespace zvsim {

// The --capture file of one device: what it reads and what reaches its pty, split into
// frames (and the bytes that form none) as a receiver on each side would see them.
class WireCapture {
public:
    // Throws std::runtime_error when the file cannot be created.
    WireCapture(const std::string& path, const zvcapture::CaptureClock& clock);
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

private:
    struct Side {
        zvcapture::Direction direction;
        zvcapture::FrameSplitter splitter;
        TimePoint last{}; // when its last bytes were seen
    };

    void Take(Side& side, const uint8_t* data, size_t size, TimePoint when);
    void Cut(Side& side);
    void Add(const Side& side, const zvcapture::Bytes& bytes);

    zvcapture::CaptureClock clock_;
    zvcapture::CaptureWriter writer_;
    Side received_{zvcapture::Direction::HostToDevice, {}, {}};
    Side sent_{zvcapture::Direction::DeviceToHost, {}, {}};
};

// The file of device `dev` under --capture PATH: PATH itself for device 0, and for the
// others PATH with "-devK" before its extension (cap.pcap: cap-dev1.pcap, ...).
std::string CapturePath(const std::string& path, int dev);

} // namespace zvsim

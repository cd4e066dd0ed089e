/*
 * Turns the bytes seen on a device's line into entries of a capture file. Each direction has its
 * own splitter, so a frame may arrive over several calls and the two directions do not mix.
 * LineBroken, which the destructor calls as well, writes out what is still unfinished.
 */
#include "WireCapture.h"

#include <vector>

namespace zvsim {

WireCapture::WireCapture(const std::string& path, const zvcapture::CaptureClock& clock)
    : clock_(clock), writer_(path) {}

WireCapture::~WireCapture() {
    LineBroken();
}

void WireCapture::Received(const uint8_t* data, size_t size, TimePoint when) {
    Take(received_, data, size, when);
}

void WireCapture::Sent(const uint8_t* data, size_t size, TimePoint when) {
    Take(sent_, data, size, when);
}

void WireCapture::LineBroken() {
    Cut(received_);
    Cut(sent_);
}

// A frame's time is that of its last byte: when a receiver has it whole.
void WireCapture::Take(Side& side, const uint8_t* data, size_t size, TimePoint when) {
    side.last = when;
    std::vector<zvcapture::Piece> pieces;
    side.splitter.Feed(data, size, pieces);
    for (const auto& piece : pieces) {
        Add(side, piece.bytes);
    }
}

void WireCapture::Cut(Side& side) {
    if (const auto head = side.splitter.Flush()) {
        Add(side, head->bytes);
    }
}

void WireCapture::Add(const Side& side, const zvcapture::Bytes& bytes) {
    writer_.Add(side.direction, clock_.Microseconds(side.last), bytes.data(), bytes.size());
}

std::string CapturePath(const std::string& path, int dev) {
    if (dev == 0) {
        return path;
    }
    const std::string suffix = "-dev" + std::to_string(dev);
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot in a directory name or at the start of the file name begins no extension: run.d/cap
    // becomes run.d/cap-dev1 and .cap becomes .cap-dev1, while run.d/cap.pcap becomes
    // run.d/cap-dev1.pcap.
    const bool hasExtension =
        dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) {
        return path + suffix;
    }
    return path.substr(0, dot) + suffix + path.substr(dot);
}

} // namespace zvsim

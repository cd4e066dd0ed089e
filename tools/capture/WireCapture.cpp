/*
 * Runs each direction of a line through its own splitter and queues every piece, well-formed or
 * not, in the one writer that both sides share.
 */
#include "WireCapture.h"

#include <vector>

namespace zvcapture {

WireCapture::WireCapture(const std::string& path, const CaptureClock& clock)
    : clock_(clock), writer_(path) {}

WireCapture::~WireCapture() {
    // Runs before the members are destroyed, so the cut heads are queued in time for the writer's
    // final flush.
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
    std::vector<Piece> pieces;
    side.splitter.Feed(data, size, pieces);
    for (const auto& piece : pieces) {
        Add(side, piece.bytes);
    }
}

void WireCapture::Cut(Side& side) {
    if (const auto head = side.splitter.Flush()) {
        // Stamped with the side's last bytes, not the moment of the break.
        Add(side, head->bytes);
    }
}

void WireCapture::Add(const Side& side, const Bytes& bytes) {
    writer_.Add(side.direction, clock_.Microseconds(side.last), bytes.data(), bytes.size());
}

} // namespace zvcapture

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bytes.h"
#include "FrameSplitter.h"

namespace zvsim {

// The frame layout and the splitting are tools/capture's, which the captures use too,
// so that the simulator and its captures cut the line into the same frames.
using zvcapture::FrameChecksum;
using zvcapture::kFrameStart;
using zvcapture::kFrameTag;
using zvcapture::kMaxFrameLength;
constexpr size_t kMaxPayload = kMaxFrameLength - 1;

// `payload` must not exceed kMaxPayload.
Bytes EncodeFrame(const Bytes& payload, uint8_t tag = kFrameTag);

// Receiver for request frames. Bytes that belonged to a dropped frame are not
// rescanned: hunting resumes after them.
class FrameParser {
public:
    struct Counters {
        uint64_t frames = 0;
        uint64_t badLength = 0;
        uint64_t badChecksum = 0;
        uint64_t badTag = 0;
    };

    // Returns the payloads (after the tag) of the frames completed by these bytes.
    std::vector<Bytes> Feed(const uint8_t* data, size_t size);
    void Reset();
    const Counters& counters() const { return counters_; }

private:
    zvcapture::FrameSplitter splitter_;
    std::vector<zvcapture::Piece> pieces_; // reused from feed to feed
    Counters counters_;
};

} // namespace zvsim

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bytes.h"

namespace zvsim {

constexpr uint8_t kFrameStart = 0x5A;
constexpr uint8_t kFrameTag = 0xBB;
// The length field counts the tag and the payload.
constexpr size_t kMaxFrameLength = 2048;
constexpr size_t kMaxPayload = kMaxFrameLength - 1;

// Two's complement of the 8-bit sum, so that a whole frame sums to zero.
uint8_t FrameChecksum(const uint8_t* data, size_t size);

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
    enum class State { Hunt, LengthHigh, LengthLow, Body, Checksum };

    void Step(uint8_t byte, std::vector<Bytes>& payloads);
    void CheckLength();
    void Finish(uint8_t checksum, std::vector<Bytes>& payloads);

    State state_ = State::Hunt;
    size_t length_ = 0;
    Bytes body_; // the frame so far, from the start byte on
    Counters counters_;
};

} // namespace zvsim

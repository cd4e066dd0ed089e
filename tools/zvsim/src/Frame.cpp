#include "Frame.h"

namespace zvsim {
namespace {

constexpr size_t kTagOffset = 3; // after the start byte and the length field

} // namespace

uint8_t FrameChecksum(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    return static_cast<uint8_t>(-sum);
}

Bytes EncodeFrame(const Bytes& payload, uint8_t tag) {
    const size_t length = payload.size() + 1;
    Bytes frame;
    frame.reserve(length + 4);
    frame.push_back(kFrameStart);
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(static_cast<uint8_t>(length));
    frame.push_back(tag);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(FrameChecksum(frame.data(), frame.size()));
    return frame;
}

std::vector<Bytes> FrameParser::Feed(const uint8_t* data, size_t size) {
    std::vector<Bytes> payloads;
    for (size_t i = 0; i < size; ++i) {
        Step(data[i], payloads);
    }
    return payloads;
}

void FrameParser::Reset() {
    state_ = State::Hunt;
    body_.clear();
}

void FrameParser::Step(uint8_t byte, std::vector<Bytes>& payloads) {
    switch (state_) {
    case State::Hunt:
        if (byte == kFrameStart) {
            body_.assign(1, byte);
            state_ = State::LengthHigh;
        }
        break;
    case State::LengthHigh:
        body_.push_back(byte);
        length_ = static_cast<size_t>(byte) << 8;
        state_ = State::LengthLow;
        break;
    case State::LengthLow:
        body_.push_back(byte);
        length_ |= byte;
        CheckLength();
        break;
    case State::Body:
        body_.push_back(byte);
        if (body_.size() == kTagOffset + length_) {
            state_ = State::Checksum;
        }
        break;
    case State::Checksum:
        Finish(byte, payloads);
        break;
    }
}

void FrameParser::CheckLength() {
    if (length_ == 0 || length_ > kMaxFrameLength) {
        ++counters_.badLength;
        state_ = State::Hunt;
        return;
    }
    state_ = State::Body;
}

void FrameParser::Finish(uint8_t checksum, std::vector<Bytes>& payloads) {
    state_ = State::Hunt;
    if (checksum != FrameChecksum(body_.data(), body_.size())) {
        ++counters_.badChecksum;
        return;
    }
    if (body_[kTagOffset] != kFrameTag) {
        ++counters_.badTag;
        return;
    }
    ++counters_.frames;
    payloads.emplace_back(body_.begin() + kTagOffset + 1, body_.end());
}

} // namespace zvsim

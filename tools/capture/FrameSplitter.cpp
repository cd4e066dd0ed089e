/*
 * Cuts a byte stream into pieces with a state machine that takes one byte at a time. The state,
 * the length and the partial frame stay in members between Feed calls, so a frame may arrive split
 * at any point. CheckFrame is a separate step for whole frames.
 */
#include "FrameSplitter.h"

#include <utility>

namespace zvcapture {

uint8_t FrameChecksum(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    // For 5A 00 01 BB the sum 0x116 is kept as 0x16, and the result is 0xEA: 0x16 + 0xEA is 0x100,
    // zero in eight bits.
    return static_cast<uint8_t>(-sum);
}

FrameCheck CheckFrame(const Bytes& frame) {
    // The shortest whole frame has five bytes, so the last byte and the tag exist.
    if (frame.back() != FrameChecksum(frame.data(), frame.size() - 1)) {
        return FrameCheck::BadChecksum;
    }
    return frame[kTagOffset] == kFrameTag ? FrameCheck::Good : FrameCheck::BadTag;
}

void FrameSplitter::Feed(const uint8_t* data, size_t size, std::vector<Piece>& pieces) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        switch (state_) {
        case State::Hunt:
            if (byte != kFrameStart) {
                noise_.push_back(byte);
                break;
            }
            // Noise goes out before the frame starts, which keeps the pieces in stream order.
            TakeNoise(pieces);
            frame_.assign(1, byte);
            state_ = State::LengthHigh;
            break;
        case State::LengthHigh:
            frame_.push_back(byte);
            length_ = static_cast<size_t>(byte) << 8;
            state_ = State::LengthLow;
            break;
        case State::LengthLow:
            frame_.push_back(byte);
            length_ |= byte;
            if (length_ == 0 || length_ > kMaxFrameLength) {
                pieces.push_back(Piece{PieceKind::BadLength, std::exchange(frame_, {})});
                state_ = State::Hunt;
            } else {
                frame_.reserve(length_ + kFrameOverhead);
                state_ = State::Body;
            }
            break;
        case State::Body:
            frame_.push_back(byte);
            // A length of 3 completes the frame at 7 bytes. The exchange then leaves frame_ empty,
            // which Flush reads as no frame pending.
            if (frame_.size() == length_ + kFrameOverhead) {
                pieces.push_back(Piece{PieceKind::Frame, std::exchange(frame_, {})});
                state_ = State::Hunt;
            }
            break;
        }
    }
    TakeNoise(pieces);
}

std::optional<Piece> FrameSplitter::Flush() {
    state_ = State::Hunt;
    if (frame_.empty()) {
        return std::nullopt;
    }
    return Piece{PieceKind::Cut, std::exchange(frame_, {})};
}

void FrameSplitter::TakeNoise(std::vector<Piece>& pieces) {
    if (!noise_.empty()) {
        pieces.push_back(Piece{PieceKind::Noise, std::exchange(noise_, {})});
    }
}

} // namespace zvcapture

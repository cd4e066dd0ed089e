#pragma once

#include <cstdint>

constexpr uint8_t FRAME_START_BYTE = 0x5A;
constexpr uint8_t FRAME_TAG_BYTE = 0xBB;
// Length field of the largest frame accepted: tag plus 2047 payload bytes.
constexpr uint32_t FRAME_MAX_RECEIVE_LENGTH = 2048;

// Two's complement of the 8-bit sum, so that a whole frame sums to 0.
namespace zv {
uint8_t FrameChecksum(const uint8_t* bytes, uint32_t count);
} // namespace zv

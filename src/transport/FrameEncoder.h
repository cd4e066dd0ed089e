#pragma once

#include <cstdint>

#include "FrameFormat.h"

// Payloads of this size or more are never sent.
constexpr uint32_t FRAME_SEND_PAYLOAD_LIMIT = 1900;
// Largest command code plus data accepted for staging.
constexpr uint32_t COMMAND_STAGING_LIMIT = 2000;
constexpr uint32_t FRAME_BUFFER_SIZE = 2048;

struct EncodedFrame {
    const uint8_t* bytes;
    uint16_t length;
};

// Builds request frames in its own buffer, on the thread that makes the request; it
// shares nothing with the worker, which gets a copy of each frame through the queue.
// A frame stays valid until the next encode.
class FrameEncoder {
public:
    // 0 when built, -1 (bytes null, length 0) for a payload of 1900 bytes or more.
    int32_t EncodeFrame(uint16_t payloadLength, const uint8_t* payload, EncodedFrame& frame);
    // The code high byte first, then the data; -1 when code and data exceed 2000
    // bytes or the frame limit.
    int32_t EncodeCommand(uint16_t command, const uint8_t* data, uint16_t dataLength,
                          EncodedFrame& frame);

private:
    uint8_t frameBuffer[FRAME_BUFFER_SIZE] = {};
};

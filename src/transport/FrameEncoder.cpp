/*
 * Builds request frames in the encoder's own buffer. EncodeCommand puts a two-byte command code
 * ahead of the data in a local staging array and hands that to EncodeFrame, which adds the header
 * and checksum. The result points into frameBuffer, so the next successful encode overwrites it.
 */
#include "FrameEncoder.h"

#include <cstring>

uint8_t zv::FrameChecksum(const uint8_t* bytes, uint32_t count) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return static_cast<uint8_t>(0x100 - sum);
}

int32_t FrameEncoder::EncodeFrame(uint16_t payloadLength, const uint8_t* payload,
                                  EncodedFrame& frame) {
    if (payloadLength >= FRAME_SEND_PAYLOAD_LIMIT) {
        frame = EncodedFrame{nullptr, 0};
        return -1;
    }
    // The length field counts the tag as well as the payload: 2 payload bytes give 00 03, a
    // checksum at index 6 and 7 bytes in all.
    const uint32_t lengthField = payloadLength + 1u;
    frameBuffer[0] = FRAME_START_BYTE;
    frameBuffer[1] = static_cast<uint8_t>(lengthField >> 8);
    frameBuffer[2] = static_cast<uint8_t>(lengthField & 0xFF);
    frameBuffer[3] = FRAME_TAG_BYTE;
    if (payloadLength != 0) {
        std::memcpy(frameBuffer + 4, payload, payloadLength);
    }
    frameBuffer[4 + payloadLength] = zv::FrameChecksum(frameBuffer, 4u + payloadLength);
    frame = EncodedFrame{frameBuffer, static_cast<uint16_t>(payloadLength + 5u)};
    return 0;
}

int32_t FrameEncoder::EncodeCommand(uint16_t command, const uint8_t* data, uint16_t dataLength,
                                    EncodedFrame& frame) {
    const uint32_t requestLength = 2u + dataLength;
    // Keeps the copy inside staging; EncodeFrame still refuses 1900 to 2000 bytes.
    if (requestLength > COMMAND_STAGING_LIMIT) {
        frame = EncodedFrame{nullptr, 0};
        return -1;
    }
    uint8_t staging[FRAME_BUFFER_SIZE];
    staging[0] = static_cast<uint8_t>(command >> 8);
    staging[1] = static_cast<uint8_t>(command & 0xFF);
    if (dataLength != 0) {
        std::memcpy(staging + 2, data, dataLength);
    }
    return EncodeFrame(static_cast<uint16_t>(requestLength), staging, frame);
}

/*
 * Turns payloads into checksummed frames and a received byte stream back into payloads.
 * EncodeCommand puts the command code before its data and passes the result to EncodeFrame. In the
 * other direction Feed drives a state machine one byte at a time, and FinishFrame queues the
 * payload of a frame that checks out. The parser's state lasts between calls, so a frame may
 * arrive in pieces of any size.
 */
#include "FrameChannel.h"

#include <cstring>
#include <utility>

uint8_t zv::FrameChecksum(const uint8_t* bytes, uint32_t count) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    // For 5A 00 03 BB 10 01 the sum is 0x129, kept as 0x29, and the result is 0xD7. A sum of 0
    // gives 0x100, which the cast turns into 0.
    return static_cast<uint8_t>(0x100 - sum);
}

FrameChannel::FrameChannel()
    : MessageQueue(RECEIVE_QUEUE_LIMIT), parseState(ParseState::Hunt), expectedLength(0) {}

int32_t FrameChannel::EncodeFrame(uint16_t payloadLength, const uint8_t* payload,
                                  EncodedFrame& frame) {
    if (payloadLength >= FRAME_SEND_PAYLOAD_LIMIT) {
        frame = EncodedFrame{nullptr, 0};
        return -1;
    }
    // The length field counts the tag as well as the payload, but neither the header nor the
    // checksum.
    const uint32_t lengthField = payloadLength + 1u;
    frameBuffer[0] = FRAME_START_BYTE;
    frameBuffer[1] = static_cast<uint8_t>(lengthField >> 8);
    frameBuffer[2] = static_cast<uint8_t>(lengthField & 0xFF);
    frameBuffer[3] = FRAME_TAG_BYTE;
    if (payloadLength != 0) {
        std::memcpy(frameBuffer + 4, payload, payloadLength);
    }
    frameBuffer[4 + payloadLength] = zv::FrameChecksum(frameBuffer, 4u + payloadLength);
    // Three header bytes, the tag and the checksum make up the 5. The frame points into
    // frameBuffer, so the next successful encoding overwrites it.
    frame = EncodedFrame{frameBuffer, static_cast<uint16_t>(payloadLength + 5u)};
    return 0;
}

int32_t FrameChannel::EncodeCommand(uint16_t command, const uint8_t* data, uint16_t dataLength,
                                    EncodedFrame& frame) {
    // This limit keeps the copy inside staging; EncodeFrame's is tighter. With 1897 data bytes the
    // request is 1899 long and goes through, with 1898 it is refused there.
    const uint32_t requestLength = 2u + dataLength;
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

void FrameChannel::Feed(const uint8_t* bytes, uint32_t byteCount) {
    for (uint32_t i = 0; i < byteCount; ++i) {
        FeedByte(bytes[i]);
    }
}

void FrameChannel::FeedByte(uint8_t b) {
    switch (parseState.load()) {
    case ParseState::Hunt:
        if (b == FRAME_START_BYTE) {
            frameBody.clear();
            parseState = ParseState::LengthHigh;
        }
        break;
    case ParseState::LengthHigh:
        // High byte first: 07 6C gives 7 * 256 + 108 = 1900.
        expectedLength = b * 256u;
        parseState = ParseState::LengthLow;
        break;
    case ParseState::LengthLow:
        expectedLength += b;
        // A zero length could never complete a frame; drop it like an overlong one
        // so that hunting resumes with the next byte.
        if (expectedLength > FRAME_MAX_RECEIVE_LENGTH || expectedLength == 0) {
            parseState = ParseState::Hunt;
        } else {
            parseState = ParseState::Body;
        }
        break;
    case ParseState::Body:
        // Start bytes are not looked for here, so 0x5A may occur freely within a body.
        frameBody.push_back(b);
        if (frameBody.size() == expectedLength) {
            parseState = ParseState::Checksum;
        }
        break;
    case ParseState::Checksum:
        // Hunting resumes whether or not the frame turns out good.
        parseState = ParseState::Hunt;
        FinishFrame(b);
        break;
    }
}

void FrameChannel::FinishFrame(uint8_t checksum) {
    uint8_t sum = static_cast<uint8_t>(FRAME_START_BYTE + (expectedLength >> 8) +
                                       (expectedLength & 0xFF) + checksum);
    for (uint8_t b : frameBody) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // The length check in FeedByte lets no empty body through, so front() has a byte to read.
    if (sum != 0 || frameBody.front() != FRAME_TAG_BYTE) {
        return;
    }
    // The body keeps its capacity for the next frame; only the payload copy is new.
    PushMessage(zv::Message(frameBody.begin() + 1, frameBody.end()));
}

void FrameChannel::Clear() {
    parseState = ParseState::Hunt;
    MessageQueue::Clear();
}

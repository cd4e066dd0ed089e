#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "MessageQueue.h"

constexpr uint8_t FRAME_START_BYTE = 0x5A;
constexpr uint8_t FRAME_TAG_BYTE = 0xBB;
// Length field of the largest frame accepted: tag plus 2047 payload bytes.
constexpr uint32_t FRAME_MAX_RECEIVE_LENGTH = 2048;
// Payloads of this size or more are never sent.
constexpr uint32_t FRAME_SEND_PAYLOAD_LIMIT = 1900;
// Largest command code plus data accepted for staging.
constexpr uint32_t COMMAND_STAGING_LIMIT = 2000;
constexpr uint32_t FRAME_BUFFER_SIZE = 2048;
// Received messages kept while nobody takes them: every call empties the queue before
// its request anyway, so a device that sends unasked costs no more than this.
constexpr uint32_t RECEIVE_QUEUE_LIMIT = 16;

struct EncodedFrame {
    const uint8_t* bytes;
    uint16_t length;
};

enum class ParseState : uint32_t { Hunt = 0, LengthHigh = 1, LengthLow = 2, Body = 4, Checksum = 5 };

// Two's complement of the 8-bit sum, so that a whole frame sums to 0.
namespace zv {
uint8_t FrameChecksum(const uint8_t* bytes, uint32_t count);
} // namespace zv

// One client's frame codec: the encoder builds request frames in `frameBuffer` on the
// calling thread; the parser, fed on the worker thread, queues the payload of every
// good frame on this channel's own queue.
class FrameChannel : public MessageQueue {
public:
    FrameChannel();

    // 0 when built, -1 (bytes null, length 0) for a payload of 1900 bytes or more.
    int32_t EncodeFrame(uint16_t payloadLength, const uint8_t* payload, EncodedFrame& frame);
    // The code high byte first, then the data; -1 when code and data exceed 2000
    // bytes or the frame limit.
    int32_t EncodeCommand(uint16_t command, const uint8_t* data, uint16_t dataLength,
                          EncodedFrame& frame);

    void Feed(const uint8_t* bytes, uint32_t byteCount);
    // Returns the parser to Hunt, then drops every queued message.
    void Clear();

    ParseState GetParseState() const { return parseState.load(); }

private:
    void FeedByte(uint8_t b);
    void FinishFrame(uint8_t checksum);

    uint8_t frameBuffer[FRAME_BUFFER_SIZE];
    std::atomic<ParseState> parseState;
    uint32_t expectedLength;
    std::vector<uint8_t> frameBody;
};

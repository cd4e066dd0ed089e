#pragma once

#include <cstdint>
#include <vector>

#include "FrameFormat.h"

class ReceiveQueue;

enum class ParseState : uint32_t { Hunt = 0, LengthHigh = 1, LengthLow = 2, Body = 4, Checksum = 5 };

// The receive parser of one client. Only the worker thread feeds it and resets it, so
// its state is plain. It queues the payload of every good frame on `answers`.
class FrameParser {
public:
    explicit FrameParser(ReceiveQueue& answers);
    FrameParser(const FrameParser&) = delete;
    FrameParser& operator=(const FrameParser&) = delete;

    void Feed(const uint8_t* bytes, uint32_t byteCount);
    // Back to Hunt; the frame in progress is dropped.
    void Reset() { parseState = ParseState::Hunt; }

    ParseState GetParseState() const { return parseState; }

private:
    void FeedByte(uint8_t b);
    void FinishFrame(uint8_t checksum);

    ReceiveQueue& answers;
    ParseState parseState;
    uint32_t expectedLength;
    std::vector<uint8_t> frameBody;
};

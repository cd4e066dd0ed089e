#include "FrameParser.h"

#include "ReceiveQueue.h"

FrameParser::FrameParser(ReceiveQueue& queue)
    : answers(queue), parseState(ParseState::Hunt), expectedLength(0) {}

void FrameParser::Feed(const uint8_t* bytes, uint32_t byteCount) {
    for (uint32_t i = 0; i < byteCount; ++i) {
        FeedByte(bytes[i]);
    }
}

void FrameParser::FeedByte(uint8_t b) {
    switch (parseState) {
    case ParseState::Hunt:
        if (b == FRAME_START_BYTE) {
            frameBody.clear();
            parseState = ParseState::LengthHigh;
        }
        break;
    case ParseState::LengthHigh:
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
        frameBody.push_back(b);
        if (frameBody.size() == expectedLength) {
            parseState = ParseState::Checksum;
        }
        break;
    case ParseState::Checksum:
        parseState = ParseState::Hunt;
        FinishFrame(b);
        break;
    }
}

void FrameParser::FinishFrame(uint8_t checksum) {
    uint8_t sum = static_cast<uint8_t>(FRAME_START_BYTE + (expectedLength >> 8) +
                                       (expectedLength & 0xFF) + checksum);
    for (uint8_t b : frameBody) {
        sum = static_cast<uint8_t>(sum + b);
    }
    if (sum != 0 || frameBody.front() != FRAME_TAG_BYTE) {
        return;
    }
    // The body keeps its capacity for the next frame; only the payload copy is new.
    answers.PushAnswer(zv::Message(frameBody.begin() + 1, frameBody.end()));
}

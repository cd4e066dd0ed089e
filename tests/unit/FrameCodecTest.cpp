#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "TestBytes.h"
#include "transport/FrameEncoder.h"
#include "transport/FrameParser.h"
#include "transport/ReceiveQueue.h"

namespace zvtest {
namespace {

using zv::FrameChecksum;
using zv::Message;

constexpr const char* kGoodFrame = "5A 00 03 BB 01 03 E4";

std::string FrameHex(const EncodedFrame& frame) {
    return ToHex(frame.bytes, frame.length);
}

// What a failed encode must leave behind, starting from a filled-in record.
EncodedFrame StaleFrame() {
    static const uint8_t stale = 0;
    return EncodedFrame{&stale, 0x1234};
}

// ---- encoder ----

TEST(FrameEncoder, WrapsSmallPayloads) {
    FrameEncoder encoder;
    EncodedFrame frame = StaleFrame();
    ASSERT_EQ(encoder.EncodeFrame(0, nullptr, frame), 0);
    EXPECT_EQ(frame.length, 5u);
    EXPECT_EQ(FrameHex(frame), "5A 00 01 BB EA");

    const Bytes payload = Hex("01 03");
    ASSERT_EQ(encoder.EncodeFrame(2, payload.data(), frame), 0);
    EXPECT_EQ(FrameHex(frame), kGoodFrame);

    ASSERT_EQ(encoder.EncodeCommand(0x0103, nullptr, 0, frame), 0);
    EXPECT_EQ(FrameHex(frame), kGoodFrame);

    // The code goes high byte first, ahead of the data.
    const Bytes data = Hex("FF");
    ASSERT_EQ(encoder.EncodeCommand(0x0201, data.data(), 1, frame), 0);
    EXPECT_EQ(FrameHex(frame), "5A 00 04 BB 02 01 FF E5");
}

// Frames of a size the length's high byte matters for: the length field big-endian, the
// payload as given, the checksum after it.
struct SizedFrame {
    uint16_t size;
    uint8_t fill;
    const char* head;
    uint8_t checksum;
};

void PrintTo(const SizedFrame& c, std::ostream* os) {
    *os << c.size << " bytes of " << int(c.fill);
}

class FrameEncoderSizes : public testing::TestWithParam<SizedFrame> {};

TEST_P(FrameEncoderSizes, LengthPayloadAndChecksum) {
    const SizedFrame& c = GetParam();
    FrameEncoder encoder;
    const Bytes payload(c.size, c.fill);
    EncodedFrame frame = StaleFrame();
    ASSERT_EQ(encoder.EncodeFrame(c.size, payload.data(), frame), 0);
    ASSERT_EQ(frame.length, c.size + 5u);
    EXPECT_EQ(ToHex(frame.bytes, 4), c.head);
    EXPECT_EQ(Bytes(frame.bytes + 4, frame.bytes + 4 + c.size), payload);
    EXPECT_EQ(frame.bytes[c.size + 4], c.checksum);
}

INSTANTIATE_TEST_SUITE_P(Rows, FrameEncoderSizes,
                         testing::Values(SizedFrame{300, 0x00, "5A 01 2D BB", 0xBD},
                                         // the largest frame sent
                                         SizedFrame{1899, 0x01, "5A 07 6C BB", 0x0D}));

TEST(FrameEncoder, LargestCommandSent) {
    FrameEncoder encoder;
    EncodedFrame frame = StaleFrame();
    const Bytes data(1897, 0x00);
    ASSERT_EQ(encoder.EncodeCommand(0x0103, data.data(), 1897, frame), 0);
    ASSERT_EQ(frame.length, 1904u);
    EXPECT_EQ(ToHex(frame.bytes, 6), "5A 07 6C BB 01 03");
    EXPECT_EQ(Bytes(frame.bytes + 6, frame.bytes + 1903), data);
    EXPECT_EQ(frame.bytes[1903], 0x74);
}

// Refusals must clear the output record and leave the previous frame in place.
class FrameEncoderRefusal : public testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override { ASSERT_EQ(encoder_.EncodeCommand(0x0103, nullptr, 0, previous_), 0); }
    void ExpectRefused(int32_t result, const EncodedFrame& frame) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(frame.bytes, nullptr);
        EXPECT_EQ(frame.length, 0u);
        EXPECT_EQ(ToHex(previous_.bytes, 7), kGoodFrame) << "the frame buffer was overwritten";
    }

    FrameEncoder encoder_;
    EncodedFrame previous_{nullptr, 0};
    const Bytes filler_ = Bytes(65535, 0xA5);
};

using FrameEncoderRefusesPayload = FrameEncoderRefusal;
using FrameEncoderRefusesCommandData = FrameEncoderRefusal;

TEST_P(FrameEncoderRefusesPayload, OfThisLength) {
    EncodedFrame frame = StaleFrame();
    ExpectRefused(encoder_.EncodeFrame(GetParam(), filler_.data(), frame), frame);
}

INSTANTIATE_TEST_SUITE_P(TooLong, FrameEncoderRefusesPayload,
                         testing::Values<uint16_t>(1900, 1901, 2047, 65535));

TEST_P(FrameEncoderRefusesCommandData, OfThisLength) {
    EncodedFrame frame = StaleFrame();
    ExpectRefused(encoder_.EncodeCommand(0x0103, filler_.data(), GetParam(), frame), frame);
}

// 1898 and 1998 reach the frame limit, 2000 the staging limit; 65534 plus the code is
// 65536, which must not wrap to an empty request.
INSTANTIATE_TEST_SUITE_P(TooLong, FrameEncoderRefusesCommandData,
                         testing::Values<uint16_t>(1898, 1998, 1999, 2000, 65534, 65535));

struct ChecksumCase {
    const char* bytes;
    uint8_t checksum;
};

class FrameChecksumTable : public testing::TestWithParam<ChecksumCase> {};

TEST_P(FrameChecksumTable, MakesTheFrameSumToZero) {
    const Bytes bytes = Hex(GetParam().bytes);
    EXPECT_EQ(FrameChecksum(bytes.data(), static_cast<uint32_t>(bytes.size())),
              GetParam().checksum);
}

INSTANTIATE_TEST_SUITE_P(Rows, FrameChecksumTable,
                         testing::Values(ChecksumCase{"", 0x00}, ChecksumCase{"01", 0xFF},
                                         ChecksumCase{"FF", 0x01}, ChecksumCase{"80 80", 0x00},
                                         ChecksumCase{"FF FF FF", 0x03},
                                         ChecksumCase{"5A 00 01 BB", 0xEA},
                                         ChecksumCase{"5A 00 03 BB 01 03", 0xE4}));

TEST(FrameChecksum, ReadsOnlyTheGivenCount) {
    const Bytes bytes = Hex("01 02 03");
    EXPECT_EQ(FrameChecksum(bytes.data(), 2), 0xFD);
}

// ---- parser ----

// The receive side as a client holds it: the parser feeding its queue.
struct Receiver {
    ReceiveQueue queue;
    FrameParser parser{queue};
};

std::vector<std::string> Drain(ReceiveQueue& queue) {
    std::vector<std::string> messages;
    Message message;
    while (queue.Pop(message)) {
        messages.push_back(ToHex(message));
    }
    return messages;
}

// Lays out a frame byte by byte, independently of the library's encoder: start byte,
// the given length field, the body (tag and payload), and a checksum that makes the
// whole frame sum to 0.
Bytes HandFrame(uint8_t lengthHigh, uint8_t lengthLow, const Bytes& body) {
    Bytes frame{0x5A, lengthHigh, lengthLow};
    frame.insert(frame.end(), body.begin(), body.end());
    uint8_t sum = 0;
    for (uint8_t b : frame) {
        sum = static_cast<uint8_t>(sum + b);
    }
    frame.push_back(static_cast<uint8_t>(0x100 - sum));
    return frame;
}

struct ParseCase {
    const char* name;
    const char* input;
    std::vector<std::string> messages;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name << ": " << c.input;
}

class FrameParser : public testing::TestWithParam<ParseCase> {};

TEST_P(FrameParser, OneFeed) {
    const Bytes input = Hex(GetParam().input);
    Receiver channel;
    channel.parser.Feed(input.data(), static_cast<uint32_t>(input.size()));
    EXPECT_EQ(channel.queue.WaitForMessage(0), !GetParam().messages.empty());
    EXPECT_EQ(Drain(channel.queue), GetParam().messages);
    EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt);
}

TEST_P(FrameParser, OneByteAtATime) {
    const Bytes input = Hex(GetParam().input);
    Receiver channel;
    std::vector<std::string> messages;
    Message message;
    for (size_t i = 0; i < input.size(); ++i) {
        channel.parser.Feed(&input[i], 1);
        while (channel.queue.Pop(message)) {
            messages.push_back(ToHex(message));
            EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt)
                << "queued at byte " << i << " before its frame was over";
        }
    }
    EXPECT_EQ(messages, GetParam().messages);
    EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameParser,
    testing::Values(
        ParseCase{"GoodFrame", kGoodFrame, {"01 03"}},
        ParseCase{"NoiseBeforeTheStartByte", "00 FF 13 5A 00 03 BB 01 03 E4", {"01 03"}},
        ParseCase{"FramesBackToBack",
                  "5A 00 03 BB 01 03 E4 5A 00 04 BB 02 01 FF E5 5A 00 03 BB 01 03 E4",
                  {"01 03", "02 01 FF", "01 03"}},
        ParseCase{"TagOnly", "5A 00 01 BB EA", {""}},
        ParseCase{"StartByteInsideThePayload", "5A 00 02 BB 5A 8F", {"5A"}},
        ParseCase{"ChecksumOffByOneThenGoodFrame",
                  "5A 00 03 BB 01 03 E5 5A 00 03 BB 01 03 E4",
                  {"01 03"}},
        ParseCase{"WrongTag", "5A 00 03 BC 01 03 E3", {}},
        ParseCase{"WrongTagThenGoodFrame", "5A 00 03 BC 01 03 E3 5A 00 03 BB 01 03 E4", {"01 03"}},
        // A dropped frame's body is not scanned again, so the frame inside it is lost.
        ParseCase{"FrameInsideABadChecksumFrame", "5A 00 08 BB 5A 00 03 BB 01 03 E4 00", {}},
        ParseCase{"FrameInsideAWrongTagFrame", "5A 00 08 BC 5A 00 03 BB 01 03 E4 E2", {}},
        // An overlong length is dropped at once; hunting goes on right after it.
        ParseCase{"Length2049ThenGoodFrame", "5A 08 01 5A 00 03 BB 01 03 E4", {"01 03"}},
        ParseCase{"Length0900ThenGoodFrame", "5A 09 00 5A 00 03 BB 01 03 E4", {"01 03"}},
        ParseCase{"Length8000ThenGoodFrame", "5A 80 00 5A 00 03 BB 01 03 E4", {"01 03"}},
        ParseCase{"LengthF800ThenGoodFrame", "5A F8 00 5A 00 03 BB 01 03 E4", {"01 03"}},
        ParseCase{"LengthFFFFThenGoodFrame", "5A FF FF 5A 00 03 BB 01 03 E4", {"01 03"}},
        // A zero length can never complete; it is dropped like an overlong one.
        ParseCase{"ZeroLengthThenGoodFrame", "5A 00 00 5A 00 03 BB 01 03 E4", {"01 03"}},
        ParseCase{
            "ZeroLengthTwiceThenGoodFrame", "5A 00 00 5A 00 00 5A 00 03 BB 01 03 E4", {"01 03"}}),
    [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

TEST(FrameParser, LongestAcceptedFrame) {
    Bytes body{0xBB};
    for (uint32_t i = 0; i < 2047; ++i) {
        body.push_back(static_cast<uint8_t>(i * 7));
    }
    const Bytes frame = HandFrame(0x08, 0x00, body);
    ASSERT_EQ(frame.size(), 2052u);

    Receiver channel;
    channel.parser.Feed(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt);
    Message message;
    ASSERT_TRUE(channel.queue.Pop(message));
    EXPECT_EQ(message, Bytes(body.begin() + 1, body.end()));
    EXPECT_FALSE(channel.queue.HasMessages());

    // A short frame after the long one must not see any of its bytes.
    const Bytes good = Hex(kGoodFrame);
    channel.parser.Feed(good.data(), static_cast<uint32_t>(good.size()));
    EXPECT_EQ(Drain(channel.queue), std::vector<std::string>{"01 03"});
}

TEST(FrameParser, ZeroLengthDoesNotSwallowWhatFollows) {
    Receiver channel;
    const Bytes zero = Hex("5A 00 00");
    channel.parser.Feed(zero.data(), 3);
    // Anything but a start byte, far more than any frame could hold.
    Bytes noise(5000);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<uint8_t>(i % 0x5A);
    }
    channel.parser.Feed(noise.data(), static_cast<uint32_t>(noise.size()));
    EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt);
    EXPECT_FALSE(channel.queue.HasMessages());

    const Bytes good = Hex(kGoodFrame);
    channel.parser.Feed(good.data(), static_cast<uint32_t>(good.size()));
    EXPECT_EQ(Drain(channel.queue), std::vector<std::string>{"01 03"});
}

TEST(FrameParser, FrameSplitAtAnyPointAcrossTwoFeeds) {
    // The state the parser is in after each prefix of the good frame.
    const ParseState after[] = {ParseState::Hunt,     ParseState::LengthHigh, ParseState::LengthLow,
                                ParseState::Body,     ParseState::Body,       ParseState::Body,
                                ParseState::Checksum, ParseState::Hunt};
    const Bytes frame = Hex(kGoodFrame);
    for (size_t split = 0; split <= frame.size(); ++split) {
        SCOPED_TRACE("split after " + std::to_string(split) + " bytes");
        Receiver channel;
        channel.parser.Feed(frame.data(), static_cast<uint32_t>(split));
        EXPECT_EQ(channel.parser.GetParseState(), after[split]);
        EXPECT_EQ(channel.queue.HasMessages(), split == frame.size());
        channel.parser.Feed(frame.data() + split, static_cast<uint32_t>(frame.size() - split));
        EXPECT_EQ(Drain(channel.queue), std::vector<std::string>{"01 03"});
        EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt);
    }
}

TEST(FrameParser, ResetMidFrameDropsTheRestOfIt) {
    Receiver channel;
    const Bytes head = Hex("5A 00 03 BB 01");
    const Bytes tail = Hex("03 E4");
    channel.parser.Feed(head.data(), static_cast<uint32_t>(head.size()));
    ASSERT_EQ(channel.parser.GetParseState(), ParseState::Body);
    channel.parser.Reset();
    EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt);
    channel.parser.Feed(tail.data(), static_cast<uint32_t>(tail.size()));
    EXPECT_FALSE(channel.queue.HasMessages());
    EXPECT_FALSE(channel.queue.WaitForMessage(0));
    EXPECT_EQ(channel.parser.GetParseState(), ParseState::Hunt);
}

// The host awaits request n; until the worker is about to write it, every frame parsed
// came from before it and is dropped. From then on frames queue as they come.
TEST(ReceiveQueue, KeepsOnlyWhatIsParsedAfterTheAwaitedRequestGoesOut) {
    Receiver channel;
    const Bytes a = Hex("5A 00 03 BB 01 03 E4");
    const Bytes b = Hex("5A 00 04 BB 02 01 FF E5");
    auto feed = [&channel](const Bytes& bytes) {
        channel.parser.Feed(bytes.data(), static_cast<uint32_t>(bytes.size()));
    };
    feed(a);
    channel.queue.Await(1);
    EXPECT_FALSE(channel.queue.WaitForMessage(0)) << "what was queued is dropped";
    feed(a);
    EXPECT_FALSE(channel.queue.HasMessages()) << "parsed before request 1 was written";

    channel.queue.BeginRequest(1);
    feed(b);
    feed(a);
    EXPECT_TRUE(channel.queue.WaitForMessage(0));
    EXPECT_EQ(Drain(channel.queue), (std::vector<std::string>{"02 01 FF", "01 03"}));
    feed(a);

    // The worker may still be writing an older request when the host awaits the next.
    channel.queue.Await(3);
    EXPECT_FALSE(channel.queue.HasMessages());
    channel.queue.BeginRequest(2);
    feed(a);
    EXPECT_FALSE(channel.queue.HasMessages()) << "the answer to request 2 is not awaited";
    channel.queue.BeginRequest(3);
    feed(b);
    EXPECT_EQ(Drain(channel.queue), std::vector<std::string>{"02 01 FF"});
}

// A device that sends well-formed frames nobody asked for: the queue keeps only the
// newest, and the event stays signalled for them.
TEST(FrameParser, UnaskedFramesKeepOnlyTheNewest) {
    Receiver channel;
    Bytes flood;
    for (unsigned i = 0; i < 3 * RECEIVE_QUEUE_LIMIT; ++i) {
        // 5A 00 02 BB nn cs: a one-byte payload holding the frame's number.
        const Bytes frame{0x5A,
                          0x00,
                          0x02,
                          0xBB,
                          static_cast<uint8_t>(i),
                          static_cast<uint8_t>(0x100 - ((0x5A + 0x02 + 0xBB + i) & 0xFF))};
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    channel.parser.Feed(flood.data(), static_cast<uint32_t>(flood.size()));
    const std::vector<std::string> kept = Drain(channel.queue);
    ASSERT_EQ(kept.size(), RECEIVE_QUEUE_LIMIT);
    EXPECT_EQ(kept.front(), ToHex(Bytes{static_cast<uint8_t>(2 * RECEIVE_QUEUE_LIMIT)}));
    EXPECT_EQ(kept.back(), ToHex(Bytes{static_cast<uint8_t>(3 * RECEIVE_QUEUE_LIMIT - 1)}));
    EXPECT_FALSE(channel.queue.WaitForMessage(0));
}

} // namespace
} // namespace zvtest

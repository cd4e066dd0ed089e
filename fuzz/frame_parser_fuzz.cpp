// Fuzzes the frame codec: FrameParser feeding its ReceiveQueue, and FrameEncoder.
//
// The first input byte picks a mode (byte % 3):
//   0  raw       the rest is fed as chunks: a size byte, then that many bytes; a size
//                byte of FF clears the channel instead and checks that a good frame
//                is accepted right after.
//   1  fixed-up  the rest is a sequence of records, each laid out like a frame:
//                  control, [junk...], length hi, length lo, tag, payload..., checksum
//                control bits 0-1: 0 = length and checksum corrected (the payload is
//                                      the given length mod 2048 bytes, cut to what
//                                      the input holds),
//                                  1 = length corrected, checksum as given,
//                                  2 = length as given (0 and > 2048 included),
//                                      checksum corrected; may run off the input,
//                                  3 = a start byte, then the next byte says how many
//                                      raw bytes follow; then the channel is cleared.
//                control bit 2: feed the record one byte per call.
//                control bits 3-6: number of junk bytes before the frame (0x5A in
//                junk is replaced, so junk never starts a frame).
//                control bit 7: check the queue after this record; otherwise the
//                messages pile up and are checked, in order, later.
//                The messages expected come from the records themselves, not from a
//                second parser.
//   2  encoder   records of code hi, code lo, length hi, length lo, data...: the
//                length is taken modulo 2101; EncodeCommand must build exactly the
//                commands of fewer than 1900 payload bytes, and what it builds must
//                parse back to code + data.
// Every mode ends by showing that the parser returns to Hunt within one maximal frame
// of filler and then accepts a good frame, before and after a Clear.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "FuzzCheck.h"
#include "transport/FrameEncoder.h"
#include "transport/FrameParser.h"
#include "transport/ReceiveQueue.h"

namespace {

using zv::Message;

volatile uint32_t sink;

constexpr uint8_t kStart = 0x5A;
constexpr uint8_t kTag = 0xBB;
constexpr uint32_t kMaxLengthField = 2048;
constexpr size_t kMaxPayload = kMaxLengthField - 1;
// Longest path from any parser state back to Hunt: two length bytes, a full body and
// the checksum, provided the filler is never a start byte and never makes a zero length.
constexpr size_t kSettleBytes = 2 + kMaxLengthField + 1;
constexpr uint8_t kFiller = 0x01;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Remaining() const { return size_ - pos_; }
    bool Empty() const { return pos_ == size_; }
    uint8_t Byte() { return data_[pos_++]; } // callers check Remaining() first
    // Up to `count` bytes; fewer when the input ends.
    std::vector<uint8_t> Take(size_t count) {
        const size_t n = std::min(count, Remaining());
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

uint8_t Sum8(const std::vector<uint8_t>& bytes) {
    uint32_t sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return static_cast<uint8_t>(sum);
}

// Lays a frame out byte by byte from the wire format, independent of the encoder.
std::vector<uint8_t> LayFrame(uint16_t lengthField, uint8_t tag,
                              const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame{kStart, static_cast<uint8_t>(lengthField >> 8),
                               static_cast<uint8_t>(lengthField & 0xFF), tag};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(static_cast<uint8_t>(0x100 - Sum8(frame)));
    return frame;
}

std::vector<uint8_t> GoodFrame(const std::vector<uint8_t>& payload) {
    return LayFrame(static_cast<uint16_t>(payload.size() + 1), kTag, payload);
}

const std::vector<uint8_t> kProbePayload{0x01, 0x03};

class Rig {
public:
    void Feed(const std::vector<uint8_t>& bytes, bool bytewise = false) {
        Feed(bytes.data(), bytes.size(), bytewise);
    }
    void Feed(const uint8_t* bytes, size_t count, bool bytewise = false) {
        if (bytewise) {
            for (size_t i = 0; i < count; ++i)
                parser.Feed(bytes + i, 1);
        } else {
            parser.Feed(bytes, static_cast<uint32_t>(count));
        }
        sinceClear_.insert(sinceClear_.end(), bytes, bytes + count);
    }

    // Pops every queued message. Whatever the input, a message is never longer than
    // the largest accepted payload and is always the payload of a well-formed frame
    // that was really fed since the last Clear.
    std::vector<Message> Drain() {
        std::vector<Message> out;
        Message m;
        while (queue.Pop(m)) {
            ZV_FUZZ_CHECK(m.size() <= kMaxPayload);
            const std::vector<uint8_t> frame = GoodFrame(m);
            // memmem: a searcher built per message, instrumented like the harness, used
            // to cost more than the parsing under test.
            ZV_FUZZ_CHECK(memmem(sinceClear_.data(), sinceClear_.size(), frame.data(),
                                 frame.size()) != nullptr);
            sink = sink + static_cast<uint32_t>(m.size()) + (m.empty() ? 0u : m.back());
            out.push_back(std::move(m));
        }
        ZV_FUZZ_CHECK(!queue.HasMessages());
        return out;
    }

    // The reset of a request: the host awaits it, the worker is about to write it.
    void Clear() {
        parser.Reset();
        queue.Await(++requests_);
        queue.BeginRequest(requests_);
        sinceClear_.clear();
        ZV_FUZZ_CHECK(parser.GetParseState() == ParseState::Hunt);
        ZV_FUZZ_CHECK(!queue.HasMessages());
    }

    // Runs once per clear-chunk of the raw mode, so it checks the one message directly
    // instead of through Drain. Hunt before and after means no later frame can reach
    // back into the probe's bytes, so they need not be recorded.
    void ExpectProbeAccepted() {
        static const std::vector<uint8_t> probe = GoodFrame(kProbePayload);
        ZV_FUZZ_CHECK(parser.GetParseState() == ParseState::Hunt);
        ZV_FUZZ_CHECK(!queue.HasMessages());
        parser.Feed(probe.data(), static_cast<uint32_t>(probe.size()));
        ZV_FUZZ_CHECK(parser.GetParseState() == ParseState::Hunt);
        ZV_FUZZ_CHECK(queue.Pop(popped_) && popped_ == kProbePayload);
        ZV_FUZZ_CHECK(!queue.HasMessages());
    }

    // From any state the parser must be back in Hunt after one maximal frame's worth
    // of bytes: it never holds more than one frame.
    void Settle() {
        size_t fed = 0;
        while (parser.GetParseState() != ParseState::Hunt) {
            ZV_FUZZ_CHECK(fed < kSettleBytes);
            parser.Feed(&kFiller, 1);
            sinceClear_.push_back(kFiller);
            ++fed;
        }
        Drain();
    }

    void Finish() {
        Settle();
        ExpectProbeAccepted();
        Clear();
        ExpectProbeAccepted();
    }

    ReceiveQueue queue;
    FrameParser parser{queue};
    FrameEncoder encoder;

private:
    uint32_t requests_ = 0;
    std::vector<uint8_t> sinceClear_;
    Message popped_;
};

void RunRaw(Input& in, Rig& rig) {
    while (!in.Empty()) {
        const uint8_t size = in.Byte();
        if (size == 0xFF) {
            rig.Drain();
            rig.Clear();
            rig.ExpectProbeAccepted();
            continue;
        }
        rig.Feed(in.Take(size));
        rig.Drain();
    }
}

void ExpectMessages(Rig& rig, std::deque<Message>& expected) {
    // Of the messages nobody took, the channel keeps the newest RECEIVE_QUEUE_LIMIT.
    while (expected.size() > RECEIVE_QUEUE_LIMIT) {
        expected.pop_front();
    }
    const std::vector<Message> got = rig.Drain();
    ZV_FUZZ_CHECK(got.size() == expected.size());
    ZV_FUZZ_CHECK(std::equal(got.begin(), got.end(), expected.begin()));
    expected.clear();
}

void RunFixedUp(Input& in, Rig& rig) {
    std::deque<Message> expected;
    while (!in.Empty()) {
        const uint8_t control = in.Byte();
        const unsigned kind = control & 3u;
        const bool bytewise = (control & 4u) != 0;
        const size_t junkCount = (control >> 3) & 0x0Fu;
        const bool checkNow = (control & 0x80u) != 0;

        std::vector<uint8_t> out = in.Take(junkCount);
        for (uint8_t& b : out) {
            if (b == kStart)
                b = 0xA5;
        }

        if (kind == 3) {
            // Part of a frame, possibly holding anything, cut off by a Clear.
            ExpectMessages(rig, expected);
            out.push_back(kStart);
            const size_t count = in.Empty() ? 0 : in.Byte();
            const std::vector<uint8_t> raw = in.Take(count);
            out.insert(out.end(), raw.begin(), raw.end());
            rig.Feed(out, bytewise);
            rig.Drain(); // the raw bytes may hold whole frames of their own
            rig.Clear();
            continue;
        }
        if (in.Remaining() < 2) {
            rig.Feed(out, bytewise);
            break;
        }
        const uint8_t hi = in.Byte();
        const uint8_t lo = in.Byte();
        const uint32_t given = static_cast<uint32_t>(hi) << 8 | lo;

        if (kind == 2) {
            if (given == 0 || given > kMaxLengthField) {
                // Dropped at the length field (a zero length can never complete a
                // frame), so the record behind it must still be found.
                out.insert(out.end(), {kStart, hi, lo});
                rig.Feed(out, bytewise);
                ZV_FUZZ_CHECK(rig.parser.GetParseState() == ParseState::Hunt);
            } else if (in.Remaining() < given + 1) {
                // Runs off the end of the input: the parser waits for the rest.
                const size_t have = in.Remaining();
                const std::vector<uint8_t> body = in.Take(have);
                out.insert(out.end(), {kStart, hi, lo});
                out.insert(out.end(), body.begin(), body.end());
                rig.Feed(out, bytewise);
                ZV_FUZZ_CHECK(rig.parser.GetParseState() ==
                              (have < given ? ParseState::Body : ParseState::Checksum));
                ExpectMessages(rig, expected);
                break;
            } else {
                const uint8_t tag = in.Byte();
                const std::vector<uint8_t> payload = in.Take(given - 1);
                in.Byte(); // the checksum is corrected
                const std::vector<uint8_t> frame =
                    LayFrame(static_cast<uint16_t>(given), tag, payload);
                out.insert(out.end(), frame.begin(), frame.end());
                if (tag == kTag)
                    expected.push_back(payload);
                rig.Feed(out, bytewise);
                ZV_FUZZ_CHECK(rig.parser.GetParseState() == ParseState::Hunt);
            }
        } else {
            // The payload is cut to what the input holds, so the frame is always whole.
            const uint8_t tag = in.Empty() ? kTag : in.Byte();
            const std::vector<uint8_t> payload = in.Take(given % kMaxLengthField);
            std::vector<uint8_t> frame =
                LayFrame(static_cast<uint16_t>(payload.size() + 1), tag, payload);
            if (!in.Empty()) {
                const uint8_t checksum = in.Byte();
                if (kind == 1)
                    frame.back() = checksum;
            }
            if (tag == kTag && Sum8(frame) == 0)
                expected.push_back(payload);
            out.insert(out.end(), frame.begin(), frame.end());
            rig.Feed(out, bytewise);
            ZV_FUZZ_CHECK(rig.parser.GetParseState() == ParseState::Hunt);
        }
        if (checkNow)
            ExpectMessages(rig, expected);
    }
    ExpectMessages(rig, expected);
}

void RunEncoder(Input& in, Rig& rig) {
    static const uint8_t kUntouched = 0;
    while (in.Remaining() >= 4) {
        const uint16_t code = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
        const uint16_t length = static_cast<uint16_t>((in.Byte() << 8 | in.Byte()) % 2101);
        // Exactly sized, so reading past the data is caught.
        std::vector<uint8_t> data(length);
        const std::vector<uint8_t> given = in.Take(length);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = given.empty() ? static_cast<uint8_t>(i * 31u + 7u) : given[i % given.size()];
        }

        EncodedFrame frame{&kUntouched, 0xFFFF};
        const int32_t rc =
            rig.encoder.EncodeCommand(code, length ? data.data() : nullptr, length, frame);
        if (2u + length >= 1900u) {
            ZV_FUZZ_CHECK(rc == -1);
            ZV_FUZZ_CHECK(frame.bytes == nullptr && frame.length == 0);
            continue;
        }
        ZV_FUZZ_CHECK(rc == 0);
        ZV_FUZZ_CHECK(frame.bytes != nullptr && frame.length == length + 7u);

        Message want{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
        want.insert(want.end(), data.begin(), data.end());
        ZV_FUZZ_CHECK(std::equal(frame.bytes, frame.bytes + frame.length, GoodFrame(want).begin()));
        rig.Feed(frame.bytes, frame.length);
        ZV_FUZZ_CHECK(rig.parser.GetParseState() == ParseState::Hunt);
        const std::vector<Message> got = rig.Drain();
        ZV_FUZZ_CHECK(got.size() == 1 && got[0] == want);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Input in(data + 1, size - 1);
    Rig rig;
    switch (data[0] % 3) {
    case 0:
        RunRaw(in, rig);
        break;
    case 1:
        RunFixedUp(in, rig);
        break;
    default:
        RunEncoder(in, rig);
        break;
    }
    rig.Finish();
    return 0;
}

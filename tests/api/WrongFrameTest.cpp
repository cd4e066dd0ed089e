#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/ApiFixture.h"
#include "support/DwxImages.h"

namespace zvtest {
namespace {

// Frames on the line that are not the device's answer to the request just sent: the
// line's echo of it, or the late answer to an earlier one.
class WrongFrame : public OpenDeviceTest {};

std::vector<uint8_t> Sector(uint8_t seed) {
    std::vector<uint8_t> sector(1536);
    for (size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<uint8_t>(i * 5 + seed);
    }
    return sector;
}

struct SetCall {
    const char* what;
    std::function<ResultCode(int32_t)> call;
};

// Every export that sends data, with data whose first byte is 0, so that an echo read
// as an answer would show status 0.
std::vector<SetCall> DataSendingCalls() {
    static const int32_t words[] = {0, 1, 2, 3};
    static const std::vector<uint8_t> zeros(1536, 0);
    return {
        {"SetDutyCycle(0)", [](int32_t h) { return ZAVURUDIV_SetDutyCycle(h, 0); }},
        {"SetDutyCycle(256)", [](int32_t h) { return ZAVURUDIV_SetDutyCycle(h, 256); }},
        {"SetControl", [](int32_t h) { return ZAVURUDIV_SetControl(h, words, 4); }},
        {"SetCurrLimConfig", [](int32_t h) { return ZAVURUDIV_SetCurrLimConfig(h, words, 4); }},
        {"WriteCalibrationSector",
         [](int32_t h) { return ZAVURUDIV_WriteCalibrationSector(h, zeros.data()); }},
    };
}

TEST_F(WrongFrame, EchoWithoutADeviceIsNoAnswer) {
    Sim().Set(device_.dev, "echo", "only");
    for (const SetCall& c : DataSendingCalls()) {
        EXPECT_EQ(c.call(handle_), ZOBA_DI_NoResponse) << c.what;
    }
    // Requests without data echo as two bytes, too short for an answer.
    int32_t words[4];
    uint32_t count = 99;
    EXPECT_EQ(ZAVURUDIV_GetStatus(handle_, words, 4, &count), ZOBA_DI_ResponseTooShort);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ZAVURUDIV_SetControl(handle_, words, 0), ZOBA_DI_ResponseTooShort);
    const dwx::Bytes image = dwx::Image(2);
    char message[128];
    EXPECT_EQ(ZAVURUDIV_UpdateFirmware(handle_, image.data(), static_cast<uint32_t>(image.size()),
                                       message, sizeof message),
              ZOBA_DI_EcuIsNotPresent);
    EXPECT_TRUE(Requests().empty()) << "no device saw anything";
}

TEST_F(WrongFrame, EchoFollowedByTheAnswerGivesTheAnswer) {
    Sim().Set(device_.dev, "echo", "answer");
    for (const SetCall& c : DataSendingCalls()) {
        EXPECT_EQ(c.call(handle_), ZOBA_DI_OK) << c.what;
    }
    EXPECT_EQ(Sim().Get(device_.dev, "duty"), "256");
    EXPECT_EQ(Sim().Get(device_.dev, "control"), "0x00000000 0x00000001 0x00000002 0x00000003");

    // A refusal behind the echo is the device's refusal, though the echo of 0 reads
    // as status 0.
    Fault("status cmd=256 count=1 value=3");
    EXPECT_EQ(ZAVURUDIV_SetDutyCycle(handle_, 0), ZOBA_DI_ResponseStatusError);
    EXPECT_EQ(Sim().Get(device_.dev, "duty"), "256");
}

std::string SectorHex(int k) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : Sector(static_cast<uint8_t>(k))) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// The device answers one write late, after its call has given up, and misses the next
// request with the same code. The late answer must not pass for the second call's.
TEST_F(WrongFrame, LateAnswerDoesNotCompleteTheNextWriteOfTheSameCommand) {
    struct LateCase {
        int code;
        const char* key;
        // A fifth past the call's time-out (100 ms, calibration 200 ms): after its -701, and
        // far enough inside the window that follows for a loaded machine's delays.
        uint32_t lateMs;
        std::function<ResultCode(int32_t, int)> write;
        std::function<std::string(int)> stored; // what the device holds after write k
    };
    const LateCase cases[] = {
        {256, "duty", 120, [](int32_t h, int k) { return ZAVURUDIV_SetDutyCycle(h, 100 * k); },
         [](int k) { return std::to_string(100 * k); }},
        {193, "calibration", 240,
         [](int32_t h, int k) {
             return ZAVURUDIV_WriteCalibrationSector(h, Sector(static_cast<uint8_t>(k)).data());
         },
         SectorHex},
    };
    for (const LateCase& c : cases) {
        const std::string code = std::to_string(c.code);
        Fault("delay cmd=" + code + " nth=1 ms=" + std::to_string(c.lateMs));
        Fault("drop cmd=" + code + " nth=2");
        c.write(handle_, 1);
        const ResultCode second = c.write(handle_, 2);
        // The device took the first write only: a second call that reported success
        // would report what the device does not hold.
        EXPECT_EQ(Sim().Get(device_.dev, c.key), c.stored(1)) << code;
        EXPECT_NE(second, ZOBA_DI_OK) << code;
        // Past the window, the same command works as ever.
        EXPECT_EQ(c.write(handle_, 3), ZOBA_DI_OK) << code;
        EXPECT_EQ(Sim().Get(device_.dev, c.key), c.stored(3)) << code;
    }
}

// A frame that answers another command still fails the echo check.
TEST_F(WrongFrame, AnswerToAnotherCommandStillGivesWrongCommand) {
    Fault("stale code=0x0102 when=before cmd=256 count=1");
    EXPECT_EQ(ZAVURUDIV_SetDutyCycle(handle_, 5), ZOBA_DI_ResponseWrongCommand);
}

// The device sends one frame nobody asked for a few milliseconds after each answer, while
// no request is outstanding. Of another code it would fail the echo check, of the same
// code pass for the answer with the old data: it must be neither. Judged are the calls
// made while the frame was seen waiting in the port; one the worker has read already is
// dropped all the more, one still on its way when the request goes out is an answer.
TEST_F(WrongFrame, FrameSentBeforeTheRequestIsNoAnswer) {
    constexpr int kCalls = 40;
    Sim().Set(device_.dev, "status-words", "11 22 33");
    for (const char* code : {"0x0999", "0x0101"}) {
        Sim().Clear(device_.dev);
        Fault(std::string("stale when=after ms=8 cmd=257 code=") + code);
        int waiting = 0;
        int answered = 0;
        bool seen = false;
        for (int i = 0; i < kCalls; ++i) {
            int32_t words[4] = {};
            uint32_t count = 0;
            const ResultCode result = ZAVURUDIV_GetStatus(handle_, words, 4, &count);
            // A call that timed out (a machine too busy to answer in 100 ms) tells
            // nothing about the frame before it.
            if (seen && result != ZOBA_DI_NoResponse) {
                ++waiting;
                answered += result == ZOBA_DI_OK && count == 3 && words[2] == 33 ? 1 : 0;
            }
            const auto start = Clock::now();
            while (ReplyField(Sim().Get(device_.dev, "counters"), "output-pending") != "0" &&
                   MillisecondsSince(start) < kEventuallyMs) {
            }
            const auto written = Clock::now();
            seen = false;
            while (!seen && MillisecondsSince(written) < 20.0) {
                seen = UnreadInput(device_.com) > 0;
            }
        }
        EXPECT_EQ(answered, waiting) << "unasked frames of code " << code;
        RecordProperty(std::string("calls_after_a_waiting_frame_") + code, waiting);
    }
}

// A request too long to encode goes nowhere, so nothing on the line can answer it,
// however well a frame that arrives meanwhile passes the checks.
TEST_F(WrongFrame, RequestTooLongToSendIsNotAnswered) {
    const std::string dev = " dev=" + std::to_string(device_.dev);
    ASSERT_EQ(Sim().Command("flood rate=200 code=0x0103 len=0" + dev).substr(0, 2), "ok");
    const std::vector<int32_t> words(ZAVURUDIV_MAX_SENT_WORDS + 1, 7);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ZAVURUDIV_SetControl(handle_, words.data(), static_cast<uint32_t>(words.size())),
                  ZOBA_DI_NoResponse);
    }
    Sim().Command("flood rate=0" + dev);
    EXPECT_TRUE(Requests().empty()) << "nothing was written";
}

} // namespace
} // namespace zvtest

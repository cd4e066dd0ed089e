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

} // namespace
} // namespace zvtest

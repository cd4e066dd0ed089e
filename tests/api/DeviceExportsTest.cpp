/*
 * Exercises the library's device exports against the simulated device and checks both sides: what
 * the caller's buffers hold after a call, and which requests reached the device with which bytes.
 * The fixture opens a handle for each test; a test then prepares answers or faults by command code
 * where it needs them, calls the exports and compares. Many outputs are filled with a marker value
 * first, which tells what a call wrote from what it left alone.
 */
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "api/ApiFixture.h"

namespace zvtest {
namespace {

class DeviceExports : public OpenDeviceTest {};

TEST_F(DeviceExports, DeviceInfoIsCutToTheBufferAndZeroFilled) {
    // The answer is the bytes 1 to 40, so a buffer of 16 ends with the value 16.
    Answer(176, HexRun(40, 1));
    uint8_t info[24];
    std::memset(info, 0xEE, sizeof info);
    ASSERT_EQ(ZAVURUDIV_GetDeviceInfo(handle_, info, 16), ZOBA_DI_OK);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[15], 16);
    EXPECT_EQ(info[16], 0xEE) << "nothing beyond the size given";

    // The buffer still holds 1 to 16 from the call above, so zeroes after the fifth byte show that
    // the export cleared them.
    Answer(176, HexRun(5, 1));
    ASSERT_EQ(ZAVURUDIV_GetDeviceInfo(handle_, info, 16), ZOBA_DI_OK);
    EXPECT_EQ(info[4], 5);
    for (int i = 5; i < 16; ++i) {
        EXPECT_EQ(info[i], 0) << i;
    }

    Fault("drop cmd=176");
    // Refilled, so that the zeroes below can only come from the failed call itself.
    std::memset(info, 0xEE, sizeof info);
    EXPECT_EQ(ZAVURUDIV_GetDeviceInfo(handle_, info, 16), ZOBA_DI_NoResponse);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(info[i], 0) << i;
    }
    // A size of 0 still sends the command.
    Sim().Clear(device_.dev);
    EXPECT_EQ(ZAVURUDIV_GetDeviceInfo(handle_, info, 0), ZOBA_DI_OK);
}

// The expected count is the smallest of dataBytes / 4 rounded down, the capacity and 128. For 600
// bytes and room for 200 words that is min(150, 200, 128) = 128; for 10 bytes the last two are
// dropped and the count is 2.
struct WordCase {
    size_t dataBytes;
    uint32_t capacity;
    uint32_t expectedCount;
};

TEST_F(DeviceExports, WordReadsCountWholeWordsUpToCapacityAnd128) {
    const WordCase cases[] = {
        {10, 4, 2}, {6, 8, 1}, {600, 200, 128}, {12, 0, 0}, {0, 4, 0}, {16, 4, 4},
    };
    for (const WordCase& c : cases) {
        for (int code : {257, 258, 261}) {
            Answer(code, HexRun(c.dataBytes, 0x10));
            // The two extra words are there to catch a write past the capacity, and they keep
            // words[c.capacity] valid when the capacity is 0.
            std::vector<int32_t> words(c.capacity + 2, 0x7777);
            uint32_t count = 99;
            ResultCode result = ZOBA_DI_OK;
            if (code == 257) {
                result = ZAVURUDIV_GetStatus(handle_, words.data(), c.capacity, &count);
            } else if (code == 258) {
                result = ZAVURUDIV_GetControl(handle_, words.data(), c.capacity, &count);
            } else {
                result = ZAVURUDIV_GetCurrLimConfig(handle_, words.data(), c.capacity, &count);
            }
            const std::string what =
                "code " + std::to_string(code) + ", " + std::to_string(c.dataBytes) + " bytes";
            ASSERT_EQ(result, ZOBA_DI_OK) << what;
            EXPECT_EQ(count, c.expectedCount) << what;
            if (c.expectedCount > 0) {
                // The answer starts with the bytes 10 11 12 13, so the first byte ends up lowest.
                EXPECT_EQ(words[0], 0x13121110) << what << ": little-endian words";
            }
            // The cleared part runs to the capacity even where the limit of 128 applies: words 128
            // to 199 in the case of 600 bytes.
            for (uint32_t i = c.expectedCount; i < c.capacity; ++i) {
                EXPECT_EQ(words[i], 0) << what << ": cleared word " << i;
            }
            EXPECT_EQ(words[c.capacity], 0x7777) << what << ": nothing past the capacity";
        }
    }
}

TEST_F(DeviceExports, FailedWordReadLeavesZeroes) {
    Fault("status cmd=257");
    // Non-zero beforehand, so the zeroes checked below must have been written by the failing call.
    int32_t words[4] = {5, 5, 5, 5};
    uint32_t count = 9;
    EXPECT_EQ(ZAVURUDIV_GetStatus(handle_, words, 4, &count), ZOBA_DI_ResponseStatusError);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(words[3], 0);
}

TEST_F(DeviceExports, SetWordsUpTo474) {
    std::vector<int32_t> words(475);
    for (size_t i = 0; i < words.size(); ++i) {
        // The top byte varies with i % 7 and the low bytes hold i, so word 1 is 0x01000001 and
        // goes out as 01 00 00 01.
        words[i] = static_cast<int32_t>(0x01000000u * (i % 7) + i);
    }
    ASSERT_EQ(ZAVURUDIV_SetControl(handle_, words.data(), 474), ZOBA_DI_OK);
    ASSERT_EQ(ZAVURUDIV_SetCurrLimConfig(handle_, words.data(), 2), ZOBA_DI_OK);
    ASSERT_EQ(ZAVURUDIV_SetControl(handle_, words.data(), 0), ZOBA_DI_OK);
    EXPECT_EQ(ZAVURUDIV_SetControl(handle_, words.data(), 475), ZOBA_DI_NoResponse);
    // 0x40000000 words of four bytes are 2^32 bytes, which wraps to 0 in 32 bits; a limit tested
    // on such a product would take this for an empty request. The count must be refused before the
    // array is read, as it holds only 475 words.
    EXPECT_EQ(ZAVURUDIV_SetCurrLimConfig(handle_, words.data(), 0x40000000u), ZOBA_DI_NoResponse);

    const auto log = Requests();
    ASSERT_EQ(log.size(), 3u) << "the oversized requests were not sent";
    EXPECT_EQ(log[0].cmd, 259);
    // 474 words of four bytes.
    EXPECT_EQ(log[0].len, 1896u);
    EXPECT_EQ(log[1].cmd, 262);
    EXPECT_EQ(log[1].len, 8u);
    EXPECT_EQ(log[1].head, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(log[2].len, 0u);

    // Reading back two words shows that the refused call left the earlier configuration in place.
    int32_t back[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(ZAVURUDIV_GetCurrLimConfig(handle_, back, 4, &count), ZOBA_DI_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(back[1], words[1]);
}

// 1000 is 0x000003E8 and -2 is 0xFFFFFFFE in two's complement; the simulator's own reading of "-2"
// shows that the sign survives.
TEST_F(DeviceExports, DutyCycleGoesLeastSignificantByteFirst) {
    ASSERT_EQ(ZAVURUDIV_SetDutyCycle(handle_, 1000), ZOBA_DI_OK);
    ASSERT_EQ(ZAVURUDIV_SetDutyCycle(handle_, -2), ZOBA_DI_OK);
    const auto log = Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].head, (std::vector<uint8_t>{0xE8, 0x03, 0x00, 0x00}));
    EXPECT_EQ(log[1].head, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Sim().Get(device_.dev, "duty"), "-2");
}

TEST_F(DeviceExports, CalibrationRoundTripAndWrongLengths) {
    std::array<uint8_t, 1536> sector{};
    for (size_t i = 0; i < sector.size(); ++i) {
        // As 13 is odd, 256 successive bytes all differ, so data shifted by a few bytes would not
        // compare equal.
        sector[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    ASSERT_EQ(ZAVURUDIV_WriteCalibrationSector(handle_, sector.data()), ZOBA_DI_OK);
    std::array<uint8_t, 1536> back{};
    ASSERT_EQ(ZAVURUDIV_ReadCalibrationSector(handle_, back.data()), ZOBA_DI_OK);
    EXPECT_EQ(back, sector);

    // One byte short, one byte long and empty. Unlike GetDeviceInfo, this export leaves the
    // caller's buffer as it was on a failure, which the first and last bytes stand for.
    for (size_t length : {1535u, 1537u, 0u}) {
        Answer(192, HexRun(length));
        std::array<uint8_t, 1536> untouched;
        untouched.fill(0x3C);
        EXPECT_EQ(ZAVURUDIV_ReadCalibrationSector(handle_, untouched.data()),
                  ZOBA_DI_BadCalibrationLength)
            << length;
        EXPECT_EQ(untouched[0], 0x3C) << length;
        EXPECT_EQ(untouched[1535], 0x3C) << length;
    }
    Fault("drop cmd=192");
    back.fill(0x3C);
    EXPECT_EQ(ZAVURUDIV_ReadCalibrationSector(handle_, back.data()), ZOBA_DI_NoResponse);
    EXPECT_EQ(back[0], 0x3C);
}

// `value` is made of at most the first four answer bytes, lowest first, while `length` counts them
// all: six bytes 01 to 06 give 0x04030201 and 6.
struct TestCase {
    const char* answer;
    uint64_t value;
    uint32_t length;
};

TEST_F(DeviceExports, TestRoutineValueAndLength) {
    const TestCase cases[] = {
        {"3412", 0x1234, 2}, {"010203040506", 0x04030201, 6}, {"", 0, 0},
        {"ff", 0xFF, 1},     {"ffffffff", 0xFFFFFFFFull, 4},
    };
    for (const TestCase& c : cases) {
        Answer(0x0333, c.answer);
        // All eight bytes are set, so a call that wrote only the low four would leave 0xAAAAAAAA
        // in the high half and fail the comparison.
        uint64_t value = 0xAAAAAAAAAAAAAAAAull;
        uint32_t length = 77;
        ASSERT_EQ(
            ZAVURUDIV_TestRoutine(handle_, 0x0333, 0xDEAD, &value, &length, kAnsweredTimeoutMs),
            ZOBA_DI_OK)
            << c.answer;
        EXPECT_EQ(value, c.value) << c.answer << ": high half 0";
        EXPECT_EQ(length, c.length) << c.answer;
    }
}

TEST_F(DeviceExports, TestRoutineTakesTheLow16BitsOfCodeAndTimeout) {
    // The code 0x10103 is cut to 0x0103, and the 0x10000 added to the timeout drops out in the
    // same way.
    uint64_t value = 5;
    uint32_t length = 5;
    ASSERT_EQ(
        ZAVURUDIV_TestRoutine(handle_, 0x10103, 0, &value, &length, 0x10000 + kAnsweredTimeoutMs),
        ZOBA_DI_OK);
    const auto log = Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cmd, 0x0103);
    EXPECT_EQ(log[0].len, 0u) << "sent with an empty payload";

    // 65536 ms acts as 0 ms: the answer comes too late for it.
    value = 5;
    length = 5;
    EXPECT_EQ(ZAVURUDIV_TestRoutine(handle_, 0x0333, 0, &value, &length, 65536),
              ZOBA_DI_NoResponse);
    EXPECT_EQ(value, 5u) << "a failure writes neither value nor length";
    EXPECT_EQ(length, 5u);
}

// Each row pairs one fault in the device's answer with the result code that the caller must see,
// so the different failures stay distinguishable through the exports.
TEST_F(DeviceExports, ExchangeFailuresReachTheHost) {
    struct Case {
        const char* fault;
        ResultCode code;
    };
    const Case cases[] = {
        {"short len=1", ZOBA_DI_ResponseTooShort},
        {"wrong-code", ZOBA_DI_ResponseWrongCommand},
        {"status value=9", ZOBA_DI_ResponseStatusError},
        {"drop", ZOBA_DI_NoResponse},
    };
    for (const Case& c : cases) {
        Sim().Clear(device_.dev);
        // The suffix ties the fault to command 256, the one that SetDutyCycle sends.
        Fault(std::string(c.fault) + " cmd=256");
        EXPECT_EQ(ZAVURUDIV_SetDutyCycle(handle_, 1), c.code) << c.fault;
    }
}

} // namespace
} // namespace zvtest

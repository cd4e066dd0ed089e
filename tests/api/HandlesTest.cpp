#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "api/ApiFixture.h"

namespace zvtest {
namespace {

// Every handle-taking export called with `handle`: all must give -700 and write nothing
// (but the count of ZAVURUDIV_GetStatus).
void ExpectInvalidEverywhere(int32_t handle) {
    // Each output starts with a recognisable value, so a write by a refused call shows in the
    // checks below.
    int32_t words[4] = {7, 7, 7, 7};
    uint32_t count = 9;
    uint8_t bytes[1536];
    std::memset(bytes, 0x5C, sizeof bytes);
    uint64_t value = 0x1111111111111111ull;
    uint32_t length = 9;
    char text[8] = "unset";
    int32_t progress = 42;
    const int32_t invalid = ZOBA_DI_InvalidHandle;

    EXPECT_EQ(ZAVURUDIV_GetDeviceInfo(handle, bytes, sizeof bytes), invalid);
    EXPECT_EQ(bytes[0], 0x5C);
    EXPECT_EQ(ZAVURUDIV_GetControl(handle, words, 4, &count), invalid);
    EXPECT_EQ(ZAVURUDIV_GetCurrLimConfig(handle, words, 4, &count), invalid);
    EXPECT_EQ(count, 9u) << "only GetStatus writes its count for an absent handle";
    // This call has to follow the check for 9, because it sets the shared count to 0 even though
    // it refuses the handle.
    EXPECT_EQ(ZAVURUDIV_GetStatus(handle, words, 4, &count), invalid);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(words[0], 7);
    EXPECT_EQ(ZAVURUDIV_SetControl(handle, words, 4), invalid);
    EXPECT_EQ(ZAVURUDIV_SetCurrLimConfig(handle, words, 4), invalid);
    EXPECT_EQ(ZAVURUDIV_SetDutyCycle(handle, 1), invalid);
    EXPECT_EQ(ZAVURUDIV_ReadCalibrationSector(handle, bytes), invalid);
    EXPECT_EQ(bytes[0], 0x5C);
    EXPECT_EQ(ZAVURUDIV_WriteCalibrationSector(handle, bytes), invalid);
    EXPECT_EQ(ZAVURUDIV_TestRoutine(handle, 257, 0, &value, &length, 100), invalid);
    EXPECT_EQ(value, 0x1111111111111111ull);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(ZAVURUDIV_UpdateFirmware(handle, bytes, 6, text, sizeof text), invalid);
    EXPECT_STREQ(text, "unset");
    EXPECT_EQ(ZAVURUDIV_GetUpdateStatus(handle, &progress, text, sizeof text), invalid);
    EXPECT_EQ(progress, 42);
    EXPECT_STREQ(text, "unset");
    ZAVURUDIV_CloseDevice(handle);
}

class Handles : public SimDeviceTest {};

TEST_F(Handles, AFailedOpenUsesUpItsNumberAndWritesZero) {
    int32_t first = -1;
    ASSERT_EQ(ZAVURUDIV_OpenDevice(&first, device_.com), ZOBA_DI_OK);
    int32_t failed = -1;
    EXPECT_EQ(ZAVURUDIV_OpenDevice(&failed, 9999), ZOBA_DI_PortOpenFailed);
    EXPECT_EQ(failed, 0);
    ZAVURUDIV_CloseDevice(first);
    int32_t next = -1;
    ASSERT_EQ(ZAVURUDIV_OpenDevice(&next, device_.com), ZOBA_DI_OK);
    // If first is 5, the failed open takes 6 although it writes 0, and the next successful open
    // gets 7.
    EXPECT_EQ(next, first + 2) << "the failed open's number stays used up";
    ExpectInvalidEverywhere(first);
    ZAVURUDIV_CloseDevice(next);
    ExpectInvalidEverywhere(next);
}

TEST_F(Handles, UnknownHandlesAreInvalidAndClosingThemDoesNothing) {
    int32_t open = 0;
    ASSERT_EQ(ZAVURUDIV_OpenDevice(&open, device_.com), ZOBA_DI_OK);
    // 0 is what a failed open writes, and open + 1 is the number that the next open would get.
    for (int32_t handle : {0, -1, 1, 3309, open + 1, open + 1000}) {
        ExpectInvalidEverywhere(handle);
    }
    // The open device was not disturbed by any of that.
    uint32_t count = 0;
    int32_t words[8];
    EXPECT_EQ(ZAVURUDIV_GetStatus(open, words, 8, &count), ZOBA_DI_OK);
    EXPECT_EQ(count, 8u);
    ZAVURUDIV_CloseDevice(open);
    ZAVURUDIV_CloseDevice(open);
}

TEST_F(Handles, APortHeldByAnotherHandleIsRefused) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not enforce exclusive opens of COM ports";
    }
    int32_t first = 0;
    ASSERT_EQ(ZAVURUDIV_OpenDevice(&first, device_.com), ZOBA_DI_OK);
    int32_t second = -1;
    EXPECT_EQ(ZAVURUDIV_OpenDevice(&second, device_.com), ZOBA_DI_PortAccessDenied);
    EXPECT_EQ(second, 0);
    uint32_t count = 0;
    int32_t words[8];
    // The refused open must leave the first handle's connection working.
    EXPECT_EQ(ZAVURUDIV_GetStatus(first, words, 8, &count), ZOBA_DI_OK);
    ZAVURUDIV_CloseDevice(first);
}

// Opens and closes from one thread while three others call back to back, one on each
// device, and a fourth calls on whichever handle the opens last gave out. Each open
// and close waits only for the calls in progress: all of them end while the callers
// are still at it, long before the callers' own bound.
TEST_F(Handles, OpenAndCloseWhileOtherThreadsCall) {
    constexpr int kRounds = 10;
    std::vector<SimDevice> devices = {AddDevice(), AddDevice(), AddDevice()};
    std::vector<int32_t> handles(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        ASSERT_EQ(ZAVURUDIV_OpenDevice(&handles[i], devices[i].com), ZOBA_DI_OK);
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> callersTimedOut{false};
    std::atomic<int32_t> latest{0};
    std::atomic<int> wrong{0};
    std::atomic<long> calls{0};
    auto caller = [&](std::function<int32_t()> handle, std::vector<ResultCode> allowed) {
        const auto start = Clock::now();
        while (!stop) {
            if (MillisecondsSince(start) > kEventuallyMs) {
                callersTimedOut = true;
                return;
            }
            int32_t words[4];
            uint32_t count = 0;
            const ResultCode result = ZAVURUDIV_GetStatus(handle(), words, 4, &count);
            if (std::find(allowed.begin(), allowed.end(), result) == allowed.end()) {
                ++wrong;
            }
            ++calls;
        }
    };
    std::vector<std::thread> callers;
    for (int32_t h : handles) {
        callers.emplace_back(caller, [h] { return h; }, std::vector<ResultCode>{ZOBA_DI_OK});
    }
    callers.emplace_back(caller, [&latest] { return latest.load(); },
                         std::vector<ResultCode>{ZOBA_DI_OK, ZOBA_DI_InvalidHandle});
    for (int round = 0; round < kRounds; ++round) {
        int32_t handle = 0;
        ASSERT_EQ(ZAVURUDIV_OpenDevice(&handle, device_.com), ZOBA_DI_OK);
        latest = handle;
        ZAVURUDIV_CloseDevice(handle);
    }
    EXPECT_FALSE(callersTimedOut) << "an open or close waited for the callers to stop";
    stop = true;
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(calls, 0);
    for (size_t i = 0; i < devices.size(); ++i) {
        ZAVURUDIV_CloseDevice(handles[i]);
        Sim().RemoveDevice(devices[i].dev);
    }
}

TEST(LibraryWithoutDevice, VersionAndTheExportsThatDoNothing) {
    uint32_t version = 0;
    EXPECT_EQ(ZAVURUDIV_GetVersion(&version), ZOBA_DI_OK);
    // Read from the top byte down, this is version 1.0.0.14.
    EXPECT_EQ(version, 0x0100000Eu);
    EXPECT_EQ(ZAVURUDIV_GetAvailablePorts(nullptr, nullptr, nullptr), ZOBA_DI_NotSupported);
    ZAVURUDIV_GetErrorMessage(nullptr, nullptr, nullptr);
}

} // namespace
} // namespace zvtest

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "transport/OS_Event.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `wait` with stdout captured and hands back what it printed.
template <typename Wait> std::string PrintedBy(Wait wait) {
    testing::internal::CaptureStdout();
    wait();
    return testing::internal::GetCapturedStdout();
}

TEST(OsEvent, StaysSignalledAfterASuccessfulWaitUntilReset) {
    OS_Event event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0)) << "a successful wait must not consume the signal";
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(OsEvent, PollOfAnUnsignalledEventFailsQuietly) {
    OS_Event event;
    bool signalled = true;
    EXPECT_EQ(PrintedBy([&] { signalled = event.Wait(0); }), "");
    EXPECT_FALSE(signalled);
}

TEST(OsEvent, TimedWaitDoesNotReturnEarly) {
    OS_Event event;
    constexpr int kTimeoutMs = 60;
    const auto start = Clock::now();
    EXPECT_FALSE(event.Wait(kTimeoutMs));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // A little slack for timer granularity.
    EXPECT_GE(elapsed, kTimeoutMs - 5);
}

TEST(OsEvent, SetFromAnotherThreadWakesTheWaiter) {
    OS_Event event;
    // The pause only makes it likely that the waiter is blocked by the time of the set;
    // the verdict holds in either order: the wait ends with the set, far sooner than its
    // time-out.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    const auto start = Clock::now();
    const bool signalled = event.Wait(60000);
    const auto elapsed = Clock::now() - start;
    setter.join();
    EXPECT_TRUE(signalled);
    EXPECT_LT(elapsed, std::chrono::seconds(30)) << "the waiter slept through the signal";
}

TEST(OsEvent, WaitAfterCloseReportsTheFailedWait) {
    OS_Event event;
    event.Set();
    event.Close();
    bool signalled = true;
    EXPECT_EQ(PrintedBy([&] { signalled = event.Wait(0); }), "zob_assert : 0 : OS_Event : 85\n");
    EXPECT_FALSE(signalled);

    // A closed event can no longer be signalled; every wait keeps reporting.
    event.Set();
    event.Reset();
    EXPECT_EQ(PrintedBy([&] { signalled = event.Wait(10); }), "zob_assert : 0 : OS_Event : 85\n");
    EXPECT_FALSE(signalled);
    event.Close(); // a second close, and the destructor's, must be harmless
}

} // namespace

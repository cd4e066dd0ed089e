#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "transport/OS_Event.h"
#include "transport/WaitTimer.h"

namespace zvtest {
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

// Each timed wait runs without a timer (as where the system refuses one), through a
// timer as created (its waits plain until one comes back late), and through a timer
// that times every wait. Natively all three are the plain wait.
enum class TimerUse { None, AsCreated, Engaged };

class TimedWait : public testing::TestWithParam<TimerUse> {
protected:
    void SetUp() override {
        if (GetParam() == TimerUse::Engaged) {
            timer_.Engage();
        }
    }

    const WaitTimer* Timer() const { return GetParam() == TimerUse::None ? nullptr : &timer_; }

    static long MillisecondsSince(Clock::time_point start) {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    WaitTimer timer_;
};

TEST_P(TimedWait, DoesNotReturnEarly) {
    OS_Event event;
    for (const uint32_t timeoutMs : {1u, 5u, 60u}) {
        const auto start = Clock::now();
        EXPECT_FALSE(event.Wait(timeoutMs, Timer()));
        EXPECT_GE(MillisecondsSince(start), static_cast<long>(timeoutMs) - 1) << timeoutMs;
    }
}

TEST_P(TimedWait, ASetEventEndsItAndStaysSignalled) {
    OS_Event event;
    event.Set();
    EXPECT_TRUE(event.Wait(5, Timer()));
    EXPECT_TRUE(event.Wait(5, Timer())) << "a successful wait must not consume the signal";
    event.Reset();
    EXPECT_FALSE(event.Wait(1, Timer()));
}

// The timer armed by a wait that the event ended fires later; the next wait must still
// last its own time-out.
TEST_P(TimedWait, ATimerLeftFromAnEndedWaitDoesNotCutTheNextShort) {
    OS_Event event;
    event.Set();
    EXPECT_TRUE(event.Wait(5, Timer()));
    event.Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = Clock::now();
    EXPECT_FALSE(event.Wait(30, Timer()));
    EXPECT_GE(MillisecondsSince(start), 29);
}

TEST_P(TimedWait, SetFromAnotherThreadWakesTheWaiter) {
    OS_Event event;
    // The pause only makes it likely that the waiter is blocked by the time of the set;
    // the verdict holds in either order: the wait ends with the set, far sooner than its
    // time-out.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    const auto start = Clock::now();
    const bool signalled = event.Wait(60000, Timer());
    const auto elapsed = Clock::now() - start;
    setter.join();
    EXPECT_TRUE(signalled);
    EXPECT_LT(elapsed, std::chrono::seconds(30)) << "the waiter slept through the signal";
}

TEST_P(TimedWait, WaitAfterCloseReportsTheFailedWait) {
    OS_Event event;
    event.Set();
    event.Close();
    bool signalled = true;
    EXPECT_EQ(PrintedBy([&] { signalled = event.Wait(0, Timer()); }),
              "zob_assert : 0 : OS_Event : 85\n");
    EXPECT_FALSE(signalled);

    // A closed event can no longer be signalled; every wait keeps reporting.
    event.Set();
    event.Reset();
    EXPECT_EQ(PrintedBy([&] { signalled = event.Wait(10, Timer()); }),
              "zob_assert : 0 : OS_Event : 85\n");
    EXPECT_FALSE(signalled);
    event.Close(); // a second close, and the destructor's, must be harmless
}

INSTANTIATE_TEST_SUITE_P(TimerUses, TimedWait,
                         testing::Values(TimerUse::None, TimerUse::AsCreated, TimerUse::Engaged),
                         [](const testing::TestParamInfo<TimerUse>& param) {
                             switch (param.param) {
                             case TimerUse::None:
                                 return "NoTimer";
                             case TimerUse::AsCreated:
                                 return "TimerAsCreated";
                             default:
                                 return "TimerEngaged";
                             }
                         });

} // namespace
} // namespace zvtest

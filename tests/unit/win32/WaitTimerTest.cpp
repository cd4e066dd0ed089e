// The worker's wait timer on Windows: created, and engaged by the first plain wait that
// comes back late, which is how a coarse system timer shows itself.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>

#include "transport/OS_Event.h"
#include "transport/WaitTimer.h"

namespace zvtest {
namespace {

struct Waiter {
    OS_Event event;
    WaitTimer timer;
    std::atomic<bool> stop{false};
};

DWORD WINAPI WaitInALoop(void* argument) {
    auto* waiter = static_cast<Waiter*>(argument);
    while (!waiter->stop) {
        waiter->event.Wait(1, &waiter->timer);
    }
    return 0;
}

TEST(WaitTimer, IsCreated) {
    WaitTimer timer;
    EXPECT_NE(timer.NativeHandle(), nullptr);
    EXPECT_FALSE(timer.Engaged()) << "plain waits until one comes back late";
}

// Holding the waiting thread suspended past its time-out brings its wait back late, as
// a coarse tick would. It waits nearly all the time, so a hold lands inside a wait at
// once, or within a few tries.
TEST(WaitTimer, ALatePlainWaitEngagesIt) {
    Waiter waiter;
    HANDLE thread = CreateThread(nullptr, 0, WaitInALoop, &waiter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const auto start = std::chrono::steady_clock::now();
    while (!waiter.timer.Engaged() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        SuspendThread(thread);
        Sleep(20);
        ResumeThread(thread);
        Sleep(5);
    }
    EXPECT_TRUE(waiter.timer.Engaged());
    waiter.stop = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

} // namespace
} // namespace zvtest

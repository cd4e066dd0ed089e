#include <gtest/gtest.h>

#include <chrono>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace zvtest {
namespace {

using Clock = std::chrono::steady_clock;

// A worker that parks at once, as the client's does when told to stop: it sets its exit
// event and waits for its release.
struct Parking {
    sys::Event* exited = sys::CreateManualEvent();
    sys::Event* release = sys::CreateManualEvent();
    ~Parking() {
        sys::CloseEvent(exited);
        sys::CloseEvent(release);
    }
    static unsigned Run(void* argument) {
        auto* self = static_cast<Parking*>(argument);
        sys::ParkExitedThread(self->exited, self->release);
        return 0;
    }
};

// Runs until released, without a word of its exit.
unsigned WaitForRelease(void* release) {
    sys::WaitEvent(static_cast<sys::Event*>(release), 60000);
    return 0;
}

TEST(WaitEventOrThread, TellsAnExitedWorkerFromOneStillRunning) {
    Parking parked;
    sys::Thread* thread = sys::StartThread(Parking::Run, &parked);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(sys::WaitEventOrThread(parked.exited, thread, 20000));
    sys::ReleaseAndJoin(thread, parked.release);

    sys::Event* never = sys::CreateManualEvent();
    sys::Event* release = sys::CreateManualEvent();
    sys::Thread* running = sys::StartThread(WaitForRelease, release);
    ASSERT_NE(running, nullptr);
    const auto start = Clock::now();
    EXPECT_FALSE(sys::WaitEventOrThread(never, running, 50));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50)) << "the wait ended early";
    sys::ReleaseAndJoin(running, release);
    sys::CloseEvent(never);
    sys::CloseEvent(release);
}

} // namespace
} // namespace zvtest

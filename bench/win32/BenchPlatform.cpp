#include "BenchPlatform.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#ifndef CREATE_WAITABLE_TIMER_MANUAL_RESET
#define CREATE_WAITABLE_TIMER_MANUAL_RESET 0x00000001
#endif
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zvbench {

const char* const kPlatformName = "wine";

// The simulator's links are the prefix's COM ports already.
void NameSimulatedPort(int) {}

ProcessUsage ReadProcessUsage() {
    FILETIME created, exited, kernel, user;
    ProcessUsage result;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME& time) {
            return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        // 10,000 ticks make a millisecond, so 12,500,000 ticks are 1250 ms. The switch count keeps
        // its default of -1.
        result.cpuMs = static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0; // 100 ns units
    }
    return result;
}

bool AllocationCounting() { return false; }
void StartCountingAllocations() {}
void StopCountingAllocations(AllocationCounts&) {}

namespace {

struct CycleThreads {
    std::atomic<bool> stop{false};
    std::vector<HANDLE> handles;
    std::vector<std::thread> threads;
};

std::unique_ptr<CycleThreads> cycleThreads;

// As the library's timed wait: the timer armed for the time-out, then the event or
// the timer, whichever comes first.
void TimerWait(HANDLE event, HANDLE timer, DWORD ms) {
    LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units: 5 ms gives -50000. Arming also resets the
    // manual-reset timer, so the previous wait's expiry does not end this one.
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    HANDLE both[2] = {event, timer};
    // The time-out is only a backstop, 16 ms beyond the timer's own due time.
    WaitForMultipleObjects(2, both, FALSE, ms + 16);
}

} // namespace

bool StartCycleThreads(int count, bool timerWaits) {
    cycleThreads = std::make_unique<CycleThreads>();
    CycleThreads& all = *cycleThreads;
    for (int i = 0; i < count; ++i) {
        HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE txEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE timer = timerWaits
                           ? CreateWaitableTimerExW(nullptr, nullptr,
                                                    CREATE_WAITABLE_TIMER_MANUAL_RESET |
                                                        CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                    TIMER_ALL_ACCESS)
                           : nullptr;
        // Recorded before the timer is checked, so that the StopCycleThreads call on failure
        // closes these two as well and joins the threads already running.
        all.handles.insert(all.handles.end(), {stopEvent, txEvent});
        if (timerWaits && timer == nullptr) {
            StopCycleThreads();
            return false;
        }
        if (timer != nullptr) {
            all.handles.push_back(timer);
        }
        all.threads.emplace_back([&all, stopEvent, txEvent, timer] {
            while (!all.stop) {
                if (timer != nullptr) {
                    TimerWait(stopEvent, timer, 5);
                    TimerWait(txEvent, timer, 1);
                } else {
                    WaitForSingleObject(stopEvent, 5);
                    WaitForSingleObject(txEvent, 1);
                }
            }
        });
    }
    return true;
}

void StopCycleThreads() {
    if (!cycleThreads) {
        return;
    }
    cycleThreads->stop = true;
    for (std::thread& thread : cycleThreads->threads) {
        thread.join();
    }
    // Closed only after the joins, since the threads wait on these handles until they end.
    for (HANDLE handle : cycleThreads->handles) {
        CloseHandle(handle);
    }
    cycleThreads.reset();
}

} // namespace zvbench

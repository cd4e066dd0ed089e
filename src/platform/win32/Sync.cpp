#include "platform/Sync.h"

#include <windows.h>

#include "platform/win32/Handles.h"

#include <new>

#ifndef CREATE_WAITABLE_TIMER_MANUAL_RESET
#define CREATE_WAITABLE_TIMER_MANUAL_RESET 0x00000001
#endif
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace sys {
namespace {

// Should the timer never fire, the plain time-out ends the wait one tick later.
constexpr DWORD TIMER_BACKSTOP_MS = 16;

} // namespace

Event* CreateManualEvent() { return AsEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

WaitResult WaitEvent(Event* event, uint32_t timeoutMs) {
    switch (WaitForSingleObject(Native(event), timeoutMs)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_TIMEOUT:
        return WaitResult::Timeout;
    case WAIT_ABANDONED:
        return WaitResult::Abandoned;
    default:
        return WaitResult::Failed;
    }
}

namespace {

// A plain wait that ends this much later than asked was rounded up to a tick of the
// system timer; the timer's default tick (15.625 ms) overshoots a 1 ms or 5 ms wait by
// up to 14 ms, a fine one (Wine, or a host that raised the timer resolution) by well
// under 1 ms.
constexpr double COARSE_OVERSHOOT_MS = 2.0;

} // namespace

// The timer of one waiting thread. Its waits stay plain until one of them shows that
// the system's timer is coarse, so that a system whose plain waits are fine pays
// nothing for the timer.
struct Timer {
    HANDLE timer;
    bool engaged;
    double ticksPerMs;
};

namespace {

double NowMs(const Timer& state) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / state.ticksPerMs;
}

WaitResult PlainWaitNoting(Event* event, Timer& state, uint32_t timeoutMs) {
    const double start = NowMs(state);
    const WaitResult result = WaitEvent(event, timeoutMs);
    if (result == WaitResult::Timeout && NowMs(state) - start > timeoutMs + COARSE_OVERSHOOT_MS) {
        state.engaged = true;
    }
    return result;
}

} // namespace

// Windows 10 1803 and later; elsewhere the flag is refused and waits keep the tick.
// Unlike timeBeginPeriod, it changes nothing for the rest of the host process. Manual
// reset: arming such a timer clears the signal that it left when a wait ended on the
// event first (Wine keeps that signal for an auto-reset timer, which would cut the
// next wait short).
Timer* CreateWaitTimer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr,
                                          CREATE_WAITABLE_TIMER_MANUAL_RESET |
                                              CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    LARGE_INTEGER frequency;
    if (timer == nullptr || !QueryPerformanceFrequency(&frequency)) {
        if (timer != nullptr) {
            CloseHandle(timer);
        }
        return nullptr;
    }
    return new (std::nothrow)
        Timer{timer, false, static_cast<double>(frequency.QuadPart) / 1000.0};
}

void CloseWaitTimer(Timer* timer) {
    CloseHandle(timer->timer);
    delete timer;
}

void EngageWaitTimer(Timer* timer) { timer->engaged = true; }

bool WaitTimerEngaged(Timer* timer) { return timer->engaged; }

WaitResult WaitEventTimed(Event* event, Timer* timer, uint32_t timeoutMs) {
    if (timer == nullptr || timeoutMs == 0 || timeoutMs > INFINITE - TIMER_BACKSTOP_MS) {
        return WaitEvent(event, timeoutMs);
    }
    Timer& state = *timer;
    if (!state.engaged) {
        return PlainWaitNoting(event, state, timeoutMs);
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000; // relative, in 100 ns
    if (!SetWaitableTimer(state.timer, &due, 0, nullptr, nullptr, FALSE)) {
        return WaitEvent(event, timeoutMs);
    }
    HANDLE handles[2] = {Native(event), state.timer};
    // The event comes first, so one set when the timer fires too still counts.
    switch (WaitForMultipleObjects(2, handles, FALSE, timeoutMs + TIMER_BACKSTOP_MS)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_OBJECT_0 + 1:
    case WAIT_TIMEOUT:
        return WaitResult::Timeout;
    case WAIT_ABANDONED_0:
    case WAIT_ABANDONED_0 + 1:
        return WaitResult::Abandoned;
    default:
        return WaitResult::Failed;
    }
}

void SetEvent(Event* event) { ::SetEvent(Native(event)); }

void ResetEvent(Event* event) { ::ResetEvent(Native(event)); }

void CloseEvent(Event* event) { CloseHandle(Native(event)); }

struct Monitor {
    CRITICAL_SECTION section;
    CONDITION_VARIABLE changed;
};

Monitor* CreateMonitor() {
    auto* monitor = new (std::nothrow) Monitor;
    if (monitor != nullptr) {
        InitializeCriticalSection(&monitor->section);
        InitializeConditionVariable(&monitor->changed);
    }
    return monitor;
}

void EnterMonitor(Monitor* monitor) { EnterCriticalSection(&monitor->section); }

void LeaveMonitor(Monitor* monitor) { LeaveCriticalSection(&monitor->section); }

void WaitMonitor(Monitor* monitor) {
    SleepConditionVariableCS(&monitor->changed, &monitor->section, INFINITE);
}

void WakeMonitor(Monitor* monitor) { WakeAllConditionVariable(&monitor->changed); }

// A condition variable needs no deletion.
void CloseMonitor(Monitor* monitor) {
    if (monitor == nullptr) {
        return;
    }
    DeleteCriticalSection(&monitor->section);
    delete monitor;
}

// Windows has no fork; nothing calls this.
void RenewMonitorInChild(Monitor*) {}

} // namespace sys

#include "platform/Sync.h"

#include <windows.h>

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

void* CreateManualEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

WaitResult WaitEvent(void* event, uint32_t timeoutMs) {
    switch (WaitForSingleObject(event, timeoutMs)) {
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

// The timer of one waiting thread. Its waits stay plain until one of them shows that
// the system's timer is coarse, so that a system whose plain waits are fine pays
// nothing for the timer.
struct WaitTimerState {
    HANDLE timer;
    bool engaged;
    double ticksPerMs;
};

double NowMs(const WaitTimerState& state) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / state.ticksPerMs;
}

WaitResult PlainWaitNoting(void* event, WaitTimerState& state, uint32_t timeoutMs) {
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
void* CreateWaitTimer() {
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
        WaitTimerState{timer, false, static_cast<double>(frequency.QuadPart) / 1000.0};
}

void CloseWaitTimer(void* timer) {
    auto* state = static_cast<WaitTimerState*>(timer);
    CloseHandle(state->timer);
    delete state;
}

void EngageWaitTimer(void* timer) {
    static_cast<WaitTimerState*>(timer)->engaged = true;
}

bool WaitTimerEngaged(void* timer) {
    return static_cast<WaitTimerState*>(timer)->engaged;
}

WaitResult WaitEventTimed(void* event, void* timer, uint32_t timeoutMs) {
    if (timer == nullptr || timeoutMs == 0 || timeoutMs > INFINITE - TIMER_BACKSTOP_MS) {
        return WaitEvent(event, timeoutMs);
    }
    WaitTimerState& state = *static_cast<WaitTimerState*>(timer);
    if (!state.engaged) {
        return PlainWaitNoting(event, state, timeoutMs);
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000; // relative, in 100 ns
    if (!SetWaitableTimer(state.timer, &due, 0, nullptr, nullptr, FALSE)) {
        return WaitEvent(event, timeoutMs);
    }
    HANDLE handles[2] = {event, state.timer};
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

void SetEvent(void* event) { ::SetEvent(event); }

void ResetEvent(void* event) { ::ResetEvent(event); }

void CloseEvent(void* event) { CloseHandle(event); }

} // namespace sys

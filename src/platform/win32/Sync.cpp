#include "platform/Sync.h"

#include <windows.h>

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

// Windows 10 1803 and later; elsewhere the flag is refused and waits keep the tick.
// Unlike timeBeginPeriod, it changes nothing for the rest of the host process. Manual
// reset: arming such a timer clears the signal that it left when a wait ended on the
// event first (Wine keeps that signal for an auto-reset timer, which would cut the
// next wait short).
void* CreateWaitTimer() {
    return CreateWaitableTimerExW(nullptr, nullptr,
                                  CREATE_WAITABLE_TIMER_MANUAL_RESET |
                                      CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                  TIMER_ALL_ACCESS);
}

void CloseWaitTimer(void* timer) {
    CloseHandle(timer);
}

WaitResult WaitEventTimed(void* event, void* timer, uint32_t timeoutMs) {
    if (timer == nullptr || timeoutMs == 0 || timeoutMs > INFINITE - TIMER_BACKSTOP_MS) {
        return WaitEvent(event, timeoutMs);
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000; // relative, in 100 ns
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        return WaitEvent(event, timeoutMs);
    }
    HANDLE handles[2] = {event, timer};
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

void* CreateLock() {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
}

void EnterLock(void* lock) { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock)); }

void LeaveLock(void* lock) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock)); }

void DeleteLock(void* lock) {
    auto* section = static_cast<CRITICAL_SECTION*>(lock);
    DeleteCriticalSection(section);
    delete section;
}

} // namespace sys

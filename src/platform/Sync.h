#pragma once

#include <cstdint>

// The operating system's primitives behind the portable classes. Each platform
// directory implements all of them; handles are opaque pointers (a Win32 HANDLE is
// one), null meaning "none".
namespace sys {

enum class WaitResult { Signalled, Timeout, Abandoned, Failed };

// Manual-reset, initially non-signalled, unnamed event; null on failure.
void* CreateManualEvent();
WaitResult WaitEvent(void* event, uint32_t timeoutMs);
void SetEvent(void* event);
void ResetEvent(void* event);
void CloseEvent(void* event);

// A timer that lets one thread wait a few milliseconds as long as it asked for, where
// the system's default tick (15.625 ms on Windows) would stretch a 1 ms or 5 ms wait
// to a whole tick. Null where the system has none or none is needed: the waits then
// take the plain time-out. Its waits stay plain until one of them comes back a tick
// late; from then on each is timed by the timer.
void* CreateWaitTimer();
void CloseWaitTimer(void* timer);
// Times every wait by the timer from now on, without waiting for a late plain wait.
void EngageWaitTimer(void* timer);
bool WaitTimerEngaged(void* timer);
// As WaitEvent, timed by `timer` when there is one.
WaitResult WaitEventTimed(void* event, void* timer, uint32_t timeoutMs);

void SleepMs(uint32_t ms);

} // namespace sys

#pragma once

#include <cstdint>

// The operating system's primitives behind the portable classes. Each platform
// directory implements all of them. The handles are pointers to types that only the
// platform's own files define (on Windows they stand for the system's HANDLEs), null
// meaning "none".
namespace sys {

struct Event;
struct Timer;

enum class WaitResult { Signalled, Timeout, Abandoned, Failed };

// Manual-reset, initially non-signalled, unnamed event; null on failure.
Event* CreateManualEvent();
WaitResult WaitEvent(Event* event, uint32_t timeoutMs);
void SetEvent(Event* event);
void ResetEvent(Event* event);
void CloseEvent(Event* event);

// A timer that lets one thread wait a few milliseconds as long as it asked for, where
// the system's default tick (15.625 ms on Windows) would stretch a 1 ms or 5 ms wait
// to a whole tick. Null where the system has none or none is needed: the waits then
// take the plain time-out. Its waits stay plain until one of them comes back a tick
// late; from then on each is timed by the timer.
Timer* CreateWaitTimer();
void CloseWaitTimer(Timer* timer);
// Times every wait by the timer from now on, without waiting for a late plain wait.
void EngageWaitTimer(Timer* timer);
bool WaitTimerEngaged(Timer* timer);
// As WaitEvent, timed by `timer` when there is one.
WaitResult WaitEventTimed(Event* event, Timer* timer, uint32_t timeoutMs);

void SleepMs(uint32_t ms);

// A lock with a condition to wait on under it, for waits the events cannot express:
// a mutex and a condition variable (a critical section and a condition variable on
// Windows). Creating one does not wait, so it may be made under the loader lock.
struct Monitor;

Monitor* CreateMonitor();
void EnterMonitor(Monitor* monitor);
void LeaveMonitor(Monitor* monitor);
// With the lock held: releases it, waits until woken (or spuriously), takes it again.
void WaitMonitor(Monitor* monitor);
// Wakes every thread in WaitMonitor.
void WakeMonitor(Monitor* monitor);
void CloseMonitor(Monitor* monitor);
// In the child of a fork, with the lock held by the forking thread: makes the monitor
// new, unlocked and without waiters, as the threads that waited on it were not copied.
void RenewMonitorInChild(Monitor* monitor);

} // namespace sys

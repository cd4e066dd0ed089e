/*
 * Builds events and monitors from in-process mutexes and condition variables. An event is a flag
 * under a mutex: SetEvent raises it and wakes all waiters, and it stays raised until ResetEvent. A
 * monitor holds no condition of its own; callers guard theirs between EnterMonitor and
 * LeaveMonitor.
 */
#include "platform/Sync.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace sys {

struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool isSet = false;
};

Event* CreateManualEvent() { return new (std::nothrow) Event; }

WaitResult WaitEvent(Event* event, uint32_t timeoutMs) {
    if (event == nullptr) {
        return WaitResult::Failed;
    }
    std::unique_lock<std::mutex> hold(event->mutex);
    // The flag is tested before sleeping and after each wake-up, so a time-out of 0 just polls.
    // 0xFFFFFFFF ms is a finite 49.7 days, hence the loop in ParkExitedThread.
    const bool isSet = event->signalled.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                                 [event] { return event->isSet; });
    return isSet ? WaitResult::Signalled : WaitResult::Timeout;
}

void SetEvent(Event* event) {
    if (event == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(event->mutex);
        // Without the mutex, a waiter between its test and its sleep could miss the wake-up.
        event->isSet = true;
    }
    event->signalled.notify_all();
}

void ResetEvent(Event* event) {
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(event->mutex);
    event->isSet = false;
}

void CloseEvent(Event* event) { delete event; }

// Timed waits on the monotonic clock already last what they ask for.
Timer* CreateWaitTimer() {
    return nullptr;
}

void CloseWaitTimer(Timer*) {}

void EngageWaitTimer(Timer*) {}

bool WaitTimerEngaged(Timer*) {
    return false;
}

WaitResult WaitEventTimed(Event* event, Timer*, uint32_t timeoutMs) {
    return WaitEvent(event, timeoutMs);
}

// Plain pthread objects, so that the fork handlers can take and release the lock
// around a fork without a guard object.
struct Monitor {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

Monitor* CreateMonitor() { return new (std::nothrow) Monitor; }

void EnterMonitor(Monitor* monitor) { pthread_mutex_lock(&monitor->mutex); }

void LeaveMonitor(Monitor* monitor) { pthread_mutex_unlock(&monitor->mutex); }

// The caller must hold the monitor, and must retest its condition afterwards, since wake-ups can
// be spurious.
void WaitMonitor(Monitor* monitor) { pthread_cond_wait(&monitor->changed, &monitor->mutex); }

void WakeMonitor(Monitor* monitor) { pthread_cond_broadcast(&monitor->changed); }

void CloseMonitor(Monitor* monitor) {
    if (monitor == nullptr) {
        return;
    }
    pthread_cond_destroy(&monitor->changed);
    pthread_mutex_destroy(&monitor->mutex);
    delete monitor;
}

// Constructed over the old object without destroying it, as its state may involve threads that do
// not exist in the child.
void RenewMonitorInChild(Monitor* monitor) { new (monitor) Monitor; }

} // namespace sys

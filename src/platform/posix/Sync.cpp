/*
 * Builds manual-reset events from a mutex, a condition variable and a flag tested under the lock.
 * Setting wakes all current waiters, and the flag stays up until it is reset. The timer functions
 * are inert, so a timed wait is a plain one.
 */
#include "platform/Sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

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
    // The predicate absorbs spurious wake-ups and ends the wait at once if the event is already
    // set.
    const bool isSet = event->signalled.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                                 [event] { return event->isSet; });
    return isSet ? WaitResult::Signalled : WaitResult::Timeout;
}

void SetEvent(Event* event) {
    if (event == nullptr) {
        return;
    }
    {
        // Under the lock, the change cannot slip between a waiter's test and its sleep.
        std::lock_guard<std::mutex> hold(event->mutex);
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

} // namespace sys

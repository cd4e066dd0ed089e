#include "platform/Sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sys {
namespace {

struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool isSet = false;
};

Event* AsEvent(void* event) { return static_cast<Event*>(event); }

} // namespace

void* CreateManualEvent() { return new (std::nothrow) Event; }

WaitResult WaitEvent(void* handle, uint32_t timeoutMs) {
    Event* event = AsEvent(handle);
    if (event == nullptr) {
        return WaitResult::Failed;
    }
    std::unique_lock<std::mutex> hold(event->mutex);
    const bool isSet = event->signalled.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                                 [event] { return event->isSet; });
    return isSet ? WaitResult::Signalled : WaitResult::Timeout;
}

void SetEvent(void* handle) {
    Event* event = AsEvent(handle);
    if (event == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(event->mutex);
        event->isSet = true;
    }
    event->signalled.notify_all();
}

void ResetEvent(void* handle) {
    Event* event = AsEvent(handle);
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(event->mutex);
    event->isSet = false;
}

void CloseEvent(void* handle) { delete AsEvent(handle); }

// Timed waits on the monotonic clock already last what they ask for.
void* CreateWaitTimer() {
    return nullptr;
}

void CloseWaitTimer(void*) {}

void EngageWaitTimer(void*) {}

bool WaitTimerEngaged(void*) {
    return false;
}

WaitResult WaitEventTimed(void* event, void*, uint32_t timeoutMs) {
    return WaitEvent(event, timeoutMs);
}

} // namespace sys

/*
 * Holds one system timer from construction to destruction; when creating it gave null, engaging
 * does nothing and Engaged() is false.
 */
#include "WaitTimer.h"

#include "platform/Sync.h"

WaitTimer::WaitTimer() : handle(sys::CreateWaitTimer()) {}

WaitTimer::~WaitTimer() {
    if (handle != nullptr) {
        sys::CloseWaitTimer(handle);
    }
}

void WaitTimer::Engage() {
    if (handle != nullptr) {
        sys::EngageWaitTimer(handle);
    }
}

bool WaitTimer::Engaged() const {
    return handle != nullptr && sys::WaitTimerEngaged(handle);
}

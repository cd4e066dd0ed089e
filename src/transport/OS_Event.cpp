/*
 * Wraps a system event and reduces the outcome of a wait to a bool. The handle is made in the
 * constructor and released by Close, which the destructor also calls.
 */
#include "OS_Event.h"

#include "WaitTimer.h"

#include "base/ZobAssert.h"
#include "platform/Sync.h"

OS_Event::OS_Event() : handle(sys::CreateManualEvent()) {}

OS_Event::~OS_Event() { Close(); }

bool OS_Event::Wait(uint32_t timeoutMs, const WaitTimer* timer) {
    // Without a timer WaitEventTimed falls back to a plain wait.
    sys::Timer* const timerHandle = timer != nullptr ? timer->NativeHandle() : nullptr;
    switch (sys::WaitEventTimed(handle, timerHandle, timeoutMs)) {
    case sys::WaitResult::Signalled:
        return true;
    case sys::WaitResult::Timeout:
        return false;
    case sys::WaitResult::Abandoned:
    case sys::WaitResult::Failed:
        break;
    }
    zv::ZobAssertPrint("0", "OS_Event", zv::ZOB_LINE_EVENT_WAIT);
    return false;
}

void OS_Event::Set() { sys::SetEvent(handle); }

void OS_Event::Reset() { sys::ResetEvent(handle); }

void OS_Event::Close() {
    if (handle != nullptr) {
        sys::CloseEvent(handle);
    }
    // Clearing the handle makes a second Close, such as the destructor's, do nothing.
    handle = nullptr;
}

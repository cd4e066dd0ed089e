#pragma once

#include <cstdint>

#include "platform/Sync.h"

class WaitTimer;

// A manual-reset, unnamed event, created non-signalled. It stays signalled after a
// successful wait until Reset.
class OS_Event {
public:
    OS_Event();
    ~OS_Event();
    OS_Event(const OS_Event&) = delete;
    OS_Event& operator=(const OS_Event&) = delete;

    // True when the event is signalled within the time-out. A wait that the system
    // reports abandoned or failed (for example after Close) makes the zob_assert print
    // and returns false.
    // A waiting thread that owns a WaitTimer passes it, so the time-out is kept exactly.
    bool Wait(uint32_t timeoutMs, const WaitTimer* timer = nullptr);
    void Set();
    void Reset();
    void Close();

    sys::Event* NativeHandle() const { return handle; }
    // Forgets the handle without closing it, once someone else is to close it.
    void Disown() { handle = nullptr; }

private:
    sys::Event* handle;
};

#pragma once

#include "platform/Sync.h"

// The timer of one waiting thread, which makes its short timed waits last what they
// ask for (sys::CreateWaitTimer). Holds nothing where the system offers no such timer.
class WaitTimer {
public:
    WaitTimer();
    ~WaitTimer();
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;

    sys::Timer* NativeHandle() const { return handle; }
    // Times every wait by the timer at once rather than after the first wait that the
    // system's coarse tick made late (tests take both paths this way).
    void Engage();
    bool Engaged() const;

private:
    sys::Timer* handle;
};

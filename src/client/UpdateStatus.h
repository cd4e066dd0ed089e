#pragma once

#include <cstdint>
#include <string>

#include "base/CriticalSection.h"

// What a running field upgrade publishes for another thread to poll: its step and a
// short text, each under this object's own lock, one value per hold.
class UpdateStatus {
public:
    void SetStep(int32_t value);
    void SetText(const char* value);
    // The text cut to textLength - 1 bytes and ended, then the step; nothing at all for a
    // textLength of 0.
    void Get(int32_t* stepOut, char* textOut, uint32_t textLength);

private:
    CriticalSection lock;
    int32_t step = 0;
    std::string text;
};

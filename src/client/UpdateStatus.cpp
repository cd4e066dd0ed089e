#include "UpdateStatus.h"

#include <cstring>
#include <new>

void UpdateStatus::SetStep(int32_t value) {
    LockHold hold(lock);
    step = value;
}

void UpdateStatus::SetText(const char* value) {
    // Built outside the lock, so the hold covers a swap and never an allocation.
    std::string replacement(value);
    LockHold hold(lock);
    text.swap(replacement);
}

void UpdateStatus::Get(int32_t* stepOut, char* textOut, uint32_t textLength) {
    if (textLength == 0) {
        return;
    }
    std::string copy;
    try {
        LockHold hold(lock);
        copy = text;
    } catch (const std::bad_alloc&) {
        // No room for the copy: the text reads as empty, the step is still given.
        copy.clear();
    }
    // Cut and copied outside the lock.
    const size_t n = copy.size() < textLength - 1 ? copy.size() : textLength - 1;
    std::memcpy(textOut, copy.data(), n);
    textOut[n] = '\0';
    LockHold hold(lock);
    *stepOut = step;
}

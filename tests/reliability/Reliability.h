#pragma once

// Helpers shared by the reliability suites: the hand-made DWX images, and run sizes
// that a long run can raise through the environment.

#include <cstdlib>

#include "support/DwxImages.h"

namespace zvtest {

// A run size: the environment variable when set to a positive number, else `ciSize`.
inline long SizeFromEnvironment(const char* name, long ciSize) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return ciSize;
    }
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? value : ciSize;
}

} // namespace zvtest

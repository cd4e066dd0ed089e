#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "ResultNames.h"

namespace zvtool {

// One finished attempt of a port, as far as the overload check needs it.
struct AttemptSpan {
    int32_t port = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
    bool timedOut = false; // see IsTimeoutFailure
};

// A code that a lost or late answer gives: the upgrade's failed exchanges (-102 to
// -108), no answer, a port's read or write time-out. A device that refused a command
// (a status error) or a port that would not open is no time-out.
bool IsTimeoutFailure(Operation operation, int32_t code);

// Ports time out together when the host cannot keep up with them all: a port's cable
// fails alone. Near each timed-out attempt (its end within `window` either side), the
// ports that timed out are counted against the ports that were running then; at least
// kOverloadMinPorts of them, and more than half, make an overload.
struct Overload {
    std::set<int32_t> ports; // whose time-outs came with the others'
    size_t timedOut = 0;     // of the largest such group
    size_t running = 0;      // ports running beside it

    bool found() const { return !ports.empty(); }
};

constexpr size_t kOverloadMinPorts = 3;
constexpr auto kOverloadWindow = std::chrono::seconds(10);

Overload FindOverload(const std::vector<AttemptSpan>& attempts,
                      std::chrono::steady_clock::duration window = kOverloadWindow);

} // namespace zvtool

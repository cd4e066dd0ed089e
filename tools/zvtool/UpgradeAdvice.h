#pragma once

#include <cstdint>
#include <string>

#include "Overload.h"
#include "UpgradeRuns.h"

namespace zvtool {

// What the display last drew of a device's upgrade: where an interrupted one stopped.
struct SeenProgress {
    int32_t step = 0;
    std::string phase;
};

// "2.1 s"
std::string Seconds(double seconds);

// What went wrong in an attempt that did not succeed, for people.
std::string Problem(const Attempt& attempt);

// What to do about the state an attempt left the device in.
std::string Advice(const Attempt& attempt);

// What to do about a port that did not open, with the holder of a busy port where the
// system tells it.
std::string OpenAdvice(const DeviceFailure& failure);

// What to do about a port whose turn never came.
extern const char* const kNotStartedAdvice;

// What to do about a device whose upgrade a stop cut short at `seen`.
std::string InterruptedAdvice(const SeenProgress& seen);

// The ports of the run that timed out together (every thread has ended, or every job's
// lock is held).
Overload RunOverload(const Jobs& jobs);

// Advice(last attempt), or the overload's where the port's last attempt timed out with
// the others.
std::string JobAdvice(const UpgradeJob& job, const Overload& overload);

// A line on stderr that counts the ports that timed out together, where they did: in
// text mode each port's advice was told as it failed, before the others had.
void TellOverload(const Overload& overload);

} // namespace zvtool

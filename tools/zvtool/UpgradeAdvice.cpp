/*
 * Turns the outcome of upgrade attempts into sentences for people: what went wrong and what to do
 * next. While the run goes on, the display joins Problem and Advice for a port's last failed
 * attempt, judging that attempt alone. Once the run is over or its jobs are locked, RunOverload
 * compares the attempts of all ports, and its result goes to JobAdvice and TellOverload, which can
 * then blame the load instead of a cable. Nothing is kept between calls, so each text depends only
 * on the arguments.
 */
#include "UpgradeAdvice.h"

#include <cstdio>

#include "Terminal.h"
#include "Text.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr const char* kNoAnswerAdvice =
    "the device does not answer: check its power, its cable and that it is on this port, then "
    "run the upgrade again";
constexpr const char* kPortGoneAdvice =
    "the port keeps failing, as when the adapter is unplugged: reconnect it, then run the "
    "upgrade again";
constexpr const char* kNotBackAdvice =
    "the device did not come back after its port was closed for a retry: check that it is "
    "plugged in and powered, its cable and its adapter, then run the upgrade again";
// Also the tail of TellOverload's line, so the wording has to read well after a colon as well as
// on its own.
constexpr const char* kOverloadAdvice =
    "most of the ports running timed out together, as when the host cannot keep up with them "
    "all rather than a fault of this cable: upgrade fewer ports at once or lighten the host's "
    "load, then run the upgrade again";
constexpr const char* kApplicationAdvice =
    "the device still runs its application: run the upgrade again";
constexpr const char* kStillBootloaderAdvice =
    "run the upgrade again; if the device stays in its bootloader, the image may not suit it";
constexpr const char* kUnknownModeAdvice = "the device's mode is unknown: run the upgrade again";
constexpr const char* kTooOldAdvice =
    "the device's bootloader asks for a newer image: use one at or above its minimum version";

} // namespace

// A const at namespace scope would be private to this file; the extern declaration in the header,
// seen first, is what lets other files link to it.
const char* const kNotStartedAdvice =
    "the run was stopped before this port's turn came and the device was not touched: run "
    "the upgrade again on this port";

// One decimal, rounded: 2.14 gives "2.1 s" and 0.04 gives "0.0 s".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// With the holder of a busy port, where the system tells it.
std::string OpenAdvice(const DeviceFailure& failure) {
    // A failure without a reason gets the action alone, so the text never starts with a bare
    // colon.
    return failure.reason().empty() ? OpenAction(failure)
                                    : failure.reason() + ": " + OpenAction(failure);
}

std::string InterruptedAdvice(const SeenProgress& seen) {
    return "stopped during the upgrade at step " + std::to_string(seen.step) +
           (seen.phase.empty() ? "" : " (" + seen.phase + ")") +
           ": the device is probably in its bootloader without a complete application; run "
           "the upgrade again to recover it";
}

// Expects an attempt that did not succeed. The tests run in the order an attempt proceeds:
// reopening the port, the device's answer, the upgrade call, then the mode query after it, so the
// first one that matches names the earliest step that failed.
std::string Problem(const Attempt& attempt) {
    if (attempt.operation == Operation::Open) {
        return "the port did not open again within " + Seconds(attempt.seconds) +
               " for another attempt: " + attempt.message;
    }
    if (attempt.operation == Operation::Device) {
        return "the port opened again, but the device did not answer its mode query within " +
               Seconds(attempt.seconds) + " (" + DescribeResult(Operation::Device, attempt.result) +
               ")";
    }
    if (attempt.result != ZOBA_DI_OK) {
        return "upgrade failed after " + Seconds(attempt.seconds) + ": " +
               DescribeResult(Operation::Upgrade, attempt.result) + ", library message: \"" +
               attempt.message + "\"";
    }
    // From here on the upgrade call itself returned 0, and only the mode query afterwards shows
    // that the attempt failed.
    if (attempt.mode.result != ZOBA_DI_OK) {
        return "the upgrade returned 0, but the device did not answer the mode query "
               "afterwards (" +
               DescribeResult(Operation::Device, attempt.mode.result) +
               "): its application may not run";
    }
    if (!attempt.mode.known()) {
        return "the upgrade returned 0, but the device answered the mode query without data: "
               "its application may not run";
    }
    // Reached by elimination, without asking bootloader(): an attempt that succeeded would end up
    // here too and be described wrongly.
    return "the upgrade returned 0, but the device still answers as its bootloader: its new "
           "application did not start";
}

// The order decides where several tests match. An image that is too old is told before the
// device's mode is looked at, since running the same image again would not help.
std::string Advice(const Attempt& attempt) {
    if (attempt.reopenFailed()) {
        return kNotBackAdvice;
    }
    if (attempt.result == ZOBA_DI_AppFileTooOld) {
        return kTooOldAdvice;
    }
    // Tested before the missing answer: if the upgrade ended with ZOBA_DI_EcuIsNotPresent and the
    // mode query then hit the port's error limit, the advice is about the adapter, not the device.
    if (attempt.mode.result == ZOBA_DI_PortErrorLimit) {
        return kPortGoneAdvice;
    }
    if (attempt.mode.result == ZOBA_DI_NoResponse || attempt.result == ZOBA_DI_EcuIsNotPresent) {
        return kNoAnswerAdvice;
    }
    if (attempt.mode.bootloader()) {
        // A result of 0 with the device still in its bootloader means that the upgrade ran through
        // and the application did not start, hence the hint that the image may not suit.
        return attempt.result == ZOBA_DI_OK ? kStillBootloaderAdvice : kBootloaderAdvice;
    }
    return attempt.mode.known() ? kApplicationAdvice : kUnknownModeAdvice;
}

// Needs a job with at least one attempt, as back() on an empty list is undefined; ports that never
// opened or never had their turn get their advice elsewhere.
std::string JobAdvice(const UpgradeJob& job, const Overload& overload) {
    const Attempt& last = job.attempts.back();
    // Both tests are needed: a port may have timed out with the others on its first attempt and
    // failed for another reason on its second, and then the second's own advice applies.
    if (overload.ports.count(job.port) != 0 && IsTimeoutFailure(last.operation, last.result)) {
        return kOverloadAdvice;
    }
    return Advice(last);
}

Overload RunOverload(const Jobs& jobs) {
    std::vector<AttemptSpan> spans;
    for (const auto& job : jobs) {
        for (const Attempt& attempt : job->attempts) {
            // An attempt stores its end and its length in seconds, so its start is worked out: one
            // that ended at 10 s after 2.5 s spans 7.5 to 10. The cast turns the fractional
            // seconds into the clock's own unit, which the time points need.
            const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(attempt.seconds));
            // Attempts that succeeded or failed otherwise go in too, marked false, so that
            // FindOverload also sees which ports were running without timing out.
            spans.push_back(
                {job->port, attempt.ended - length, attempt.ended,
                 !attempt.succeeded() && IsTimeoutFailure(attempt.operation, attempt.result)});
        }
    }
    return FindOverload(spans);
}

void TellOverload(const Overload& overload) {
    if (!overload.found()) {
        return;
    }
    const std::string line = "zvtool: " + std::to_string(overload.timedOut) + " of " +
                             std::to_string(overload.running) +
                             " ports timed out within seconds of each other: " + kOverloadAdvice;
    std::fprintf(stderr, "%s\n", FitTo(stderr, line).c_str());
}

} // namespace zvtool

#include "Interrupt.h"

#include <atomic>
#include <cstdio>

#include "Terminal.h"

namespace zvtool {
namespace {

std::atomic<int> upgradesRunning{0};
std::atomic<int> interruptCount{0};

} // namespace

namespace detail {

const char* const kWarning =
    "zvtool: interrupted: stopping now leaves the device in its bootloader without a "
    "complete application; running the upgrade again recovers it";
const char* const kFirstHint = "zvtool: the upgrade goes on; press Ctrl-C again to stop anyway";

bool UpgradeRunning() {
    return upgradesRunning.load() > 0;
}

int CountInterrupt() {
    return ++interruptCount;
}

void WriteWarning(int count) {
    // A progress line may be half drawn on the terminal.
    const char* start = IsTerminal(stderr) || IsTerminal(stdout) ? "\n" : "";
    std::fprintf(stderr, "%s%s\n", start, kWarning);
    if (count == 1) {
        std::fprintf(stderr, "%s\n", kFirstHint);
    }
    std::fflush(stderr);
}

} // namespace detail

int InterruptsSeen() {
    return interruptCount.load();
}

UpgradeInterruptScope::UpgradeInterruptScope() {
    ++upgradesRunning;
}

UpgradeInterruptScope::~UpgradeInterruptScope() {
    --upgradesRunning;
}

} // namespace zvtool

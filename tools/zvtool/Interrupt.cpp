#include "Interrupt.h"

#include <atomic>
#include <cstdio>

#include "Terminal.h"

namespace zvtool {
namespace {

std::atomic<int> upgradesRunning{0};
std::atomic<int> stopScopes{0};
std::atomic<int> interruptCount{0};
std::atomic<int> stopStatus{0};

constexpr const char* kWarning =
    "zvtool: interrupted: stopping now leaves the device in its bootloader without a "
    "complete application; running the upgrade again recovers it";
constexpr const char* kFirstHint = "zvtool: the upgrade goes on; press Ctrl-C again to stop anyway";

} // namespace

std::string InterruptWarning(int count) {
    return count == 1 ? std::string(kWarning) + "\n" + kFirstHint : kWarning;
}

namespace detail {

bool UpgradeRunning() {
    return upgradesRunning.load() > 0;
}

bool StopRequestsTaken() {
    return stopScopes.load() > 0;
}

int CountInterrupt() {
    const int count = ++interruptCount;
    if (count > 1) {
        AskStop(kInterruptedStatus);
    }
    return count;
}

void AskStop(int status) {
    int none = 0;
    stopStatus.compare_exchange_strong(none, status);
}

void WriteWarning(int count) {
    // A progress line may be half drawn on the terminal.
    const char* start = IsTerminal(stderr) || IsTerminal(ToolOutput()) ? "\n" : "";
    std::fprintf(stderr, "%s%s\n", start, InterruptWarning(count).c_str());
    std::fflush(stderr);
}

} // namespace detail

int InterruptsSeen() {
    return interruptCount.load();
}

int StopStatus() {
    return stopStatus.load();
}

UpgradeInterruptScope::UpgradeInterruptScope() {
    ++upgradesRunning;
}

UpgradeInterruptScope::~UpgradeInterruptScope() {
    --upgradesRunning;
}

StopRequestScope::StopRequestScope() {
    ++stopScopes;
}

StopRequestScope::~StopRequestScope() {
    --stopScopes;
}

} // namespace zvtool

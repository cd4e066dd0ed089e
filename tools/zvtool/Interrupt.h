#pragma once

#include <chrono>
#include <string>

namespace zvtool {

// Ctrl-C (SIGINT, or the console's control event on Windows), and on POSIX SIGTERM and
// SIGHUP. Outside an upgrade it
// ends the tool at once with a non-zero status. During an upgrade it is only counted:
// the first one lets the upgrade go on, because stopping then leaves the device in its
// bootloader without a whole application; after the second the upgrade's display
// reports every port and ends the tool with status 130. The handler writes nothing
// while an upgrade runs, so that its lines never land inside the display's.
// Call before the library starts any thread: on POSIX the signal is kept away from
// the library's threads, whose waits it would otherwise cut short.
void InstallInterruptHandler();

// How many Ctrl-Cs an upgrade has counted.
int InterruptsSeen();

// The status an upgrade is to end with now, as after a second Ctrl-C (130) or, on POSIX,
// SIGTERM (143) or SIGHUP (129), which stop an upgrade as a second Ctrl-C does; 0 while
// nothing asks it to stop.
int StopStatus();

// The warning after the count-th Ctrl-C of an upgrade; the first also says how to stop.
std::string InterruptWarning(int count);

// Ends the process at once with `status` after flushing the tool's streams, running
// no destructors: the library's threads may still be inside an upgrade.
[[noreturn]] void ExitNow(int status);

constexpr int kInterruptedStatus = 130;

// Marks the time an upgrade runs.
class UpgradeInterruptScope {
public:
    UpgradeInterruptScope();
    ~UpgradeInterruptScope();
    UpgradeInterruptScope(const UpgradeInterruptScope&) = delete;
    UpgradeInterruptScope& operator=(const UpgradeInterruptScope&) = delete;
};

// While one exists (and no upgrade runs), Ctrl-C, and on POSIX SIGTERM and SIGHUP, end
// nothing: they ask the command to stop (StopStatus() turns non-zero), for a command that
// then ends by itself with its summary (trace --follow).
class StopRequestScope {
public:
    StopRequestScope();
    ~StopRequestScope();
    StopRequestScope(const StopRequestScope&) = delete;
    StopRequestScope& operator=(const StopRequestScope&) = delete;
};

namespace detail {

// After a second Ctrl-C the handler waits this long for the display to end the tool,
// then ends it itself, in case the display cannot (a terminal that blocks its writes).
constexpr auto kStopGrace = std::chrono::seconds(10);

// Bookkeeping shared by the platforms: false when the tool is to end at once.
bool UpgradeRunning();
// A StopRequestScope exists: a signal only asks to stop.
bool StopRequestsTaken();
// Counts one Ctrl-C during an upgrade and returns how many there have been; the second
// asks the upgrade to stop.
int CountInterrupt();
// Asks the upgrade to stop with `status` (the first ask stands).
void AskStop(int status);
// Writes the warning to stderr, when the display did not.
void WriteWarning(int count);

} // namespace detail

} // namespace zvtool

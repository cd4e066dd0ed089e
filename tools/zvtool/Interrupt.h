#pragma once

namespace zvtool {

// Ctrl-C (SIGINT, or the console's control event on Windows). Outside an upgrade it
// ends the tool at once with a non-zero status. During an upgrade the first one only
// warns, because stopping then leaves the device in its bootloader without a whole
// application; the second prints the warning again and ends the tool with status 130.
// Call before the library starts any thread: on POSIX the signal is kept away from
// the library's threads, whose waits it would otherwise cut short.
void InstallInterruptHandler();

// How many Ctrl-Cs an upgrade has let pass, for a display that must redraw after one.
int InterruptsSeen();

// Marks the time an upgrade runs.
class UpgradeInterruptScope {
public:
    UpgradeInterruptScope();
    ~UpgradeInterruptScope();
    UpgradeInterruptScope(const UpgradeInterruptScope&) = delete;
    UpgradeInterruptScope& operator=(const UpgradeInterruptScope&) = delete;
};

namespace detail {

constexpr int kExitStatus = 130;

// The warning, and what the first Ctrl-C adds to it.
extern const char* const kWarning;
extern const char* const kFirstHint;

// Bookkeeping shared by the platforms: false when the tool is to end at once.
bool UpgradeRunning();
// Counts one Ctrl-C during an upgrade and returns how many there have been.
int CountInterrupt();
// Writes the warning to stderr; the first time with the hint.
void WriteWarning(int count);

} // namespace detail

} // namespace zvtool

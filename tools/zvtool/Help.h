#pragma once

#include <string>

namespace CLI {
class App;
}

namespace zvtool {

// Every command's help is written here and nowhere else: `zvtool --help`, `zvtool CMD
// --help` and the manual page made from them (help2man) show it, and the manual in
// docs/ZVTOOL.md links to them rather than repeat it.

// The part of the help that every command shares: --port lists, verified writes, the
// exit status.
extern const char* const kSharedHelp;

// Gives `command` (a subcommand, found by its path below the tool: "upgrade", "calib
// write") its description and its footer: the examples, what it adds, then kSharedHelp.
void ApplyHelp(CLI::App& command);

// The help of the tool's own options and of the options that several commands share.
namespace help {
extern const char* const kJson;
extern const char* const kQuiet;
extern const char* const kLog;
extern const char* const kNoVerify; // %s: what is read back
extern const char* const kUpgradeImage;
extern const char* const kUpgradeSha256;
extern const char* const kUpgradeRetries;
extern const char* const kUpgradeRetryDelay;
extern const char* const kUpgradeRetryWait;
extern const char* const kUpgradeWait;
extern const char* const kUpgradeWaitLimit;
extern const char* const kUpgradeLoop;
std::string UpgradeJobs();
} // namespace help

} // namespace zvtool

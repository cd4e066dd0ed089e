#include "Help.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "Upgrade.h"
#include "update/FirmwareImage.h"

namespace zvtool {
namespace {

struct CommandHelp {
    const char* path;
    const char* description;
    std::initializer_list<const char*> examples;
    const char* more = "";
};

// The upgrade's report, field by field.
constexpr const char* kUpgradeMore =
    "Each device gets a progress bar (redrawn in place on a terminal that moves the cursor, "
    "fitted to its width; one line per change elsewhere). A failure is told at once; "
    "afterwards the tool asks each device that did not end in its application for its mode "
    "and says what to do. Ctrl-C once warns and lets the upgrade go on; twice stops the tool "
    "(status 130) after reporting every port.\n"
    "With --json each port is one object on stdout: port, path (the device file, where one "
    "names the port), result (the library's code: 0 when the upgrade succeeded; null when "
    "interrupted, or with started false for a port whose turn never came), name and text "
    "(on failure), message (the library's), seconds (of the last "
    "attempt), mode (application, bootloader or unknown), advice (for every port not in its "
    "application), warning (a 0 that left the device in its bootloader), attempts, "
    "attempt_results (the result of each attempt, in order; for a retry whose port did not "
    "open again or whose device did not answer, the open's or the mode query's code), image, "
    "image_sha256, image_version, device_info (the device's information text, read before "
    "the upgrade; null where it did not answer), and after a second Ctrl-C interrupted "
    "(true), step and phase; with --loop round (the round's number), and a last summary "
    "object of the whole run (rounds, boards, ok, failed, interrupted). An image refused "
    "before any port is opened (unreadable, another SHA-256, rejected) is one object instead: "
    "file, result (the library's code for a rejected image, else null), name, text, sha256, "
    "version and ports. --log FILE appends the same objects "
    "with the time (UTC) and the command.";

const CommandHelp kCommands[] = {
    {"version", "Print the library version", {"zvtool version", "zvtool --json version"}},
    {"ports",
     "List the COM ports present, with the stable name, USB ids and serial number of each "
     "adapter where the system tells them",
     {"zvtool ports", "zvtool --json ports",
      "zvtool --port serial:A50285BI status    # the adapter ports lists with that serial",
      "zvtool --port usb:0403:6001:2 status    # the second adapter with these USB ids"}},
    {"info",
     "Read the device information bytes and the device's mode",
     {"zvtool --port 3 info", "zvtool --json --port 3-10 info"}},
    {"mode",
     "Tell whether the device runs its application or its bootloader",
     {"zvtool --port 3 mode", "zvtool --json --port 3,4 mode"}},
    {"status", "Read the status words", {"zvtool --port 3 status", "zvtool --json --port 3-10 status"}},
    {"control",
     "Read or send the control words",
     {"zvtool --port 3 control get", "zvtool --port 3 control set 0 0x10 -1"}},
    {"control get",
     "Read the control words",
     {"zvtool --port 3 control get", "zvtool --json --port 3,4 control get"}},
    {"control set",
     "Send the control words and read them back to verify them",
     {"zvtool --port 3 control set 0 0x10 -1", "zvtool --json --port 3-6 control set 7"}},
    {"currlim",
     "Read or send the current-limit configuration words",
     {"zvtool --port 3 currlim get", "zvtool --port 3 currlim set 0 0x10 -1"}},
    {"currlim get",
     "Read the current-limit configuration words",
     {"zvtool --port 3 currlim get", "zvtool --json --port 3,4 currlim get"}},
    {"currlim set",
     "Send the current-limit configuration words and read them back to verify them",
     {"zvtool --port 3 currlim set 0 0x10 -1", "zvtool --json --port 3-6 currlim set 7"}},
    {"duty", "Set the duty cycle", {"zvtool --port 3 duty 500", "zvtool --port 3-6 duty 0x1F4"}},
    {"calib",
     "Read or write the 1536-byte calibration sector",
     {"zvtool --port 3 calib read cal.bin", "zvtool --port 3 calib write cal.bin"}},
    {"calib read", "Save the device's sector to FILE", {"zvtool --port 3 calib read cal.bin"}},
    {"calib write",
     "Write FILE (exactly 1536 bytes) to the device's sector and read it back to verify it",
     {"zvtool --port 3 calib write cal.bin", "zvtool --json --port 3-6 calib write cal.bin"}},
    {"test",
     "Send a command code with no payload and print the answer's value and length",
     {"zvtool --port 3 test 0xBB", "zvtool --port 3 test 0x999 --timeout 500"}},
    {"upgrade",
     "Reprogram the devices' application firmware from a DWX image, several at once",
     {"zvtool --port 3 upgrade app.dwx",
      "zvtool --port 3-10 upgrade --retries 1 --sha256 \"$RELEASE_SHA256\" app.dwx",
      "zvtool --json --log station.log --port 3-10 upgrade app.dwx",
      "zvtool --log station.log --port 3-10 upgrade --loop --retries 1 app.dwx",
      "zvtool --port 3-130 upgrade --jobs 16 app.dwx"},
     kUpgradeMore},
    {"image",
     "Inspect or make DWX firmware images",
     {"zvtool image info app.dwx",
      "zvtool image pack --base 0x08000000 --version 0x0102 app.bin app.dwx"}},
    {"image info",
     "Show an image's header and records and whether the library would accept it",
     {"zvtool image info app.dwx", "zvtool --json image info app.dwx"},
     "With --json: file, result (0, or the code the library would reject it with; then name "
     "and text), size, sha256, version, product, extension_length, extension_skipped, records "
     "and, where records would be written, writable_records, first_address and last_address."},
    {"image pack",
     "Make a DWX image of a binary: 1536-byte records at consecutive addresses",
     {"zvtool image pack --base 0x08000000 --version 0x0102 app.bin app.dwx"}},
};

static_assert(SECTOR_DATA_SIZE == 1536, "image pack's help names the record size");

// "calib write": the subcommands from the tool down to `command`.
std::string PathOf(const CLI::App& command) {
    std::string path;
    for (const CLI::App* app = &command; app->get_parent() != nullptr; app = app->get_parent()) {
        path.insert(0, path.empty() ? app->get_name() : app->get_name() + " ");
    }
    return path;
}

} // namespace

const char* const kSharedHelp =
    "--port takes a list and ranges (--port 3,4,7-10): upgrade opens them all and upgrades "
    "the devices at once; the other commands run port after port.\n"
    "Writes (calib write, control set, currlim set) are read back and compared unless "
    "--no-verify is given.\n"
    "Exit status: 0 success; 1 the library or a device reported a failure (on any port), "
    "a write read back different or could not be read back, a device stayed in its "
    "bootloader after an upgrade, an image's SHA-256 differs from --sha256, or image info "
    "found an image the library would not accept; 2 usage error; 3 a file could not be "
    "read or written (the image, a calibration file, the --log file); 4 upgrade rejected "
    "the image with the library's own check and sent nothing; 130 stopped by Ctrl-C.\n"
    "Failures name the result code as the library's header does.";

void ApplyHelp(CLI::App& command) {
    const std::string path = PathOf(command);
    for (const CommandHelp& help : kCommands) {
        if (path != help.path) {
            continue;
        }
        command.description(help.description);
        std::string footer = help.examples.size() == 1 ? "Example:\n" : "Examples:\n";
        for (const char* example : help.examples) {
            footer += std::string("  ") + example + "\n";
        }
        if (help.more[0] != '\0') {
            footer += std::string("\n") + help.more + "\n";
        }
        command.footer(footer + "\n" + kSharedHelp);
        return;
    }
    // A command without help is a slip of this file, caught by the first run of --help.
    throw std::logic_error("no help for the command '" + path + "'");
}

namespace help {

const char* const kJson =
    "Print one JSON object per port (or file) per line on stdout, with `port`, `path` (the "
    "device file, where one names the port), `result` (the library's code; on failure also "
    "`name` and `text`) and the command's data (for a write, `verify`: ok, skipped, mismatch "
    "or failed); progress goes to stderr, as does anything the library prints";
const char* const kQuiet = "Print no progress";
const char* const kLog =
    "Append every port's report, as the JSON object of --json with `time` (UTC) and "
    "`command`, to the station log FILE (created if missing, never truncated), in either "
    "output mode";
const char* const kNoVerify =
    "Do not read %s back to compare with what was sent (the device's acknowledgement is then "
    "all there is)";
const char* const kUpgradeImage = "DWX image file";
const char* const kUpgradeSha256 =
    "Refuse the image, before any port is opened, unless its SHA-256 is HEX (the image format "
    "carries no checksum of its own)";
const char* const kUpgradeRetries =
    "Run a failed device's whole upgrade again up to N times (not after Ctrl-C). Each retry "
    "closes the port, waits --retry-delay, then reopens it and asks the device for its mode "
    "until it answers, for up to --retry-wait, before erasing again; a port that does not "
    "open or a device that does not answer in that time is a failed attempt of its own";
const char* const kUpgradeRetryDelay =
    "Seconds between closing a failed device's port and reopening it for a retry, for a "
    "replugged unit to come back (0 to 600, up to 3 decimals)";
const char* const kUpgradeRetryWait =
    "Seconds a retry reopens the port and asks the device for its mode before the attempt "
    "counts as failed (0 to 600, up to 3 decimals; 0: one try)";
const char* const kUpgradeWait =
    "Before the upgrade, wait for a device on every port: its device file or COM link there "
    "and the device answering its mode query, each port's state told on stderr. Ctrl-C ends "
    "the wait (status 130) with a report of every port, nothing upgraded";
const char* const kUpgradeWaitLimit =
    "With --wait or --loop: seconds a wait for the devices lasts before the upgrade starts "
    "with the ports that have one (the others fail to open); 0: no limit";
const char* const kUpgradeLoop =
    "Flash board after board on the same ports: wait for a device on every port (as --wait), "
    "upgrade them all, wait for every board to be removed (its port gone, or nothing "
    "answering), then again. Each round is numbered in its reports (`round`). Ctrl-C or "
    "SIGTERM ends the loop, at once between rounds and after the round during one, with the "
    "totals (status 0 when every board passed, 1 otherwise, 143/129 after SIGTERM/SIGHUP)";

std::string UpgradeJobs() {
    return "Upgrade at most N devices at once (1 or more): the other ports wait their turn "
           "unopened, in their order, and each starts as soon as a running one has ended "
           "(not after Ctrl-C). "
           "Default: all at once; under Wine " +
           std::to_string(kWineJobs) + ", as each open device costs the one wineserver";
}

} // namespace help

} // namespace zvtool

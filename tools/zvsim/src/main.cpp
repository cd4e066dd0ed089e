#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include "Ctl.h"
#include "ExitCodes.h"
#include "Help.h"
#include "Simulator.h"
#include "zavurudiv.h"

namespace {

constexpr uint32_t kDefaultBaud = 115200;
constexpr uint32_t kMaxBaud = 100000000;
constexpr uint32_t kMaxMs = 600000; // as for the erase-ms and sector-ms settings

// The whole text must be a number, so 9600x is refused because used is 4 and the size 5. A text
// that stoul rejects leaves value at 0, which fails the range test even when the text is empty.
// stoul accepts -1 but wraps it to its largest value, which is above kMaxBaud.
uint32_t ParseBaud(const std::string& text) {
    size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < 1 || value > kMaxBaud) {
        throw CLI::ValidationError("--baud", "expects a rate from 1 to " + std::to_string(kMaxBaud));
    }
    return static_cast<uint32_t>(value);
}

// Words after the endpoint are the control line, even ones that look like options
// (set status-words -1 ...).
CLI::App* AddCtlCommand(CLI::App& app, zvsim::CtlOptions& ctl) {
    auto* command =
        app.add_subcommand("ctl", "Send control lines to a running zvsim and print the replies");
    command
        ->add_option_function<std::string>(
            "endpoint",
            [&ctl](const std::string& text) {
                const auto endpoint = zvsim::ParseEndpoint(text);
                if (!endpoint) {
                    throw CLI::ValidationError("endpoint",
                                               "expects HOST:PORT or PORT, not " + text);
                }
                ctl.endpoint = *endpoint;
            },
            "The control channel: HOST:PORT, or PORT for 127.0.0.1:PORT")
        ->required()
        ->type_name("HOST:PORT");
    // The lower bound of 0.001 s is 1 ms, so the cast to whole milliseconds does not give 0.
    command
        ->add_option_function<double>(
            "--timeout",
            [&ctl](double seconds) { ctl.timeoutMs = static_cast<int>(seconds * 1000); },
            "Seconds to wait for each reply line (default 10)")
        ->check(CLI::Range(0.001, 3600.0))
        ->type_name("S");
    // CLI11 stops at the first word it cannot place and leaves it and the rest in remaining(),
    // from where TakeCtlWords gets them. --timeout therefore counts only before the first word of
    // the control line.
    command->prefix_command();
    command->footer(zvsim::CtlHelpFooter());
    return command;
}

void TakeCtlWords(const CLI::App& app, const CLI::App& command, zvsim::CtlOptions& ctl) {
    // Simulator options given before ctl would have no effect, so they are refused instead of
    // being passed over.
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() > 0) {
            throw CLI::ValidationError(option->get_name(),
                                       "is an option of the simulator, not of ctl");
        }
    }
    ctl.words = command.remaining();
    // A control line ends at its line break, so a word holding one would be read as more than one
    // line.
    for (const auto& word : ctl.words) {
        if (word.find_first_of("\r\n") != std::string::npos) {
            throw CLI::ValidationError("ctl", "a word holds a line break; give one line");
        }
    }
}

struct CommandLine {
    zvsim::Options options;
    bool exitWithParent = false;
    std::optional<zvsim::CtlOptions> ctl; // zvsim ctl instead of the simulator
};

CommandLine ParseCommandLine(CLI::App& app, int argc, char** argv) {
    CommandLine line;
    zvsim::Options& options = line.options;
    std::string winePrefix;
    // -1 means that the option was not given, since 0 is a valid request for a free port. The
    // range check applies to given values only.
    int controlPort = -1;
    app.add_option("--devices", options.devices, "Devices to create at start")
        ->capture_default_str()
        ->check(CLI::Range(0, 256));
    app.add_option("--com,--wine-com", options.com,
                   "COM number of device 0; further devices count up")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    app.add_option(
        "--link", options.links,
        "Symbolic link to a device's pty (repeat: device 0, 1, ...); replaced if it exists");
    auto* linkDir = app.add_option("--link-dir", options.linkDir,
                                   "Directory for links DIR/comN, created if missing");
    // Both options end up in options.linkDir, so only one of them may be given.
    app.add_option("--wine-prefix", winePrefix, "Wine prefix: links in PREFIX/dosdevices/comN")
        ->excludes(linkDir);
    app.add_option("--control", controlPort, "Control channel on 127.0.0.1:PORT (0: a free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--scenario", options.scenario,
                   "Control lines to run at start ('#' starts a comment)")
        ->check(CLI::ExistingFile);
    app.add_option("--log", options.logPath, "Append every request to this file as a JSON line");
    app.add_option("--capture", options.capturePath,
                   "Capture every frame each way as pcap (device K>0: FILE-devK.ext)")
        ->type_name("FILE");
    app.add_option("--info-file", options.infoFile,
                   "Also write the startup lines to this file (atomically)");
    app.add_flag("--exit-with-parent", line.exitWithParent, "Stop when the parent process dies");
    std::string baud;
    auto* baudOption =
        app.add_option("--baud", baud,
                       "Pace the line at N baud, 10 bits a byte, both ways (without N: " +
                           std::to_string(kDefaultBaud) + "); default unpaced")
            ->expected(0, 1)
            ->type_name("[N]");
    uint32_t deviceDelayMs = 0;
    app.add_option("--device-delay", deviceDelayMs,
                   "Milliseconds every command takes before its answer (default 0)")
        ->check(CLI::Range(0u, kMaxMs))
        ->type_name("MS");
    app.add_option("--erase-ms", options.timing.eraseMs,
                   "Time ERASE takes before it answers (the erase-ms setting; default 0)")
        ->check(CLI::Range(0u, kMaxMs))
        ->type_name("MS");
    app.add_option("--sector-ms", options.timing.sectorMs,
                   "Time each SEND_FLASH takes before it answers (the sector-ms setting; default 0)")
        ->check(CLI::Range(0u, kMaxMs))
        ->type_name("MS");
    app.footer(zvsim::HelpFooter());
    zvsim::CtlOptions ctl;
    CLI::App* ctlCommand = AddCtlCommand(app, ctl);
    // The options hold references to the locals above, so app must not be parsed again after this
    // function returns. Requests for help leave here as exceptions too, like errors, and main
    // turns both into an exit status.
    app.parse(argc, argv);
    if (ctlCommand->parsed()) {
        TakeCtlWords(app, *ctlCommand, ctl);
        line.ctl = std::move(ctl);
    }
    // Three cases: no --baud leaves the timing as it is, --baud alone leaves the text empty and
    // takes kDefaultBaud, and --baud N goes through ParseBaud.
    if (baudOption->count() > 0) {
        options.timing.baud = kDefaultBaud;
        if (!baud.empty()) {
            options.timing.baud = ParseBaud(baud);
        }
    }
    options.timing.deviceDelay = zvsim::Millis{deviceDelayMs};
    if (!winePrefix.empty()) {
        options.linkDir = winePrefix + "/dosdevices";
    }
    if (controlPort >= 0) {
        options.controlPort = static_cast<uint16_t>(controlPort);
    }
    return line;
}

// Scripts that start zvsim may die without cleaning up; with this, zvsim goes too.
void FollowParent() {
    // The parent is noted before prctl() because the signal is sent only for a death after that
    // call. If the parent died in between, getppid() gives another process and the signal is
    // raised by hand. This runs before Simulator::Run installs its handlers, so SIGTERM raised
    // here ends the process at once; one that comes later stops the loop in order.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        std::raise(SIGTERM);
    }
}

} // namespace

// Nothing leaves main: an exception there would end the process without a word.
int main(int argc, char** argv) try {
    CLI::App app("zvsim: simulated serial devices on pseudo-terminals, with fault injection",
                 "zvsim");
    app.set_version_flag("--version", "zvsim " + std::to_string(ZAVURUDIV_VERSION_MAJOR) + "." +
                                          std::to_string(ZAVURUDIV_VERSION_MINOR) + "." +
                                          std::to_string(ZAVURUDIV_VERSION_PATCH) + "." +
                                          std::to_string(ZAVURUDIV_VERSION_BUILD));
    CommandLine line;
    try {
        line = ParseCommandLine(app, argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? zvsim::kExitOk : zvsim::kExitUsage;
    }
    if (line.ctl) {
        return zvsim::RunCtl(*line.ctl);
    }
    if (line.exitWithParent) {
        FollowParent();
    }
    zvsim::Simulator simulator(std::move(line.options));
    return simulator.Run();
} catch (const std::exception& error) {
    std::cerr << "zvsim: " << error.what() << '\n';
    return zvsim::kExitFailure;
}

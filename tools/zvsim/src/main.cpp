#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>

#include "Help.h"
#include "Simulator.h"

namespace {

constexpr int kFailure = 1;

zvsim::Options ParseOptions(CLI::App& app, int argc, char** argv, bool& exitWithParent) {
    zvsim::Options options;
    std::string winePrefix;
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
    app.add_option("--wine-prefix", winePrefix, "Wine prefix: links in PREFIX/dosdevices/comN")
        ->excludes(linkDir);
    app.add_option("--control", controlPort, "Control channel on 127.0.0.1:PORT (0: a free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--scenario", options.scenario,
                   "Control lines to run at start ('#' starts a comment)")
        ->check(CLI::ExistingFile);
    app.add_option("--log", options.logPath, "Append every request to this file as a JSON line");
    app.add_option("--info-file", options.infoFile,
                   "Also write the startup lines to this file (atomically)");
    app.add_flag("--exit-with-parent", exitWithParent, "Stop when the parent process dies");
    app.footer(zvsim::HelpFooter());
    app.parse(argc, argv);
    if (!winePrefix.empty()) {
        options.linkDir = winePrefix + "/dosdevices";
    }
    if (controlPort >= 0) {
        options.controlPort = static_cast<uint16_t>(controlPort);
    }
    return options;
}

// Scripts that start zvsim may die without cleaning up; with this, zvsim goes too.
void FollowParent() {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        std::raise(SIGTERM);
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("zvsim: simulated serial devices on pseudo-terminals, with fault injection",
                 "zvsim");
    bool exitWithParent = false;
    zvsim::Options options;
    try {
        options = ParseOptions(app, argc, argv, exitWithParent);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    if (exitWithParent) {
        FollowParent();
    }
    try {
        zvsim::Simulator simulator(std::move(options));
        return simulator.Run();
    } catch (const std::exception& error) {
        std::cerr << "zvsim: " << error.what() << '\n';
        return kFailure;
    }
}

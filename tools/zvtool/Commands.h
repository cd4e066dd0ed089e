#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Ports.h"

namespace CLI {
class App;
}

namespace zvtool {

struct GlobalOptions {
    std::string port; // as given to --port; empty: not given
    PortSettings ports;
};

// What the chosen subcommand does; set while parsing and run afterwards, so that its
// failures are reported apart from the usage errors of the command line.
using Action = std::function<void()>;

// Subcommands that need no device: version, ports.
void AddSystemCommands(CLI::App& app, const GlobalOptions& global, Action& action);

// Subcommands that talk to the device on --port: info, status, control, currlim,
// duty, calib, test, upgrade.
void AddDeviceCommands(CLI::App& app, const GlobalOptions& global, Action& action);

// image info, image pack.
void AddImageCommands(CLI::App& app, Action& action);

// Runs the upgrade with a live progress bar (Upgrade.cpp).
void RunUpgrade(int32_t port, const std::string& imagePath);

} // namespace zvtool

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Output.h"
#include "Ports.h"

namespace CLI {
class App;
}

namespace zvtool {

class Device;

struct GlobalOptions {
    std::string port; // as given to --port; empty: not given
    PortSettings ports;
    OutputMode output;
};

// What the chosen subcommand does; set while parsing and run afterwards, so that its
// failures are reported apart from the usage errors of the command line.
using Action = std::function<void()>;

// A subcommand of `parent` that sets `action` to `run` when the command line chooses it,
// with its help from Help.cpp.
CLI::App* AddCommand(CLI::App& parent, const std::string& name, Action& action, Action run);

// The same with the description given here (the capture commands, which keep their help
// with them).
CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     Action& action, Action run);

// A subcommand that only groups others (calib, image), with its help from Help.cpp.
CLI::App* AddGroup(CLI::App& parent, const std::string& name);

// Subcommands that need no device: version, ports.
void AddSystemCommands(CLI::App& app, const GlobalOptions& global, Action& action);

// Subcommands that talk to the devices on --port: info, mode, status, control, currlim,
// duty, calib, test, upgrade.
void AddDeviceCommands(CLI::App& app, const GlobalOptions& global, Action& action);

// image info, image pack.
void AddImageCommands(CLI::App& app, const GlobalOptions& global, Action& action);

// The COM port numbers that --port names, in its order. Throws a usage Failure when it
// is missing, malformed or names a port twice.
std::vector<int32_t> RequirePorts(const GlobalOptions& global);

// The fields that begin every port's JSON object: port, path (where a device file names
// the port) and result 0.
Json PortIdentity(int32_t port);

// Runs `command` on each port in turn with a device of its own and reports each: in
// text mode as the command prints, in JSON mode as one object with `port` and `result`.
// A failed port does not stop the others; the command fails if any did.
using PortCommand = std::function<void(Device& device, Report& report)>;
void RunOnEachPort(const GlobalOptions& global, const PortCommand& command);

} // namespace zvtool

#include "Commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Device.h"
#include "Failure.h"
#include "Help.h"
#include "Numbers.h"
#include "PortDetails.h"
#include "StationLog.h"
#include "Terminal.h"
#include "Verify.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

void PrintVersion(const OutputMode& output) {
    uint32_t version = 0;
    ZAVURUDIV_GetVersion(&version);
    const std::string text = VersionText(version);
    Report report(output, Json{{"result", 0}, {"version", text}});
    report["value"] = version;
    report.Print("library version %s (%s)\n", text.c_str(), Hex32(version).c_str());
    report.Emit();
}

void PrintPorts(const GlobalOptions& global) {
    const std::vector<PortEntry> ports = ListPorts(global.ports);
    std::FILE* out = ToolOutput();
    // In JSON mode an empty list prints nothing, so a reader of the lines meets only port objects.
    if (ports.empty() && !global.output.json) {
        std::fprintf(out, "no COM ports found\n");
    }
    for (const PortEntry& port : ports) {
        if (global.output.json) {
            std::fprintf(out, "%s\n", PortEntryJson(port).c_str());
        } else {
            std::fprintf(out, "%s\n", PortEntryLine(port).c_str());
        }
    }
    std::fflush(out);
}

// In JSON mode the report carries the failure.
void PrintFailure(const Report& report, const Failure& failure) {
    if (!report.json()) {
        // Flushing the normal output first keeps the order right when both streams go to the same
        // terminal: the lines printed so far come before the message.
        std::fflush(ToolOutput());
        std::fprintf(stderr, "zvtool: %s\n", failure.what());
        std::fflush(stderr);
    }
}

// A -4 from a device in its bootloader means the application is missing; say how to
// get it back rather than leave the user with a status code.
void RunAdvised(Device& device, Report& report, const PortCommand& command) {
    // The command runs while the device is still open, so the handler can use the same handle to
    // ask for the mode.
    try {
        command(device, report);
    } catch (const DeviceFailure& failure) {
        // Only a status error from a device operation can mean a missing application; everything
        // else goes on unchanged and costs no further request.
        if (failure.operation() != Operation::Device ||
            failure.code() != ZOBA_DI_ResponseStatusError) {
            throw;
        }
        const DeviceMode mode = QueryMode(device.handle());
        // Unless the device says that it is in its bootloader, the first failure is passed on as
        // it was, so the mode query does not hide it.
        if (!mode.bootloader()) {
            throw;
        }
        report["mode"] = mode.name();
        // Operation and code stay the same, so the reported result does not change; only the text
        // gains the advice.
        throw DeviceFailure(failure.operation(), failure.code(),
                            std::string(failure.what()) + ": " + kBootloaderAdvice);
    }
}

} // namespace

std::vector<int32_t> RequirePorts(const GlobalOptions& global) {
    if (global.port.empty()) {
        throw UsageError("this command talks to a device: give its COM port with --port N");
    }
    std::vector<int32_t> ports;
    std::optional<std::vector<PortEntry>> listing;
    for (const std::string& item : SplitPortList(global.port)) {
        int32_t number = 0;
        if (IsAdapterSelector(item)) {
            if (!listing) {
                listing = ListPorts(global.ports);
            }
            const PortEntry& entry = SelectAdapter(item, *listing);
            number =
                ResolvePortArgument(entry.number > 0 ? std::to_string(entry.number) : entry.path,
                                    global.ports);
        } else {
            number = ResolvePortArgument(item, global.ports);
        }
        if (std::find(ports.begin(), ports.end(), number) != ports.end()) {
            throw UsageError("--port names " + DescribePort(number) + " twice");
        }
        ports.push_back(number);
    }
    return ports;
}

void RunOnEachPort(const GlobalOptions& global, const PortCommand& command) {
    // The whole list is resolved before the first port is opened, so a bad item late in the list
    // leaves the earlier devices alone.
    const std::vector<int32_t> ports = RequirePorts(global);
    bool failed = false;
    for (const int32_t port : ports) {
        // One report for each port, emitted below after success and after a handled failure alike,
        // so a script can count on one for each port that was tried.
        Report report(global.output, PortIdentity(port));
        if (ports.size() > 1) {
            report.Print("%s:\n", DescribePort(port).c_str());
        }
        try {
            // Opened inside the try block, so a port that cannot be opened is reported like any
            // other failure and the next port still gets its turn. The object ends with the block,
            // before the report is emitted.
            Device device(port);
            RunAdvised(device, report, command);
        } catch (const DeviceFailure& failure) {
            failed = true;
            report.SetResult(failure.operation(), failure.code(), failure.what());
            PrintFailure(report, failure);
        } catch (const VerifyFailure& failure) {
            // The write's own result stands: the library did report it as done.
            failed = true;
            PrintFailure(report, failure);
        }
        report.Emit();
    }
    // Thrown only after every port has had its turn; one failed port is enough for the failure
    // status.
    if (failed) {
        // Each failure has been reported with its port.
        throw Failure(ExitCode::LibraryFailure, "");
    }
}

// The fields that each port's report starts with. The result is 0 from the outset, which stands
// unless SetResult replaces it, so a successful command need not set it.
Json PortIdentity(int32_t port) {
    Json identity{{"port", port}};
    if (const std::optional<std::string> path = NamedPortPath(port)) {
        identity["path"] = *path;
    }
    identity["result"] = 0;
    return identity;
}

CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     Action& action, Action run) {
    CLI::App* command = parent.add_subcommand(name, description);
    // CLI11 runs this callback as part of parsing, so it only stores the action. The command
    // itself starts later, when all options have their values and its exceptions no longer pass
    // through the parser. action is held by reference and must outlive the parse.
    command->callback([&action, run = std::move(run)] { action = run; });
    return command;
}

CLI::App* AddCommand(CLI::App& parent, const std::string& name, Action& action, Action run) {
    CLI::App* command = AddCommand(parent, name, "", action, std::move(run));
    ApplyHelp(*command);
    return command;
}

CLI::App* AddGroup(CLI::App& parent, const std::string& name) {
    CLI::App* group = parent.add_subcommand(name);
    group->require_subcommand(1);
    ApplyHelp(*group);
    return group;
}

void AddSystemCommands(CLI::App& app, const GlobalOptions& global, Action& action) {
    AddCommand(app, "version", action, [&global] { PrintVersion(global.output); });
    AddCommand(app, "ports", action, [&global] { PrintPorts(global); });
}

} // namespace zvtool

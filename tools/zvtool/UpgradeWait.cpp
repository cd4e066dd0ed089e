#include "UpgradeWait.h"

#include <cstdio>
#include <string>
#include <thread>

#include "Commands.h"
#include "Device.h"
#include "Interrupt.h"
#include "Terminal.h"
#include "Text.h"
#include "UpgradeReports.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

// How often a waiting port is tried: a board put in the fixture starts within a fraction
// of a second, and each try is an open and a mode query.
constexpr auto kWaitPoll = std::chrono::milliseconds(200);

bool DeviceAnswers(int32_t port) {
    try {
        const Device device(port);
        return QueryMode(device.handle()).result == ZOBA_DI_OK;
    } catch (const DeviceFailure&) {
        return false;
    }
}

void TellState(const OutputMode& output, int32_t port, const char* state) {
    if (output.quiet) {
        return;
    }
    std::fflush(ToolOutput());
    const std::string line = "zvtool: " + PortLabel(port) + ": " + state;
    std::fprintf(stderr, "%s\n", FitTo(stderr, line).c_str());
    std::fflush(stderr);
}

bool StopAsked(int interruptsBefore) {
    return InterruptsSeen() > interruptsBefore || StopStatus() != 0;
}

} // namespace

WaitEnd WaitForPorts(const std::vector<int32_t>& ports, Awaited awaited,
                     std::chrono::milliseconds limit, const OutputMode& output,
                     std::vector<bool>& reached) {
    const bool device = awaited == Awaited::Device;
    const int interruptsBefore = InterruptsSeen();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    reached.assign(ports.size(), false);
    for (const int32_t port : ports) {
        TellState(output, port,
                  device ? "waiting for a device" : "waiting for the board's removal");
    }
    for (;;) {
        size_t left = 0;
        for (size_t i = 0; i < ports.size() && !StopAsked(interruptsBefore); ++i) {
            if (!reached[i] && DeviceAnswers(ports[i]) == device) {
                reached[i] = true;
                TellState(output, ports[i], device ? "a device answers" : "the board is removed");
            }
            left += reached[i] ? 0 : 1;
        }
        if (StopAsked(interruptsBefore)) {
            return WaitEnd::Stopped;
        }
        if (left == 0) {
            return WaitEnd::Done;
        }
        if (limit.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
            for (size_t i = 0; i < ports.size(); ++i) {
                if (!reached[i]) {
                    TellState(output, ports[i], "no device answered in the time --wait-limit gave");
                }
            }
            return WaitEnd::LimitPassed;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
}

void ReportWaitStopped(const std::vector<int32_t>& ports, const std::vector<bool>& reached,
                       const OutputMode& output) {
    std::string summary = "zvtool: stopped while waiting for devices, nothing upgraded:";
    for (size_t i = 0; i < ports.size(); ++i) {
        const char* state = reached[i] ? "a device answered" : "no device yet";
        Report report(output, PortIdentity(ports[i]));
        report["result"] = nullptr;
        report["waiting"] = !reached[i];
        report["text"] = std::string("stopped while waiting, before the upgrade: ") + state;
        report.Emit();
        summary += "\n" + FitTo(stderr, "  " + PortLabel(ports[i]) + ": " + state);
    }
    if (!output.json) {
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    std::fflush(ToolOutput());
}

} // namespace zvtool

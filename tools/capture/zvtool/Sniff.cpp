/*
 * Adds the sniff subcommand to the command line and reports what the relay counted. The parser
 * fills a shared RelayOptions; the action then runs the relay to its end, prints the summary and
 * only after that throws if the capture could not be written, so the counts appear in either case.
 */
#include "Sniff.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "Commands.h"
#include "Failure.h"
#include "Output.h"
#include "Terminal.h"

namespace zvtool {
namespace {

// Index 0 of the counts is host to device, index 1 device to host.
void PrintSummary(const OutputMode& output, const RelayOptions& options, const RelayCounts& counts) {
    if (output.json) {
        Json summary{{"capture", options.capture},
                           {"frames_to_device", counts.frames[0]},
                           {"frames_to_host", counts.frames[1]},
                           {"invalid_bytes", counts.invalidBytes},
                           {"bytes_to_device", counts.bytes[0]},
                           {"bytes_to_host", counts.bytes[1]},
                           {"dropped_bytes", counts.dropped},
                           {"packets", counts.packets},
                           {"ending", counts.ending}};
        // The key is there only after a failed write, so a reader of the JSON tests for its
        // presence.
        if (!counts.captureError.empty()) {
            summary["capture_error"] = counts.captureError;
        }
        std::fprintf(ToolOutput(), "%s\n", summary.dump().c_str());
        return;
    }
    // The casts are needed because %llu takes unsigned long long, and uint64_t may be another type
    // of the same size. The brackets hold the ending alone, or the ending, a semicolon and the
    // error.
    std::fprintf(ToolOutput(),
                 "sniff: %llu frames host to device, %llu frames device to host, %llu invalid "
                 "bytes, %llu device bytes with no host; %s (%s%s%s)\n",
                 static_cast<unsigned long long>(counts.frames[0]),
                 static_cast<unsigned long long>(counts.frames[1]),
                 static_cast<unsigned long long>(counts.invalidBytes),
                 static_cast<unsigned long long>(counts.dropped), options.capture.c_str(),
                 counts.ending.c_str(), counts.captureError.empty() ? "" : "; ",
                 counts.captureError.c_str());
}

} // namespace

void AddSniffCommand(CLI::App& app, const GlobalOptions& global, std::function<void()>& action) {
    // Shared with the action, because the options are bound to its fields here but filled and read
    // after this function has returned. global is held by reference and has to outlive the action.
    auto options = std::make_shared<RelayOptions>();
    CLI::App* sniff = AddCommand(
        app, "sniff",
        "Relay between a host and a real device through a pseudo-terminal and capture every "
        "frame (POSIX only); Ctrl-C ends it",
        action, [&global, options] {
            const RelayCounts counts = RunRelay(*options);
            PrintSummary(global.output, *options, counts);
            if (!counts.captureError.empty()) {
                throw FileError(counts.captureError);
            }
        });
    sniff->add_option("--device", options->device, "The device's serial port file")
        ->type_name("PATH")
        ->required();
    sniff->add_option("--link", options->link,
                      "Where the host finds the relay's port (name it with ZAVURUDIV_COM<n>)")
        ->type_name("LINK")
        ->required();
    sniff->add_option("--capture", options->capture, "The capture file (pcap, see zvtool trace)")
        ->type_name("FILE")
        ->required();
    sniff->add_flag("--once", options->once,
                    "End when the host closes the port after its first session (otherwise the "
                    "relay serves one host run after another until Ctrl-C or the device goes)");
}

} // namespace zvtool

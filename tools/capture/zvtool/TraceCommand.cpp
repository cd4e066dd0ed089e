#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Commands.h"
#include "Failure.h"
#include "Files.h"
#include "Terminal.h"
#include "Trace.h"

namespace zvtool {

void AddTraceCommand(CLI::App& app, const GlobalOptions& global, std::function<void()>& action) {
    auto path = std::make_shared<std::string>();
    CLI::App* trace = AddCommand(
        app, "trace",
        "Decode a capture (zvtool sniff, zvsim --capture) as the Wireshark dissector does: one "
        "line per frame and a summary",
        action, [&global, path] {
            Trace decoded;
            try {
                decoded = DecodeCapture(ReadBinaryFile(*path));
            } catch (const std::runtime_error& error) {
                if (dynamic_cast<const Failure*>(&error) != nullptr) {
                    throw;
                }
                throw FileError(*path + ": " + error.what());
            }
            const uint64_t first =
                decoded.frames.empty() ? 0 : decoded.frames.front().microseconds;
            for (const TraceFrame& frame : decoded.frames) {
                const std::string line = global.output.json ? TraceJson(frame, first).dump()
                                                            : TraceLine(frame, first);
                std::fprintf(ToolOutput(), "%s\n", line.c_str());
            }
            const std::string summary =
                global.output.json ? SummaryJson(decoded).dump() : SummaryLine(decoded);
            std::fprintf(ToolOutput(), "%s\n", summary.c_str());
        });
    trace->add_option("FILE", *path, "The capture file (pcap, link type 147)")->required();
}

} // namespace zvtool

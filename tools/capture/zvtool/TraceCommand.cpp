#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <memory>
#include <stdexcept>

#include "Commands.h"
#include "Failure.h"
#include "Files.h"
#include "Terminal.h"
#include "Trace.h"
#include "TraceUpgrade.h"

namespace zvtool {
namespace {

struct TraceOptions {
    std::string path;
    bool hex = false;
    bool upgrade = false;
    std::string extract; // with upgrade: the DWX image of what the device acknowledged
};

class File {
public:
    explicit File(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (file_ == nullptr) {
            throw FileError("cannot open " + path + ": " + std::generic_category().message(errno));
        }
    }
    ~File() { std::fclose(file_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

// Streams: each frame is printed once what it links to is known, so memory stays flat
// however long the capture.
void RunTrace(const GlobalOptions& global, const TraceOptions& options) {
    const File file(options.path);
    std::optional<CaptureReader> reader;
    try {
        reader.emplace(file.get());
    } catch (const std::runtime_error& error) {
        throw FileError(options.path + ": " + error.what());
    }
    const bool json = global.output.json;
    uint64_t first = 0;
    UpgradeView upgrade;
    TraceDecoder decoder(
        [&](const TraceFrame& frame) {
            if (options.upgrade) {
                upgrade.Add(frame);
                return;
            }
            const std::string line = json ? TraceJson(frame, first, options.hex).dump()
                                          : TraceLine(frame, first, options.hex);
            std::fprintf(ToolOutput(), "%s\n", line.c_str());
        },
        options.hex || options.upgrade);
    CapturePacket packet;
    bool any = false;
    while (reader->Next(packet)) {
        if (!any) {
            first = packet.microseconds;
            any = true;
        }
        decoder.Add(packet);
    }
    if (std::ferror(file.get())) {
        throw FileError("cannot read " + options.path + ": " + std::generic_category().message(errno));
    }
    decoder.Finish(reader->truncated());
    if (options.upgrade) {
        const std::string text = json ? upgrade.Json().dump() : upgrade.Text();
        std::fprintf(ToolOutput(), "%s\n", text.c_str());
        if (!options.extract.empty()) {
            WriteBinaryFile(options.extract, upgrade.Image());
        }
    }
    const std::string summary =
        json ? SummaryJson(decoder.summary()).dump() : SummaryLine(decoder.summary());
    std::fprintf(ToolOutput(), "%s\n", summary.c_str());
}

} // namespace

void AddTraceCommand(CLI::App& app, const GlobalOptions& global, std::function<void()>& action) {
    auto options = std::make_shared<TraceOptions>();
    CLI::App* trace = AddCommand(
        app, "trace",
        "Decode a capture (zvtool sniff, zvsim --capture) as the Wireshark dissector does: one "
        "line per frame and a summary",
        action, [&global, options] { RunTrace(global, *options); });
    trace->add_option("FILE", options->path, "The capture file (pcap, link type 147)")->required();
    trace->add_flag("--hex", options->hex, "Each packet's bytes too, as a hex dump");
    trace->add_flag("--upgrade", options->upgrade,
                    "The upgrade as a whole instead of the frames: its steps and times, the "
                    "erase, each sector write, the address map with gaps and repeats, and the "
                    "SHA-256 of the records the device acknowledged");
    trace->add_option("--extract", options->extract,
                      "With --upgrade: write the records the device acknowledged as a DWX image "
                      "(version 0: a capture does not carry it)")
        ->type_name("OUT.dwx")
        ->needs("--upgrade");
}

} // namespace zvtool

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <memory>
#include <stdexcept>

#include "Commands.h"
#include "Failure.h"
#include "Files.h"
#include "Interrupt.h"
#include "Terminal.h"
#include "Trace.h"
#include "TraceFollow.h"
#include "TraceUpgrade.h"

namespace zvtool {
namespace {

struct TraceOptions {
    std::string path;
    bool hex = false;
    bool upgrade = false;
    bool follow = false;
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

void Print(const std::string& text, bool live) {
    std::fprintf(ToolOutput(), "%s\n", text.c_str());
    if (live) {
        std::fflush(ToolOutput());
    }
}

uint64_t NowMicros() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Decodes one capture to its end: from `file`, or as `followed` grows. Each frame is
// printed once what it links to is known, so memory stays flat however long the capture.
void TraceCapture(const GlobalOptions& global, const TraceOptions& options, std::FILE* file,
                  FollowedCapture* followed) {
    const bool json = global.output.json;
    const bool live = followed != nullptr;
    uint64_t first = 0;
    UpgradeView upgrade;
    TraceDecoder decoder(
        [&](const TraceFrame& frame) {
            if (options.upgrade) {
                upgrade.Add(frame);
                return;
            }
            Print(json ? TraceJson(frame, first, options.hex).dump()
                       : TraceLine(frame, first, options.hex),
                  live);
        },
        options.hex || options.upgrade);
    // While a followed capture waits for more, a request whose answer can no longer come
    // is printed, with what it held back.
    const std::function<void()> idle = [&decoder] { decoder.Release(NowMicros()); };
    const CaptureReader::Source source =
        live ? CaptureReader::Source([&](uint8_t* into, size_t count) {
                   return followed->Read(into, count, idle);
               })
             : CaptureReader::Source([file](uint8_t* into, size_t count) {
                   return std::fread(into, 1, count, file);
               });
    std::optional<CaptureReader> reader;
    try {
        reader.emplace(source);
    } catch (const std::runtime_error& error) {
        // A follower stopped before its capture began has nothing to decode.
        if (!live || followed->failed() || StopStatus() == 0) {
            throw FileError(options.path + ": " + error.what());
        }
    }
    CapturePacket packet;
    bool any = false;
    while (reader && reader->Next(packet)) {
        if (!any) {
            first = packet.microseconds;
            any = true;
        }
        decoder.Add(packet);
    }
    if ((file != nullptr && std::ferror(file)) || (live && followed->failed())) {
        throw FileError("cannot read " + options.path + ": " + std::generic_category().message(errno));
    }
    decoder.Finish(reader && reader->truncated());
    if (options.upgrade) {
        Print(json ? upgrade.Json().dump() : upgrade.Text(), live);
        if (!options.extract.empty()) {
            WriteBinaryFile(options.extract, upgrade.Image());
        }
    }
    Print(json ? SummaryJson(decoder.summary()).dump() : SummaryLine(decoder.summary()), live);
}

// Until a stop or the end of a FIFO's stream; a capture replaced by a new one at the
// path (a new run of its writer) ends with its summary and the new one is followed.
void FollowTrace(const GlobalOptions& global, const TraceOptions& options) {
    const StopRequestScope stopRequests;
    for (;;) {
        FollowedCapture followed(options.path);
        if (!followed.opened()) {
            return; // stopped before the file came
        }
        TraceCapture(global, options, nullptr, &followed);
        if (!followed.replaced() || StopStatus() != 0) {
            return;
        }
    }
}

void RunTrace(const GlobalOptions& global, const TraceOptions& options) {
    if (options.follow) {
        FollowTrace(global, options);
        return;
    }
    const File file(options.path);
    TraceCapture(global, options, file.get(), nullptr);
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
    trace->add_flag("--follow", options->follow,
                    "Follow a capture that is still being written (a growing file or a "
                    "FIFO), printing each frame as it is known, until Ctrl-C or SIGTERM (or "
                    "the end of a FIFO's stream), then the summary");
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

#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace zvtool {

struct GlobalOptions;

struct RelayOptions {
    std::string device;  // the real device's file, opened at 115200 8N1 raw
    std::string link;    // where the host finds the pseudo-terminal
    std::string capture; // the pcap file written
    bool once = false;   // end when the host closes the port after its first session
};

// What went over the line, as the summary tells it.
struct RelayCounts {
    uint64_t frames[2] = {0, 0};       // good frames, by zvcapture::Direction
    uint64_t invalidBytes = 0;         // bytes in no good frame, both ways
    uint64_t bytes[2] = {0, 0};        // everything relayed, by direction
    uint64_t dropped = 0;              // device bytes no host had the port open for
    uint64_t packets = 0;              // written to the capture
    std::string ending;                // why the relay stopped
    std::string captureError;          // why the capture could not be written, if so
};

// Relays until Ctrl-C (or SIGTERM), until the device goes away, or with `once` until the
// host's first session ends; the capture is then complete, or ends after the last whole
// packet before a write failed (captureError). Throws Failure when the device, the link or
// the capture cannot be set up; an earlier capture file is left alone unless the device
// and the link are. POSIX only: on Windows it throws a
// usage Failure that says so.
RelayCounts RunRelay(const RelayOptions& options);

// `zvtool sniff --device PATH --link LINK --capture FILE`.
void AddSniffCommand(CLI::App& app, const GlobalOptions& global, std::function<void()>& action);

} // namespace zvtool

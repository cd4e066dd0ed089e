#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace zvtool {

struct GlobalOptions;

// The command names of the library's command set, by code, as the Wireshark dissector
// (tools/capture/wireshark/zavurudiv.lua) has them; a test holds the two tables equal.
const std::vector<std::pair<uint16_t, const char*>>& CommandNames();
// The name, or 0xNNNN for a code outside the set.
std::string CommandCodeName(uint16_t code);

// One packet of a capture as the dissector decodes it.
struct TraceFrame {
    uint64_t number = 0;       // from 1, as Wireshark counts
    uint64_t microseconds = 0; // since the epoch
    bool request = false;      // host to device
    std::string kind;          // "frame", "noise", "bad length" or "cut frame"
    size_t wireLength = 0;     // bytes on the wire
    std::optional<uint16_t> length; // the length field
    std::optional<uint16_t> code;
    std::optional<uint8_t> status;
    size_t dataLength = 0; // after the code (and the status)
    std::optional<uint32_t> address; // of a sector write
    std::optional<uint32_t> record;  // its number since the last erase
    bool checksumGood = false;
    std::optional<uint64_t> requestIn;  // an answer's request
    std::optional<uint64_t> responseIn; // a request's answer
    std::optional<uint64_t> responseMicros;
    std::vector<std::string> problems;
};

struct TraceSummary {
    uint64_t exchanges = 0;  // requests that got an answer
    uint64_t failures = 0;   // answers with a status other than 0, requests with no answer
    uint64_t withProblems = 0;
    std::optional<uint64_t> slowestMicros;
    uint64_t slowestFrame = 0; // the slowest answer's frame
};

struct Trace {
    std::vector<TraceFrame> frames;
    TraceSummary summary;
    bool truncated = false; // the file ends inside a packet
};

// Throws std::runtime_error when `file` is no capture of link type 147.
Trace DecodeCapture(const std::vector<uint8_t>& file);

// One line of text, times from `firstMicros` on.
std::string TraceLine(const TraceFrame& frame, uint64_t firstMicros);
nlohmann::ordered_json TraceJson(const TraceFrame& frame, uint64_t firstMicros);
std::string SummaryLine(const Trace& trace);
nlohmann::ordered_json SummaryJson(const Trace& trace);

// `zvtool trace FILE [--json]`.
void AddTraceCommand(CLI::App& app, const GlobalOptions& global, std::function<void()>& action);

} // namespace zvtool

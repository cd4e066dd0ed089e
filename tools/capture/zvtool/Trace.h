#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zvtool {

struct GlobalOptions;

// The name, or 0xNNNN for a code outside the set (tools/capture/CommandTable.h).
std::string CommandCodeName(uint16_t code);

// One packet of a capture as the dissector decodes it.
struct TraceFrame {
    uint64_t number = 0;       // from 1, as Wireshark counts
    uint64_t microseconds = 0; // since the epoch
    std::optional<bool> request; // host to device; none for a note or a bad direction byte
    std::string kind;          // "frame", "noise", "bad length", "cut frame", "empty", "bad direction", "note"
    std::string line;          // the port (pcapng interface) of a library capture
    std::string note;          // what the library decided (a note)
    size_t wireLength = 0;     // bytes on the wire
    std::optional<uint16_t> length; // the length field
    std::optional<uint16_t> code;
    std::optional<uint8_t> status;
    size_t dataLength = 0; // after the code (requests) or the status (answers)
    std::optional<uint32_t> address; // of a sector write
    std::optional<uint32_t> record;  // its number since the last erase
    std::string checksum;            // "Good" or "Bad" (frames)
    std::optional<uint16_t> timeoutMs; // the library's time-out of a request
    std::optional<uint64_t> echoOf;    // the request a device frame repeats byte for byte
    std::optional<uint64_t> requestIn;  // an answer's request
    std::optional<uint64_t> responseIn; // a request's answer
    std::optional<uint64_t> responseMicros;
    bool late = false;      // the answer came after the command's time-out
    std::string failure;    // a request: why the host's call failed ("" it did not)
    // The values: words, duty cycle, mode, application-valid, minimum version, text.
    std::vector<uint32_t> words;
    std::optional<int32_t> duty;
    std::optional<uint8_t> mode;
    std::optional<uint8_t> appValid;
    std::optional<uint16_t> minVersion;
    std::optional<uint16_t> textLength;
    std::optional<std::string> text;
    std::vector<uint8_t> bytes; // the packet after its direction byte, kept for --hex
    std::vector<std::string> problems;
};

struct TraceSummary {
    uint64_t frames = 0;
    uint64_t exchanges = 0;  // requests that got an answer
    uint64_t failures = 0;   // requests whose call the host saw fail
    uint64_t echoes = 0;
    uint64_t withProblems = 0;
    std::optional<uint64_t> slowestMicros;
    uint64_t slowestFrame = 0; // the slowest answer's frame
    uint16_t slowestCode = 0;
    bool truncated = false; // the file ends inside a packet
};

// One record of a capture file.
struct CapturePacket {
    uint64_t microseconds = 0;
    uint32_t line = 0;      // the interface, 0 in a classic pcap
    std::string lineName;   // its name (pcapng if_name), "" in a classic pcap
    std::vector<uint8_t> bytes;
    bool capturedAboveOriginal = false; // the record's captured length exceeds its original
};

// Reads a classic pcap of link type 147, or a pcapng file (the library's own capture)
// with its packets of interfaces of that link type, one record at a time, so that memory
// stays flat in the file's size.
class CaptureReader {
public:
    // Reads `count` bytes into `into` and returns how many it read: fewer only at the end.
    using Source = std::function<size_t(uint8_t* into, size_t count)>;
    // Throw std::runtime_error when the file is no such capture.
    explicit CaptureReader(std::FILE* file);
    explicit CaptureReader(Source source);
    // False at the end of the file, or where it ends inside a record (truncated()).
    bool Next(CapturePacket& packet);
    bool truncated() const { return truncated_; }

private:
    struct Interface {
        bool ours = false;         // link type 147
        uint64_t unitsPerSecond = 1000000;
        std::string name;
    };
    bool NextPcap(CapturePacket& packet);
    bool NextPcapng(CapturePacket& packet);
    uint32_t Get32(const uint8_t* p) const;
    uint16_t Get16(const uint8_t* p) const;
    void ReadInterface(const std::vector<uint8_t>& body);

    Source read_;
    bool pcapng_ = false;
    bool big_ = false;
    bool nanoseconds_ = false;
    bool truncated_ = false;
    std::vector<Interface> interfaces_;
};

// Decodes packets as the dissector does and hands each frame on in file order once what
// it links to is known: an answer at once, a request when answered or when no answer can
// come any more (tools/capture/CommandTable.h's horizon), so that only the frames from the
// oldest open request on are held.
class TraceDecoder {
public:
    using Sink = std::function<void(const TraceFrame&)>;
    TraceDecoder(Sink sink, bool keepBytes) : sink_(std::move(sink)), keepBytes_(keepBytes) {}

    void Add(const CapturePacket& packet);
    // Hands on the held frames that nothing can change any more by `now` (microseconds
    // since the epoch): the requests whose answer can no longer come. Add does it at
    // each packet's time; a follower of a live capture, while it waits, at the clock's.
    void Release(uint64_t now);
    // Hands on what is still held.
    void Finish(bool truncated);
    const TraceSummary& summary() const { return summary_; }

private:
    void DecodeFrame(TraceFrame& frame, const uint8_t* wire, size_t n);
    void DecodeValues(TraceFrame& frame, const uint8_t* data, size_t n);
    void Remember(TraceFrame& frame, const uint8_t* wire, size_t n, bool exchanged);
    void Link(TraceFrame& answer);
    TraceFrame* Held(uint64_t number);
    void Resolve(TraceFrame& request);
    void Emit(TraceFrame& frame);

    Sink sink_;
    bool keepBytes_;
    TraceSummary summary_;
    // What one port's line has seen; each line links on its own.
    struct Line {
        std::map<uint16_t, std::vector<uint64_t>> open; // code -> numbers of unanswered requests
        std::optional<uint64_t> lastRequest;
        std::vector<uint8_t> lastRequestBytes;
        uint32_t recordsSent = 0;
    };
    std::deque<TraceFrame> held_;
    std::map<uint32_t, Line> lines_;
    std::map<uint64_t, uint32_t> unresolved_; // held requests still waiting -> their line
    uint32_t line_ = 0;                       // of the packet being decoded
};

// One line of text, times from `firstMicros` on; with `hex` the bytes follow as a dump.
std::string TraceLine(const TraceFrame& frame, uint64_t firstMicros, bool hex = false);
nlohmann::ordered_json TraceJson(const TraceFrame& frame, uint64_t firstMicros, bool hex = false);
std::string SummaryLine(const TraceSummary& summary);
nlohmann::ordered_json SummaryJson(const TraceSummary& summary);

// `zvtool trace FILE [--json] [--hex]`.
void AddTraceCommand(CLI::App& app, const GlobalOptions& global, std::function<void()>& action);

} // namespace zvtool

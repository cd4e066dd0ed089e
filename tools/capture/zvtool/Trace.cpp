#include "Trace.h"

#include <cstdio>
#include <map>
#include <stdexcept>

#include "FrameSplitter.h"

namespace zvtool {
namespace {

constexpr uint16_t kSectorWrite = 177;
constexpr uint16_t kErase = 183;
constexpr size_t kFileHeader = 24;
constexpr size_t kPacketHeader = 16;
constexpr uint32_t kLinkType = 147;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[0]) << 24;
}

struct Packet {
    uint64_t microseconds;
    std::vector<uint8_t> bytes;
};

// Classic pcap in either byte order, with micro- or nanosecond timestamps.
std::vector<Packet> ReadPackets(const std::vector<uint8_t>& file, bool& truncated) {
    if (file.size() < kFileHeader) {
        throw std::runtime_error("too short for a capture file");
    }
    const uint32_t magic = Le32(file.data());
    bool big = false;
    bool nanoseconds = false;
    if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) {
        nanoseconds = magic == 0xA1B23C4D;
    } else if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) {
        big = true;
        nanoseconds = magic == 0x4D3CB2A1;
    } else {
        throw std::runtime_error("not a pcap capture (pcapng is not read: save it as pcap)");
    }
    const auto get = [big](const uint8_t* p) { return big ? Be32(p) : Le32(p); };
    const uint32_t linkType = get(file.data() + 20) & 0x0FFFFFFF;
    if (linkType != kLinkType) {
        throw std::runtime_error("link type " + std::to_string(linkType) +
                                 ", not 147 (a zavurudiv capture)");
    }
    std::vector<Packet> packets;
    size_t at = kFileHeader;
    while (at < file.size()) {
        if (file.size() - at < kPacketHeader) {
            truncated = true;
            break;
        }
        const uint8_t* header = file.data() + at;
        const uint32_t captured = get(header + 8);
        if (file.size() - at - kPacketHeader < captured) {
            truncated = true;
            break;
        }
        const uint64_t fraction = get(header + 4);
        packets.push_back({uint64_t{get(header)} * 1000000 + (nanoseconds ? fraction / 1000 : fraction),
                           std::vector<uint8_t>(header + kPacketHeader,
                                                header + kPacketHeader + captured)});
        at += kPacketHeader + captured;
    }
    return packets;
}

// Bytes that formed no frame, named as the dissector names them.
void DecodeInvalid(TraceFrame& frame, const uint8_t* wire, size_t n) {
    if (wire[0] != zvcapture::kFrameStart) {
        frame.kind = "noise";
        frame.problems.push_back("bytes outside any frame");
        return;
    }
    if (n < 3) {
        frame.kind = "cut frame";
        frame.problems.push_back("cut frame");
        return;
    }
    const auto length = static_cast<uint16_t>(wire[1] << 8 | wire[2]);
    frame.length = length;
    if (length == 0 || length > zvcapture::kMaxFrameLength) {
        frame.kind = "bad length";
        frame.problems.push_back("bad length");
        return;
    }
    frame.kind = "cut frame";
    frame.problems.push_back("cut frame");
}

class Decoder {
public:
    Trace& trace() { return trace_; }

    void Add(const Packet& packet) {
        TraceFrame frame;
        frame.number = trace_.frames.size() + 1;
        frame.microseconds = packet.microseconds;
        if (packet.bytes.size() < 2) {
            frame.kind = "cut frame";
            frame.problems.push_back("empty packet");
            trace_.frames.push_back(std::move(frame));
            return;
        }
        frame.request = packet.bytes[0] == 0;
        const uint8_t* wire = packet.bytes.data() + 1;
        const size_t n = packet.bytes.size() - 1;
        frame.wireLength = n;
        const int length = n >= 3 ? wire[1] << 8 | wire[2] : -1;
        if (wire[0] == zvcapture::kFrameStart && length >= 1 &&
            length <= static_cast<int>(zvcapture::kMaxFrameLength) &&
            n == static_cast<size_t>(length) + zvcapture::kFrameOverhead) {
            DecodeFrame(frame, wire, n);
        } else {
            DecodeInvalid(frame, wire, n);
        }
        trace_.frames.push_back(std::move(frame));
    }

    void Finish() {
        for (TraceFrame& frame : trace_.frames) {
            if (frame.request && exchanged_.count(frame.number) != 0 && !frame.responseIn) {
                frame.problems.push_back("no answer");
                ++trace_.summary.failures;
            }
            if (!frame.problems.empty()) {
                ++trace_.summary.withProblems;
            }
        }
    }

private:
    void DecodeFrame(TraceFrame& frame, const uint8_t* wire, size_t n) {
        frame.kind = "frame";
        frame.length = static_cast<uint16_t>(wire[1] << 8 | wire[2]);
        const uint8_t* payload = wire + zvcapture::kFrameOverhead;
        const size_t payloadLength = *frame.length - 1u;
        if (payloadLength >= 2) {
            frame.code = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
        }
        const bool tagGood = wire[zvcapture::kTagOffset] == zvcapture::kFrameTag;
        frame.checksumGood = wire[n - 1] == zvcapture::FrameChecksum(wire, n - 1);
        const bool complete = payloadLength >= (frame.request ? 2u : 3u);
        if (!tagGood) {
            frame.problems.push_back("bad tag");
        }
        if (!complete) {
            frame.problems.push_back("short");
        }
        if (!frame.checksumGood) {
            frame.problems.push_back("bad checksum");
        }
        if (frame.request) {
            frame.dataLength = payloadLength > 2 ? payloadLength - 2 : 0;
            if (frame.code == kSectorWrite && frame.dataLength >= 4) {
                frame.address = static_cast<uint32_t>(payload[2]) << 24 |
                                static_cast<uint32_t>(payload[3]) << 16 |
                                static_cast<uint32_t>(payload[4]) << 8 | payload[5];
                frame.dataLength -= 4;
            }
        } else if (complete) {
            frame.status = payload[2];
            frame.dataLength = payloadLength - 3;
        }
        if (tagGood && frame.checksumGood && complete) {
            Link(frame);
        }
    }

    // Each good answer goes with the latest unanswered request of its code before it:
    // a retry after a lost answer gets the answer, the lost one none.
    void Link(TraceFrame& frame) {
        const uint16_t code = *frame.code;
        if (frame.request) {
            exchanged_[frame.number] = true;
            if (code == kErase) {
                recordsSent_ = 0;
            } else if (code == kSectorWrite) {
                frame.record = ++recordsSent_;
            }
            open_[code].push_back(static_cast<size_t>(frame.number - 1));
            return;
        }
        if (*frame.status != 0) {
            ++trace_.summary.failures;
        }
        std::vector<size_t>& waiting = open_[code];
        if (waiting.empty()) {
            frame.problems.push_back("no request");
            return;
        }
        TraceFrame& request = trace_.frames[waiting.back()];
        waiting.pop_back();
        const uint64_t delta = frame.microseconds >= request.microseconds
                                   ? frame.microseconds - request.microseconds
                                   : 0;
        frame.requestIn = request.number;
        request.responseIn = frame.number;
        frame.responseMicros = request.responseMicros = delta;
        ++trace_.summary.exchanges;
        if (!trace_.summary.slowestMicros || delta > *trace_.summary.slowestMicros) {
            trace_.summary.slowestMicros = delta;
            trace_.summary.slowestFrame = frame.number;
        }
    }

    Trace trace_;
    std::map<uint16_t, std::vector<size_t>> open_; // code -> indexes of unanswered requests
    std::map<uint64_t, bool> exchanged_;           // requests that take part in an exchange
    uint32_t recordsSent_ = 0;
};

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Milliseconds(uint64_t micros) {
    return Format("%.3f ms", static_cast<double>(micros) / 1000.0);
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

} // namespace

const std::vector<std::pair<uint16_t, const char*>>& CommandNames() {
    static const std::vector<std::pair<uint16_t, const char*>> names = {
        {63, "CODE_63"},
        {176, "GET_DEVICE_INFO"},
        {177, "BL_SEND_FLASH"},
        {181, "BL_VALIDATE"},
        {183, "BL_ERASE"},
        {184, "BL_RUN_APP"},
        {185, "BL_ENTER"},
        {187, "QUERY_MODE"},
        {189, "CODE_189"},
        {192, "READ_CALIBRATION"},
        {193, "WRITE_CALIBRATION"},
        {199, "CODE_199"},
        {200, "GET_TEXT_A"},
        {202, "GET_TEXT_B"},
        {256, "SET_DUTY_CYCLE"},
        {257, "GET_STATUS"},
        {258, "GET_CONTROL"},
        {259, "SET_CONTROL"},
        {261, "GET_CURR_LIM_CONFIG"},
        {262, "SET_CURR_LIM_CONFIG"},
    };
    return names;
}

std::string CommandCodeName(uint16_t code) {
    for (const auto& [known, name] : CommandNames()) {
        if (known == code) {
            return name;
        }
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
    return text;
}

Trace DecodeCapture(const std::vector<uint8_t>& file) {
    Decoder decoder;
    bool truncated = false;
    for (const Packet& packet : ReadPackets(file, truncated)) {
        decoder.Add(packet);
    }
    decoder.Finish();
    decoder.trace().truncated = truncated;
    return std::move(decoder.trace());
}

std::string TraceLine(const TraceFrame& frame, uint64_t firstMicros) {
    char head[96];
    const double seconds =
        static_cast<double>(frame.microseconds - std::min(frame.microseconds, firstMicros)) / 1e6;
    const std::string what = frame.code ? CommandCodeName(*frame.code) : frame.kind;
    std::snprintf(head, sizeof head, "%5llu %11.6f  %-12s  %-20s",
                  static_cast<unsigned long long>(frame.number), seconds,
                  frame.request ? "host>device" : "device>host", what.c_str());
    std::string line = head;
    if (frame.status) {
        line += "  status " + std::to_string(*frame.status);
    } else if (frame.kind == "frame" && frame.request) {
        line += "  request";
    }
    line += "  length " + (frame.length ? std::to_string(*frame.length) : std::string("-"));
    line += ", " + std::to_string(frame.kind == "frame" ? frame.dataLength : frame.wireLength) +
            " bytes";
    if (frame.record) {
        line += ", record " + std::to_string(*frame.record);
    }
    if (frame.address) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", static_cast<unsigned>(*frame.address));
        line += std::string(" at ") + address;
    }
    if (frame.responseMicros && !frame.request) {
        line += "  (" + Milliseconds(*frame.responseMicros) + ")";
    }
    if (!frame.problems.empty()) {
        line += "  [" + Joined(frame.problems) + "]";
    }
    return line;
}

nlohmann::ordered_json TraceJson(const TraceFrame& frame, uint64_t firstMicros) {
    nlohmann::ordered_json json{
        {"frame", frame.number},
        {"time", static_cast<double>(frame.microseconds - std::min(frame.microseconds, firstMicros)) /
                     1e6},
        {"timestamp_us", frame.microseconds},
        {"dir", frame.request ? "host_to_device" : "device_to_host"},
        {"kind", frame.kind},
        {"wire_length", frame.wireLength},
    };
    const auto put = [&json](const char* key, const auto& value) {
        if (value) {
            json[key] = *value;
        }
    };
    put("length", frame.length);
    if (frame.code) {
        json["code"] = *frame.code;
        json["command"] = CommandCodeName(*frame.code);
    }
    put("status", frame.status);
    if (frame.kind == "frame") {
        json["data_length"] = frame.dataLength;
        json["checksum"] = frame.checksumGood ? "good" : "bad";
    }
    put("addr", frame.address);
    put("record", frame.record);
    put("request_in", frame.requestIn);
    put("response_in", frame.responseIn);
    if (frame.responseMicros) {
        json["response_ms"] = static_cast<double>(*frame.responseMicros) / 1000.0;
    }
    json["problems"] = frame.problems;
    return json;
}

std::string SummaryLine(const Trace& trace) {
    const TraceSummary& s = trace.summary;
    std::string line = "trace: " + std::to_string(trace.frames.size()) + " frames, " +
                       std::to_string(s.exchanges) + " exchanges, " + std::to_string(s.failures) +
                       " failures, " + std::to_string(s.withProblems) + " frames with problems";
    if (s.slowestMicros) {
        const TraceFrame& slowest = trace.frames[static_cast<size_t>(s.slowestFrame - 1)];
        line += "; slowest answer " + Milliseconds(*s.slowestMicros) + " (" +
                CommandCodeName(*slowest.code) + ", frame " + std::to_string(s.slowestFrame) + ")";
    }
    if (trace.truncated) {
        line += "; the file ends inside a packet";
    }
    return line;
}

nlohmann::ordered_json SummaryJson(const Trace& trace) {
    const TraceSummary& s = trace.summary;
    nlohmann::ordered_json summary{{"frames", trace.frames.size()},
                                   {"exchanges", s.exchanges},
                                   {"failures", s.failures},
                                   {"with_problems", s.withProblems},
                                   {"truncated", trace.truncated}};
    if (s.slowestMicros) {
        summary["slowest_ms"] = static_cast<double>(*s.slowestMicros) / 1000.0;
        summary["slowest_frame"] = s.slowestFrame;
        summary["slowest_command"] =
            CommandCodeName(*trace.frames[static_cast<size_t>(s.slowestFrame - 1)].code);
    }
    return {{"summary", summary}};
}

} // namespace zvtool

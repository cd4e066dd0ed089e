/*
 * Renders decoded frames and the closing summary, as text lines for a person or as ordered JSON
 * for a program. TraceLine and TraceJson both take the timestamp of the capture's first packet and
 * show times relative to it. They share the command names, the status names and the escaping of
 * device text, but each spells the direction in its own way. No state is kept between calls, and
 * results end without a newline, which the caller adds when printing.
 */
#include "Trace.h"

#include <algorithm>
#include <cstdio>

#include "CommandTable.h"
#include "Numbers.h"
#include "TraceText.h"

namespace zvtool {
namespace {

// Null for a code without a name. Callers must test for it before making a string of the result,
// since a std::string cannot be built from a null pointer.
const char* StatusName(uint8_t status) {
    switch (status) {
    case 0:
        return "OK";
    case 1:
        return "bad data";
    case 0x7F:
        return "not in this mode";
    default:
        return nullptr;
    }
}

// The format must consume exactly one double. Text beyond 63 characters is cut by snprintf rather
// than overflowing the buffer.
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

// The kind is tested first because a note counts as the library's whatever its request field
// holds. An unset request means that the direction is unknown, which is not the same as false.
std::string Direction(const TraceFrame& frame) {
    return frame.kind == "note" ? "library" : !frame.request ? "?" : *frame.request ? "host>device" : "device>host";
}

// Collects whichever decoded values the frame has, separated by blanks and in a fixed order. The
// result is empty when there are none, and TraceLine relies on that to leave out the column.
std::string Values(const TraceFrame& frame) {
    std::string text;
    const auto add = [&text](const std::string& item) { text += (text.empty() ? "" : " ") + item; };
    for (const uint32_t word : frame.words) {
        add(Hex32(word));
    }
    if (frame.duty) {
        add("duty " + std::to_string(*frame.duty));
    }
    // Only modes 0 and 1 have names; a mode of 2 comes out as "mode 2".
    if (frame.mode) {
        add(*frame.mode == 0 ? "bootloader" : *frame.mode == 1 ? "application"
                                                               : "mode " + std::to_string(*frame.mode));
    }
    if (frame.appValid) {
        add("app valid " + std::to_string(*frame.appValid));
    }
    if (frame.minVersion) {
        add("min version " + Hex16(*frame.minVersion));
    }
    if (frame.text) {
        add("\"" + CaptureText(*frame.text) + "\"");
    }
    return text;
}

// Each row starts with its own line break, so the dump can be appended straight to a frame's line.
// 20 bytes give two rows, 16 bytes at offset 0 and 4 at offset 16; no bytes give an empty string.
std::string HexDump(const std::vector<uint8_t>& bytes) {
    std::string dump;
    for (size_t row = 0; row < bytes.size(); row += 16) {
        const size_t count = std::min<size_t>(16, bytes.size() - row);
        dump += "\n        " + HexDigits(row, 4) + "  " + HexBytes(bytes.data() + row, count, " ");
    }
    return dump;
}

std::string HexString(const std::vector<uint8_t>& bytes) {
    return HexBytes(bytes.data(), bytes.size());
}

} // namespace

// A code missing from the command table is shown as its hex value. UpgradeView stores these names
// for its steps and later looks one up by its text, so renaming a command in the table affects
// that search too.
std::string CommandCodeName(uint16_t code) {
    if (const zvcapture::CommandInfo* command = zvcapture::FindCommand(code)) {
        return command->name;
    }
    return Hex16(code);
}

std::string TraceLine(const TraceFrame& frame, uint64_t firstMicros, bool hex) {
    char head[96];
    // The offset is unsigned, so a frame stamped earlier than the first packet would wrap to a
    // huge time. Taking the smaller of the two stamps shows it at 0 instead. With a first stamp of
    // 5000000, a frame at 5250000 shows 0.250000.
    const double seconds =
        static_cast<double>(frame.microseconds - std::min(frame.microseconds, firstMicros)) / 1e6;
    const std::string what = frame.code ? CommandCodeName(*frame.code) : frame.kind;
    std::snprintf(head, sizeof head, "%5llu %11.6f  %-12s  %-20s",
                  static_cast<unsigned long long>(frame.number), seconds, Direction(frame).c_str(),
                  what.c_str());
    std::string line = head;
    if (!frame.line.empty()) {
        // Puts the line name between the direction and the command. 32 is the sum of the widths in
        // the format above: 5 + 1 + 11 + 2 + 12, and one of the two blanks that follow. Change
        // both together.
        line = line.substr(0, 32) + frame.line + "  " + line.substr(32);
    }
    // Notes end here, so they get no length, values or hex dump, even when the dump was asked for.
    if (frame.kind == "note") {
        return line + "  library: " + frame.note;
    }
    // At most one of these labels appears: an echo hides the status, and a status hides the
    // request label.
    if (frame.echoOf) {
        line += "  echo of frame " + std::to_string(*frame.echoOf);
    } else if (frame.status) {
        const char* name = StatusName(*frame.status);
        line += "  status " + std::to_string(*frame.status) + (name ? std::string(" (") + name + ")" : "");
    } else if (frame.kind == "frame" && frame.request.value_or(false)) {
        line += "  request";
    }
    line += "  length " + (frame.length ? std::to_string(*frame.length) : std::string("-"));
    line += ", " + std::to_string(frame.kind == "frame" ? frame.dataLength : frame.wireLength) +
            " bytes";
    if (frame.record) {
        line += ", record " + std::to_string(*frame.record);
    }
    if (frame.address) {
        line += " at " + Hex32(*frame.address);
    }
    const std::string values = Values(frame);
    if (!values.empty()) {
        line += "  " + values;
    }
    // A request can hold the response time too, as UpgradeView uses it, but the text shows it only
    // on the answer. An unknown direction is treated like a request here and shows no time.
    if (frame.responseMicros && !frame.request.value_or(true)) {
        line += "  (" + Milliseconds(*frame.responseMicros) + ")";
    }
    if (!frame.problems.empty()) {
        line += "  [" + Joined(frame.problems) + "]";
    }
    if (hex) {
        line += HexDump(frame.bytes);
    }
    return line;
}

// Keys appear in the order they are added here, because ordered_json keeps insertion order. Fields
// the frame lacks are left out rather than written as null, so a reader must test for a key first.
nlohmann::ordered_json TraceJson(const TraceFrame& frame, uint64_t firstMicros, bool hex) {
    nlohmann::ordered_json json{
        {"frame", frame.number},
        {"time", static_cast<double>(frame.microseconds - std::min(frame.microseconds, firstMicros)) /
                     1e6},
        {"timestamp_us", frame.microseconds},
        {"dir", frame.kind == "note" ? "library" : !frame.request ? "bad"
                : *frame.request ? "host_to_device" : "device_to_host"},
        {"kind", frame.kind},
        {"wire_length", frame.wireLength},
    };
    if (!frame.line.empty()) {
        json["line"] = frame.line;
    }
    if (frame.kind == "note") {
        json["note"] = frame.note;
    }
    // Tests whether a value is present, not whether it is nonzero: a duty or status of 0 is still
    // written.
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
    if (frame.status && StatusName(*frame.status) != nullptr) {
        json["status_name"] = StatusName(*frame.status);
    }
    if (frame.kind == "frame") {
        json["data_length"] = frame.dataLength;
        json["checksum"] = frame.checksum;
    }
    put("timeout_ms", frame.timeoutMs);
    put("echo_of", frame.echoOf);
    put("addr", frame.address);
    put("record", frame.record);
    if (!frame.words.empty()) {
        json["words"] = frame.words;
        // The reference points into json's own storage. Adding another key to json while it is in
        // use could move the elements and leave it dangling.
        auto& hexWords = json["words_hex"] = nlohmann::ordered_json::array();
        for (const uint32_t word : frame.words) {
            hexWords.push_back(Hex32(word));
        }
    }
    put("duty", frame.duty);
    put("mode", frame.mode);
    put("app_valid", frame.appValid);
    put("min_version", frame.minVersion);
    put("text_length", frame.textLength);
    if (frame.text) {
        // Raw device bytes may not be valid UTF-8, and dump() throws on such strings, so the text
        // is escaped first.
        json["text"] = CaptureText(*frame.text);
    }
    put("request_in", frame.requestIn);
    put("response_in", frame.responseIn);
    if (frame.responseMicros) {
        json["response_ms"] = static_cast<double>(*frame.responseMicros) / 1000.0;
        json["late"] = frame.late;
    }
    if (!frame.failure.empty()) {
        json["failure"] = frame.failure;
    }
    // Written even when empty, unlike failure, so readers can count on this key.
    json["problems"] = frame.problems;
    if (hex) {
        json["hex"] = HexString(frame.bytes);
    }
    return json;
}

std::string SummaryLine(const TraceSummary& s) {
    std::string line = "trace: " + std::to_string(s.frames) + " frames, " +
                       std::to_string(s.exchanges) + " exchanges, " + std::to_string(s.failures) +
                       " failures, " + std::to_string(s.echoes) + " echoes, " +
                       std::to_string(s.withProblems) + " frames with problems";
    // The slowest code and frame are read only when a slowest time exists, that is, when an answer
    // was timed.
    if (s.slowestMicros) {
        line += "; slowest answer " + Milliseconds(*s.slowestMicros) + " (" +
                CommandCodeName(s.slowestCode) + ", frame " + std::to_string(s.slowestFrame) + ")";
    }
    if (s.truncated) {
        line += "; the file ends inside a packet";
    }
    return line;
}

nlohmann::ordered_json SummaryJson(const TraceSummary& s) {
    nlohmann::ordered_json summary{{"frames", s.frames},           {"exchanges", s.exchanges},
                                   {"failures", s.failures},       {"echoes", s.echoes},
                                   {"with_problems", s.withProblems}, {"truncated", s.truncated}};
    if (s.slowestMicros) {
        summary["slowest_ms"] = static_cast<double>(*s.slowestMicros) / 1000.0;
        summary["slowest_frame"] = s.slowestFrame;
        summary["slowest_command"] = CommandCodeName(s.slowestCode);
    }
    // The double braces make an object with one key; single braces would make a two-element array.
    // The key sets the summary apart from the frame objects printed before it.
    return {{"summary", summary}};
}

} // namespace zvtool

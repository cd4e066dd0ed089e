#include "Trace.h"

#include <algorithm>
#include <stdexcept>

#include "ByteOrder.h"
#include "CommandTable.h"
#include "FrameSplitter.h"
#include "Numbers.h"

namespace zvtool {
namespace {

using zvcommon::GetBe16;
using zvcommon::GetBe32;
using zvcommon::GetLe16;
using zvcommon::GetLe32;

constexpr uint16_t kSectorWrite = 177;
constexpr uint16_t kErase = 183;
constexpr uint16_t kDutyCycle = 256;
constexpr uint16_t kDeviceInfo = 176;
constexpr uint16_t kQueryMode = 187;
constexpr uint16_t kValidate = 181;
constexpr size_t kFileHeader = 24;
constexpr size_t kPacketHeader = 16;
constexpr uint32_t kLinkType = 147;
// A packet of the library's capture that holds what the library decided, as text.
constexpr uint8_t kNote = 2;
// Wireshark's own limit for a record; a larger captured length is a broken file.
constexpr uint32_t kMaxRecord = 262144;
// Frames held behind the oldest open request at most; past it that request is given up
// (only a file of tens of thousands of frames within one time-out gets there).
constexpr size_t kMaxHeld = 1 << 16;

bool IsWordAnswer(uint16_t code) { return code == 257 || code == 258 || code == 261; }
bool IsWordRequest(uint16_t code) { return code == 259 || code == 262; }
bool IsTextAnswer(uint16_t code) { return code == 200 || code == 202; }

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

// A device's text with what is not printable ASCII as \xNN: any byte can come.
std::string PrintableText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            out += EscapedByte(byte);
        }
    }
    return out;
}

// How long after its request an answer may still come.
int64_t HorizonMicros(uint16_t code) {
    const zvcapture::CommandInfo* command = zvcapture::FindCommand(code);
    if (command == nullptr || command->timeoutMs == 0) {
        return static_cast<int64_t>(zvcapture::kHostTimeoutHorizonMicros);
    }
    return int64_t{command->timeoutMs} * 1000 + static_cast<int64_t>(zvcapture::kAnswerHorizonMicros);
}

int64_t Since(uint64_t from, uint64_t to) {
    return static_cast<int64_t>(to) - static_cast<int64_t>(from);
}

// Bytes that formed no frame, named as the dissector names them.
void DecodeInvalid(TraceFrame& frame, const uint8_t* wire, size_t n) {
    if (wire[0] != zvcapture::kFrameStart) {
        frame.kind = "noise";
        frame.problems.push_back("bytes outside any frame");
        return;
    }
    frame.kind = "cut frame";
    if (n >= 3) {
        const uint16_t length = GetBe16(wire + 1);
        frame.length = length;
        if (length == 0 || length > zvcapture::kMaxFrameLength) {
            frame.kind = "bad length";
        }
    }
    frame.problems.push_back(frame.kind);
}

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

std::string Direction(const TraceFrame& frame) {
    return frame.kind == "note" ? "library" : !frame.request ? "?" : *frame.request ? "host>device" : "device>host";
}

} // namespace

std::string CommandCodeName(uint16_t code) {
    if (const zvcapture::CommandInfo* command = zvcapture::FindCommand(code)) {
        return command->name;
    }
    return Hex16(code);
}

// Classic pcap in either byte order, with micro- or nanosecond timestamps; or pcapng.
CaptureReader::CaptureReader(std::FILE* file)
    : CaptureReader([file](uint8_t* into, size_t count) {
          return std::fread(into, 1, count, file);
      }) {}

CaptureReader::CaptureReader(Source source) : read_(std::move(source)) {
    uint8_t header[kFileHeader];
    if (read_(header, sizeof header) != sizeof header) {
        throw std::runtime_error("too short for a capture file");
    }
    const uint32_t magic = GetLe32(header);
    if (magic == 0x0A0D0D0A) {
        // Section header: type, length, byte-order magic, version, section length.
        pcapng_ = true;
        big_ = GetLe32(header + 8) != 0x1A2B3C4D;
        if (big_ && GetBe32(header + 8) != 0x1A2B3C4D) {
            throw std::runtime_error("not a pcapng section header");
        }
        // Read past rather than seeked over: a FIFO cannot seek.
        const uint32_t length = Get32(header + 4);
        std::vector<uint8_t> rest(length >= kFileHeader + 4 && length % 4 == 0 && length <= kMaxRecord
                                      ? length - kFileHeader
                                      : 0);
        if (rest.empty() || read_(rest.data(), rest.size()) != rest.size()) {
            throw std::runtime_error("a broken pcapng section header");
        }
        return;
    }
    if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) {
        nanoseconds_ = magic == 0xA1B23C4D;
    } else if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) {
        big_ = true;
        nanoseconds_ = magic == 0x4D3CB2A1;
    } else {
        throw std::runtime_error("not a pcap or pcapng capture");
    }
    const uint32_t linkType = Get32(header + 20) & 0x0FFFFFFF;
    if (linkType != kLinkType) {
        throw std::runtime_error("link type " + std::to_string(linkType) +
                                 ", not 147 (a zavurudiv capture)");
    }
}

uint32_t CaptureReader::Get32(const uint8_t* p) const { return big_ ? GetBe32(p) : GetLe32(p); }

uint16_t CaptureReader::Get16(const uint8_t* p) const {
    return big_ ? GetBe16(p) : GetLe16(p);
}

bool CaptureReader::Next(CapturePacket& packet) {
    return pcapng_ ? NextPcapng(packet) : NextPcap(packet);
}

bool CaptureReader::NextPcap(CapturePacket& packet) {
    uint8_t header[kPacketHeader];
    const size_t got = read_(header, sizeof header);
    if (got != sizeof header) {
        truncated_ = got != 0;
        return false;
    }
    const uint32_t captured = Get32(header + 8);
    if (captured > kMaxRecord) {
        truncated_ = true;
        return false;
    }
    packet.bytes.resize(captured);
    if (read_(packet.bytes.data(), captured) != captured) {
        truncated_ = true;
        return false;
    }
    const uint64_t fraction = Get32(header + 4);
    packet.microseconds = uint64_t{Get32(header)} * 1000000 + (nanoseconds_ ? fraction / 1000 : fraction);
    packet.capturedAboveOriginal = captured > Get32(header + 12);
    return true;
}

// Link type, reserved, snapshot length, then options: if_name (2), if_tsresol (9).
void CaptureReader::ReadInterface(const std::vector<uint8_t>& body) {
    Interface found;
    if (body.size() >= 8) {
        found.ours = Get16(body.data()) == kLinkType;
        for (size_t at = 8; at + 4 <= body.size();) {
            const uint16_t code = Get16(&body[at]);
            const uint16_t length = Get16(&body[at + 2]);
            at += 4;
            if (code == 0 || at + length > body.size()) {
                break;
            }
            if (code == 2) {
                found.name.assign(body.begin() + static_cast<long>(at),
                                  body.begin() + static_cast<long>(at + length));
            } else if (code == 9 && length >= 1) {
                const uint8_t resolution = body[at];
                const uint8_t exponent = resolution & 0x7F;
                found.unitsPerSecond = 1;
                for (uint8_t i = 0; i < exponent && found.unitsPerSecond < (uint64_t{1} << 40); ++i) {
                    found.unitsPerSecond *= (resolution & 0x80) != 0 ? 2 : 10;
                }
            }
            at += (length + 3u) & ~3u;
        }
    }
    interfaces_.push_back(found);
}

// Blocks other than interfaces and enhanced packets (statistics, name resolution, a new
// section) are passed over; so are the packets of interfaces of another link type.
bool CaptureReader::NextPcapng(CapturePacket& packet) {
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t head[8];
        const size_t got = read_(head, sizeof head);
        if (got != sizeof head) {
            truncated_ = got != 0;
            return false;
        }
        const uint32_t type = Get32(head);
        const uint32_t length = Get32(head + 4);
        if (length < 12 || length % 4 != 0 || length > kMaxRecord + 64) {
            truncated_ = true;
            return false;
        }
        body.resize(length - 8);
        if (read_(body.data(), body.size()) != body.size()) {
            truncated_ = true;
            return false;
        }
        body.resize(body.size() - 4); // the trailing length
        if (type == 0x0A0D0D0A) {
            interfaces_.clear(); // a new section numbers its interfaces afresh
        } else if (type == 1) {
            ReadInterface(body);
        } else if (type == 6 && body.size() >= 20) {
            const uint32_t id = Get32(body.data());
            const uint32_t captured = Get32(&body[12]);
            if (id >= interfaces_.size() || body.size() < 20 + size_t{captured}) {
                truncated_ = true;
                return false;
            }
            const Interface& line = interfaces_[id];
            if (!line.ours) {
                continue;
            }
            const uint64_t units = uint64_t{Get32(&body[4])} << 32 | Get32(&body[8]);
            packet.microseconds = line.unitsPerSecond == 1000000
                                      ? units
                                      : static_cast<uint64_t>(static_cast<double>(units) * 1e6 /
                                                              static_cast<double>(line.unitsPerSecond));
            packet.line = id;
            packet.lineName = line.name;
            packet.bytes.assign(body.begin() + 20, body.begin() + 20 + captured);
            packet.capturedAboveOriginal = captured > Get32(&body[16]);
            return true;
        }
    }
}

void TraceDecoder::Add(const CapturePacket& packet) {
    TraceFrame frame;
    frame.number = ++summary_.frames;
    frame.microseconds = packet.microseconds;
    if (packet.capturedAboveOriginal) {
        frame.problems.push_back("captured length above the original length");
    }
    Release(packet.microseconds);
    line_ = packet.line;
    frame.line = packet.lineName;
    if (packet.bytes.empty()) {
        frame.kind = "empty";
        frame.problems.push_back("empty packet");
    } else if (packet.bytes[0] == kNote) {
        frame.kind = "note";
        frame.note = PrintableText(std::string(packet.bytes.begin() + 1, packet.bytes.end()));
    } else if (packet.bytes[0] > 1) {
        frame.kind = "bad direction";
        frame.problems.push_back("bad direction");
        frame.wireLength = packet.bytes.size() - 1;
    } else {
        frame.request = packet.bytes[0] == 0;
        const uint8_t* wire = packet.bytes.data() + 1;
        const size_t n = packet.bytes.size() - 1;
        frame.wireLength = n;
        const int length = n >= 3 ? GetBe16(wire + 1) : -1;
        if (n == 0) {
            frame.kind = "empty";
            frame.problems.push_back("empty packet");
        } else if (wire[0] == zvcapture::kFrameStart && length >= 1 &&
                   length <= static_cast<int>(zvcapture::kMaxFrameLength) &&
                   n >= static_cast<size_t>(length) + zvcapture::kFrameOverhead) {
            const size_t frameLength = static_cast<size_t>(length) + zvcapture::kFrameOverhead;
            DecodeFrame(frame, wire, frameLength);
            if (n > frameLength) {
                frame.problems.push_back(std::to_string(n - frameLength) +
                                         " bytes after the frame");
            }
        } else {
            DecodeInvalid(frame, wire, n);
        }
    }
    if (keepBytes_ && !packet.bytes.empty()) {
        frame.bytes.assign(packet.bytes.begin() + 1, packet.bytes.end());
    }
    held_.push_back(std::move(frame));
    Release(packet.microseconds);
}

void TraceDecoder::DecodeFrame(TraceFrame& frame, const uint8_t* wire, size_t n) {
    frame.kind = "frame";
    frame.length = GetBe16(wire + 1);
    const uint8_t* payload = wire + zvcapture::kFrameOverhead;
    const size_t payloadLength = *frame.length - 1u;
    const bool request = *frame.request;
    if (payloadLength >= 2) {
        frame.code = GetBe16(payload);
    }
    const bool tagGood = wire[zvcapture::kTagOffset] == zvcapture::kFrameTag;
    const bool checksumGood = wire[n - 1] == zvcapture::FrameChecksum(wire, n - 1);
    frame.checksum = checksumGood ? "Good" : "Bad";
    const bool complete = payloadLength >= (request ? 2u : 3u);
    const bool exchanged = tagGood && checksumGood && complete;
    Remember(frame, wire, n, exchanged);
    if (!tagGood) {
        frame.problems.push_back("bad tag");
    }
    if (!complete && !frame.echoOf) {
        frame.problems.push_back("short");
    }
    if (!checksumGood) {
        frame.problems.push_back("bad checksum");
    }
    if (request && frame.code) {
        if (const zvcapture::CommandInfo* command = zvcapture::FindCommand(*frame.code);
            command != nullptr && command->timeoutMs != 0) {
            frame.timeoutMs = command->timeoutMs;
        }
    }
    if (frame.echoOf) {
        return;
    }
    if (request) {
        frame.dataLength = payloadLength > 2 ? payloadLength - 2 : 0;
        DecodeValues(frame, payload + 2, frame.dataLength);
    } else if (complete) {
        frame.status = payload[2];
        frame.dataLength = payloadLength - 3;
        DecodeValues(frame, payload + 3, frame.dataLength);
    }
    if (!request && exchanged) {
        Link(frame);
    }
}

void TraceDecoder::DecodeValues(TraceFrame& frame, const uint8_t* data, size_t n) {
    const uint16_t code = frame.code.value_or(0);
    const bool words = *frame.request ? IsWordRequest(code) : IsWordAnswer(code);
    if (words) {
        for (size_t i = 0; i + 4 <= n; i += 4) {
            frame.words.push_back(GetLe32(data + i));
        }
        return;
    }
    if (*frame.request) {
        if (code == kSectorWrite && n >= 4) {
            frame.address = GetBe32(data);
        } else if (code == kDutyCycle && n == 4) {
            frame.duty = static_cast<int32_t>(GetLe32(data));
        }
        return;
    }
    if (code == kDeviceInfo && n > 0) {
        frame.text = std::string(data, data + n);
    } else if (code == kQueryMode && n >= 1) {
        frame.mode = data[0];
    } else if (code == kValidate && n >= 2) {
        frame.appValid = data[0];
        if (n >= 3) {
            frame.minVersion = GetBe16(data + 1);
        }
    } else if (IsTextAnswer(code) && n >= 2) {
        const uint16_t said = GetBe16(data);
        frame.textLength = said;
        const size_t length = std::min<size_t>(said, n - 2);
        if (said > length) {
            frame.problems.push_back("text length " + std::to_string(said) + ", " +
                                     std::to_string(length) + " bytes follow");
        }
        if (length > 0) {
            frame.text = std::string(data + 2, data + 2 + length);
        }
    }
}

// Echoes, record numbers and the open requests, in file order.
void TraceDecoder::Remember(TraceFrame& frame, const uint8_t* wire, size_t n, bool exchanged) {
    Line& line = lines_[line_];
    if (*frame.request) {
        line.lastRequest = frame.number;
        line.lastRequestBytes.assign(wire, wire + n);
    } else {
        const std::optional<uint64_t> request = line.lastRequest;
        line.lastRequest.reset();
        if (request && line.lastRequestBytes.size() == n &&
            std::equal(wire, wire + n, line.lastRequestBytes.begin())) {
            frame.echoOf = request;
            ++summary_.echoes;
            return;
        }
    }
    if (!*frame.request || !exchanged) {
        return;
    }
    const uint16_t code = *frame.code;
    if (code == kErase) {
        line.recordsSent = 0;
    } else if (code == kSectorWrite && n - zvcapture::kFrameOverhead - 1 - 2 >= 4) {
        frame.record = ++line.recordsSent;
    }
    line.open[code].push_back(frame.number);
    unresolved_[frame.number] = line_;
}

TraceFrame* TraceDecoder::Held(uint64_t number) {
    if (held_.empty() || number < held_.front().number) {
        return nullptr;
    }
    const uint64_t index = number - held_.front().number;
    return index < held_.size() ? &held_[static_cast<size_t>(index)] : nullptr;
}

// Each good answer goes with the latest unanswered request of its code before it, while
// that one may still be answered.
void TraceDecoder::Link(TraceFrame& answer) {
    const uint16_t code = *answer.code;
    std::vector<uint64_t>& waiting = lines_[line_].open[code];
    TraceFrame* request = waiting.empty() ? nullptr : Held(waiting.back());
    if (request != nullptr &&
        Since(request->microseconds, answer.microseconds) > HorizonMicros(code)) {
        waiting.clear();
        request = nullptr;
    }
    if (request == nullptr) {
        answer.problems.push_back("no request");
        return;
    }
    waiting.pop_back();
    int64_t delta = Since(request->microseconds, answer.microseconds);
    if (delta < 0) {
        answer.problems.push_back("answer before its request");
        delta = 0;
    }
    const auto micros = static_cast<uint64_t>(delta);
    answer.requestIn = request->number;
    request->responseIn = answer.number;
    answer.responseMicros = request->responseMicros = micros;
    answer.late = request->late = request->timeoutMs && micros > uint64_t{*request->timeoutMs} * 1000;
    if (answer.late) {
        answer.problems.push_back("after the time-out");
        request->problems.push_back("answer after the time-out");
        request->failure = "answer after the time-out";
    } else if (*answer.status != 0) {
        request->failure = "status " + std::to_string(*answer.status);
    }
    ++summary_.exchanges;
    if (!summary_.slowestMicros || micros > *summary_.slowestMicros) {
        summary_.slowestMicros = micros;
        summary_.slowestFrame = answer.number;
        summary_.slowestCode = code;
    }
    Resolve(*request);
}

void TraceDecoder::Resolve(TraceFrame& request) {
    unresolved_.erase(request.number);
    if (!request.responseIn) {
        request.failure = "no answer";
        request.problems.push_back("no answer");
    }
}

// Hands on the held frames up to the oldest request that may still get its answer.
void TraceDecoder::Release(uint64_t now) {
    while (!held_.empty()) {
        TraceFrame& front = held_.front();
        const auto open = unresolved_.find(front.number);
        if (open != unresolved_.end()) {
            if (Since(front.microseconds, now) <= HorizonMicros(*front.code) &&
                held_.size() <= kMaxHeld) {
                return;
            }
            std::vector<uint64_t>& waiting = lines_[open->second].open[*front.code];
            waiting.erase(std::remove(waiting.begin(), waiting.end(), front.number), waiting.end());
            Resolve(front);
        }
        Emit(front);
        held_.pop_front();
    }
}

void TraceDecoder::Emit(TraceFrame& frame) {
    if (frame.request.value_or(false) && frame.kind == "frame" && frame.failure.empty() &&
        !frame.responseIn) {
        frame.failure = "the device drops this frame";
    }
    if (!frame.failure.empty()) {
        ++summary_.failures;
    }
    if (!frame.problems.empty()) {
        ++summary_.withProblems;
    }
    sink_(frame);
}

void TraceDecoder::Finish(bool truncated) {
    summary_.truncated = truncated;
    for (TraceFrame& frame : held_) {
        if (unresolved_.count(frame.number) != 0) {
            Resolve(frame);
        }
        Emit(frame);
    }
    held_.clear();
    lines_.clear();
}

namespace {

std::string Values(const TraceFrame& frame) {
    std::string text;
    const auto add = [&text](const std::string& item) { text += (text.empty() ? "" : " ") + item; };
    for (const uint32_t word : frame.words) {
        add(Hex32(word));
    }
    if (frame.duty) {
        add("duty " + std::to_string(*frame.duty));
    }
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
        add("\"" + PrintableText(*frame.text) + "\"");
    }
    return text;
}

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

std::string TraceLine(const TraceFrame& frame, uint64_t firstMicros, bool hex) {
    char head[96];
    const double seconds =
        static_cast<double>(frame.microseconds - std::min(frame.microseconds, firstMicros)) / 1e6;
    const std::string what = frame.code ? CommandCodeName(*frame.code) : frame.kind;
    std::snprintf(head, sizeof head, "%5llu %11.6f  %-12s  %-20s",
                  static_cast<unsigned long long>(frame.number), seconds, Direction(frame).c_str(),
                  what.c_str());
    std::string line = head;
    if (!frame.line.empty()) {
        line = line.substr(0, 32) + frame.line + "  " + line.substr(32);
    }
    if (frame.kind == "note") {
        return line + "  library: " + frame.note;
    }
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
        json["text"] = PrintableText(*frame.text);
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
    return {{"summary", summary}};
}

} // namespace zvtool

/*
 * Drives the simulator by sending one-line text commands over a socket and turning the reply lines
 * into values. Single-reply operations go through CommandOk, which throws unless the reply starts
 * with "ok"; replies of several lines go through List, which reads up to a line "end". Both take
 * their lines from ReadLine, which keeps surplus bytes in received_ for the next call. Replies are
 * matched to commands by order alone and nothing here locks, so calls on one object must not
 * overlap.
 */
#include "SimControl.h"

#include <cstdlib>
#include <stdexcept>

#include "SimSocket.h"

namespace zvtest {
namespace {

constexpr size_t kReceiveChunk = 4096;

// The leading space lets it be appended to any command: "clear" becomes "clear dev=2".
std::string Dev(int dev) {
    return " dev=" + std::to_string(dev);
}

bool IsError(const std::string& reply) {
    return reply.compare(0, 3, "err") == 0;
}

// A field missing from the reply leaves its number 0 or its text empty; nothing is thrown.
SimDevice ParseDevice(const std::string& reply) {
    SimDevice device;
    device.dev = std::atoi(ReplyField(reply, "dev").c_str());
    device.com = std::atoi(ReplyField(reply, "com").c_str());
    device.pty = ReplyField(reply, "pty");
    device.link = ReplyField(reply, "link");
    return device;
}

// The raw value after "key": in our own JSON: a number, null or a string without
// escapes. The log's one nested object (answer) comes after every top-level key.
std::string JsonField(const std::string& json, const std::string& key) {
    // Quotes and colon are part of the search, so looking for n does not stop inside "len".
    const std::string marker = "\"" + key + "\":";
    const size_t start = json.find(marker);
    if (start == std::string::npos) {
        return "";
    }
    const size_t value = start + marker.size();
    if (value < json.size() && json[value] == '"') {
        const size_t end = json.find('"', value + 1);
        return json.substr(value + 1, end == std::string::npos ? end : end - value - 1);
    }
    const size_t end = json.find_first_of(",}", value);
    const std::string raw = json.substr(value, end == std::string::npos ? end : end - value);
    // Null and a missing key both come back empty, which ParseLogEntry's number conversions turn
    // into 0.
    return raw == "null" ? "" : raw;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Takes digits in pairs and ignores an odd last one: "abc" gives the single byte 0xAB. A pair
    // that does not start with a hex digit makes std::stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

} // namespace

SimControl::SimControl(const std::string& endpoint, int timeoutMs) {
    // Splits at the last colon, so a host that contains colons stays whole: "::1:7000" gives host
    // "::1" and port 7000.
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("zvsim control: expected HOST:PORT, got " + endpoint);
    }
    const int port = std::atoi(endpoint.c_str() + colon + 1);
    // Text that is not a number becomes 0 in atoi and is rejected here as well.
    if (port <= 0 || port > 65535) {
        throw std::runtime_error("zvsim control: bad port in " + endpoint);
    }
    socket_ = std::make_unique<SimSocket>(endpoint.substr(0, colon), static_cast<uint16_t>(port),
                                          timeoutMs);
}

SimControl::~SimControl() = default;

bool SimControl::Available() {
    const char* endpoint = std::getenv("ZVSIM_CONTROL");
    return endpoint != nullptr && *endpoint != '\0';
}

std::unique_ptr<SimControl> SimControl::FromEnvironment() {
    if (!Available()) {
        throw std::runtime_error("ZVSIM_CONTROL is not set (run through tests/with-zvsim.sh)");
    }
    return std::make_unique<SimControl>(std::getenv("ZVSIM_CONTROL"));
}

std::string SimControl::Command(const std::string& line) {
    socket_->SendAll(line + "\n");
    return ReadLine();
}

std::vector<std::string> SimControl::List(const std::string& line) {
    socket_->SendAll(line + "\n");
    std::vector<std::string> lines;
    // An error reply is a single line with no "end" after it, so waiting for one would block. Only
    // the first line is tested; a later line starting with "err" counts as data. The error is
    // returned, not thrown, so callers have to look at the first line.
    for (std::string reply = ReadLine(); reply != "end"; reply = ReadLine()) {
        lines.push_back(reply);
        if (lines.size() == 1 && IsError(reply)) {
            break;
        }
    }
    return lines;
}

SimDevice SimControl::AddDevice(int com) {
    // With com at 0 or below, the command names no port and the number is taken from the reply.
    return ParseDevice(CommandOk(com > 0 ? "add com=" + std::to_string(com) : "add"));
}

void SimControl::RemoveDevice(int dev) {
    CommandOk("remove" + Dev(dev));
}

int SimControl::Fault(int dev, const std::string& rule) {
    return std::atoi(ReplyField(CommandOk("fault " + rule + Dev(dev)), "id").c_str());
}

void SimControl::Clear(int dev) {
    CommandOk("clear" + Dev(dev));
}

void SimControl::Reset(int dev) {
    CommandOk("reset" + Dev(dev));
}

std::vector<SimLogEntry> SimControl::Log(int dev, uint64_t since) {
    const auto lines = List("log since=" + std::to_string(since) + Dev(dev));
    if (!lines.empty() && IsError(lines.front())) {
        throw std::runtime_error("zvsim control: " + lines.front());
    }
    std::vector<SimLogEntry> entries;
    for (const auto& line : lines) {
        entries.push_back(ParseLogEntry(line));
    }
    return entries;
}

void SimControl::Hangup(int dev) {
    CommandOk("hangup" + Dev(dev));
}

SimDevice SimControl::Reconnect(int dev) {
    return ParseDevice(CommandOk("reconnect" + Dev(dev)));
}

std::string SimControl::Get(int dev, const std::string& key) {
    const std::string reply = CommandOk("get " + key + Dev(dev));
    // Drops the "ok " in front: "ok 42" gives "42", and a bare "ok" gives an empty string.
    return reply.size() > 3 ? reply.substr(3) : "";
}

void SimControl::Set(int dev, const std::string& key, const std::string& value) {
    // The value goes out unescaped and may contain spaces, but a newline in it would split the
    // command in two and put later replies out of step.
    CommandOk("set " + key + " " + value + Dev(dev));
}

std::string SimControl::ReadLine() {
    size_t newline;
    // One receive may bring part of a line or several lines, so it reads only until a newline is
    // buffered and leaves the rest for later calls.
    while ((newline = received_.find('\n')) == std::string::npos) {
        char buffer[kReceiveChunk];
        const size_t size = socket_->Receive(buffer, sizeof buffer);
        if (size == 0) {
            throw std::runtime_error("zvsim control: connection closed");
        }
        received_.append(buffer, size);
    }
    std::string line = received_.substr(0, newline);
    received_.erase(0, newline + 1);
    return line;
}

std::string SimControl::CommandOk(const std::string& line) {
    const std::string reply = Command(line);
    if (reply.compare(0, 2, "ok") != 0) {
        throw std::runtime_error("zvsim control: " + line + " -> " + reply);
    }
    return reply;
}

std::string ReplyField(const std::string& reply, const std::string& key) {
    const std::string marker = key + "=";
    for (size_t start = reply.find(marker); start != std::string::npos;
         start = reply.find(marker, start + 1)) {
        // Accepts the key only at the start of a word: looking for id in "ok grid=5 id=3" passes
        // over grid and gives "3". The value ends at the next space, so it cannot contain one.
        if (start == 0 || reply[start - 1] == ' ') {
            const size_t value = start + marker.size();
            const size_t end = reply.find(' ', value);
            return reply.substr(value, end == std::string::npos ? end : end - value);
        }
    }
    return "";
}

SimLogEntry ParseLogEntry(const std::string& json) {
    SimLogEntry entry;
    entry.n = std::strtoull(JsonField(json, "n").c_str(), nullptr, 10);
    entry.t = std::strtod(JsonField(json, "t").c_str(), nullptr);
    entry.dev = std::atoi(JsonField(json, "dev").c_str());
    entry.cmd = std::atoi(JsonField(json, "cmd").c_str());
    entry.len = std::strtoul(JsonField(json, "len").c_str(), nullptr, 10);
    entry.head = FromHex(JsonField(json, "head"));
    entry.mode = JsonField(json, "mode");
    entry.fault = JsonField(json, "fault");
    return entry;
}

} // namespace zvtest

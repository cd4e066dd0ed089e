#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "DeviceModel.h"

namespace zvsim {

// The answer frame made for a request, as it goes on the wire: its code and status
// are absent when a short answer cut them off.
struct AnswerSummary {
    std::optional<uint16_t> code;
    std::optional<uint8_t> status;
    size_t len = 0;  // data bytes after the status
    size_t size = 0; // the whole payload: code, status and data
};

AnswerSummary SummarizeAnswer(const Bytes& payload);

struct LogEntry {
    uint64_t n = 0; // per device, counting from 0; never reused, not even by log-clear
    double t = 0;   // seconds since the simulator started
    int dev = 0;
    uint16_t cmd = 0;
    size_t len = 0; // data bytes after the code
    Bytes head;     // the first data bytes
    Mode mode = Mode::App;
    const char* fault = nullptr;
    uint64_t faultId = 0;
    std::optional<AnswerSummary> answer; // none when nothing is sent (drop, hangup)
};

constexpr size_t kLogHeadBytes = 16;

// One JSON object on one line.
std::string ToJson(const LogEntry& entry);

// The most recent requests of one device.
class RequestLog {
public:
    static constexpr size_t kMaxEntries = 20000;

    // Numbers the entry; returns it as kept.
    const LogEntry& Append(LogEntry entry);
    std::vector<LogEntry> Since(uint64_t n) const;
    void Clear() { entries_.clear(); }
    uint64_t next() const { return next_; }

private:
    std::deque<LogEntry> entries_;
    uint64_t next_ = 0;
};

// The --log file: every request of every device, flushed line by line.
class LogFile {
public:
    explicit LogFile(const std::string& path); // throws std::runtime_error
    void Write(const LogEntry& entry);

private:
    std::ofstream out_;
};

} // namespace zvsim

/*
 * Keeps a numbered history of requests in memory and turns entries into JSON lines, which LogFile
 * appends to a file. Append assigns the number, so the entry to write or report is the one it
 * returns, not the copy passed in. The history drops its oldest entry once full while the
 * numbering goes on, so the numbers held may start above 0.
 */
#include "RequestLog.h"

#include <cstdio>
#include <stdexcept>

namespace zvsim {

namespace {

constexpr size_t kCodeSize = 2;
constexpr size_t kHeaderSize = kCodeSize + 1;

template <typename T> std::string NumberOrNull(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string ToJson(const std::optional<AnswerSummary>& answer) {
    if (!answer) {
        return "null";
    }
    return "{\"code\":" + NumberOrNull(answer->code) +
           ",\"status\":" + NumberOrNull(answer->status) +
           ",\"len\":" + std::to_string(answer->len) + ",\"size\":" + std::to_string(answer->size) +
           "}";
}

} // namespace

AnswerSummary SummarizeAnswer(const Bytes& payload) {
    AnswerSummary summary;
    summary.size = payload.size();
    // Each field needs its own bytes: a 1-byte payload leaves code and status absent, 2 bytes give
    // a code only, and 5 bytes give code, status and a len of 2.
    if (payload.size() >= kCodeSize) {
        summary.code = GetBe16(payload.data());
    }
    if (payload.size() >= kHeaderSize) {
        summary.status = payload[kCodeSize];
        summary.len = payload.size() - kHeaderSize;
    }
    return summary;
}

// The nested answer comes last, so that every top-level key is found before it by a
// reader that searches the line for the first "key":.
std::string ToJson(const LogEntry& entry) {
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", entry.t);
    std::string json = "{\"t\":" + std::string(time) + ",\"dev\":" + std::to_string(entry.dev) +
                       ",\"cmd\":" + std::to_string(entry.cmd) + ",\"name\":";
    const char* name = CommandName(entry.cmd);
    json += name ? "\"" + std::string(name) + "\"" : "null";
    json += ",\"len\":" + std::to_string(entry.len) + ",\"head\":\"" + ToHex(entry.head) +
            "\",\"mode\":\"" + ModeName(entry.mode) + "\",\"fault\":";
    json += entry.fault ? "\"" + std::string(entry.fault) + "\"" : "null";
    json += ",\"fault_id\":" + (entry.fault ? std::to_string(entry.faultId) : "null");
    json += ",\"n\":" + std::to_string(entry.n) + ",\"answer\":" + ToJson(entry.answer) + "}";
    return json;
}

const LogEntry& RequestLog::Append(LogEntry entry) {
    entry.n = next_++;
    entries_.push_back(std::move(entry));
    if (entries_.size() > kMaxEntries) {
        entries_.pop_front();
    }
    // The reference holds until this entry is dropped by later appends or by Clear.
    return entries_.back();
}

std::vector<LogEntry> RequestLog::Since(uint64_t n) const {
    std::vector<LogEntry> entries;
    for (const auto& entry : entries_) {
        // The bound is inclusive, so passing one more than the last number seen returns only newer
        // entries.
        if (entry.n >= n) {
            entries.push_back(entry);
        }
    }
    return entries;
}

LogFile::LogFile(const std::string& path) : out_(path, std::ios::out | std::ios::app) {
    if (!out_) {
        throw std::runtime_error("cannot open log file " + path);
    }
}

void LogFile::Write(const LogEntry& entry) {
    out_ << ToJson(entry) << std::endl;
}

} // namespace zvsim

#include "Output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "StationLog.h"
#include "Terminal.h"

namespace zvtool {
namespace {

std::atomic<bool> logFailed{false};

// Strings from a device may hold any byte; replacing what is not UTF-8 keeps the line
// valid JSON instead of ending the command with an exception.
std::string JsonLine(const Json& fields) {
    return fields.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

void AppendRecord(const OutputMode& mode, const Json& fields) {
    if (mode.logPath.empty()) {
        return;
    }
    Json entry{{"time", UtcTimestamp(std::chrono::system_clock::now())},
               {"run", mode.runId},
               {"command", mode.command}};
    for (const auto& [key, value] : fields.items()) {
        entry[key] = value;
    }
    const std::string error = AppendLogLine(mode.logPath, JsonLine(entry));
    if (!error.empty()) {
        logFailed = true;
        std::fprintf(stderr, "zvtool: cannot append to the log %s: %s\n", mode.logPath.c_str(),
                     error.c_str());
    }
}

Report::Report(const OutputMode& mode, Json identity) : mode_(mode), fields_(std::move(identity)) {
    if (mode_.round > 0) {
        fields_["round"] = mode_.round;
    }
}

void Report::Print(const char* format, ...) {
    if (mode_.json) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(ToolOutput(), format, args);
    va_end(args);
    std::fflush(ToolOutput());
}

void Report::SetResult(Operation operation, int32_t code, const std::string& text) {
    fields_["result"] = code;
    if (code != 0) {
        fields_["name"] = ResultNameJson(operation, code);
        fields_["text"] = text;
    }
}

Json ResultNameJson(Operation operation, int32_t code) {
    const char* name = ResultName(operation, code);
    return name != nullptr ? Json(name) : Json(nullptr);
}

void Report::Emit() {
    AppendRecord(mode_, fields_);
    if (mode_.json) {
        const std::string line = JsonLine(fields_);
        std::fprintf(ToolOutput(), "%s\n", line.c_str());
        std::fflush(ToolOutput());
    }
}

bool LogFailed() {
    return logFailed;
}

} // namespace zvtool

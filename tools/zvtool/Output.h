#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ResultNames.h"

// The checks of the printf that std::printf is; MinGW's may be the system's or its own.
#if defined(__MINGW_PRINTF_FORMAT)
#define ZV_PRINTF __MINGW_PRINTF_FORMAT
#else
#define ZV_PRINTF printf
#endif

namespace zvtool {

using Json = nlohmann::ordered_json;

struct OutputMode {
    bool json = false;   // one JSON object per port (or file) on stdout, one per line
    bool quiet = false;  // no progress at all
    std::string logPath; // --log: every report is appended there as well, in any mode
    std::string command; // the chosen subcommand as the log names it: "upgrade", "calib write"
    std::string runId;   // the same in every record of one run of the tool
    std::vector<std::string> arguments; // the whole command line, for the log's start record
    uint32_t round = 0; // upgrade --loop: the round every report belongs to; 0 outside one
};

// What one command reports for one port or file. In text mode its lines go to the
// tool's output as they come, so that a slow command shows what it has; the fields are
// gathered in any mode, and Emit writes them as one JSON line in JSON mode and to the
// station log when there is one.
class Report {
public:
    // After the identity, the round where there is one.
    Report(const OutputMode& mode, Json identity);

    bool json() const { return mode_.json; }

    // Text mode only.
    void Print(const char* format, ...) __attribute__((format(ZV_PRINTF, 2, 3)));

    Json& operator[](const char* key) { return fields_[key]; }
    const Json& fields() const { return fields_; }

    // The library's verdict: 0, or the code with its name for that kind of call and a
    // sentence for people.
    void SetResult(Operation operation, int32_t code, const std::string& text = "");

    void Emit();

private:
    const OutputMode& mode_;
    Json fields_;
};

// The code's name for that kind of call, or null where it has none.
Json ResultNameJson(Operation operation, int32_t code);

// Whether a report could not be appended to the station log (each time said on stderr).
bool LogFailed();

// Appends `fields` to the station log only, where there is one, with the time, run and
// command as every record has them.
void AppendRecord(const OutputMode& mode, const Json& fields);

} // namespace zvtool

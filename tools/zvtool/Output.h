#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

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
    bool json = false;  // one JSON object per port (or file) on stdout, one per line
    bool quiet = false; // no progress at all
};

// What one command reports for one port or file. In text mode its lines go to stdout as
// they come, so that a slow command shows what it has; in JSON mode the fields are
// gathered and written as one line by Emit.
class Report {
public:
    Report(const OutputMode& mode, Json identity) : mode_(mode), fields_(std::move(identity)) {}

    bool json() const { return mode_.json; }

    // Text mode only.
    void Print(const char* format, ...) __attribute__((format(ZV_PRINTF, 2, 3)));

    // JSON mode only; a no-op sink otherwise, so commands need not ask.
    Json& operator[](const char* key) { return fields_[key]; }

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

} // namespace zvtool

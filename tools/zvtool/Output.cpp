#include "Output.h"

#include <cstdarg>
#include <cstdio>

namespace zvtool {

void Report::Print(const char* format, ...) {
    if (mode_.json) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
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
    if (!mode_.json) {
        return;
    }
    // Strings from a device may hold any byte; replacing what is not UTF-8 keeps the line
    // valid JSON instead of ending the command with an exception.
    const std::string line = fields_.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace zvtool

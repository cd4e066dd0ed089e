#include "Terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zvtool {

void PrepareStandardStreams() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool EnableCursorControl(std::FILE* stream) {
    const char* term = std::getenv("TERM");
    return IsTerminal(stream) && term != nullptr && std::strcmp(term, "dumb") != 0;
}

} // namespace zvtool

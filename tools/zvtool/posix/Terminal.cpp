#include "Terminal.h"

#include <unistd.h>

namespace zvtool {

void PrepareStandardStreams() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

} // namespace zvtool

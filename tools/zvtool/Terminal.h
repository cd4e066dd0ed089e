#pragma once

#include <cstdio>

namespace zvtool {

// Sets the standard streams up for exact output: on Windows they leave text mode, so
// that a '\n' reaches a pipe or log as it is and a '\r' only moves the cursor.
void PrepareStandardStreams();

bool IsTerminal(std::FILE* stream);

} // namespace zvtool

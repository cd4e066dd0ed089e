#pragma once

#include <cstdio>

namespace zvtool {

// Sets the standard streams up for exact output: on Windows they leave text mode, so
// that a '\n' reaches a pipe or log as it is and a '\r' only moves the cursor.
void PrepareStandardStreams();

bool IsTerminal(std::FILE* stream);

// Whether the terminal on `stream` moves the cursor on ANSI escape sequences; on Windows
// the console is asked to, which it can from Windows 10 on.
bool EnableCursorControl(std::FILE* stream);

} // namespace zvtool

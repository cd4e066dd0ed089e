#pragma once

// The library's non-fatal diagnostic: one line on standard output, then execution
// goes on.
void ZobAssertPrint(const char* condition, const char* source, int line);

#pragma once

// The library's non-fatal diagnostic: one line on standard output, then execution
// goes on.
namespace zv {

void ZobAssertPrint(const char* condition, const char* source, int line);

// The numbers the three diagnostic lines carry. They are a fixed part of the output
// that hosts may match, not line numbers of any source file.
constexpr int ZOB_LINE_EVENT_WAIT = 85;
constexpr int ZOB_LINE_UNEXPECTED_STATE_REPLY = 240;
constexpr int ZOB_LINE_SECTOR_WALK = 552;

} // namespace zv

#pragma once

#include <cstdint>
#include <string>

#include "base/ResultCode.h"

// The message text of a result code, the text column of the header's ZAVURUDIV_RESULTS;
// a code without a text of its own gets a generic text with its number.
namespace zv {

std::string GetResultText(ResultCode code);

// Writes the code's text (empty for 0), cut to capacity - 1 bytes, and a NUL.
// Writes nothing when capacity is 0.
void CopyResultText(char* buffer, uint32_t capacity, ResultCode code);

} // namespace zv

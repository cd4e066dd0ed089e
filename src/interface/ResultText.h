#pragma once

#include <cstdint>
#include <string>

#include "base/ResultCode.h"

// The message text of a result code; codes without a text of their own get
// "Invalid Error Code(<code>)".
std::string GetResultText(ResultCode code);

// Writes the code's text (empty for 0), cut to capacity - 1 bytes, and a NUL.
// Writes nothing when capacity is 0.
void CopyResultText(char* buffer, uint32_t capacity, ResultCode code);

/*
 * Turns result codes into text, taken from the public lookup or else formatted from the number,
 * and copies it into caller buffers.
 */
#include "ResultText.h"

#include <cstdio>
#include <cstring>

namespace zv {

std::string GetResultText(ResultCode code) {
    const char* text = zavurudiv_result_text(code);
    if (text != nullptr) {
        return text;
    }
    char generic[48];
    std::snprintf(generic, sizeof generic, "Invalid Error Code(%i)", static_cast<int>(code));
    return generic;
}

void CopyResultText(char* buffer, uint32_t capacity, ResultCode code) {
    const std::string text = code == ZOBA_DI_OK ? std::string() : GetResultText(code);
    // Tested before the subtraction below, where capacity - 1 would wrap to 4294967295.
    if (capacity == 0) {
        return;
    }
    const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace zv

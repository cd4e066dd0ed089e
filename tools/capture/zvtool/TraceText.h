#pragma once

#include <string>

#include "Numbers.h"

namespace zvtool {

// A device's text with what is not printable ASCII as \xNN: any byte can come. Unlike
// PrintableText (Text.h) it keeps blanks at the ends and quotes as they came.
inline std::string CaptureText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            out += EscapedByte(byte);
        }
    }
    return out;
}

} // namespace zvtool

#include "Text.h"

#include <cctype>
#include <cstdio>

namespace zvtool {
namespace {

bool IsSpaceOrNul(char c) {
    return c == '\0' || std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string PrintableText(std::string_view raw) {
    while (!raw.empty() && IsSpaceOrNul(raw.front())) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && IsSpaceOrNul(raw.back())) {
        raw.remove_suffix(1);
    }
    std::string text;
    for (const char byte : raw) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += byte;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            text += escaped;
        }
    }
    return text;
}

} // namespace zvtool

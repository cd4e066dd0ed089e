#include "Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Numbers.h"
#include "Terminal.h"

namespace zvtool {
namespace {

bool IsSpaceOrNul(char c) {
    // isspace is undefined for a negative char, hence the cast.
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
            text += EscapedByte(c);
        }
    }
    return text;
}

namespace {

std::string WrapLine(std::string_view text, size_t width, size_t indent) {
    if (indent >= width / 2) {
        indent = 0;
    }
    // The first line keeps the blanks it starts with: a row of a table, say.
    const size_t lead = std::min(text.find_first_not_of(' '), text.size());
    text.remove_prefix(lead);
    std::string wrapped;
    std::string line(std::min(lead, width / 2), ' ');
    bool bare = true; // no word on the line yet
    const auto endLine = [&] {
        wrapped += line + "\n";
        line.assign(indent, ' ');
        bare = true;
    };
    while (!text.empty()) {
        const size_t blank = text.find(' ');
        std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        if (word.empty()) {
            continue;
        }
        if (!bare && line.size() + 1 + word.size() > width) {
            endLine();
        }
        if (!bare) {
            line += ' ';
        }
        // Only a word longer than a whole line gets here with the line not yet ended.
        while (line.size() + word.size() > width) {
            const size_t part = width - line.size();
            line += word.substr(0, part);
            word.remove_prefix(part);
            endLine();
        }
        if (!word.empty()) {
            line += word;
            bare = false;
        }
    }
    if (!bare) {
        wrapped += line;
    } else if (!wrapped.empty()) {
        wrapped.pop_back();
    }
    return wrapped;
}

} // namespace

std::string WrapText(std::string_view text, size_t width, size_t indent) {
    if (width == 0) {
        return std::string(text);
    }
    // Lines the text already ends are wrapped each on its own.
    std::string wrapped;
    for (size_t end; (end = text.find('\n')) != std::string_view::npos;) {
        wrapped += WrapLine(text.substr(0, end), width, indent) + "\n";
        text.remove_prefix(end + 1);
    }
    return wrapped + WrapLine(text, width, indent);
}

std::string FitTo(std::FILE* stream, const std::string& text, size_t indent) {
    const TerminalSize size = QueryTerminalSize(stream);
    return size.columns > 1 ? WrapText(text, size.columns - 1, indent) : text;
}

} // namespace zvtool

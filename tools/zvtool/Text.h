#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace zvtool {

// A text that a device or the system gave, made safe to print in quotes and to put in
// JSON: surrounding white space and NULs removed, every byte but printable ASCII (and
// the quote and backslash, which would make it ambiguous) written as \xNN. JSON would
// take the quote as it is, but would replace the bytes that are not UTF-8; escaped, the
// same bytes read the same in both outputs.
std::string PrintableText(std::string_view raw);

// `text` broken at blanks into lines of at most `width` columns joined by '\n', each
// line after the first indented by `indent` blanks; a word longer than a line is cut.
// A line end in `text` starts a new line that is wrapped on its own. A width of 0
// leaves the text as it is.
std::string WrapText(std::string_view text, size_t width, size_t indent);

// `text` wrapped to one column less than the terminal on `stream` (the last column would
// make some terminals wrap); as it is where the stream is no terminal.
std::string FitTo(std::FILE* stream, const std::string& text, size_t indent = 2);

} // namespace zvtool

#pragma once

#include <string>
#include <string_view>

namespace zvtool {

// A text that a device or the system gave, made safe to print in quotes and to put in
// JSON: surrounding white space and NULs removed, every byte but printable ASCII (and
// the quote and backslash, which would make it ambiguous) written as \xNN. JSON would
// take the quote as it is, but would replace the bytes that are not UTF-8; escaped, the
// same bytes read the same in both outputs.
std::string PrintableText(std::string_view raw);

} // namespace zvtool

/*
 * Runs PrintableText over a table of raw strings and expected texts, covering trimmed ends,
 * escaped bytes and input that leaves nothing.
 */
#include "Text.h"

#include <gtest/gtest.h>

#include <string>

namespace zvtool {
namespace {

TEST(PrintableText, TrimsAndEscapesWhatWouldNotPrintAsItself) {
    struct Case {
        // Rows with NULs inside pass their length, 13 in the second, because a plain literal would
        // end at the first NUL.
        std::string raw;
        const char* text;
    };
    const Case cases[] = {
        {" \tFT232R USB UART \n", "FT232R USB UART"},
        {std::string("A5\0\x1b[2J\xc3\xa9\"\\\n\0", 13), "A5\\x00\\x1B[2J\\xC3\\xA9\\x22\\x5C"},
        {" \n", ""},
        {std::string("\0\0", 2), ""},
        // The edges of printable ASCII; white space inside stays escaped.
        {"\x1f \x20~\x7f\xff", "\\x1F  ~\\x7F\\xFF"},
        {"a\tb\r\nc", "a\\x09b\\x0D\\x0Ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PrintableText(c.raw), c.text);
    }
}

} // namespace
} // namespace zvtool

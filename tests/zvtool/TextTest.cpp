#include "Text.h"

#include <gtest/gtest.h>

#include <string>

namespace zvtool {
namespace {

TEST(PrintableText, TrimsAndEscapesWhatWouldNotPrintAsItself) {
    struct Case {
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

TEST(WrapText, BreaksAtBlanksWithinTheWidth) {
    struct Case {
        const char* text;
        size_t width;
        size_t indent;
        const char* wrapped;
    };
    const Case cases[] = {
        {"zvtool: COM3: upgrade failed: run it again", 20, 2,
         "zvtool: COM3:\n  upgrade failed:\n  run it again"},
        {"fits on one line", 16, 2, "fits on one line"},
        {"fits on one line", 0, 2, "fits on one line"},
        // A word longer than a line is cut; blanks in a row are one.
        {"path /a/very/long/device/file  end", 12, 2,
         "path\n  /a/very/lo\n  ng/device/\n  file end"},
        {"", 10, 2, ""},
        {"         path /dev/serial/by-id/usb-FTDI", 20, 9,
         "         path\n         /dev/serial\n         /by-id/usb-\n         FTDI"},
        {"  sha256 0123456789abcdef", 14, 4, "  sha256\n    0123456789\n    abcdef"},
        // Two lines given as such stay two, the second not taken for a continuation.
        {"zvtool: interrupted now\nzvtool: the upgrade goes on", 30, 2,
         "zvtool: interrupted now\nzvtool: the upgrade goes on"},
        {"first line\nsecond line here", 8, 2, "first\n  line\nsecond\n  line\n  here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WrapText(c.text, c.width, c.indent), c.wrapped);
    }
}

} // namespace
} // namespace zvtool

/*
 * Checks the two text helpers: PrintableText against the shared case file, and WrapText against a
 * table of widths and indents.
 */
#include "Text.h"

#include <gtest/gtest.h>

#include <string>

#include "PortCases.h"

namespace zvtool {
namespace {

// The raw input is stored as hex because a JSON string cannot hold arbitrary bytes.
TEST(PrintableText, TrimsAndEscapesWhatWouldNotPrintAsItself) {
    for (const nlohmann::json& c : PortCases("printable_texts")) {
        const std::string text = c.at("text");
        SCOPED_TRACE(text);
        EXPECT_EQ(PrintableText(BytesOfHex(c.at("raw_hex"))), text);
    }
}

TEST(WrapText, BreaksAtBlanksWithinTheWidth) {
    struct Case {
        const char* text;
        size_t width;
        size_t indent;
        const char* wrapped;
    };
    // The width is inclusive: 16 characters fit in 16, and 0 turns wrapping off. In the first case
    // "upgrade" would make 21 characters of 20, so it moves down. A word too long for a line
    // starts on a fresh one and is cut to the width less the indent, 12 - 2 = 10. Blanks that open
    // the text are kept.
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

/*
 * Checks the exact bytes ProgressView writes in its three modes: several lines redrawn in place, a
 * single line redrawn, and plain log lines. Each test points a view at a Written file, calls Show,
 * and compares Take with text built from ProgressView::Render, so only the last test fixes the
 * format of the bar itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Progress.h"

namespace zvtool {
namespace {

// What a view writes, read back from a temporary file: each Take gives what came since
// the one before.
class Written {
public:
    Written() : file_(std::tmpfile()) {}
    ~Written() { std::fclose(file_); }
    std::FILE* file() { return file_; }
    std::string Take() {
        std::fflush(file_);
        std::fseek(file_, taken_, SEEK_SET);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text += static_cast<char>(c);
        }
        taken_ += static_cast<long>(text.size());
        // Back to the end, so the view's next write appends; C also requires a reposition between
        // reading and writing one stream.
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* file_;
    long taken_ = 0;
};

// The carriage return is needed because ESC[2K clears the line without moving the cursor.
const std::string kErase = "\r\x1b[2K";

TEST(ProgressView, RedrawsOneLinePerDeviceInPlaceOnATerminal) {
    Written out;
    ProgressView view(out.file(), true, true, {"COM3", "COM4"});
    view.Show(0, 10, "Erasing");
    const std::string first = kErase + "COM3: " + ProgressView::Render(10, "Erasing") + "\n" +
                              kErase + "COM4: " + ProgressView::Render(0, "") + "\n";
    EXPECT_EQ(out.Take(), first);

    // The second draw first moves up two lines, one per device, then rewrites both, so COM3 keeps
    // its earlier state.
    view.Show(1, 12, "Writing");
    EXPECT_EQ(out.Take(), "\x1b[2A" + kErase + "COM3: " + ProgressView::Render(10, "Erasing") +
                              "\n" + kErase + "COM4: " + ProgressView::Render(12, "Writing") +
                              "\n");
}

TEST(ProgressView, WritesOneLinePerChangeWithThePortElsewhere) {
    Written out;
    ProgressView view(out.file(), false, false, {"COM3", "COM4"});
    view.Show(0, 10, "Erasing");
    // The repeated state must add no line to the log.
    view.Show(0, 10, "Erasing");
    view.Show(1, 12, "Writing");
    view.Finish();
    EXPECT_EQ(out.Take(), "COM3: " + ProgressView::Render(10, "Erasing") +
                              "\nCOM4: " + ProgressView::Render(12, "Writing") + "\n");
}

TEST(ProgressView, ATerminalThatCannotMoveUpGetsLinesAsALog) {
    Written out;
    ProgressView view(out.file(), true, false, {"COM3", "COM4"});
    view.Show(1, 12, "Writing");
    EXPECT_EQ(out.Take(), "COM4: " + ProgressView::Render(12, "Writing") + "\n");
}

TEST(ProgressView, OneDeviceRedrawsItsLineWithoutALabel) {
    Written out;
    ProgressView view(out.file(), true, true, {"COM3"});
    view.Show(0, 93, "Validating");
    view.Show(0, 99, "");
    view.Finish();
    const std::string longer = ProgressView::Render(93, "Validating");
    const std::string shorter = ProgressView::Render(99, "");
    // A single line is overwritten without an erase sequence, so the shorter text is padded with
    // spaces to cover the tail of the longer one.
    EXPECT_EQ(out.Take(), "\r" + longer + "\r" + shorter +
                              std::string(longer.size() - shorter.size(), ' ') + "\n");
}

TEST(ProgressView, RenderKeepsControlBytesOffTheTerminal) {
    // The bar has 40 cells, so 50 fills 20. The escape byte becomes a question mark and the
    // harmless rest of the sequence stays as text.
    EXPECT_EQ(ProgressView::Render(50, "a\x1b[2Jb"),
              "[####################....................] step  50  a?[2Jb");
    EXPECT_EQ(ProgressView::Render(100, "done"),
              "[########################################] step 100  done");
}

} // namespace
} // namespace zvtool

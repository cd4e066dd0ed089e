/*
 * Checks the progress display of an upgrade: the block of bars, its fallback to plain lines, and
 * the phase text beside each bar. A ProgressView writes to a temporary file held by Written, and a
 * fake Surface supplies the terminal size and turns cursor moves into visible marks in that same
 * file. Each test calls Show or Note and then compares what Take returns, so one expectation
 * covers only the output since the last Take. Expected lines are mostly built with
 * ProgressView::Render, whose own format is pinned by literal strings in separate checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Progress.h"

namespace zvtool {
namespace {

// What a view writes, read back from a temporary file: each Take gives what came since
// the one before.
class Written {
public:
    // The temporary file disappears once it is closed. Tests declare this object before the view,
    // so the stream outlives the view that writes to it.
    Written() : file_(std::tmpfile()) {}
    ~Written() { std::fclose(file_); }
    // A copy would close the same stream a second time in its destructor.
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;
    std::FILE* file() { return file_; }
    std::string Take() {
        // C requires a flush or a seek between writing to a stream and reading from it.
        std::fflush(file_);
        std::fseek(file_, taken_, SEEK_SET);
        std::string text;
        // The character is kept as an int so that a byte of 0xff is not mistaken for EOF.
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text += static_cast<char>(c);
        }
        taken_ += static_cast<long>(text.size());
        // Puts the view's next write after everything already in the file.
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* file_;
    long taken_ = 0;
};

// A terminal of the given size whose cursor moves are written as "<up N>", or one that
// cannot move it (no rewind).
Surface FakeTerminal(std::FILE* out, const TerminalSize* size, bool cursorControl) {
    Surface surface;
    surface.terminal = true;
    // Reads the size through the pointer at each call, so a test can resize the terminal by
    // changing its variable. That variable must outlive the surface.
    surface.size = [size] { return *size; };
    if (cursorControl) {
        // The mark goes to the same stream as the bars, so its place in the text shows when the
        // cursor moved.
        surface.rewind = [out](size_t lines) { std::fprintf(out, "<up %zu>", lines); };
    }
    return surface;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Ports(int count) {
    std::vector<std::string> labels;
    labels.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        labels.push_back("COM" + std::to_string(290 + i));
    }
    return labels;
}

const std::string kFailed = "FAILED -106 CouldNotSendFlash";

TEST(ProgressView, RedrawsTheBlockInPlaceAndPutsNotesAboveIt) {
    Written out;
    const TerminalSize size{80, 24};
    ProgressView view(out.file(), FakeTerminal(out.file(), &size, true), {"COM3", "COM40"});
    view.Show(0, 8, "erasing");
    // The shorter label is padded after its colon to the width of COM40:, so that the bars start
    // in the same column.
    const std::string com3 = ProgressView::Render("COM3: ", 8, "erasing", 80) + "\n";
    const std::string com40 = ProgressView::Render("COM40:", 0, "", 80) + "\n";
    // The first Show draws both bars, including the port that has not reported yet, and moves no
    // cursor since there is no earlier block.
    EXPECT_EQ(out.Take(), com3 + com40);

    view.Show(1, 12, "writing record 7/40");
    const std::string later = ProgressView::Render("COM40:", 12, "writing record 7/40", 80) + "\n";
    EXPECT_EQ(out.Take(), "<up 2>" + com3 + later);

    // The note takes the place of the block's first line, and both bars are drawn again below it.
    view.Note(out.file(), "zvtool: COM3: upgrade failed");
    EXPECT_EQ(out.Take(), "<up 2>zvtool: COM3: upgrade failed\n" + com3 + later);

    // Once finished, the bars stay and what follows goes below them.
    view.Finish();
    view.Note(out.file(), "table");
    EXPECT_EQ(out.Take(), "table\n");
}

// 8 ports, the longest phase, any width: no line reaches the last column, and the bar
// gives way first.
TEST(ProgressView, EveryLineFitsTheTerminal) {
    // Eight bars fit in 24 rows, so the view redraws in place here; each Show after the first puts
    // a cursor mark ahead of a line.
    for (const size_t columns : {12, 30, 40, 60, 80, 100, 132, 200}) {
        SCOPED_TRACE(columns);
        Written out;
        const TerminalSize size{columns, 24};
        ProgressView view(out.file(), FakeTerminal(out.file(), &size, true), Ports(8));
        for (size_t port = 0; port < 8; ++port) {
            view.Show(port, 45, port % 2 == 0 ? kFailed : "writing record 1234/1234");
        }
        for (const std::string& line : Lines(out.Take())) {
            // Cuts off the cursor mark, which takes no columns on a real terminal. The bar text
            // itself holds no such bracket.
            const std::string bar =
                line.substr(line.rfind('>') == std::string::npos ? 0 : line.rfind('>') + 1);
            EXPECT_LT(bar.size(), columns) << bar;
        }
    }
    // At 80 columns the bar shrinks and the phase stays whole. At 40 the bar is gone and the phase
    // is cut: 18 characters up to it plus 21 of it make 39, one short of the width.
    EXPECT_EQ(ProgressView::Render("COM290:", 45, kFailed, 80),
              "COM290: [############................] step  45  " + kFailed);
    EXPECT_EQ(ProgressView::Render("COM290:", 45, kFailed, 40),
              "COM290: step  45  " + kFailed.substr(0, 21));
}

TEST(ProgressView, WritesOneLinePerChangeWhereLinesCannotBeRedrawn) {
    const TerminalSize size{60, 24};
    const TerminalSize fewRows{60, 3};
    struct Case {
        const char* name;
        // A plain function pointer, which the lambdas below convert to only because they capture
        // nothing; the stream and both sizes therefore come in as arguments.
        Surface (*surface)(std::FILE*, const TerminalSize*, const TerminalSize*);
        size_t columns;
    };
    // A width of 0 means no limit, as for a pipe. The last case has three bars on three rows: each
    // bar ends in a newline, so the block would need a fourth row for the cursor.
    const Case cases[] = {
        {"a pipe", [](std::FILE*, const TerminalSize*, const TerminalSize*) { return Surface{}; },
         0},
        {"a terminal that cannot move the cursor",
         [](std::FILE* f, const TerminalSize* s, const TerminalSize*) {
             return FakeTerminal(f, s, false);
         },
         60},
        {"more bars than rows",
         [](std::FILE* f, const TerminalSize*, const TerminalSize* r) {
             return FakeTerminal(f, r, true);
         },
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Written out;
        ProgressView view(out.file(), c.surface(out.file(), &size, &fewRows),
                          {"COM3", "COM4", "COM5"});
        view.Show(0, 8, "erasing");
        // Repeats the same state on purpose; it must add no second line.
        view.Show(0, 8, "erasing");
        view.Show(1, 12, "writing record 7/40");
        view.Note(out.file(), "note");
        view.Finish();
        // COM5 never reported and gets no line, and Finish adds nothing of its own.
        EXPECT_EQ(out.Take(),
                  ProgressView::Render("COM3:", 8, "erasing", c.columns) + "\n" +
                      ProgressView::Render("COM4:", 12, "writing record 7/40", c.columns) +
                      "\nnote\n");
    }
}

// After a resize the old block may have been rewrapped: the new one is drawn below it,
// at the new width, and redrawn in place from then on.
TEST(ProgressView, FollowsAResize) {
    Written out;
    TerminalSize size{100, 24};
    ProgressView view(out.file(), FakeTerminal(out.file(), &size, true), {"COM3", "COM4"});
    view.Show(0, 50, "writing record 20/40");
    // Drops the first drawing, so that the next Take holds only what follows the resize.
    out.Take();
    size.columns = 40;
    view.Show(0, 52, "writing record 21/40");
    const std::string narrow = out.Take();
    EXPECT_EQ(narrow.find("<up"), std::string::npos);
    for (const std::string& line : Lines(narrow)) {
        EXPECT_LT(line.size(), 40u) << line;
    }
    view.Show(0, 55, "writing record 22/40");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the cursor mark.
    EXPECT_EQ(out.Take().rfind("<up 2>", 0), 0u);
}

TEST(ProgressView, ADeviceWithoutALabelHasNone) {
    Written out;
    ProgressView view(out.file(), Surface{}, {""});
    view.Show(0, 93, "validating");
    // Without a width limit the bar has 40 cells, filled rounding down: 93 % of 40 is 37.2, so 37
    // are filled. An empty label leaves neither a colon nor a leading blank.
    EXPECT_EQ(out.Take(), "[" + std::string(37, '#') + "...] step  93  validating\n");
}

// The one port of several that opened still says which it is.
TEST(ProgressView, TheOnlyBarOfSeveralPortsKeepsItsLabel) {
    Written out;
    ProgressView view(out.file(), Surface{}, {"COM41"});
    view.Show(0, 93, "validating");
    EXPECT_EQ(out.Take().rfind("COM41: [", 0), 0u);
}

TEST(ProgressView, RenderKeepsControlBytesOffTheTerminal) {
    // Only the escape byte is replaced; the rest of the sequence is harmless as plain text once
    // that byte is gone.
    EXPECT_EQ(ProgressView::Render("", 50, "a\x1b[2Jb", 0),
              "[####################....................] step  50  a?[2Jb");
    // The step is right-aligned in three places, so 100 takes the blank that 50 leaves.
    EXPECT_EQ(ProgressView::Render("", 100, "done", 0),
              "[########################################] step 100  done");
}

TEST(PhaseOfStep, NamesWhatTheUpgradeDoes) {
    struct Case {
        int32_t step;
        const char* text;
        uint32_t records;
        const char* phase;
    };
    // Step and text decide together: step 0 gives no phase until a text arrives. Step 87 of 40
    // records follows index 35 (87.5 %), so 36 are written and the 37th is under way. The number
    // never passes the total, as with 2/2, and a total of 0 leaves the count out. An unknown text
    // is passed on with its control byte spelled out.
    const Case cases[] = {
        {0, "", 40, ""},
        {0, "Checking Firmware File...", 40, "checking the image"},
        {1, "Starting Field-Upgrade...", 40, "looking for the device"},
        {6, "Starting Field-Upgrade...", 40, "checking the version"},
        {8, "Starting Field-Upgrade...", 40, "erasing"},
        {10, "Starting Field-Upgrade...", 40, "writing record 1/40"},
        // Step 12 comes after record index 5 (12.5 %): 6 written, the 7th under way.
        {12, "Starting Field-Upgrade...", 40, "writing record 7/40"},
        {87, "Starting Field-Upgrade...", 40, "writing record 37/40"},
        {89, "Starting Field-Upgrade...", 2, "writing record 2/2"},
        {50, "Starting Field-Upgrade...", 0, "writing records"},
        {93, "Validating", 40, "validating"},
        {97, "Validating", 40, "starting the application"},
        {99, "Validating", 40, "checking that it runs"},
        {2, "Something \x01 new", 40, "Something \\x01 new"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhaseOfStep(c.step, c.text, c.records), c.phase) << c.step;
    }
}

} // namespace
} // namespace zvtool

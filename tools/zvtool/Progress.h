#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zvtool {

// Progress bars of upgrades: per device the step number (0 to 99, 100 once done) and
// status text. On a terminal each device's line is redrawn in place; elsewhere (a pipe,
// a log) one line is written per change, so that a log keeps the whole course. With
// several devices each line starts with the device's label.
class ProgressView {
public:
    // `cursorControl`: the terminal takes the escape sequences that move up a line,
    // needed to redraw more than one line.
    ProgressView(std::FILE* out, bool terminal, bool cursorControl,
                 std::vector<std::string> labels);

    // Draws the device's state unless it is the one drawn last.
    void Show(size_t device, int32_t step, const std::string& text);

    // Ends the redrawn lines, so that what follows starts on a line of its own.
    void Finish();

    static std::string Render(int32_t step, const std::string& text);

private:
    struct Bar {
        std::string label;
        bool drawn = false;
        int32_t step = 0;
        std::string text;
        size_t width = 0;
    };

    std::string Line(const Bar& bar) const;
    void RedrawAll();

    std::FILE* out_;
    bool terminal_;
    bool redrawLines_; // several lines redrawn in place
    std::vector<Bar> bars_;
    size_t linesOnScreen_ = 0;
    int interruptsSeen_ = 0;
};

} // namespace zvtool

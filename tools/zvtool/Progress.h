#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Terminal.h"

namespace zvtool {

// What an upgrade does at a step of ZAVURUDIV_GetUpdateStatus, in a few words:
// "erasing", "writing record 7/40". `records` is the image's count of records; `text`
// the library's status text, shown for a step it does not document.
std::string PhaseOfStep(int32_t step, const std::string& text, uint32_t records);

// How a view may draw on its stream: by default what the platform tells of it
// (Terminal.h); a test gives its own.
struct Surface {
    bool terminal = false;              // lines are fitted to the width `size` tells
    std::function<TerminalSize()> size; // asked at every draw, so that a resize is followed
    std::function<void(size_t)> rewind; // RewindLines; empty where lines cannot be redrawn

    static Surface Of(std::FILE* stream);
};

// Progress bars of upgrades, one per device: the step number (0 to 99, 100 once done)
// and what the step is. Where lines can be redrawn, the bars are a block redrawn in
// place; elsewhere (a pipe, a log, a terminal that cannot move the cursor, more bars
// than rows) one line is written per change, so that a log keeps the whole course. On
// a terminal no line is wider than it. With several devices each line starts with the
// device's label (a device without one, as the only one of a run, has none).
//
// The view is the one writer of the terminal while it runs: any other line goes out
// through Note, above the block, so that nothing is written into a bar.
class ProgressView {
public:
    ProgressView(std::FILE* out, Surface surface, const std::vector<std::string>& labels);

    // Draws the device's state unless it is the one drawn last.
    void Show(size_t device, int32_t step, const std::string& phase);

    // Writes `text` (a line, or lines, without the last line end) to `stream` above the
    // bars.
    void Note(std::FILE* stream, const std::string& text);

    // Leaves the bars as they are: what follows starts on a line of its own below them.
    void Finish();

    // One bar's line, at most `width` - 1 columns where `width` is not 0 (the last
    // column would make some terminals wrap). `label` is empty for a single device.
    static std::string Render(const std::string& label, int32_t step, const std::string& phase,
                              size_t width);

private:
    struct Bar {
        std::string label;
        bool drawn = false;
        int32_t step = 0;
        std::string phase;
    };

    bool InPlace(const TerminalSize& size) const;
    std::string Line(const Bar& bar, const TerminalSize& size) const;
    void Rewind();
    void RedrawAll(const TerminalSize& size);

    std::FILE* out_;
    Surface surface_;
    std::vector<Bar> bars_;
    size_t linesOnScreen_ = 0; // of the block drawn in place
    size_t drawnColumns_ = 0;  // the width the block was drawn at
};

} // namespace zvtool

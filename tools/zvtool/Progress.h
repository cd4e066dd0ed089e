#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zvtool {

// A progress bar of the upgrade's step number (0 to 99, 100 once done) and status
// text. On a terminal it redraws one line in place; elsewhere (a pipe, a log) it
// writes one line per change, so that a log keeps the whole course.
class ProgressView {
public:
    ProgressView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    // Draws the state unless it is the one drawn last.
    void Show(int32_t step, const std::string& text);

    // Ends the redrawn line, so that what follows starts on a line of its own.
    void Finish();

    static std::string Render(int32_t step, const std::string& text);

private:
    std::FILE* out_;
    bool terminal_;
    bool drawn_ = false;
    int32_t lastStep_ = 0;
    std::string lastText_;
    size_t lastWidth_ = 0;
};

} // namespace zvtool

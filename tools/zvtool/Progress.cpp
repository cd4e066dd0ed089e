#include "Progress.h"

#include <algorithm>

namespace zvtool {
namespace {

constexpr int32_t BAR_WIDTH = 40;

} // namespace

std::string ProgressView::Render(int32_t step, const std::string& text) {
    const int32_t shown = std::clamp(step, 0, 100);
    const int32_t filled = shown * BAR_WIDTH / 100;
    std::string line = "[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(BAR_WIDTH - filled), '.');
    line += "] step ";
    const std::string number = std::to_string(step);
    line.append(number.size() < 3 ? 3 - number.size() : 0, ' ');
    line += number;
    if (!text.empty()) {
        line += "  ";
        // The text comes from the device side of the library; keep control bytes out
        // of the terminal.
        for (const char c : text) {
            line += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
    }
    return line;
}

void ProgressView::Show(int32_t step, const std::string& text) {
    if (drawn_ && step == lastStep_ && text == lastText_) {
        return;
    }
    const std::string line = Render(step, text);
    if (terminal_) {
        // Blanks over the tail of a longer previous line.
        const size_t pad = lastWidth_ > line.size() ? lastWidth_ - line.size() : 0;
        std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
    drawn_ = true;
    lastStep_ = step;
    lastText_ = text;
    lastWidth_ = line.size();
}

void ProgressView::Finish() {
    if (terminal_ && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    drawn_ = false;
    lastWidth_ = 0;
}

} // namespace zvtool

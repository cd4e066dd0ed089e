#include "Progress.h"

#include <algorithm>

#include "Interrupt.h"

namespace zvtool {
namespace {

constexpr int32_t kBarWidth = 40;

} // namespace

ProgressView::ProgressView(std::FILE* out, bool terminal, bool cursorControl,
                           std::vector<std::string> labels)
    : out_(out), terminal_(terminal), redrawLines_(terminal && cursorControl && labels.size() > 1),
      interruptsSeen_(InterruptsSeen()) {
    for (std::string& label : labels) {
        Bar bar;
        bar.label = std::move(label);
        bars_.push_back(std::move(bar));
    }
    if (terminal_ && bars_.size() > 1 && !redrawLines_) {
        // Lines cannot be redrawn: one per change, as in a log.
        terminal_ = false;
    }
}

std::string ProgressView::Render(int32_t step, const std::string& text) {
    const int32_t shown = std::clamp(step, 0, 100);
    const int32_t filled = shown * kBarWidth / 100;
    std::string line = "[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), '.');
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

std::string ProgressView::Line(const Bar& bar) const {
    const std::string line = Render(bar.step, bar.text);
    return bars_.size() > 1 ? bar.label + ": " + line : line;
}

void ProgressView::RedrawAll() {
    // After a Ctrl-C warning the old lines have scrolled away: draw below it.
    const int interrupts = InterruptsSeen();
    if (linesOnScreen_ > 0 && interrupts == interruptsSeen_) {
        std::fprintf(out_, "\x1b[%zuA", linesOnScreen_);
    }
    interruptsSeen_ = interrupts;
    for (const Bar& bar : bars_) {
        std::fprintf(out_, "\r\x1b[2K%s\n", Line(bar).c_str());
    }
    linesOnScreen_ = bars_.size();
}

void ProgressView::Show(size_t device, int32_t step, const std::string& text) {
    Bar& bar = bars_.at(device);
    if (bar.drawn && step == bar.step && text == bar.text) {
        return;
    }
    bar.drawn = true;
    bar.step = step;
    bar.text = text;
    const std::string line = Line(bar);
    if (redrawLines_) {
        RedrawAll();
    } else if (terminal_) {
        // Blanks over the tail of a longer previous line.
        const size_t pad = bar.width > line.size() ? bar.width - line.size() : 0;
        std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    bar.width = line.size();
    std::fflush(out_);
}

void ProgressView::Finish() {
    const bool open = std::any_of(bars_.begin(), bars_.end(), [](const Bar& b) { return b.drawn; });
    if (terminal_ && !redrawLines_ && open) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    for (Bar& bar : bars_) {
        bar.drawn = false;
        bar.width = 0;
    }
    linesOnScreen_ = 0;
}

} // namespace zvtool

#include "Progress.h"

#include <algorithm>

#include "Text.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr size_t kFullBar = 40;
// Narrower than this, a bar tells too little to be worth its room.
constexpr size_t kNarrowestBar = 10;
// Room kept for the phase beside a bar: "writing record 1234/1234", "FAILED -106
// CouldNotSendFlash".
constexpr size_t kPhaseRoom = 30;

struct PhaseRow {
    int32_t step;
    const char* phase;
};

#define ZVTOOL_PHASE_ROW_(step, name, phase) {name, phase},
constexpr PhaseRow kPhases[] = {ZAVURUDIV_UPGRADE_STEPS(ZVTOOL_PHASE_ROW_)};
#undef ZVTOOL_PHASE_ROW_

// The words of the header's table for `step`, or null for a step it does not list.
const char* TablePhase(int32_t step) {
    for (const PhaseRow& row : kPhases) {
        if (row.step == step) {
            return row.phase;
        }
    }
    return nullptr;
}

// From step 11 on, the step is the percentage of records before the one just written,
// rounded down, so the first index with that percentage is a lower bound of what has
// been written; the one after it is being written.
std::string WritingPhase(int32_t step, uint32_t records) {
    if (records == 0) {
        return TablePhase(ZAVURUDIV_STEP_WRITING);
    }
    uint64_t record = 1;
    if (step > ZAVURUDIV_STEP_WRITING) {
        record = (uint64_t{static_cast<uint32_t>(step)} * records + 99) / 100 + 2;
    }
    return "writing record " + std::to_string(std::min<uint64_t>(record, records)) + "/" +
           std::to_string(records);
}

// Each byte gives exactly one character, so the length Render measures is also the width on
// screen.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return shown;
}

} // namespace

std::string PhaseOfStep(int32_t step, const std::string& text, uint32_t records) {
    if (step >= ZAVURUDIV_STEP_WRITING && step <= ZAVURUDIV_STEP_LAST_RECORD_PERCENT) {
        return WritingPhase(step, records);
    }
    if (step == ZAVURUDIV_STEP_IDLE && text.empty()) {
        return "";
    }
    const char* phase = TablePhase(step);
    return phase != nullptr ? phase : PrintableText(text);
}

Surface Surface::Of(std::FILE* stream) {
    Surface surface;
    surface.terminal = IsTerminal(stream);
    // The functions keep the stream pointer, so the stream must stay open as long as the surface
    // is used.
    surface.size = [stream] { return QueryTerminalSize(stream); };
    if (HasCursorControl(stream)) {
        surface.rewind = [stream](size_t lines) { RewindLines(stream, lines); };
    }
    return surface;
}

ProgressView::ProgressView(std::FILE* out, Surface surface, const std::vector<std::string>& labels)
    : out_(out), surface_(std::move(surface)) {
    size_t labelWidth = 0;
    for (const std::string& label : labels) {
        labelWidth = std::max(labelWidth, label.size() + 1);
    }
    for (const std::string& label : labels) {
        Bar bar;
        if (!label.empty()) {
            bar.label = label + ":";
            bar.label.resize(labelWidth, ' ');
        }
        bars_.push_back(std::move(bar));
    }
}

std::string ProgressView::Render(const std::string& label, int32_t step, const std::string& phase,
                                 size_t width) {
    const std::string head = label.empty() ? "" : label + " ";
    const std::string number = std::to_string(step);
    // Padding to three digits keeps the phase from moving as the step grows. The size test keeps
    // the unsigned subtraction from wrapping for longer numbers such as -106.
    const std::string stepText =
        "step " + std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number;
    size_t bar = kFullBar;
    if (width > 0) {
        // Counts the label, the brackets, a space, the step text, two spaces and the phase. At
        // width 80 without a label that is 43, so the bar gets 79 - 43 = 36. At width 50 only 6
        // would be left, and the bar is dropped.
        const size_t fixed = head.size() + 2 + 1 + stepText.size() + 2 + kPhaseRoom;
        bar = width - 1 > fixed ? std::min(kFullBar, width - 1 - fixed) : 0;
        if (bar < kNarrowestBar) {
            bar = 0;
        }
    }
    std::string line = head;
    if (bar > 0) {
        // The clamp keeps a negative step from becoming a huge size; step 50 fills 18 of 36
        // places.
        const size_t filled = static_cast<size_t>(std::clamp(step, 0, 100)) * bar / 100;
        line += "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] ";
    }
    line += stepText;
    if (!phase.empty()) {
        // The text may come from the device side of the library: no control bytes.
        line += "  " + Printable(phase);
    }
    if (width > 0 && line.size() > width - 1) {
        line.resize(width - 1);
    }
    return line;
}

// The block must have fewer lines than the terminal has rows, since the line end after the last
// bar needs a row too. Zero rows counts as an unknown height and does not forbid redrawing.
bool ProgressView::InPlace(const TerminalSize& size) const {
    return surface_.rewind && (size.rows == 0 || bars_.size() < size.rows);
}

std::string ProgressView::Line(const Bar& bar, const TerminalSize& size) const {
    return Render(bar.label, bar.step, bar.phase, surface_.terminal ? size.columns : 0);
}

// Needs surface_.rewind to be set, which callers ensure by testing InPlace first.
void ProgressView::Rewind() {
    surface_.rewind(linesOnScreen_);
    linesOnScreen_ = 0;
    std::fflush(out_);
}

void ProgressView::RedrawAll(const TerminalSize& size) {
    if (linesOnScreen_ > 0) {
        // At another width the terminal may have rewrapped the old block, whose height
        // is then unknown: the new one goes below it.
        if (size.columns == drawnColumns_) {
            Rewind();
        }
        linesOnScreen_ = 0;
    }
    std::string frame;
    for (const Bar& bar : bars_) {
        frame += Line(bar, size) + "\n";
    }
    std::fputs(frame.c_str(), out_);
    linesOnScreen_ = bars_.size();
    drawnColumns_ = size.columns;
}

void ProgressView::Show(size_t device, int32_t step, const std::string& phase) {
    Bar& bar = bars_.at(device);
    // `drawn` makes the first call draw even when its state equals a new bar's step 0 and empty
    // phase.
    if (bar.drawn && step == bar.step && phase == bar.phase) {
        return;
    }
    bar.drawn = true;
    bar.step = step;
    bar.phase = phase;
    const TerminalSize size = surface_.size ? surface_.size() : TerminalSize{};
    if (InPlace(size)) {
        RedrawAll(size);
    } else {
        // Forgets any earlier block: with this line below it, a later rewind by the old count
        // would land in the wrong place.
        linesOnScreen_ = 0;
        std::fprintf(out_, "%s\n", Line(bar, size).c_str());
    }
    std::fflush(out_);
}

// Takes the block off the screen, writes the text where it stood and draws the block again below.
// After a width change the old block stays, as in RedrawAll. out_ is flushed before `stream` is
// written because both may lead to the same terminal.
void ProgressView::Note(std::FILE* stream, const std::string& text) {
    const TerminalSize size = surface_.size ? surface_.size() : TerminalSize{};
    const bool redraw = linesOnScreen_ > 0 && InPlace(size);
    if (redraw && size.columns == drawnColumns_) {
        Rewind();
    }
    linesOnScreen_ = 0;
    std::fflush(out_);
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
    if (redraw) {
        RedrawAll(size);
        std::fflush(out_);
    }
}

void ProgressView::Finish() {
    // With no lines counted, a later Show or Note does not rewind over the finished bars.
    linesOnScreen_ = 0;
    std::fflush(out_);
}

} // namespace zvtool

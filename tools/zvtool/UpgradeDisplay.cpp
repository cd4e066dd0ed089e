#include "UpgradeDisplay.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Interrupt.h"
#include "Text.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The line the library prints when a sector write failed, just before that upgrade
// returns -106 on its device's thread: the next such failure to be told is its port's.
constexpr const char* kSectorWalkLine = "zob_assert : sect.addr == SECT_NO_MORE : KXClient : 552";
// A held line whose failure has not come by then is told as it is.
constexpr auto kHoldLimit = std::chrono::seconds(2);

} // namespace

UpgradeDisplay::UpgradeDisplay(const Jobs& jobs, const StationImage& image,
                               const OutputMode& output, uint32_t retries)
    : jobs_(jobs), image_(image), output_(output), retries_(retries),
      attemptsTold_(jobs.size(), 0), endTold_(jobs.size(), false), seen_(jobs.size()) {
    std::vector<std::string> labels;
    for (const auto& job : jobs_) {
        labels.push_back(jobs_.size() > 1 ? PortLabel(job->port) : "");
    }
    if (!output_.quiet) {
        std::FILE* out = output_.json ? stderr : ToolOutput();
        view_ = std::make_unique<ProgressView>(out, Surface::Of(out), labels);
    }
    // Before any thread runs.
    for (size_t i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i]->stage == Stage::Waiting) {
            Show(i, 0, "waiting");
        }
    }
}

UpgradeDisplay::End UpgradeDisplay::Run() {
    for (;;) {
        Forward(capture_.Take());
        if (!held_.empty() && std::chrono::steady_clock::now() - heldSince_ > kHoldLimit) {
            TellHeld();
        }
        while (interruptsTold_ < InterruptsSeen()) {
            ++interruptsTold_;
            Tell(InterruptWarning(interruptsTold_));
        }
        if (StopStatus() != 0) {
            if (interruptsTold_ < 2) {
                // "zvtool: interrupted: stopping now leaves ..." said of the signal.
                const std::string warning = InterruptWarning(2);
                Tell("zvtool: stopped by signal " + std::to_string(StopStatus() - 128) +
                     warning.substr(warning.find(':', 8)));
            }
            return End::StopAsked;
        }
        bool running = false;
        for (size_t i = 0; i < jobs_.size(); ++i) {
            running = Poll(i) || running;
        }
        if (!running) {
            return End::AllDone;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void UpgradeDisplay::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    Forward(capture_.Take());
    Forward("\n");
    TellHeld();
    if (view_) {
        view_->Finish();
    }
}

void UpgradeDisplay::Show(size_t index, int32_t step, const std::string& phase) {
    if (view_) {
        view_->Show(index, step, phase);
    }
}

// A line for people on stderr, above the bars.
void UpgradeDisplay::Tell(const std::string& line) {
    const std::string text = FitTo(stderr, line);
    if (view_) {
        view_->Note(stderr, text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
}

// The library's lines, whole.
void UpgradeDisplay::Forward(const std::string& text) {
    libraryText_ += text;
    for (size_t end; (end = libraryText_.find('\n')) != std::string::npos;) {
        const std::string line = libraryText_.substr(0, end);
        libraryText_.erase(0, end + 1);
        const std::string whole =
            !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
        if (whole == kSectorWalkLine) {
            if (held_.empty()) {
                heldSince_ = std::chrono::steady_clock::now();
            }
            held_.push_back(whole);
        } else if (!whole.empty()) {
            Tell(whole);
        }
    }
}

void UpgradeDisplay::TellHeld() {
    for (; !held_.empty(); held_.pop_front()) {
        Tell(held_.front());
    }
}

// Draws the job's progress and tells its finished attempts; false once it is done.
bool UpgradeDisplay::Poll(size_t index) {
    const UpgradeJob& job = *jobs_[index];
    SeenProgress& seen = seen_[index];
    std::vector<Attempt> finished;
    std::string shown; // empty: nothing new to draw
    bool last = false;
    bool unrun = false; // ended with no attempt
    std::unique_ptr<DeviceFailure> openFailure;
    const int32_t failedAt = seen.step; // where a finished attempt's bar stopped
    {
        const std::lock_guard<std::mutex> hold(job.lock);
        if (job.stage == Stage::Skipped || job.openFailure) {
            unrun = true;
            if (job.openFailure) {
                openFailure = std::make_unique<DeviceFailure>(*job.openFailure);
            }
        } else if (job.stage == Stage::Reopening) {
            shown = "try " + std::to_string(job.attempts.size() + 1) + ": reopening the port";
        } else if (job.stage == Stage::Upgrading) {
            int32_t step = 0;
            char text[256] = {};
            ZAVURUDIV_GetUpdateStatus(job.device->handle(), &step, text, sizeof text);
            // Step 0 without a text is the library before and after the call; drawing
            // it would make a finished bar look as if it started over.
            if (step != 0 || text[0] != '\0') {
                seen.step = step;
                seen.phase = PhaseOfStep(step, text, image_.inspection.recordCount);
                const size_t done = job.attempts.size();
                shown = (done > 0 ? "try " + std::to_string(done + 1) + ": " : "") + seen.phase;
            }
        }
        finished.assign(job.attempts.begin() + static_cast<std::ptrdiff_t>(attemptsTold_[index]),
                        job.attempts.end());
        last = unrun || job.stage == Stage::Done;
    }
    if (unrun && !endTold_[index]) {
        endTold_[index] = true;
        TellUnrun(index, openFailure.get());
    }
    for (size_t i = 0; i < finished.size(); ++i) {
        ++attemptsTold_[index];
        TellAttempt(index, finished[i], failedAt, last && i + 1 == finished.size());
    }
    if (!shown.empty()) {
        Show(index, seen.step, shown);
    }
    return !last;
}

// The end of a port that ran no attempt: its open failed, or its turn never came.
void UpgradeDisplay::TellUnrun(size_t index, const DeviceFailure* openFailure) {
    if (openFailure == nullptr) {
        Show(index, 0, "not started");
        return;
    }
    Show(index, 0, "FAILED " + ShortResult(openFailure->code(), Operation::Open));
    if (!output_.json) {
        Tell("zvtool: " + std::string(openFailure->what()) + "; " + OpenAction(*openFailure));
    }
}

void UpgradeDisplay::TellAttempt(size_t index, const Attempt& attempt, int32_t step, bool last) {
    if (attempt.succeeded()) {
        Show(index, 100, "done");
        return;
    }
    if (attempt.operation == Operation::Upgrade && attempt.result == ZOBA_DI_CouldNotSendFlash) {
        // The line was on its way before the attempt ended.
        Forward(capture_.Take());
        if (!held_.empty()) {
            Tell("[" + PortLabel(jobs_[index]->port) + "] " + held_.front());
            held_.pop_front();
            heldSince_ = std::chrono::steady_clock::now();
        }
    }
    const std::string failed =
        "FAILED " + (attempt.result != 0         ? ShortResult(attempt.result, attempt.operation)
                     : attempt.mode.bootloader() ? std::string("in its bootloader")
                                                 : std::string("mode unknown"));
    // Short enough beside a bar at 80 columns; the next attempt's bar follows.
    Show(index, step, last ? failed : "FAILED " + std::to_string(attempt.result) + ", trying again");
    if (output_.json) {
        return;
    }
    std::string line = "zvtool: " + PortLabel(jobs_[index]->port) + ": ";
    if (retries_ > 0) {
        line += "attempt " + std::to_string(attemptsTold_[index]) + " of " +
                std::to_string(retries_ + 1) + ": ";
    }
    line += Problem(attempt) + "; " + (last ? Advice(attempt) : "trying again");
    Tell(line);
}

} // namespace zvtool

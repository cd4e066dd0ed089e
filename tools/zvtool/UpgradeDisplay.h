#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Progress.h"
#include "Terminal.h"
#include "UpgradeReports.h"

namespace zvtool {

// The run's display and the one writer of the terminal while the devices' threads work:
// the bars, the failures as they happen, the Ctrl-C warnings and what the library
// prints. Made before the first thread starts, so that what the library prints goes
// through it.
class UpgradeDisplay {
public:
    UpgradeDisplay(const Jobs& jobs, const StationImage& image, const OutputMode& output,
                   uint32_t retries);

    enum class End { AllDone, StopAsked };

    // Draws until every device is done, or until a stop is asked (StopStatus), when the
    // threads may still run.
    End Run();

    // What the library printed last, then the display ends; the bars stay as they are.
    void Finish();

    // What the display last drew of each job.
    const std::vector<SeenProgress>& seen() const { return seen_; }

private:
    void Show(size_t index, int32_t step, const std::string& phase);
    void Tell(const std::string& line);
    void Forward(const std::string& text);
    void TellHeld();
    bool Poll(size_t index);
    void TellAttempt(size_t index, const Attempt& attempt, int32_t step, bool last);
    void TellUnrun(size_t index, const DeviceFailure* openFailure);

    const Jobs& jobs_;
    const StationImage& image_;
    const OutputMode& output_;
    uint32_t retries_;
    std::vector<size_t> attemptsTold_;  // of each job
    std::vector<bool> endTold_;         // of each job that ran no attempt
    std::vector<SeenProgress> seen_;    // of each job
    std::unique_ptr<ProgressView> view_;
    LibraryOutputCapture capture_;
    std::string libraryText_;
    // The library's sector-walk lines, each waiting for the failed upgrade it came from.
    std::deque<std::string> held_;
    std::chrono::steady_clock::time_point heldSince_;
    int interruptsTold_ = 0;
    bool finished_ = false;
};

} // namespace zvtool

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UpgradeAdvice.h"
#include "UpgradeRuns.h"

namespace zvtool {

std::string PortLabel(int32_t port);

// "-106 CouldNotSendFlash": short enough for a bar.
std::string ShortResult(int32_t code, Operation operation = Operation::Upgrade);

// How many ports of a run ended each way.
struct Tally {
    size_t ok = 0;
    size_t failed = 0;
    size_t interrupted = 0;
    size_t notStarted = 0; // ports whose turn never came

    void Add(const Tally& other) {
        ok += other.ok;
        failed += other.failed;
        interrupted += other.interrupted;
        notStarted += other.notStarted;
    }
};

// Every port's report once every thread has ended: one object each, the table after
// several ports.
Tally ReportJobs(const Jobs& jobs, const StationImage& image, const OutputMode& output);

// Every port's report after a stop while threads still run (`seen`: the display's view
// of each job), with a summary for people.
Tally ReportStopped(const Jobs& jobs, const std::vector<SeenProgress>& seen,
                    const StationImage& image, const OutputMode& output);

} // namespace zvtool

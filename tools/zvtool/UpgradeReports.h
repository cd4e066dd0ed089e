#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UpgradeRuns.h"

namespace zvtool {

// What the display last drew of a device's upgrade: where an interrupted one stopped.
struct SeenProgress {
    int32_t step = 0;
    std::string phase;
};

std::string PortLabel(int32_t port);

// "-106 CouldNotSendFlash": short enough for a bar.
std::string ShortResult(int32_t code, Operation operation = Operation::Upgrade);

// What went wrong in an attempt that did not succeed, for people.
std::string Problem(const Attempt& attempt);

// What to do about the state an attempt left the device in.
std::string Advice(const Attempt& attempt);

// Every port's report once every thread has ended: one object each, the table after
// several ports. Throws a Failure when any port failed.
void ReportJobs(const Jobs& jobs, const StationImage& image, const OutputMode& output);

// Every port's report after a stop while threads still run (`seen`: the display's view
// of each job), with a summary for people.
void ReportStopped(const Jobs& jobs, const std::vector<SeenProgress>& seen,
                   const StationImage& image, const OutputMode& output);

} // namespace zvtool

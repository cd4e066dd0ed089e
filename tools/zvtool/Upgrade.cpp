#include "Upgrade.h"

#include "Interrupt.h"
#include "Numbers.h"
#include "UpgradeDisplay.h"
#include "UpgradeImage.h"
#include "UpgradeReports.h"
#include "UpgradeRuns.h"

namespace zvtool {
namespace {

constexpr uint32_t kMaxRetries = 100;

} // namespace

void RunUpgrade(const GlobalOptions& global, const UpgradeOptions& options) {
    const std::vector<int32_t> ports = RequirePorts(global);
    const uint32_t retries = ParseUnsigned(options.retries, kMaxRetries, "--retries");
    const StationImage image = LoadStationImage(global, options.image, options.sha256, ports);
    DescribeImage(image, global.output);
    Jobs jobs = OpenJobs(ports, global.output);
    {
        UpgradeDisplay display(jobs, image, global.output, retries);
        UpgradeInterruptScope interruptible;
        StartRuns(jobs, image, retries);
        if (display.Run() == UpgradeDisplay::End::StopAsked) {
            // The devices' threads are inside the library's upgrade: the process ends
            // without waiting for them.
            display.Finish();
            ReportStopped(jobs, display.seen(), image, global.output);
            ExitNow(kInterruptedStatus);
        }
        JoinRuns(jobs);
        display.Finish();
    }
    CloseJobs(jobs);
    ReportJobs(jobs, image, global.output);
}

} // namespace zvtool

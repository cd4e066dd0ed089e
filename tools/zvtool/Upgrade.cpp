#include "Upgrade.h"

#include <filesystem>
#include <system_error>

#include "Interrupt.h"
#include "Numbers.h"
#include "StationLog.h"
#include "UpgradeDisplay.h"
#include "UpgradeImage.h"
#include "UpgradeReports.h"
#include "UpgradeRuns.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr uint32_t kMaxRetries = 100;
constexpr uint32_t kMaxRetrySeconds = 600;

// The station log's first record of the run, before any port starts: what runs, where,
// with which image, so that a run killed in its middle still left its trace.
void LogStart(const GlobalOptions& global, const StationImage& image,
              const std::vector<int32_t>& ports) {
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(image.path, failed);
    uint32_t library = 0;
    ZAVURUDIV_GetVersion(&library);
    Json start{{"record", "start"}};
    start["station"] = StationName();
    start["zvtool"] = kToolVersion;
    start["library"] = VersionText(library);
    start["arguments"] = global.output.arguments;
    start["image"] = failed ? image.path : absolute.string();
    start["image_sha256"] = image.sha256;
    start["image_version"] = image.inspection.version;
    start["ports"] = ports;
    AppendRecord(global.output, start);
}

} // namespace

void RunUpgrade(const GlobalOptions& global, const UpgradeOptions& options) {
    const std::vector<int32_t> ports = RequirePorts(global);
    RetryPolicy policy;
    policy.retries = ParseUnsigned(options.retries, kMaxRetries, "--retries");
    policy.delay = std::chrono::milliseconds(
        ParseSeconds(options.retryDelay, kMaxRetrySeconds, "--retry-delay"));
    policy.answerWait = std::chrono::milliseconds(
        ParseSeconds(options.retryWait, kMaxRetrySeconds, "--retry-wait"));
    const StationImage image = LoadStationImage(global, options.image, options.sha256, ports);
    DescribeImage(image, global.output);
    LogStart(global, image, ports);
    Jobs jobs = OpenJobs(ports, global.output);
    {
        UpgradeDisplay display(jobs, image, global.output, policy.retries);
        UpgradeInterruptScope interruptible;
        StartRuns(jobs, image, policy);
        if (display.Run() == UpgradeDisplay::End::StopAsked) {
            // The devices' threads are inside the library's upgrade: the process ends
            // without waiting for them.
            display.Finish();
            ReportStopped(jobs, display.seen(), image, global.output);
            ExitNow(StopStatus());
        }
        JoinRuns(jobs);
        display.Finish();
    }
    CloseJobs(jobs);
    ReportJobs(jobs, image, global.output);
}

} // namespace zvtool

#include "Upgrade.h"

#include <filesystem>
#include <system_error>

#include "Failure.h"
#include "Interrupt.h"
#include "Numbers.h"
#include "StationLog.h"
#include "Terminal.h"
#include "UpgradeDisplay.h"
#include "UpgradeImage.h"
#include "UpgradeReports.h"
#include "UpgradeRuns.h"
#include "UpgradeWait.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr uint32_t kMaxRetries = 100;
constexpr uint32_t kMaxRetrySeconds = 600;
constexpr uint32_t kMaxWaitSeconds = 24 * 3600;
constexpr uint32_t kMaxJobs = 65535;

// --jobs: how many ports are upgraded at once.
size_t JobsAtOnce(const std::string& text) {
    if (text.empty()) {
        return DefaultJobs();
    }
    uint32_t jobs = 0;
    try {
        jobs = ParseUnsigned(text, kMaxJobs, "--jobs");
    } catch (const Failure&) {
        // Said below, with the range that holds here.
    }
    if (jobs == 0) {
        throw UsageError("--jobs '" + text + "' is not a number from 1 to " +
                         std::to_string(kMaxJobs) + " (decimal or 0x hex)");
    }
    return jobs;
}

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

// What the whole of a --loop run did: its rounds and their boards.
class LoopTotals {
public:
    void Add(const Tally& round) {
        ++rounds_;
        boards_.Add(round);
    }

    void Report(const OutputMode& output) const {
        zvtool::Report summary(output, Json{{"summary", "loop"}});
        summary["rounds"] = rounds_;
        summary["boards"] = boards_.ok + boards_.failed + boards_.interrupted;
        summary["ok"] = boards_.ok;
        summary["failed"] = boards_.failed;
        summary["interrupted"] = boards_.interrupted;
        summary.Emit();
        summary.Print("%zu rounds: %zu boards ok, %zu FAILED, %zu interrupted\n", rounds_,
                      boards_.ok, boards_.failed, boards_.interrupted);
    }

    bool failed() const { return boards_.failed + boards_.interrupted + boards_.notStarted > 0; }

private:
    size_t rounds_ = 0;
    Tally boards_;
};

// Every port upgraded, `width` at once, each opened for its turn. A
// stop ends the tool here, after the reports (and, in a loop, the run's totals with this
// round).
Tally RunRound(const std::vector<int32_t>& ports, const StationImage& image,
               const RetryPolicy& policy, size_t width, const OutputMode& output,
               LoopTotals* loop) {
    Jobs jobs = MakeJobs(ports, width);
    {
        UpgradeDisplay display(jobs, image, output, policy.retries);
        UpgradeInterruptScope interruptible;
        UpgradeRuns runs(jobs, image, policy, width);
        if (display.Run() == UpgradeDisplay::End::StopAsked) {
            // The devices' threads are inside the library's upgrade: the process ends
            // without waiting for them.
            display.Finish();
            const Tally tally = ReportStopped(jobs, display.seen(), image, output);
            if (loop != nullptr) {
                loop->Add(tally);
                OutputMode whole = output;
                whole.round = 0;
                loop->Report(whole);
            }
            ExitNow(StopStatus());
        }
        runs.Join();
        display.Finish();
    }
    return ReportJobs(jobs, image, output);
}

bool StopAsked() {
    return InterruptsSeen() > 0 || StopStatus() != 0;
}

// Board after board on the same ports: each round waits for a device on every port,
// upgrades them all, then waits for every board's removal. A Ctrl-C or a stop ends the
// loop with the totals: between rounds at once, during a round after it (a second
// Ctrl-C stops the round as it would stop any upgrade).
void RunLoop(const std::vector<int32_t>& ports, const StationImage& image,
             const RetryPolicy& policy, size_t width, const OutputMode& output,
             std::chrono::milliseconds waitLimit) {
    LoopTotals totals;
    // Ctrl-C is counted, not fatal, while the loop waits.
    UpgradeInterruptScope interruptible;
    std::vector<bool> reached;
    OutputMode round = output;
    for (round.round = 1;; ++round.round) {
        if (WaitForPorts(ports, Awaited::Device, waitLimit, output, reached) == WaitEnd::Stopped) {
            break;
        }
        Report header(round, Json{{"record", "round"}});
        header.Print("round %u\n", static_cast<unsigned>(round.round));
        AppendRecord(round, header.fields());
        totals.Add(RunRound(ports, image, policy, width, round, &totals));
        if (StopAsked() || WaitForPorts(ports, Awaited::Removal, std::chrono::milliseconds(0),
                                        output, reached) == WaitEnd::Stopped) {
            break;
        }
    }
    totals.Report(output);
    if (StopStatus() != 0) {
        ExitNow(StopStatus());
    }
    if (totals.failed()) {
        throw Failure(ExitCode::LibraryFailure, "");
    }
}

} // namespace

size_t DefaultJobs() {
    return RunsUnderWine() ? kWineJobs : kMaxJobs;
}

void RunUpgrade(const GlobalOptions& global, const UpgradeOptions& options) {
    const std::vector<int32_t> ports = RequirePorts(global);
    RetryPolicy policy;
    policy.retries = ParseUnsigned(options.retries, kMaxRetries, "--retries");
    policy.delay = std::chrono::milliseconds(
        ParseSeconds(options.retryDelay, kMaxRetrySeconds, "--retry-delay"));
    policy.answerWait = std::chrono::milliseconds(
        ParseSeconds(options.retryWait, kMaxRetrySeconds, "--retry-wait"));
    const std::chrono::milliseconds waitLimit(
        ParseSeconds(options.waitLimit, kMaxWaitSeconds, "--wait-limit"));
    if (waitLimit.count() > 0 && !options.wait && !options.loop) {
        throw UsageError("--wait-limit waits for nothing without --wait or --loop");
    }
    const size_t width = JobsAtOnce(options.jobs);
    const StationImage image = LoadStationImage(global, options.image, options.sha256, ports);
    DescribeImage(image, global.output);
    LogStart(global, image, ports);
    if (options.loop) {
        RunLoop(ports, image, policy, width, global.output, waitLimit);
        return;
    }
    if (options.wait) {
        UpgradeInterruptScope interruptible;
        std::vector<bool> reached;
        if (WaitForPorts(ports, Awaited::Device, waitLimit, global.output, reached) ==
            WaitEnd::Stopped) {
            ReportWaitStopped(ports, reached, global.output);
            ExitNow(StopStatus() != 0 ? StopStatus() : kInterruptedStatus);
        }
    }
    const Tally tally = RunRound(ports, image, policy, width, global.output, nullptr);
    if (tally.failed + tally.notStarted > 0) {
        // Each failure has been told as it happened.
        throw Failure(ExitCode::LibraryFailure, "");
    }
}

} // namespace zvtool

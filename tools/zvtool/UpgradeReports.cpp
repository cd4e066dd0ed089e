#include "UpgradeReports.h"

#include <cstdio>

#include "Ports.h"
#include "Terminal.h"
#include "Text.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

Json AttemptResults(const UpgradeJob& job) {
    Json results = Json::array();
    for (const Attempt& attempt : job.attempts) {
        results.push_back(attempt.result);
    }
    return results;
}

void AddImageAndDevice(Report& report, const UpgradeJob& job, const StationImage& image) {
    report["image"] = image.path;
    report["image_sha256"] = image.sha256;
    report["image_version"] = image.inspection.version;
    report["device_info"] = job.deviceInfo ? Json(*job.deviceInfo) : Json(nullptr);
    const std::string& known = job.deviceInfoAfter ? *job.deviceInfoAfter
                               : job.deviceInfo    ? *job.deviceInfo
                                                   : std::string();
    const std::string serial = SerialNumberOf(known);
    report["serial_number"] = serial.empty() ? Json(nullptr) : Json(serial);
    if (job.deviceInfoAfter) {
        report["device_info_after"] = *job.deviceInfoAfter;
    }
}

void ReportJob(const UpgradeJob& job, const StationImage& image, const OutputMode& output,
               bool several, const Overload& overload) {
    Report report(output, PortIdentity(job.port));
    if (!job.turnCame()) {
        report["result"] = nullptr;
        report["started"] = false;
        report["mode"] = "unknown";
        report["advice"] = kNotStartedAdvice;
        report["attempts"] = 0;
        report["attempt_results"] = Json::array();
        AddImageAndDevice(report, job, image);
        report.Emit();
        return;
    }
    if (!job.opened()) {
        report.SetResult(job.openFailure->operation(), job.openFailure->code(),
                         job.openFailure->what());
        report["mode"] = "unknown";
        report["advice"] = OpenAdvice(*job.openFailure);
        report["attempts"] = 0;
        report["attempt_results"] = Json::array();
        AddImageAndDevice(report, job, image);
        report.Emit();
        return;
    }
    const Attempt& last = job.attempts.back();
    if (last.result != ZOBA_DI_OK) {
        report.SetResult(last.operation, last.result, Problem(last));
    }
    report["message"] = last.message;
    report["seconds"] = last.seconds;
    report["mode"] = last.mode.name();
    if (!last.succeeded()) {
        if (last.result == ZOBA_DI_OK) {
            report["warning"] = Problem(last);
        }
        report["advice"] = JobAdvice(job, overload);
    }
    report["attempts"] = job.attempts.size();
    report["attempt_results"] = AttemptResults(job);
    AddImageAndDevice(report, job, image);
    if (!several && last.result == ZOBA_DI_OK) {
        report.Print("upgrade finished in %s: %s, library message: \"%s\"\n",
                     Seconds(last.seconds).c_str(),
                     DescribeResult(Operation::Upgrade, last.result).c_str(), last.message.c_str());
        if (last.succeeded()) {
            report.Print("the device runs its application\n");
        }
    }
    report.Emit();
}

// A port whose upgrade was still running at the stop.
void ReportInterrupted(const UpgradeJob& job, const SeenProgress& seen, const StationImage& image,
                       const OutputMode& output) {
    Report report(output, PortIdentity(job.port));
    report["result"] = nullptr;
    report["interrupted"] = true;
    report["step"] = seen.step;
    report["phase"] = seen.phase;
    report["mode"] = "unknown";
    report["advice"] = InterruptedAdvice(seen);
    // The attempt that the stop cut short counts, with no result.
    Json results = AttemptResults(job);
    results.push_back(nullptr);
    report["attempts"] = results.size();
    report["attempt_results"] = results;
    AddImageAndDevice(report, job, image);
    report.Emit();
}

// A port's state in a line, for the summary after a stop.
std::string StateLine(const UpgradeJob& job, const SeenProgress* interrupted,
                      const Overload& overload) {
    std::string state;
    if (!job.turnCame()) {
        state = "not started: its turn had not come";
    } else if (!job.opened()) {
        state = "not opened: " + DescribeResult(Operation::Open, job.openFailure->code());
    } else if (interrupted != nullptr) {
        state = "interrupted: " + InterruptedAdvice(*interrupted);
    } else if (job.succeeded()) {
        state = "done: the device runs its application";
    } else {
        state = "failed: " + Problem(job.attempts.back()) + "; " + JobAdvice(job, overload);
    }
    return "  " + PortLabel(job.port) + ": " + state;
}

// Why a port is FAIL, in a few words: "-106 CouldNotSendFlash", "0 left in its bootloader".
std::string FailureCode(const UpgradeJob& job) {
    if (!job.turnCame()) {
        return "not started";
    }
    if (!job.opened()) {
        return ShortResult(job.openFailure->code(), Operation::Open);
    }
    const Attempt& last = job.attempts.back();
    if (last.result != ZOBA_DI_OK) {
        return ShortResult(last.result, last.operation);
    }
    return last.mode.bootloader() ? "0 left in its bootloader" : "0 mode unknown";
}

// The passes first and the failures last, where the eye lands after a long table.
std::vector<const UpgradeJob*> FailuresLast(const Jobs& jobs) {
    std::vector<const UpgradeJob*> order;
    for (const bool pass : {true, false}) {
        for (const auto& job : jobs) {
            if (job->succeeded() == pass) {
                order.push_back(job.get());
            }
        }
    }
    return order;
}

// The table after several ports, on the tool's output; device files are in the reports
// and the bars, not here, so that a row stays a line.
void PrintTable(const Jobs& jobs) {
    std::string table = "\n";
    char row[256];
    std::snprintf(row, sizeof row, "%-8s %-7s %-28s %7s  %-11s  %s\n", "port", "verdict",
                  "result", "time", "mode", "attempts");
    table += row;
    for (const UpgradeJob* job : FailuresLast(jobs)) {
        const char* verdict = job->succeeded() ? "PASS" : "FAIL";
        if (job->attempts.empty()) {
            std::snprintf(row, sizeof row, "%-8s %-7s %-28s %7s  %-11s  %d\n",
                          PortLabel(job->port).c_str(), verdict, FailureCode(*job).c_str(), "-",
                          "-", 0);
        } else {
            const Attempt& last = job->attempts.back();
            std::snprintf(row, sizeof row, "%-8s %-7s %-28s %7s  %-11s  %zu\n",
                          PortLabel(job->port).c_str(), verdict,
                          ShortResult(last.result, last.operation).c_str(),
                          Seconds(last.seconds).c_str(), last.mode.name(), job->attempts.size());
        }
        table += row;
    }
    std::fputs(table.c_str(), ToolOutput());
}

// The run's verdict in one line and, in JSON mode, one object: every failure named.
// Each job is added under its lock where its thread may still run.
class Verdict {
public:
    void Add(const UpgradeJob& job, bool interrupted) {
        ++ports_;
        if (interrupted) {
            ++interrupted_;
        } else if (!job.turnCame()) {
            ++notStarted_;
        } else if (job.succeeded()) {
            ++ok_;
        } else {
            const std::string code = FailureCode(job);
            failures_ += (failures_.empty() ? "" : ", ") + PortLabel(job.port) + " " + code;
            Json entry{{"port", job.port}};
            entry["result"] = job.opened() ? job.attempts.back().result : job.openFailure->code();
            entry["mode"] = job.opened() ? job.attempts.back().mode.name() : "unknown";
            entry["verdict"] = code;
            failed_.push_back(entry);
        }
    }

    void Report(const OutputMode& output) const {
        zvtool::Report summary(output, Json{{"summary", "upgrade"}});
        summary["ports"] = ports_;
        summary["ok"] = ok_;
        summary["failed"] = failed_.size();
        summary["interrupted"] = interrupted_;
        summary["not_started"] = notStarted_;
        summary["failures"] = failed_;
        summary.Emit();
        if (output.json) {
            return;
        }
        std::string line = std::to_string(ok_) + " ok";
        if (interrupted_ > 0) {
            line += ", " + std::to_string(interrupted_) + " interrupted";
        }
        if (notStarted_ > 0) {
            line += ", " + std::to_string(notStarted_) + " not started";
        }
        if (!failed_.empty()) {
            line += ", " + std::to_string(failed_.size()) + " FAILED: " + failures_;
        }
        std::fprintf(ToolOutput(), "%s\n", FitTo(ToolOutput(), line).c_str());
    }

    zvtool::Tally Tally() const { return {ok_, failed_.size(), interrupted_, notStarted_}; }

private:
    size_t ports_ = 0;
    size_t ok_ = 0;
    size_t interrupted_ = 0;
    size_t notStarted_ = 0;
    std::string failures_;
    Json failed_ = Json::array();
};

} // namespace

std::string PortLabel(int32_t port) {
    return "COM" + std::to_string(port);
}

std::string ShortResult(int32_t code, Operation operation) {
    const std::string prefix = "ZOBA_DI_";
    const char* name = ResultName(operation, code);
    std::string text = std::to_string(code);
    if (name != nullptr) {
        const std::string full = name;
        text +=
            " " + (full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full);
    }
    return text;
}

Tally ReportJobs(const Jobs& jobs, const StationImage& image, const OutputMode& output) {
    const bool several = jobs.size() > 1;
    const Overload overload = RunOverload(jobs);
    Verdict verdict;
    for (const auto& job : jobs) {
        ReportJob(*job, image, output, several, overload);
        verdict.Add(*job, false);
    }
    if (several) {
        if (!output.json) {
            TellOverload(overload);
            PrintTable(jobs);
        }
        verdict.Report(output);
    }
    std::fflush(ToolOutput());
    return verdict.Tally();
}

Tally ReportStopped(const Jobs& jobs, const std::vector<SeenProgress>& seen,
                    const StationImage& image, const OutputMode& output) {
    std::vector<std::string> states;
    Verdict verdict;
    std::vector<std::unique_lock<std::mutex>> holds;
    for (const auto& job : jobs) {
        holds.emplace_back(job->lock);
    }
    const Overload overload = RunOverload(jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const UpgradeJob& job = *jobs[i];
        const bool interrupted = job.opened() && job.stage != Stage::Done;
        if (interrupted) {
            ReportInterrupted(job, seen[i], image, output);
        } else {
            ReportJob(job, image, output, true, overload);
        }
        states.push_back(StateLine(job, interrupted ? &seen[i] : nullptr, overload));
        verdict.Add(job, interrupted);
    }
    if (!output.json) {
        std::string summary = "zvtool: stopped; the ports:";
        for (const std::string& state : states) {
            summary += "\n" + FitTo(stderr, state);
        }
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    if (jobs.size() > 1) {
        verdict.Report(output);
    }
    std::fflush(ToolOutput());
    return verdict.Tally();
}

} // namespace zvtool

#include "Upgrade.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Device.h"
#include "Failure.h"
#include "Files.h"
#include "Image.h"
#include "Interrupt.h"
#include "Numbers.h"
#include "Progress.h"
#include "Sha256.h"
#include "Terminal.h"
#include "Text.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr size_t kMessageCapacity = 512;
constexpr uint32_t kMaxRetries = 100;
constexpr size_t kSha256Digits = 64;

constexpr const char* kNoAnswerAdvice =
    "the device does not answer: check its power, its cable and that it is on this port, then "
    "run the upgrade again";
constexpr const char* kPortGoneAdvice =
    "the port keeps failing, as when the adapter is unplugged: reconnect it, then run the "
    "upgrade again";
constexpr const char* kApplicationAdvice =
    "the device still runs its application: run the upgrade again";
constexpr const char* kStillBootloaderAdvice =
    "run the upgrade again; if the device stays in its bootloader, the image may not suit it";
constexpr const char* kUnknownModeAdvice = "the device's mode is unknown: run the upgrade again";
constexpr const char* kTooOldAdvice =
    "the device's bootloader asks for a newer image: use one at or above its minimum version";

// The image as the station checked it.
struct StationImage {
    std::string path;
    std::vector<uint8_t> bytes;
    std::string sha256;
    ImageReport inspection;
};

// One run of ZAVURUDIV_UpdateFirmware and the mode query after it.
struct Attempt {
    int32_t result = 0;
    double seconds = 0;
    std::string message;
    DeviceMode mode;

    // The library returns 0 even when the device stays in its bootloader at the end.
    bool succeeded() const { return result == ZOBA_DI_OK && mode.known() && !mode.bootloader(); }
};

// Where a device's thread is. The watcher asks for the progress only while the upgrade
// call runs: it is the one call that another may overlap on a handle.
enum class Stage { Starting, Upgrading, Checking, Done };

// One device's upgrade, from its open to its report.
struct UpgradeJob {
    int32_t port = 0;
    std::unique_ptr<Device> device;             // null once closed
    std::unique_ptr<DeviceFailure> openFailure; // null when it opened
    std::thread thread;

    // Written by the device's thread and read by the watcher, under `lock`.
    std::mutex lock;
    Stage stage = Stage::Starting;
    std::optional<std::string> deviceInfo;
    std::vector<Attempt> attempts;

    // The watcher's own.
    size_t attemptsTold = 0;
    int32_t step = 0;
    std::string phase;

    bool opened() const { return openFailure == nullptr; }
    bool succeeded() const { return opened() && !attempts.empty() && attempts.back().succeeded(); }
};

// Each job stays where it is: its thread works on it by reference.
using Jobs = std::vector<std::unique_ptr<UpgradeJob>>;

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string PortLabel(int32_t port) {
    return "COM" + std::to_string(port);
}

// "-106 CouldNotSendFlash": short enough for a bar.
std::string ShortResult(int32_t code) {
    const std::string prefix = "ZOBA_DI_";
    const char* name = ResultName(Operation::Upgrade, code);
    std::string text = std::to_string(code);
    if (name != nullptr) {
        const std::string full = name;
        text +=
            " " + (full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full);
    }
    return text;
}

// What went wrong in an attempt that did not succeed, for people.
std::string Problem(const Attempt& attempt) {
    if (attempt.result != ZOBA_DI_OK) {
        return "upgrade failed after " + Seconds(attempt.seconds) + ": " +
               DescribeResult(Operation::Upgrade, attempt.result) + ", library message: \"" +
               attempt.message + "\"";
    }
    if (attempt.mode.result != ZOBA_DI_OK) {
        return "the upgrade returned 0, but the device did not answer the mode query "
               "afterwards (" +
               DescribeResult(Operation::Device, attempt.mode.result) +
               "): its application may not run";
    }
    if (!attempt.mode.known()) {
        return "the upgrade returned 0, but the device answered the mode query without data: "
               "its application may not run";
    }
    return "the upgrade returned 0, but the device still answers as its bootloader: its new "
           "application did not start";
}

// What to do about the state an attempt left the device in.
std::string Advice(const Attempt& attempt) {
    if (attempt.result == ZOBA_DI_AppFileTooOld) {
        return kTooOldAdvice;
    }
    if (attempt.mode.result == ZOBA_DI_PortErrorLimit) {
        return kPortGoneAdvice;
    }
    if (attempt.mode.result == ZOBA_DI_NoResponse || attempt.result == ZOBA_DI_EcuIsNotPresent) {
        return kNoAnswerAdvice;
    }
    if (attempt.mode.bootloader()) {
        return attempt.result == ZOBA_DI_OK ? kStillBootloaderAdvice : kBootloaderAdvice;
    }
    return attempt.mode.known() ? kApplicationAdvice : kUnknownModeAdvice;
}

// What to do about a port that did not open.
std::string OpenAction(const DeviceFailure& failure) {
    switch (failure.code()) {
    case ZOBA_DI_PortAccessDenied:
        return "close the program that holds the port (or give this user access to it), then "
               "run the upgrade again";
    case ZOBA_DI_PortOpenFailed:
        return "check the port and that the adapter is plugged in, then run the upgrade again";
    default:
        return "check the adapter, then run the upgrade again";
    }
}

// With the holder of a busy port, where the system tells it.
std::string OpenAdvice(const DeviceFailure& failure) {
    return failure.reason().empty() ? OpenAction(failure)
                                    : failure.reason() + ": " + OpenAction(failure);
}

std::string InterruptedAdvice(const UpgradeJob& job) {
    return "stopped during the upgrade at step " + std::to_string(job.step) +
           (job.phase.empty() ? "" : " (" + job.phase + ")") +
           ": the device is probably in its bootloader without a complete application; run "
           "the upgrade again to recover it";
}

// Opening: the image, then every port.

std::string ExpectedSha256(const std::string& text) {
    std::string hex;
    for (const char c : text) {
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (hex.size() != kSha256Digits || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        throw UsageError("--sha256 '" + text + "' is not a SHA-256 (64 hex digits)");
    }
    return hex;
}

// A refusal before any port is opened: one object, the file's, in JSON mode and in the
// log, naming the ports that were not upgraded.
[[noreturn]] void RefuseImage(const GlobalOptions& global, const StationImage& image,
                              const std::vector<int32_t>& ports, ExitCode exitCode,
                              const std::string& text, int32_t code = ZOBA_DI_OK) {
    Report report(global.output, Json{{"file", image.path}, {"result", nullptr}});
    if (code != ZOBA_DI_OK) {
        report.SetResult(Operation::Upgrade, code, text);
    } else {
        report["text"] = text;
    }
    if (!image.sha256.empty()) {
        report["sha256"] = image.sha256;
        report["version"] = image.inspection.version;
    }
    report["ports"] = ports;
    report.Emit();
    throw Failure(exitCode, global.output.json ? "" : text);
}

StationImage LoadImage(const GlobalOptions& global, const UpgradeOptions& options,
                       const std::vector<int32_t>& ports) {
    const std::string expected = options.sha256.empty() ? "" : ExpectedSha256(options.sha256);
    StationImage image;
    image.path = options.image;
    try {
        image.bytes = ReadBinaryFile(image.path);
    } catch (const Failure& failure) {
        RefuseImage(global, image, ports, failure.exitCode(), failure.what());
    }
    if (image.bytes.size() > UINT32_MAX) {
        RefuseImage(global, image, ports, ExitCode::Usage,
                    image.path + " is too large for an image");
    }
    image.sha256 = Sha256Hex(image.bytes);
    image.inspection = InspectImage(image.bytes);
    if (!expected.empty() && image.sha256 != expected) {
        RefuseImage(global, image, ports, ExitCode::LibraryFailure,
                    "image " + image.path + " has the SHA-256 " + image.sha256 + ", not " +
                        expected + ": nothing sent");
    }
    // The library would refuse it too, but as a device's failure, port by port.
    if (!image.inspection.accepted()) {
        RefuseImage(global, image, ports, ExitCode::ImageRejected,
                    "image rejected, nothing sent: " + image.path + ": " + image.inspection.reason,
                    image.inspection.rejectCode);
    }
    return image;
}

// Lines for people, wrapped to the terminal's width where the stream is one.
std::string FitTo(std::FILE* stream, const std::string& text, size_t indent = 2) {
    const TerminalSize size = QueryTerminalSize(stream);
    return size.columns > 1 ? WrapText(text, size.columns - 1, indent) : text;
}

void DescribeImage(const StationImage& image, const OutputMode& output) {
    if (output.quiet && output.json) {
        return;
    }
    // In JSON mode the tool's output carries the reports only.
    std::FILE* notes = output.json ? stderr : ToolOutput();
    char version[16];
    std::snprintf(version, sizeof version, "0x%04X",
                  static_cast<unsigned>(image.inspection.version));
    const std::string line = "image " + image.path + ": " + std::to_string(image.bytes.size()) +
                             " bytes, version " + version + ", " +
                             std::to_string(image.inspection.recordCount) + " records";
    std::fprintf(notes, "%s\n%s\n", FitTo(notes, line).c_str(),
                 FitTo(notes, "  sha256 " + image.sha256, 4).c_str());
    std::fflush(notes);
}

// A port that does not open is told at once and left out of the upgrade.
std::unique_ptr<UpgradeJob> OpenJob(int32_t port, const OutputMode& output) {
    auto job = std::make_unique<UpgradeJob>();
    job->port = port;
    try {
        job->device = std::make_unique<Device>(port);
    } catch (const DeviceFailure& failure) {
        job->openFailure = std::make_unique<DeviceFailure>(failure);
        if (!output.json) {
            std::fflush(ToolOutput());
            const std::string line =
                std::string("zvtool: ") + failure.what() + "; " + OpenAction(failure);
            std::fprintf(stderr, "%s\n", FitTo(stderr, line).c_str());
        }
    }
    return job;
}

// Every open before the first upgrade starts and every close after the last has ended:
// the library's device table takes no open or close while any call runs.
Jobs OpenJobs(const std::vector<int32_t>& ports, const OutputMode& output) {
    Jobs jobs;
    for (const int32_t port : ports) {
        jobs.push_back(OpenJob(port, output));
    }
    return jobs;
}

// Running: one thread per device, watched from this one.

Attempt UpgradeOnce(int32_t handle, const StationImage& image) {
    Attempt attempt;
    char message[kMessageCapacity] = {};
    const auto start = std::chrono::steady_clock::now();
    attempt.result = ZAVURUDIV_UpdateFirmware(handle, image.bytes.data(),
                                              static_cast<uint32_t>(image.bytes.size()), message,
                                              kMessageCapacity);
    attempt.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    attempt.message = message;
    return attempt;
}

void SetStage(UpgradeJob& job, Stage stage) {
    const std::lock_guard<std::mutex> hold(job.lock);
    job.stage = stage;
}

// The device's thread: its information, then attempts until one succeeds, the retries
// are used up or the user pressed Ctrl-C.
void RunDevice(UpgradeJob& job, const StationImage& image, uint32_t retries) {
    const int32_t handle = job.device->handle();
    const DeviceInfo info = ReadDeviceInfo(handle);
    {
        const std::lock_guard<std::mutex> hold(job.lock);
        if (info.result == ZOBA_DI_OK) {
            job.deviceInfo = info.text();
        }
    }
    for (uint32_t number = 0;; ++number) {
        SetStage(job, Stage::Upgrading);
        Attempt attempt = UpgradeOnce(handle, image);
        SetStage(job, Stage::Checking);
        attempt.mode = QueryMode(handle);
        const bool last = attempt.succeeded() || number >= retries || InterruptsSeen() > 0;
        const std::lock_guard<std::mutex> hold(job.lock);
        job.attempts.push_back(std::move(attempt));
        if (last) {
            job.stage = Stage::Done;
            return;
        }
    }
}

// Reporting, one report per port.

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
}

void ReportJob(const UpgradeJob& job, const StationImage& image, const OutputMode& output,
               bool several) {
    Report report(output, PortIdentity(job.port));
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
        report.SetResult(Operation::Upgrade, last.result, Problem(last));
    }
    report["message"] = last.message;
    report["seconds"] = last.seconds;
    report["mode"] = last.mode.name();
    if (!last.succeeded()) {
        if (last.result == ZOBA_DI_OK) {
            report["warning"] = Problem(last);
        }
        report["advice"] = Advice(last);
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

// A port whose upgrade was still running at the second Ctrl-C.
void ReportInterrupted(const UpgradeJob& job, const StationImage& image, const OutputMode& output) {
    Report report(output, PortIdentity(job.port));
    report["result"] = nullptr;
    report["interrupted"] = true;
    report["step"] = job.step;
    report["phase"] = job.phase;
    report["mode"] = "unknown";
    report["advice"] = InterruptedAdvice(job);
    report["attempts"] = job.attempts.size() + 1;
    report["attempt_results"] = AttemptResults(job);
    AddImageAndDevice(report, job, image);
    report.Emit();
}

// A port's state in a line, for the summary after the second Ctrl-C.
std::string StateLine(const UpgradeJob& job, bool interrupted) {
    std::string state;
    if (!job.opened()) {
        state = "not opened: " + DescribeResult(Operation::Open, job.openFailure->code());
    } else if (interrupted) {
        state = "interrupted: " + InterruptedAdvice(job);
    } else if (job.succeeded()) {
        state = "done: the device runs its application";
    } else {
        state = "failed: " + Problem(job.attempts.back()) + "; " + Advice(job.attempts.back());
    }
    return "  " + PortLabel(job.port) + ": " + state;
}

// The run's display and the one writer of the terminal while the devices' threads work:
// the bars, the failures as they happen, the Ctrl-C warnings and what the library prints.
class Watcher {
public:
    Watcher(Jobs& jobs, const StationImage& image, const OutputMode& output, uint32_t retries)
        : jobs_(jobs), image_(image), output_(output), retries_(retries) {
        std::vector<std::string> labels;
        for (size_t i = 0; i < jobs_.size(); ++i) {
            bars_.push_back(labels.size());
            if (jobs_[i]->opened()) {
                labels.push_back(PortLabel(jobs_[i]->port));
            }
        }
        if (!output_.quiet) {
            std::FILE* out = output_.json ? stderr : ToolOutput();
            view_ = std::make_unique<ProgressView>(out, Surface::Of(out), labels);
        }
    }

    // Until every device is done; after a second Ctrl-C it reports every port and ends
    // the tool.
    void Run() {
        for (;;) {
            Forward(capture_.Take());
            while (interruptsTold_ < InterruptsSeen()) {
                ++interruptsTold_;
                Tell(InterruptWarning(interruptsTold_));
                if (interruptsTold_ > 1) {
                    StopNow();
                }
            }
            bool running = false;
            for (size_t i = 0; i < jobs_.size(); ++i) {
                if (jobs_[i]->opened()) {
                    running = Poll(i, *jobs_[i]) || running;
                }
            }
            if (!running) {
                return;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    // Once every thread has ended: what the library printed last, then the display ends.
    void Finish() {
        Forward(capture_.Finish());
        Forward("\n");
        if (view_) {
            view_->Finish();
        }
    }

private:
    void Show(size_t index, int32_t step, const std::string& phase) {
        if (view_) {
            view_->Show(bars_[index], step, phase);
        }
    }

    // A line for people on stderr, above the bars.
    void Tell(const std::string& line) {
        const std::string text = FitTo(stderr, line);
        if (view_) {
            view_->Note(stderr, text);
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
        }
    }

    // The library's lines, whole.
    void Forward(const std::string& text) {
        libraryText_ += text;
        for (size_t end; (end = libraryText_.find('\n')) != std::string::npos;) {
            const std::string line = libraryText_.substr(0, end);
            libraryText_.erase(0, end + 1);
            if (!line.empty() && line != "\r") {
                Tell(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
            }
        }
    }

    // Draws the job's progress and tells its finished attempts; false once it is done.
    bool Poll(size_t index, UpgradeJob& job) {
        std::vector<Attempt> finished;
        std::string shown; // empty: nothing new to draw
        bool last = false;
        const int32_t failedAt = job.step; // where a finished attempt's bar stopped
        {
            const std::lock_guard<std::mutex> hold(job.lock);
            if (job.stage == Stage::Upgrading) {
                int32_t step = 0;
                char text[256] = {};
                ZAVURUDIV_GetUpdateStatus(job.device->handle(), &step, text, sizeof text);
                // Step 0 without a text is the library before and after the call; drawing
                // it would make a finished bar look as if it started over.
                if (step != 0 || text[0] != '\0') {
                    job.step = step;
                    job.phase = PhaseOfStep(step, text, image_.inspection.recordCount);
                    const size_t done = job.attempts.size();
                    shown = (done > 0 ? "try " + std::to_string(done + 1) + ": " : "") + job.phase;
                }
            }
            finished.assign(job.attempts.begin() + static_cast<std::ptrdiff_t>(job.attemptsTold),
                            job.attempts.end());
            last = job.stage == Stage::Done;
        }
        for (size_t i = 0; i < finished.size(); ++i) {
            ++job.attemptsTold;
            TellAttempt(index, job, finished[i], failedAt, last && i + 1 == finished.size());
        }
        if (!shown.empty()) {
            Show(index, job.step, shown);
        }
        return !last;
    }

    void TellAttempt(size_t index, const UpgradeJob& job, const Attempt& attempt, int32_t step,
                     bool last) {
        if (attempt.succeeded()) {
            Show(index, 100, "done");
            return;
        }
        const std::string failed =
            "FAILED " + (attempt.result != ZOBA_DI_OK ? ShortResult(attempt.result)
                         : attempt.mode.bootloader()  ? std::string("in its bootloader")
                                                      : std::string("mode unknown"));
        // Short enough beside a bar at 80 columns; the next attempt's bar follows.
        Show(index, step,
             last ? failed : "FAILED " + std::to_string(attempt.result) + ", trying again");
        if (output_.json) {
            return;
        }
        std::string line = "zvtool: " + PortLabel(job.port) + ": ";
        if (retries_ > 0) {
            line += "attempt " + std::to_string(job.attemptsTold) + " of " +
                    std::to_string(retries_ + 1) + ": ";
        }
        line += Problem(attempt) + "; " + (last ? Advice(attempt) : "trying again");
        Tell(line);
    }

    // The second Ctrl-C: every port reported as it stands, then the end.
    [[noreturn]] void StopNow() {
        Forward(capture_.Take());
        Forward("\n");
        if (view_) {
            view_->Finish();
        }
        std::vector<std::string> states;
        for (const auto& job : jobs_) {
            std::unique_lock<std::mutex> hold(job->lock, std::defer_lock);
            if (job->opened()) {
                hold.lock();
            }
            const bool interrupted = job->opened() && job->stage != Stage::Done;
            if (interrupted) {
                ReportInterrupted(*job, image_, output_);
            } else {
                ReportJob(*job, image_, output_, true);
            }
            states.push_back(StateLine(*job, interrupted));
        }
        if (!output_.json) {
            std::string summary = "zvtool: stopped; the ports:";
            for (const std::string& state : states) {
                summary += "\n" + FitTo(stderr, state);
            }
            std::fprintf(stderr, "%s\n", summary.c_str());
        }
        ExitNow(kInterruptedStatus);
    }

    Jobs& jobs_;
    const StationImage& image_;
    const OutputMode& output_;
    uint32_t retries_;
    std::vector<size_t> bars_; // the bar of each job that opened
    std::unique_ptr<ProgressView> view_;
    LibraryOutputCapture capture_;
    std::string libraryText_;
    int interruptsTold_ = 0;
};

void RunJobs(Jobs& jobs, const StationImage& image, const OutputMode& output, uint32_t retries) {
    {
        // Before the first thread, so that what the library prints goes through it.
        Watcher watcher(jobs, image, output, retries);
        UpgradeInterruptScope interruptible;
        for (auto& job : jobs) {
            if (job->opened()) {
                job->thread = std::thread(RunDevice, std::ref(*job), std::cref(image), retries);
            }
        }
        watcher.Run();
        for (auto& job : jobs) {
            if (job->thread.joinable()) {
                job->thread.join();
            }
        }
        watcher.Finish();
    }
    for (auto& job : jobs) {
        job->device.reset();
    }
}

// The table after several ports, on the tool's output.
void PrintTable(const Jobs& jobs) {
    std::string table = "\n";
    char row[256];
    std::snprintf(row, sizeof row, "%-8s %-33s %7s  %-11s  %s\n", "port", "result", "time", "mode",
                  "attempts");
    table += row;
    for (const auto& job : jobs) {
        if (!job->opened()) {
            std::snprintf(
                row, sizeof row, "%-8s %-33s %7s  %-11s  %d\n", PortLabel(job->port).c_str(),
                DescribeResult(Operation::Open, job->openFailure->code()).c_str(), "-", "-", 0);
        } else {
            const Attempt& last = job->attempts.back();
            std::snprintf(row, sizeof row, "%-8s %-33s %7s  %-11s  %zu\n",
                          PortLabel(job->port).c_str(),
                          DescribeResult(Operation::Upgrade, last.result).c_str(),
                          Seconds(last.seconds).c_str(), last.mode.name(), job->attempts.size());
        }
        table += row;
        if (const std::optional<std::string> path = NamedPortPath(job->port)) {
            table += FitTo(ToolOutput(), std::string(9, ' ') + "path " + *path, 9) + "\n";
        }
    }
    std::fputs(table.c_str(), ToolOutput());
}

void ReportJobs(const Jobs& jobs, const StationImage& image, const OutputMode& output) {
    const bool several = jobs.size() > 1;
    bool failed = false;
    for (const auto& job : jobs) {
        ReportJob(*job, image, output, several);
        failed = failed || !job->succeeded();
    }
    if (several && !output.json) {
        PrintTable(jobs);
    }
    std::fflush(ToolOutput());
    if (failed) {
        // Each failure has been told as it happened.
        throw Failure(ExitCode::LibraryFailure, "");
    }
}

} // namespace

void RunUpgrade(const GlobalOptions& global, const UpgradeOptions& options) {
    const std::vector<int32_t> ports = RequirePorts(global);
    const uint32_t retries = ParseUnsigned(options.retries, kMaxRetries, "--retries");
    const StationImage image = LoadImage(global, options, ports);
    DescribeImage(image, global.output);
    Jobs jobs = OpenJobs(ports, global.output);
    RunJobs(jobs, image, global.output, retries);
    ReportJobs(jobs, image, global.output);
}

} // namespace zvtool

#include "Upgrade.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Device.h"
#include "Failure.h"
#include "Files.h"
#include "Image.h"
#include "Interrupt.h"
#include "Progress.h"
#include "Terminal.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr size_t kMessageCapacity = 512;

// One device's upgrade, from its open to its report.
struct UpgradeJob {
    int32_t port = 0;
    std::unique_ptr<Device> device;             // null once closed
    std::unique_ptr<DeviceFailure> openFailure; // null when it opened
    int32_t result = 0;
    char message[kMessageCapacity] = {};
    double seconds = 0;
    DeviceMode mode;
    std::atomic<bool> finished{false};
    std::thread thread;

    bool opened() const { return openFailure == nullptr; }
    // The library returns 0 even when the device stays in its bootloader at the end.
    bool succeeded() const {
        return opened() && result == ZOBA_DI_OK && mode.known() && !mode.bootloader();
    }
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

// Opening: the image, then every port.

std::vector<uint8_t> ReadImage(const std::string& path) {
    std::vector<uint8_t> image = ReadBinaryFile(path);
    if (image.size() > UINT32_MAX) {
        throw UsageError(path + " is too large for an image");
    }
    return image;
}

void DescribeImage(const std::string& path, const std::vector<uint8_t>& image,
                   const OutputMode& output) {
    if (output.quiet && output.json) {
        return;
    }
    // In JSON mode stdout carries the reports only.
    std::FILE* notes = output.json ? stderr : stdout;
    const ImageReport inspection = InspectImage(image);
    std::fprintf(notes, "image %s: %zu bytes, version 0x%04X, %u records\n", path.c_str(),
                 image.size(), inspection.version, inspection.recordCount);
    if (!inspection.accepted()) {
        // The library has the last word; this only says what to expect.
        std::fprintf(notes, "note: %s\n", inspection.reason.c_str());
    }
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
            std::fflush(stdout);
            std::fprintf(stderr, "zvtool: %s\n", failure.what());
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

void Upgrade(UpgradeJob& job, const std::vector<uint8_t>& image) {
    const auto start = std::chrono::steady_clock::now();
    job.result = ZAVURUDIV_UpdateFirmware(job.device->handle(), image.data(),
                                          static_cast<uint32_t>(image.size()), job.message,
                                          kMessageCapacity);
    job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    job.finished = true;
}

std::unique_ptr<ProgressView> MakeProgressView(const Jobs& jobs, const OutputMode& output) {
    if (output.quiet) {
        return nullptr;
    }
    std::vector<std::string> labels;
    for (const auto& job : jobs) {
        labels.push_back(PortLabel(job->port));
    }
    std::FILE* out = output.json ? stderr : stdout;
    return std::make_unique<ProgressView>(out, IsTerminal(out), EnableCursorControl(out), labels);
}

// `finished` is read once by the caller: the job's result holds only once it is true.
void ShowProgress(ProgressView& view, size_t index, const UpgradeJob& job, bool finished) {
    if (finished) {
        if (job.result == ZOBA_DI_OK) {
            view.Show(index, 100, "done");
        }
        return;
    }
    int32_t step = 0;
    char text[256] = {};
    ZAVURUDIV_GetUpdateStatus(job.device->handle(), &step, text, sizeof text);
    // Step 0 without a text is the library before and after the call; drawing it would
    // make a finished bar look as if it started over.
    if (step != 0 || text[0] != '\0') {
        view.Show(index, step, text);
    }
}

// Polls every running upgrade's status from this thread while the jobs' threads block in
// the library, until all have finished.
void Watch(const Jobs& jobs, ProgressView* view) {
    for (;;) {
        bool running = false;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const UpgradeJob& job = *jobs[i];
            if (!job.opened()) {
                continue;
            }
            const bool finished = job.finished;
            running = running || !finished;
            if (view != nullptr) {
                ShowProgress(*view, i, job, finished);
            }
        }
        if (!running) {
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void UpgradeAll(Jobs& jobs, const std::vector<uint8_t>& image, ProgressView* view) {
    UpgradeInterruptScope interruptible;
    for (auto& job : jobs) {
        if (job->opened()) {
            job->thread = std::thread(Upgrade, std::ref(*job), std::cref(image));
        }
    }
    Watch(jobs, view);
    for (auto& job : jobs) {
        if (job->thread.joinable()) {
            job->thread.join();
        }
    }
}

// The library returns 0 even when the device stays in its bootloader: its mode tells.
void QueryModesAndClose(Jobs& jobs) {
    for (auto& job : jobs) {
        if (job->opened() && job->result == ZOBA_DI_OK) {
            job->mode = QueryMode(job->device->handle());
        }
    }
    for (auto& job : jobs) {
        job->device.reset();
    }
}

void RunJobs(Jobs& jobs, const std::vector<uint8_t>& image, const OutputMode& output) {
    const std::unique_ptr<ProgressView> view = MakeProgressView(jobs, output);
    UpgradeAll(jobs, image, view.get());
    if (view) {
        view->Finish();
    }
    QueryModesAndClose(jobs);
}

// Reporting: one report per port, then in text mode the problems and a summary.

// What went wrong with a job that did not succeed, for people.
std::string Problem(const UpgradeJob& job) {
    if (!job.opened()) {
        return job.openFailure->what();
    }
    if (job.result != ZOBA_DI_OK) {
        return "upgrade failed after " + Seconds(job.seconds) + ": " +
               DescribeResult(Operation::Upgrade, job.result) + ", library message: \"" +
               job.message + "\"";
    }
    if (job.mode.result != ZOBA_DI_OK) {
        return "the upgrade returned 0, but the device did not answer the mode query "
               "afterwards (" +
               DescribeResult(Operation::Device, job.mode.result) +
               "): its application may not run";
    }
    if (!job.mode.known()) {
        return "the upgrade returned 0, but the device answered the mode query without data: "
               "its application may not run";
    }
    return "the upgrade returned 0, but the device still answers as its bootloader: its new "
           "application did not start. Run the upgrade again; if the device stays in its "
           "bootloader, the image may not suit it";
}

void ReportJob(const UpgradeJob& job, const OutputMode& output, bool several) {
    Report report(output, Json{{"port", job.port}, {"result", 0}});
    if (!job.opened()) {
        report.SetResult(job.openFailure->operation(), job.openFailure->code(), Problem(job));
        report.Emit();
        return;
    }
    report["message"] = job.message;
    report["seconds"] = job.seconds;
    report["mode"] = job.mode.name();
    if (job.result != ZOBA_DI_OK) {
        report.SetResult(Operation::Upgrade, job.result, Problem(job));
    } else if (!job.succeeded()) {
        report["warning"] = Problem(job);
    }
    if (!several && job.result == ZOBA_DI_OK) {
        report.Print("upgrade finished in %s: %s, library message: \"%s\"\n",
                     Seconds(job.seconds).c_str(),
                     DescribeResult(Operation::Upgrade, job.result).c_str(), job.message);
        if (job.succeeded()) {
            report.Print("the device runs its application\n");
        }
    }
    report.Emit();
}

// On stderr in text mode; in JSON mode the report carries it.
void PrintProblem(const UpgradeJob& job, bool several) {
    std::fflush(stdout);
    const char* kind = job.result == ZOBA_DI_OK ? "warning: " : "";
    const std::string port = several ? PortLabel(job.port) + ": " : "";
    std::fprintf(stderr, "zvtool: %s%s%s\n", kind, port.c_str(), Problem(job).c_str());
}

void PrintSummary(const Jobs& jobs) {
    std::printf("\n%-8s %-32s %8s  %-11s %s\n", "port", "result", "time", "mode",
                "library message");
    for (const auto& job : jobs) {
        if (!job->opened()) {
            std::printf("%-8s %-32s %8s  %-11s %s\n", PortLabel(job->port).c_str(),
                        DescribeResult(Operation::Open, job->openFailure->code()).c_str(), "-", "-",
                        "(not opened)");
            continue;
        }
        std::printf("%-8s %-32s %8s  %-11s \"%s\"\n", PortLabel(job->port).c_str(),
                    DescribeResult(Operation::Upgrade, job->result).c_str(),
                    Seconds(job->seconds).c_str(), job->mode.name(), job->message);
    }
}

void ReportJobs(const Jobs& jobs, const OutputMode& output) {
    const bool several = jobs.size() > 1;
    bool failed = false;
    for (const auto& job : jobs) {
        ReportJob(*job, output, several);
        if (job->succeeded()) {
            continue;
        }
        failed = true;
        // A failed open was told when it happened.
        if (!output.json && job->opened()) {
            PrintProblem(*job, several);
        }
    }
    if (several && !output.json) {
        PrintSummary(jobs);
    }
    std::fflush(stdout);
    if (failed) {
        throw Failure(ExitCode::LibraryFailure, "");
    }
}

} // namespace

void RunUpgrade(const GlobalOptions& global, const std::string& imagePath) {
    const std::vector<int32_t> ports = RequirePorts(global);
    const std::vector<uint8_t> image = ReadImage(imagePath);
    DescribeImage(imagePath, image, global.output);
    Jobs jobs = OpenJobs(ports, global.output);
    RunJobs(jobs, image, global.output);
    ReportJobs(jobs, global.output);
}

} // namespace zvtool

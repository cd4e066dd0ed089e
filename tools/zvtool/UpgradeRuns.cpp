#include "UpgradeRuns.h"

#include <chrono>
#include <cstdio>

#include "Interrupt.h"
#include "Terminal.h"
#include "Text.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr size_t kMessageCapacity = 512;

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
        // The upgrade's own first mode query fails the whole attempt on one lost answer;
        // a device that answers this one is there.
        QueryMode(handle);
        SetStage(job, Stage::Upgrading);
        Attempt attempt = UpgradeOnce(handle, image);
        SetStage(job, Stage::Checking);
        attempt.mode = QueryMode(handle);
        const bool last =
            attempt.succeeded() || number >= retries || InterruptsSeen() > 0 || StopStatus() != 0;
        // What the new application says of itself: its version, and the serial number a
        // unit that came up in its bootloader could not give before.
        std::optional<std::string> after;
        if (attempt.succeeded()) {
            const DeviceInfo again = ReadDeviceInfo(handle);
            if (again.result == ZOBA_DI_OK) {
                after = again.text();
            }
        }
        const std::lock_guard<std::mutex> hold(job.lock);
        job.deviceInfoAfter = after;
        job.attempts.push_back(std::move(attempt));
        if (last) {
            job.stage = Stage::Done;
            return;
        }
    }
}

} // namespace

Jobs OpenJobs(const std::vector<int32_t>& ports, const OutputMode& output) {
    Jobs jobs;
    for (const int32_t port : ports) {
        jobs.push_back(OpenJob(port, output));
    }
    return jobs;
}

void StartRuns(Jobs& jobs, const StationImage& image, uint32_t retries) {
    for (auto& job : jobs) {
        if (job->opened()) {
            job->thread = std::thread(RunDevice, std::ref(*job), std::cref(image), retries);
        }
    }
}

void JoinRuns(Jobs& jobs) {
    for (auto& job : jobs) {
        if (job->thread.joinable()) {
            job->thread.join();
        }
    }
}

void CloseJobs(Jobs& jobs) {
    for (auto& job : jobs) {
        job->device.reset();
    }
}

std::string OpenAction(const DeviceFailure& failure) {
    switch (failure.code()) {
    case ZOBA_DI_PortAccessDenied:
        return "close the program that holds the port (or give this user access to it), then "
               "run the upgrade again";
    case ZOBA_DI_PortOpenFailed:
        return "check the port and that the adapter is plugged in, then run the upgrade again";
    case ZOBA_DI_PortGetTimeoutsFailed:
        return "name the serial port the device is on (a file that is no terminal, or a port "
               "with no UART behind it, cannot carry it), then run the upgrade again";
    default:
        return "check the adapter, then run the upgrade again";
    }
}

} // namespace zvtool

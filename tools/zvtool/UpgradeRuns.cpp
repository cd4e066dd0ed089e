#include "UpgradeRuns.h"

#include <algorithm>
#include <chrono>

#include "Interrupt.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMessageCapacity = 512;
// How often a port that is to be reopened is tried.
constexpr auto kReopenPoll = std::chrono::milliseconds(100);

// False when the port did not open: the failure is the job's, for the display to tell.
bool OpenJob(UpgradeJob& job) {
    std::unique_ptr<Device> device;
    std::unique_ptr<DeviceFailure> failure;
    try {
        device = std::make_unique<Device>(job.port);
    } catch (const DeviceFailure& failed) {
        failure = std::make_unique<DeviceFailure>(failed);
    }
    const std::lock_guard<std::mutex> hold(job.lock);
    job.device = std::move(device);
    job.openFailure = std::move(failure);
    if (job.openFailure) {
        job.stage = Stage::Done;
        return false;
    }
    return true;
}

// Out of the job's lock: the close waits for the calls in progress on other handles,
// and the display must not wait with it.
void CloseJob(UpgradeJob& job) {
    std::unique_ptr<Device> device;
    {
        const std::lock_guard<std::mutex> hold(job.lock);
        device = std::move(job.device);
    }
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

bool Stopping() {
    return InterruptsSeen() > 0 || StopStatus() != 0;
}

// Sleeps `duration` in steps; false when a Ctrl-C or a stop came meanwhile.
bool PauseUnlessStopped(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (!Stopping()) {
        const auto now = Clock::now();
        if (now >= end) {
            return true;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kReopenPoll, end - now));
    }
    return false;
}

enum class Reopened { Yes, Failed, Stopped };

// A replugged unit's port is a new one, and the old handle's reads fail for good: the
// port is closed, left alone for the delay, then opened again until the device answers
// its mode query or the wait has passed. `failed` gets the last open's or query's code.
Reopened Reopen(UpgradeJob& job, const RetryPolicy& policy, Attempt& failed) {
    std::unique_ptr<Device> old;
    {
        const std::lock_guard<std::mutex> hold(job.lock);
        job.stage = Stage::Reopening;
        old = std::move(job.device);
    }
    old.reset();
    const auto start = Clock::now();
    if (!PauseUnlessStopped(policy.delay)) {
        return Reopened::Stopped;
    }
    const auto deadline = Clock::now() + policy.answerWait;
    for (;;) {
        try {
            auto device = std::make_unique<Device>(job.port);
            const DeviceMode mode = QueryMode(device->handle());
            if (mode.result == ZOBA_DI_OK) {
                const std::lock_guard<std::mutex> hold(job.lock);
                job.device = std::move(device);
                return Reopened::Yes;
            }
            failed.operation = Operation::Device;
            failed.result = mode.result;
            failed.message = "";
        } catch (const DeviceFailure& failure) {
            failed.operation = Operation::Open;
            failed.result = failure.code();
            failed.message = failure.what();
        }
        if (Clock::now() >= deadline || !PauseUnlessStopped(kReopenPoll)) {
            break;
        }
    }
    failed.ended = Clock::now();
    failed.seconds = std::chrono::duration<double>(failed.ended - start).count();
    return Stopping() ? Reopened::Stopped : Reopened::Failed;
}

Attempt UpgradeOnOpenDevice(UpgradeJob& job, const StationImage& image) {
    const int32_t handle = job.device->handle();
    // The upgrade's own first mode query fails the whole attempt on one lost answer;
    // a device that answers this one is there.
    QueryMode(handle);
    SetStage(job, Stage::Upgrading);
    Attempt attempt = UpgradeOnce(handle, image);
    SetStage(job, Stage::Checking);
    attempt.mode = QueryMode(handle);
    attempt.ended = Clock::now();
    return attempt;
}

void RunDevice(UpgradeJob& job, const StationImage& image, const RetryPolicy& policy) {
    const DeviceInfo info = ReadDeviceInfo(job.device->handle());
    {
        const std::lock_guard<std::mutex> hold(job.lock);
        if (info.result == ZOBA_DI_OK) {
            job.deviceInfo = info.text();
        }
    }
    for (uint32_t number = 0;; ++number) {
        Attempt attempt;
        const Reopened reopened = number == 0 ? Reopened::Yes : Reopen(job, policy, attempt);
        if (reopened == Reopened::Stopped) {
            SetStage(job, Stage::Done);
            return;
        }
        if (reopened == Reopened::Yes) {
            attempt = UpgradeOnOpenDevice(job, image);
        }
        const bool last = attempt.succeeded() || number >= policy.retries || Stopping();
        // What the new application says of itself: its version, and the serial number a
        // unit that came up in its bootloader could not give before.
        std::optional<std::string> after;
        if (attempt.succeeded() && job.device) {
            const DeviceInfo again = ReadDeviceInfo(job.device->handle());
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

Jobs MakeJobs(const std::vector<int32_t>& ports, size_t width) {
    Jobs jobs;
    for (const int32_t port : ports) {
        auto job = std::make_unique<UpgradeJob>();
        job->port = port;
        if (jobs.size() < width) {
            job->stage = Stage::Starting;
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

UpgradeRuns::UpgradeRuns(Jobs& jobs, const StationImage& image, const RetryPolicy& policy,
                         size_t width)
    : jobs_(jobs), image_(image), policy_(policy) {
    for (size_t i = 0; i < width && i < jobs_.size(); ++i) {
        threads_.emplace_back(&UpgradeRuns::Work, this);
    }
}

void UpgradeRuns::Join() {
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void UpgradeRuns::Work() {
    for (size_t index; (index = next_++) < jobs_.size();) {
        UpgradeJob& job = *jobs_[index];
        const bool stopping = Stopping();
        SetStage(job, stopping ? Stage::Skipped : Stage::Starting);
        if (!stopping && OpenJob(job)) {
            RunDevice(job, image_, policy_);
            CloseJob(job);
        }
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

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Device.h"
#include "Output.h"
#include "UpgradeImage.h"

namespace zvtool {

// One run of ZAVURUDIV_UpdateFirmware and the mode query after it; or, before a retry, a
// reopen of the port that failed (`operation` Open: the open's code; Device: the port
// opened, but the mode query's code says the device did not answer).
struct Attempt {
    int32_t result = 0;
    Operation operation = Operation::Upgrade;
    double seconds = 0;
    std::chrono::steady_clock::time_point ended;
    std::string message;
    DeviceMode mode;

    bool reopenFailed() const { return operation != Operation::Upgrade; }

    // The library returns 0 even when the device stays in its bootloader at the end.
    bool succeeded() const { return result == 0 && mode.known() && !mode.bootloader(); }
};

// Where a device's thread is. The display asks for the progress only while the upgrade
// call runs: it is the one call that another may overlap on a handle.
enum class Stage { Starting, Reopening, Upgrading, Checking, Done };

// How a failed device is tried again.
struct RetryPolicy {
    uint32_t retries = 0;
    // Before a retry, after the port is closed: time for a replugged unit to come back
    // (--retry-delay).
    std::chrono::milliseconds delay{0};
    // How long the port is reopened and the device asked for its mode before the retry
    // counts as failed (--retry-wait).
    std::chrono::milliseconds answerWait{0};
};

// One device's upgrade, from its open to its report. The fields below `lock` are
// written by the device's thread and read by the display and the reports, under it.
struct UpgradeJob {
    int32_t port = 0;
    std::unique_ptr<Device> device;             // null once closed, or while reopened
    std::unique_ptr<DeviceFailure> openFailure; // null when it opened
    std::thread thread;

    mutable std::mutex lock;
    Stage stage = Stage::Starting;
    std::optional<std::string> deviceInfo;      // null where the device did not answer
    std::optional<std::string> deviceInfoAfter; // read again after a successful upgrade
    std::vector<Attempt> attempts;

    bool opened() const { return openFailure == nullptr; }
    // Under `lock` while the thread runs.
    bool succeeded() const { return opened() && !attempts.empty() && attempts.back().succeeded(); }
};

// Each job stays where it is: its thread works on it by reference.
using Jobs = std::vector<std::unique_ptr<UpgradeJob>>;

// Opens every port; one that does not open is told at once (in text mode) and left out.
// A retry closes and reopens its port while the other devices' upgrades run: the
// library's open and close wait for the calls in progress on other handles.
Jobs OpenJobs(const std::vector<int32_t>& ports, const OutputMode& output);

// One thread per opened device: its information, then attempts until one succeeds, the
// retries are used up or the user pressed Ctrl-C. Each retry first closes the port,
// waits `policy.delay`, reopens it and waits for the device to answer.
void StartRuns(Jobs& jobs, const StationImage& image, const RetryPolicy& policy);

// Waits for every thread.
void JoinRuns(Jobs& jobs);

// Closes every device, once no thread runs.
void CloseJobs(Jobs& jobs);

// What to do about a port that did not open.
std::string OpenAction(const DeviceFailure& failure);

} // namespace zvtool

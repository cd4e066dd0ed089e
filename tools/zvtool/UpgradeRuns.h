#pragma once

#include <atomic>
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

// Where a device's upgrade is. The display asks for the progress only while the upgrade
// call runs: it is the one call that another may overlap on a handle. A port that waits
// for its turn is not open; one whose turn never came (a Ctrl-C or a stop first) is
// Skipped.
enum class Stage { Waiting, Starting, Reopening, Upgrading, Checking, Done, Skipped };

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

// One device's upgrade, from its turn to its report. The fields below `lock` are
// written by the thread that runs it and read by the display and the reports, under it.
struct UpgradeJob {
    int32_t port = 0;

    mutable std::mutex lock;
    Stage stage = Stage::Waiting;
    std::unique_ptr<Device> device;             // null until opened, while reopened, once closed
    std::unique_ptr<DeviceFailure> openFailure; // set when the first open failed
    std::optional<std::string> deviceInfo;      // null where the device did not answer
    std::optional<std::string> deviceInfoAfter; // read again after a successful upgrade
    std::vector<Attempt> attempts;

    bool turnCame() const { return stage != Stage::Waiting && stage != Stage::Skipped; }
    // Whether its first open is not known to have failed, once its turn came.
    bool opened() const { return turnCame() && openFailure == nullptr; }
    // Under `lock` while the thread runs.
    bool succeeded() const { return opened() && !attempts.empty() && attempts.back().succeeded(); }
};

// Each job stays where it is: its thread works on it by reference.
using Jobs = std::vector<std::unique_ptr<UpgradeJob>>;

// A job per port, in their order; the first `width` have their turn at once, the others
// wait for it.
Jobs MakeJobs(const std::vector<int32_t>& ports, size_t width);

// Runs the jobs on `width` threads, each taking the next port in order as soon as the
// one before is done: at most `width` devices are open at once, since each costs the
// host. A port's run opens it, reads its information, makes attempts until one
// succeeds, the retries are used up or the user pressed Ctrl-C (each retry first
// closes the port, waits `policy.delay`, reopens it and waits for the device to
// answer), and closes it. The library opens and closes a device beside the calls
// running on others. After a Ctrl-C no further port's turn starts.
class UpgradeRuns {
public:
    UpgradeRuns(Jobs& jobs, const StationImage& image, const RetryPolicy& policy,
                size_t width);
    // Waits for every thread.
    void Join();

private:
    void Work();

    Jobs& jobs_;
    const StationImage& image_;
    const RetryPolicy policy_;
    std::atomic<size_t> next_{0};
    std::vector<std::thread> threads_;
};

// What to do about a port that did not open.
std::string OpenAction(const DeviceFailure& failure);

} // namespace zvtool

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Commands.h"
#include "Device.h"
#include "Failure.h"
#include "Files.h"
#include "Image.h"
#include "Numbers.h"
#include "Progress.h"
#include "Terminal.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);

// Redraws the bar from ZAVURUDIV_GetUpdateStatus on a thread of its own while the
// upgrade blocks the main thread, until Stop.
class StatusPoller {
public:
    StatusPoller(int32_t handle, ProgressView& view)
        : handle_(handle), view_(view), thread_([this] { Run(); }) {}
    ~StatusPoller() { Stop(); }
    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void Run() {
        while (!stop_) {
            int32_t step = 0;
            char text[256] = {};
            ZAVURUDIV_GetUpdateStatus(handle_, &step, text, sizeof text);
            // Step 0 without a text is the library before and after the call; drawing
            // it would make a finished bar look as if it started over.
            if (step != 0 || text[0] != '\0') {
                view_.Show(step, text);
            }
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
    }

    int32_t handle_;
    ProgressView& view_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

void RunUpgrade(int32_t port, const std::string& imagePath) {
    const std::vector<uint8_t> image = ReadBinaryFile(imagePath);
    if (image.size() > UINT32_MAX) {
        throw UsageError(imagePath + " is too large for an image");
    }
    const ImageReport report = InspectImage(image);
    std::printf("image %s: %zu bytes, version 0x%04X, %u records\n", imagePath.c_str(),
                image.size(), report.version, report.recordCount);
    if (!report.accepted()) {
        // The library has the last word; this only says what to expect.
        std::printf("note: %s\n", report.reason.c_str());
    }
    std::fflush(stdout);

    Device device(port);
    ProgressView view(stdout, IsTerminal(stdout));
    char message[512] = {};
    const auto start = std::chrono::steady_clock::now();
    int32_t result;
    {
        StatusPoller poller(device.handle(), view);
        result =
            ZAVURUDIV_UpdateFirmware(device.handle(), image.data(),
                                     static_cast<uint32_t>(image.size()), message, sizeof message);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result == ZOBA_DI_OK) {
        view.Show(100, "done");
    }
    view.Finish();

    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    const std::string outcome = DescribeResult(Operation::Upgrade, result);
    if (result != ZOBA_DI_OK) {
        throw Failure(EXIT_LIBRARY_FAILURE, "upgrade failed after " + std::string(elapsed) + ": " +
                                                outcome + ", library message: \"" + message + "\"");
    }
    std::printf("upgrade finished in %s: %s, library message: \"%s\"\n", elapsed, outcome.c_str(),
                message);
}

} // namespace zvtool

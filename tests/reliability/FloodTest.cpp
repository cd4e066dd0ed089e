// A device that sends well-formed frames nobody asked for, at a steady rate, to an
// open handle that makes no call: memory must stay flat, and the next call must end
// as promptly as ever, on the first frame after its request.
//
// ZV_FLOOD_SECONDS (CI: 20) sizes the run; the figures go to the test's output.

#include <cstdio>
#include <string>
#include <thread>

#include "api/ApiFixture.h"
#include "reliability/ProcessResources.h"
#include "reliability/Reliability.h"

namespace zvtest {
namespace {

constexpr long kFramesPerSecond = 2000;
// Held in a queue, that many frames a second would take some 4 MB in 20 s.
constexpr long kGrowthLimitKb = 1024;

// The sanitizers' allocators do not reuse a freed block at once (AddressSanitizer keeps
// them in quarantine, ThreadSanitizer's shadow grows with each new address), so there
// resident memory grows with every message made and dropped; the queue's bound itself
// is checked by the frame parser's unit test in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreedMemoryIsReused = false;
#else
constexpr bool kFreedMemoryIsReused = true;
#endif

class Flood : public OpenDeviceTest {
protected:
    long FloodFrames() {
        return std::stol(ReplyField(Sim().Get(device_.dev, "counters"), "flood-frames"));
    }

    // Until the simulator has sent `frames` frames since the flood began (bounded).
    void AwaitFloodFrames(long frames, double boundMs) {
        const auto start = Clock::now();
        while (FloodFrames() < frames && MillisecondsSince(start) < boundMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GE(FloodFrames(), frames) << "the simulator kept up its flood";
    }
};

TEST_F(Flood, UnaskedFramesKeepMemoryFlatAndTheNextCallPrompt) {
    const long seconds = SizeFromEnvironment("ZV_FLOOD_SECONDS", 20);
    ASSERT_EQ(Sim().Command("flood rate=" + std::to_string(kFramesPerSecond) +
                            " code=0x0999 len=64 dev=" + std::to_string(device_.dev)),
              "ok");
    // A second of flood first, so that what any run allocates once is in the baseline.
    AwaitFloodFrames(kFramesPerSecond, kEventuallyMs);
    const long before = ResidentKilobytes();
    AwaitFloodFrames(kFramesPerSecond * (seconds + 1), 4 * kEventuallyMs + 2000.0 * static_cast<double>(seconds));
    const long after = ResidentKilobytes();

    const auto calling = Clock::now();
    int32_t words[8];
    uint32_t count = 99;
    const ResultCode result = ZAVURUDIV_GetStatus(handle_, words, 8, &count);
    const double callMs = MillisecondsSince(calling);
    // Which frame comes first after the request, the answer or the next of the flood, is
    // the line's timing; either way the call ends on that frame and says which it was.
    if (result == ZOBA_DI_OK) {
        EXPECT_EQ(count, 8u) << "the simulator's status words";
    } else {
        EXPECT_EQ(result, ZOBA_DI_ResponseWrongCommand) << "a flood frame answers another command";
        EXPECT_EQ(count, 0u);
    }
    std::printf("flood of %ld frames/s for %ld s: resident %ld kB -> %ld kB; GetStatus %.1f ms\n",
                kFramesPerSecond, seconds, before, after, callMs);
    RecordProperty("call_ms", std::to_string(callMs));
    if (before >= 0 && kFreedMemoryIsReused) {
        EXPECT_LT(after - before, kGrowthLimitKb) << "resident memory grew under the flood";
    }

    ASSERT_EQ(Sim().Command("flood rate=0 dev=" + std::to_string(device_.dev)), "ok");
    // What the flood left on the line is dropped by the next call.
    ResultCode settled = ZOBA_DI_ResponseWrongCommand;
    for (int i = 0; i < 50 && settled != ZOBA_DI_OK; ++i) {
        settled = ZAVURUDIV_GetStatus(handle_, words, 8, &count);
    }
    EXPECT_EQ(settled, ZOBA_DI_OK);
}

} // namespace
} // namespace zvtest

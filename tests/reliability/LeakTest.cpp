// Repeated opens, closes, upgrades and loads must not accumulate memory or system
// handles. Memory is checked by running this program under valgrind
// (--leak-check=full --error-exitcode=1) or LSan (the linux-asan build checks at
// exit); the handle count of the process (open fds natively, process handles under
// Windows) is checked here and must be flat once the first cycle has run.
//
// ZV_LEAK_CYCLES (CI: 200), ZV_LEAK_UPGRADES (CI: 3) and ZV_LEAK_LOADS (CI: 100) size
// the runs; each prints its figures.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "device/SimFixture.h"
#include "dll/LoadLibrary.h"
#include "reliability/ProcessResources.h"
#include "reliability/Reliability.h"
#include "zavurudiv.h"

namespace zvtest {

namespace {

using OpenDevice = int32_t(ZAVURUDIV_CALL*)(int32_t*, int32_t);
using CloseDevice = void(ZAVURUDIV_CALL*)(int32_t);
using GetStatus = int32_t(ZAVURUDIV_CALL*)(int32_t, int32_t*, uint32_t, uint32_t*);
using UpdateFirmware = int32_t(ZAVURUDIV_CALL*)(int32_t, const uint8_t*, uint32_t, char*, uint32_t);

struct Library {
    shlib::Library library = nullptr;
    OpenDevice open = nullptr;
    CloseDevice close = nullptr;
    GetStatus status = nullptr;
    UpdateFirmware update = nullptr;

    bool Load() {
        library = shlib::Load(ZV_LIBRARY_PATH);
        if (library == nullptr) {
            return false;
        }
        open = reinterpret_cast<OpenDevice>(shlib::Find(library, "ZAVURUDIV_OpenDevice"));
        close = reinterpret_cast<CloseDevice>(shlib::Find(library, "ZAVURUDIV_CloseDevice"));
        status = reinterpret_cast<GetStatus>(shlib::Find(library, "ZAVURUDIV_GetStatus"));
        update = reinterpret_cast<UpdateFirmware>(shlib::Find(library, "ZAVURUDIV_UpdateFirmware"));
        return open != nullptr && close != nullptr && status != nullptr && update != nullptr;
    }

    bool Unload() {
        const bool unloaded = shlib::Unload(library);
        library = nullptr;
        return unloaded;
    }
};

class Leaks : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        ASSERT_TRUE(lib_.Load()) << shlib::LastError();
    }

    void TearDown() override {
        if (lib_.library != nullptr) {
            lib_.Unload();
        }
        SimDeviceTest::TearDown();
    }

    // One open, one exchange, one close.
    void Cycle(long i) {
        int32_t handle = 0;
        ASSERT_EQ(lib_.open(&handle, device_.com), ZOBA_DI_OK) << "cycle " << i;
        int32_t words[8];
        uint32_t count = 0;
        EXPECT_EQ(lib_.status(handle, words, 8, &count), ZOBA_DI_OK) << "cycle " << i;
        lib_.close(handle);
    }

    static void Report(const char* what, long n, long handlesBefore, long handlesAfter,
                       long kbBefore, long kbAfter) {
        std::printf("%s: %ld, %s %ld -> %ld, resident %ld kB -> %ld kB\n", what, n,
                    OpenHandleKind(), handlesBefore, handlesAfter, kbBefore, kbAfter);
    }

    Library lib_;
};

TEST_F(Leaks, OpenCloseCyclesLeaveTheHandleCountFlat) {
    const long cycles = SizeFromEnvironment("ZV_LEAK_CYCLES", 200);
    Cycle(0);
    const long handles = OpenHandleCount();
    const long kilobytes = ResidentKilobytes();
    ASSERT_GT(handles, 0);
    for (long i = 1; i < cycles; ++i) {
        Cycle(i);
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_EQ(OpenHandleCount(), handles);
    Report("open/close cycles", cycles, handles, OpenHandleCount(), kilobytes, ResidentKilobytes());
}

TEST_F(Leaks, UpgradesLeaveTheHandleCountFlat) {
    const long upgrades = SizeFromEnvironment("ZV_LEAK_UPGRADES", 3);
    const dwx::Bytes image = dwx::Image(2);
    int32_t handle = 0;
    ASSERT_EQ(lib_.open(&handle, device_.com), ZOBA_DI_OK);
    long handles = 0;
    long kilobytes = 0;
    for (long i = 0; i < upgrades; ++i) {
        char message[64];
        ASSERT_EQ(lib_.update(handle, image.data(), static_cast<uint32_t>(image.size()), message,
                              sizeof message),
                  ZOBA_DI_OK)
            << "upgrade " << i;
        if (i == 0) {
            handles = OpenHandleCount();
            kilobytes = ResidentKilobytes();
        }
    }
    EXPECT_EQ(OpenHandleCount(), handles);
    Report("upgrades", upgrades, handles, OpenHandleCount(), kilobytes, ResidentKilobytes());
    lib_.close(handle);
}

// What each load and unload of a library holding only the C++ runtime leaves behind.
// The 32-bit DLL keeps one process handle per load, a semaphore of the statically linked
// unwinder that nothing in the runtime closes (docs/RELIABILITY.md); the library itself
// must add nothing to that.
long RuntimeHandlesPerLoad(long rounds) {
    long before = 0;
    for (long i = 0; i < rounds; ++i) {
        shlib::Library baseline = shlib::Load(ZV_RUNTIME_BASELINE_PATH);
        EXPECT_NE(baseline, nullptr) << shlib::LastError();
        if (baseline == nullptr) {
            return 0;
        }
        EXPECT_TRUE(shlib::Unload(baseline));
        if (i == 0) {
            before = OpenHandleCount();
        }
    }
    return rounds > 1 ? (OpenHandleCount() - before) / (rounds - 1) : 0;
}

// Under Windows a worker ended by the unload's teardown closes its own two events as it
// leaves, after the unload has returned: the count is taken once it has held still
// for 500 ms (or after 20 s), long enough for a worker that a busy machine holds up.
long SettledHandleCount() {
    long count = OpenHandleCount();
    int unchanged = 0;
    for (int poll = 0; poll < 2000 && unchanged < 50; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long now = OpenHandleCount();
        unchanged = now == count ? unchanged + 1 : 0;
        count = now;
    }
    return count;
}

// Rounds of load and unload: with no device ever opened (what the load itself creates
// must go at the unload), with an open, exchange and close, and with the device then
// opened again and left open for the unload's teardown to close.
TEST_F(Leaks, LoadOpenUnloadRoundsLeaveNoHandleOfTheLibrary) {
    const long rounds = SizeFromEnvironment("ZV_LEAK_LOADS", 100);
    ASSERT_TRUE(lib_.Unload());
    const long runtimePerLoad = RuntimeHandlesPerLoad(rounds);
    std::printf("the C++ runtime alone keeps %ld %s per load\n", runtimePerLoad, OpenHandleKind());
    enum class Round { NoDevice, Closed, LeftOpen };
    const struct {
        Round round;
        const char* what;
    } kRounds[] = {
        {Round::NoDevice, "load/unload rounds, no device opened"},
        {Round::Closed, "load/open/close/unload rounds"},
        {Round::LeftOpen, "load/open/unload rounds, device left open"},
    };
    for (const auto& [round, what] : kRounds) {
        long handles = 0;
        long kilobytes = 0;
        for (long i = 0; i < rounds; ++i) {
            ASSERT_TRUE(lib_.Load()) << shlib::LastError();
            if (round != Round::NoDevice) {
                Cycle(i);
            }
            if (round == Round::LeftOpen) {
                int32_t handle = 0;
                EXPECT_EQ(lib_.open(&handle, device_.com), ZOBA_DI_OK) << "round " << i;
            }
            ASSERT_TRUE(lib_.Unload()) << "round " << i;
            if (i == 0) {
                handles = SettledHandleCount();
                kilobytes = ResidentKilobytes();
            }
        }
        const long after = SettledHandleCount();
        EXPECT_EQ(after - handles, runtimePerLoad * (rounds - 1)) << what;
        Report(what, rounds, handles, after, kilobytes, ResidentKilobytes());
    }
}

} // namespace
} // namespace zvtest

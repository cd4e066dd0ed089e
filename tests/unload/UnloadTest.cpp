// Unloading the library while devices are still open, and ending a process that left
// them open: the teardown must close every device without letting a worker run code
// of the unloaded library, and without waiting for workers the system has already
// ended.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/SimFixture.h"
#include "dll/LoadLibrary.h"
#include "reliability/ProcessResources.h"
#include "unload/ChildProcess.h"
#include "zavurudiv.h"

namespace zvtest {
namespace {

using OpenDevice = int32_t(ZAVURUDIV_CALL*)(int32_t*, int32_t);
using GetStatus = int32_t(ZAVURUDIV_CALL*)(int32_t, int32_t*, uint32_t, uint32_t*);

// A load of the library, unloaded when it goes out of scope unless Unload() did it:
// a failed round must not leave a device open for the tests after it.
struct LoadedLibrary {
    LoadedLibrary() = default;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        if (library != nullptr) {
            shlib::Unload(library);
        }
    }

    bool Unload() {
        const bool unloaded = shlib::Unload(library);
        library = nullptr;
        return unloaded;
    }

    shlib::Library library = nullptr;
    OpenDevice open = nullptr;
    GetStatus status = nullptr;
};

void Load(LoadedLibrary& loaded) {
    loaded.library = shlib::Load(ZV_LIBRARY_PATH);
    if (loaded.library == nullptr) {
        return;
    }
    loaded.open = reinterpret_cast<OpenDevice>(shlib::Find(loaded.library, "ZAVURUDIV_OpenDevice"));
    loaded.status = reinterpret_cast<GetStatus>(shlib::Find(loaded.library, "ZAVURUDIV_GetStatus"));
}

// One completed status exchange. The export's own 100 ms time-out can pass on a busy
// machine before the answer is in; what matters here is that an exchange went through
// before the unload, so it is tried again (bounded) until one does.
int32_t ExchangeOnce(const LoadedLibrary& loaded, int32_t handle) {
    int32_t result = ZOBA_DI_NoResponse;
    const auto start = Clock::now();
    while (result != ZOBA_DI_OK && MillisecondsSince(start) < kEventuallyMs) {
        int32_t words[8];
        uint32_t count = 0;
        result = loaded.status(handle, words, 8, &count);
    }
    return result;
}

class Unload : public SimDeviceTest {};

TEST_F(Unload, RepeatedlyWithADeviceStillOpen) {
    // ZV_UNLOAD_ROUNDS runs a longer loop.
    const char* wanted = std::getenv("ZV_UNLOAD_ROUNDS");
    const int kRounds = wanted != nullptr ? std::atoi(wanted) : 1200;
    std::vector<double> unloadMs;
    for (int round = 0; round < kRounds; ++round) {
        LoadedLibrary loaded;
        Load(loaded);
        ASSERT_NE(loaded.library, nullptr) << shlib::LastError();
        ASSERT_NE(loaded.open, nullptr);
        int32_t handle = 0;
        // Natively the port is locked while open, so this also shows that the last
        // round's unload closed it.
        const int32_t opened = loaded.open(&handle, device_.com);
        // Said here too: once a process can start no thread, the test framework
        // cannot report a failed assertion any more.
        if (opened != ZOBA_DI_OK) {
            std::fprintf(stderr, "round %d: open gave %d\n", round, opened);
        }
        ASSERT_EQ(opened, ZOBA_DI_OK) << "round " << round;
        ASSERT_EQ(handle, 3310) << "each load starts a new device table";
        // Every other round unloads right after the open, while its worker has only
        // just started.
        if (round % 2 == 0) {
            ASSERT_EQ(ExchangeOnce(loaded, handle), ZOBA_DI_OK) << "round " << round;
        }
        const auto start = Clock::now();
        ASSERT_TRUE(loaded.Unload());
        unloadMs.push_back(MillisecondsSince(start));
    }
    std::sort(unloadMs.begin(), unloadMs.end());
    std::printf("unload with one open device: %d rounds, median %.2f ms, max %.2f ms\n", kRounds,
                unloadMs[unloadMs.size() / 2], unloadMs.back());
    // A worker that never reported as running or leaving would cost the whole 500 ms
    // stop wait, in every round where it happens. A busy machine can stretch the odd
    // round as far, so the rounds are judged by their 99th percentile, which a fault of
    // more than one round in a hundred still pushes past the bound.
    const double p99 = unloadMs[unloadMs.size() * 99 / 100];
    EXPECT_LT(p99, 400.0) << "max " << unloadMs.back() << " ms";
    RecordProperty("unload_median_ms", std::to_string(unloadMs[unloadMs.size() / 2]));
    RecordProperty("unload_max_ms", std::to_string(unloadMs.back()));
}

TEST_F(Unload, SeveralDevicesAreAllClosed) {
    std::vector<SimDevice> more;
    for (int i = 0; i < 3; ++i) {
        more.push_back(AddDevice());
    }
    for (int round = 0; round < 3; ++round) {
        LoadedLibrary loaded;
        Load(loaded);
        ASSERT_NE(loaded.library, nullptr) << shlib::LastError();
        int32_t handle = 0;
        ASSERT_EQ(loaded.open(&handle, device_.com), ZOBA_DI_OK);
        for (const auto& extra : more) {
            ASSERT_EQ(loaded.open(&handle, extra.com), ZOBA_DI_OK);
        }
        EXPECT_EQ(handle, 3313);
        ASSERT_TRUE(loaded.Unload());
    }
    for (const auto& extra : more) {
        Sim().RemoveDevice(extra.dev);
    }
}

// What rounds of load, open and unload leave open, counted after a first round.
long HandlesGainedOver(int rounds, int com) {
    long handles = 0;
    for (int round = 0; round < rounds; ++round) {
        LoadedLibrary loaded;
        Load(loaded);
        EXPECT_NE(loaded.library, nullptr) << shlib::LastError();
        int32_t handle = 0;
        if (loaded.library == nullptr || loaded.open(&handle, com) != ZOBA_DI_OK) {
            ADD_FAILURE() << "round " << round << " did not open";
            return -1;
        }
        EXPECT_TRUE(loaded.Unload());
        if (round == 0) {
            handles = OpenHandleCount();
        }
    }
    return OpenHandleCount() - handles;
}

// Each load has a capture of its own: the unload writes it out, closes and frees it, so
// that rounds with a capture hold no more files (nor, for the leak checker, memory) than
// rounds without one. (The 32-bit DLL keeps one semaphore of its unwinder per load
// either way: neither the library's nor Wine's, see docs/RELIABILITY.md.)
TEST_F(Unload, EachLoadsCaptureIsClosedAtItsUnload) {
    const std::string path = "unload-capture-" + std::to_string(device_.com) + ".pcapng";
    // putenv keeps the strings themselves.
    static std::string off = "ZAVURUDIV_CAPTURE=";
    static std::string on;
    on = "ZAVURUDIV_CAPTURE=" + path;
    ASSERT_EQ(putenv(&off[0]), 0);
    const long without = HandlesGainedOver(20, device_.com);
    ASSERT_EQ(putenv(&on[0]), 0);
    const long with = HandlesGainedOver(20, device_.com);
    putenv(&off[0]);
    EXPECT_EQ(with, without) << OpenHandleKind();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string bytes(1 << 16, '\0');
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
    std::fclose(file);
    std::remove(path.c_str());
    EXPECT_NE(bytes.find("port closed"), std::string::npos) << "the last unload wrote the close";
}

// Enough devices that waiting 500 ms for each (8 s) stands far apart from a prompt
// exit even on a busy machine; the test program's COM range has room for them.
constexpr int kChildDevices = 16;

TEST_F(Unload, AProcessThatExitsWithDevicesOpenEndsPromptly) {
    std::vector<SimDevice> devices = {device_};
    for (int i = 1; i < kChildDevices; ++i) {
        devices.push_back(AddDevice());
    }
    std::vector<std::string> arguments = {"--exit-with-open-devices"};
    for (const auto& d : devices) {
        arguments.push_back(std::to_string(d.com));
    }
    const auto start = Clock::now();
    EXPECT_EQ(RunSelf(arguments), 0);
    const double elapsed = MillisecondsSince(start);
    std::printf("process exit with %d open devices: %.0f ms\n", kChildDevices, elapsed);
    // Waiting 500 ms per device for workers the system has already ended would take
    // eight seconds on top of the child's work.
    EXPECT_LT(elapsed, 6000.0);
    for (size_t i = 1; i < devices.size(); ++i) {
        Sim().RemoveDevice(devices[i].dev);
    }
}

// The child: open every device given, talk to each once, and leave with all of them
// open and the library still loaded.
int ExitWithOpenDevices(int argc, char** argv) {
    // Never destroyed, so never unloaded: the process exit is what is tested. Held by a
    // static so that the leak check at exit does not take it for lost.
    static LoadedLibrary* const kept = new LoadedLibrary;
    LoadedLibrary& loaded = *kept;
    Load(loaded);
    if (loaded.library == nullptr) {
        return 10;
    }
    for (int i = 2; i < argc; ++i) {
        int32_t handle = 0;
        if (loaded.open(&handle, std::atoi(argv[i])) != ZOBA_DI_OK) {
            return 11;
        }
        if (ExchangeOnce(loaded, handle) != ZOBA_DI_OK) {
            return 12;
        }
    }
    return 0;
}

} // namespace
} // namespace zvtest

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--exit-with-open-devices") == 0) {
        return zvtest::ExitWithOpenDevices(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

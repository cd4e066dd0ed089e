#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "api/ApiFixture.h"

namespace zvtest {
namespace {

// A forked child has only the thread that forked: the devices it inherited have no
// worker there, and their port and buffers are still the parent's.
class Fork : public OpenDeviceTest {
protected:
    // Runs `child` in a forked child, which exits with its result; the child's exit
    // status, or -1 when it had not exited after `boundMs` (it is killed then).
    int RunChild(int (*child)(int32_t handle), double boundMs) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::exit(child(handle_));
        }
        const auto start = Clock::now();
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (MillisecondsSince(start) > boundMs) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        childMs_ = MillisecondsSince(start);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    double childMs_ = 0;
};

// Every call on an inherited handle says it is not the child's; closing it frees
// nothing of the parent's; the child then exits at once with its own device table.
int CallAndCloseInherited(int32_t handle) {
    int32_t words[4];
    uint32_t count = 7;
    if (ZAVURUDIV_GetStatus(handle, words, 4, &count) != ZOBA_DI_InvalidHandle || count != 0) {
        return 1;
    }
    if (ZAVURUDIV_SetDutyCycle(handle, 3) != ZOBA_DI_InvalidHandle) {
        return 2;
    }
    ZAVURUDIV_CloseDevice(handle);
    return 0;
}

// A child that leaves its inherited device open runs the library's teardown at exit.
int ExitWithTheDeviceOpen(int32_t) { return 0; }

TEST_F(Fork, TheChildNeitherUsesNorClosesTheParentsDevices) {
    constexpr double kHangMs = 10000;
    EXPECT_EQ(RunChild(CallAndCloseInherited, kHangMs), 0);
    RecordProperty("close_child_ms", static_cast<int>(childMs_));
    EXPECT_EQ(RunChild(ExitWithTheDeviceOpen, kHangMs), 0);
    RecordProperty("exit_child_ms", static_cast<int>(childMs_));

    // The parent's device works on, its worker and port untouched.
    int32_t words[4];
    uint32_t count = 0;
    EXPECT_EQ(ZAVURUDIV_GetStatus(handle_, words, 4, &count), ZOBA_DI_OK);
    EXPECT_EQ(ZAVURUDIV_SetDutyCycle(handle_, 5), ZOBA_DI_OK);
    EXPECT_EQ(Sim().Get(device_.dev, "duty"), "5");
}

} // namespace
} // namespace zvtest

// Each system call of the POSIX serial operations failing in turn, or answering in part,
// on a simulated port: the code the operation gives it, and every descriptor opened
// closed again. Calls a case does not script go to the system.

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "device/CallScript.h"
#include "device/OpenedPort.h"
#include "device/SimFixture.h"
#include "platform/SerialSys.h"
#include "platform/posix/SerialCalls.h"
#include "transport/SerialPort.h"

namespace zvtest {
namespace {

// The calls a case can script; ioctl is one per request.
enum class Call {
    Open,
    Flock,
    GetAttributes,
    SetAttributes,
    Flush,
    InputQueue,
    OutputQueue,
    GetSerial,
    SetSerial,
    Read,
    Write,
    Poll,
};

// What one scripted call answers: -1 with `error` in errno, or `result`. A read fills
// `result` bytes of kReadByte; a write hands the system `result` bytes and answers what
// it took; a poll reports `events` (the events asked for when 0); a queue ioctl reports
// `value` bytes, TIOCGSERIAL `value` as the flags.
struct Step {
    Call call;
    long result;
    int error = 0;
    int value = 0;
    short events = 0;
};

Step Fail(Call call, int error) {
    return {call, -1, error};
}

constexpr uint8_t kReadByte = 0xA7;

struct Script {
    CallScript<Call, Step> steps;
    std::set<int> open; // descriptors opened and not yet closed
    int opened = 0;
    std::vector<long> writeOffsets;      // where in the bytes each write started
    const uint8_t* writeStart = nullptr; // the bytes of the current Write
    std::vector<int> serialFlagsSet;     // the flags each TIOCSSERIAL asked for

    // The next scripted answer for `call`, if any.
} script;

const sys::SerialCalls& Real() {
    return sys::RealCalls();
}

// A scripted failure: -1 (of the call's type) with the step's errno.
template <typename T> T Failed(const Step& step) {
    errno = step.error;
    return static_cast<T>(-1);
}

template <typename T> T Answer(const Step& step) {
    return step.result < 0 ? Failed<T>(step) : static_cast<T>(step.result);
}

int FakeOpen(const char* path, int flags) {
    Step step{};
    if (script.steps.Take(Call::Open, &step)) {
        return Failed<int>(step);
    }
    const int fd = Real().open(path, flags);
    if (fd >= 0) {
        script.open.insert(fd);
        ++script.opened;
    }
    return fd;
}
int FakeClose(int fd) {
    script.open.erase(fd);
    return Real().close(fd);
}
int FakeFlock(int fd, int operation) {
    Step step{};
    return script.steps.Take(Call::Flock, &step) ? Answer<int>(step) : Real().flock(fd, operation);
}
int FakeGetAttributes(int fd, termios* settings) {
    Step step{};
    return script.steps.Take(Call::GetAttributes, &step) ? Answer<int>(step)
                                                         : Real().tcgetattr(fd, settings);
}
int FakeSetAttributes(int fd, int when, const termios* settings) {
    Step step{};
    return script.steps.Take(Call::SetAttributes, &step) ? Answer<int>(step)
                                                         : Real().tcsetattr(fd, when, settings);
}
int FakeFlush(int fd, int queues) {
    Step step{};
    return script.steps.Take(Call::Flush, &step) ? Answer<int>(step) : Real().tcflush(fd, queues);
}

// What a scripted ioctl that succeeds hands back through its argument.
void Report(Call call, const Step& step, void* argument) {
    if (call == Call::GetSerial) {
        serial_struct serial{};
        serial.flags = step.value;
        *static_cast<serial_struct*>(argument) = serial;
    } else if (call != Call::SetSerial) {
        *static_cast<int*>(argument) = step.value;
    }
}

int FakeIoctl(int fd, unsigned long request, void* argument) {
    const std::map<unsigned long, Call> calls = {
        {FIONREAD, Call::InputQueue},
        {TIOCOUTQ, Call::OutputQueue},
        {TIOCGSERIAL, Call::GetSerial},
        {TIOCSSERIAL, Call::SetSerial},
    };
    const auto known = calls.find(request);
    if (known == calls.end()) {
        ADD_FAILURE() << "an ioctl request this test does not know: " << request;
        return Real().ioctl(fd, request, argument);
    }
    if (known->second == Call::SetSerial) {
        script.serialFlagsSet.push_back(static_cast<serial_struct*>(argument)->flags);
    }
    Step step{};
    if (!script.steps.Take(known->second, &step)) {
        return Real().ioctl(fd, request, argument);
    }
    if (step.result >= 0) {
        Report(known->second, step, argument);
    }
    return Answer<int>(step);
}

size_t Part(const Step& step, size_t count) {
    return static_cast<size_t>(step.result) < count ? static_cast<size_t>(step.result) : count;
}

ssize_t FakeRead(int fd, void* buffer, size_t count) {
    Step step{};
    if (!script.steps.Take(Call::Read, &step)) {
        return Real().read(fd, buffer, count);
    }
    if (step.result < 0) {
        return Failed<ssize_t>(step);
    }
    std::memset(buffer, kReadByte, Part(step, count));
    return static_cast<ssize_t>(Part(step, count));
}

ssize_t FakeWrite(int fd, const void* bytes, size_t count) {
    script.writeOffsets.push_back(static_cast<const uint8_t*>(bytes) - script.writeStart);
    Step step{};
    if (!script.steps.Take(Call::Write, &step)) {
        return Real().write(fd, bytes, count);
    }
    if (step.result <= 0) {
        return Answer<ssize_t>(step);
    }
    return Real().write(fd, bytes, Part(step, count));
}

int FakePoll(pollfd* fds, nfds_t count, int timeoutMs) {
    Step step{};
    if (!script.steps.Take(Call::Poll, &step)) {
        return Real().poll(fds, count, timeoutMs);
    }
    fds[0].revents = step.events != 0 ? step.events : fds[0].events;
    return Answer<int>(step);
}

class SerialCalls : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        script = Script{};
        sys::Calls() = {FakeOpen,  FakeFlock, FakeGetAttributes, FakeSetAttributes, FakeFlush,
                        FakeIoctl, FakeRead,  FakeWrite,         FakePoll,          FakeClose};
    }

    void TearDown() override {
        sys::Calls() = sys::RealCalls();
        SimDeviceTest::TearDown();
    }

    void Run(const std::vector<Step>& steps) { script.steps.Load(steps); }

    // Every scripted call was made, and no descriptor is left open.
    void ExpectSpentAndClosed(const char* what) {
        EXPECT_EQ(script.steps.Unused(), 0u) << what << ": a scripted call was never made";
        EXPECT_TRUE(script.open.empty()) << what << ": a descriptor left open";
    }
};

struct OpenCase {
    const char* what;
    std::vector<Step> steps;
    ResultCode result;
};

TEST_F(SerialCalls, EachOpenStepFailingHasItsCodeAndClosesWhatItOpened) {
    const OpenCase cases[] = {
        {"open refused", {Fail(Call::Open, EACCES)}, ZOBA_DI_PortAccessDenied},
        {"open not permitted", {Fail(Call::Open, EPERM)}, ZOBA_DI_PortAccessDenied},
        {"terminal in exclusive mode", {Fail(Call::Open, EBUSY)}, ZOBA_DI_PortAccessDenied},
        {"no such device file", {Fail(Call::Open, ENOENT)}, ZOBA_DI_PortOpenFailed},
        {"no such device", {Fail(Call::Open, ENXIO)}, ZOBA_DI_PortOpenFailed},
        {"locked by another holder", {Fail(Call::Flock, EWOULDBLOCK)}, ZOBA_DI_PortAccessDenied},
        {"not a terminal", {Fail(Call::GetAttributes, ENOTTY)}, ZOBA_DI_PortGetTimeoutsFailed},
        {"settings refused", {Fail(Call::SetAttributes, EINVAL)}, ZOBA_DI_PortSetStateFailed},
        {"input queue unknown", {Fail(Call::InputQueue, EIO)}, ZOBA_DI_PortStatusFailed},
        {"output queue unknown", {Fail(Call::OutputQueue, EIO)}, ZOBA_DI_PortStatusFailed},
        {"input left after the purge", {{Call::InputQueue, 0, 0, 7}}, ZOBA_DI_PortInputNotEmpty},
        // The purge's own answer is not looked at: the queue query after it decides.
        {"purge refused", {Fail(Call::Flush, EIO)}, ZOBA_DI_OK},
    };
    for (const OpenCase& c : cases) {
        Run(c.steps);
        SerialPort port(device_.com);
        EXPECT_EQ(port.Open(), c.result) << c.what;
        EXPECT_EQ(port.IsOpen(), c.result == ZOBA_DI_OK) << c.what;
        if (c.result != ZOBA_DI_OK) {
            ExpectSpentAndClosed(c.what);
        }
        port.Close();
        ExpectSpentAndClosed(c.what);
    }
    EXPECT_GE(script.opened, 7) << "the real open was reached";
}

// The driver's flag is turned on only where it was off, and off at the close only where
// this open turned it on; a driver without the request is no failure.
TEST_F(SerialCalls, LowLatencyFollowsTheDriversSerialFlags) {
    struct Case {
        const char* what;
        std::vector<Step> open;
        std::vector<Step> close;
        std::vector<int> flagsSet;
    };
    const int on = ASYNC_LOW_LATENCY;
    const Case cases[] = {
        {"off, turned on and off again",
         {{Call::GetSerial, 0, 0, 0}, {Call::SetSerial, 0}},
         {{Call::GetSerial, 0, 0, on}, {Call::SetSerial, 0}},
         {on, 0}},
        {"on already", {{Call::GetSerial, 0, 0, on}}, {}, {}},
        {"no such request", {Fail(Call::GetSerial, ENOTTY)}, {}, {}},
        {"setting refused", {{Call::GetSerial, 0, 0, 0}, Fail(Call::SetSerial, EPERM)}, {}, {on}},
    };
    for (const Case& c : cases) {
        script.serialFlagsSet.clear();
        Run(c.open);
        SerialPort port(device_.com);
        ASSERT_EQ(port.Open(), ZOBA_DI_OK) << c.what;
        EXPECT_EQ(script.steps.Unused(), 0u) << c.what;
        Run(c.close);
        port.Close();
        ExpectSpentAndClosed(c.what);
        EXPECT_EQ(script.serialFlagsSet, c.flagsSet) << c.what;
    }
}

TEST_F(SerialCalls, ReadsMapEachAnswerToItsCode) {
    const Step again = Fail(Call::Read, EAGAIN);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        ResultCode result;
        uint32_t bytes; // the count delivered
    };
    const Case cases[] = {
        {"bytes there", {{Call::Read, 3}}, ZOBA_DI_OK, 3},
        {"interrupted, then bytes", {Fail(Call::Read, EINTR), {Call::Read, 4}}, ZOBA_DI_OK, 4},
        {"none, and none within the wait", {again, {Call::Poll, 0}}, ZOBA_DI_PortReadTimeout, 0},
        {"none, then some within the wait",
         {again, {Call::Poll, 1}, {Call::Read, 5}},
         ZOBA_DI_OK,
         5},
        {"wait interrupted, then bytes",
         {again, Fail(Call::Poll, EINTR), {Call::Poll, 1}, {Call::Read, 2}},
         ZOBA_DI_OK,
         2},
        {"ready, yet none to read", {again, {Call::Poll, 1}, again}, ZOBA_DI_PortReadTimeout, 0},
        {"end of file: the line is gone", {{Call::Read, 0}}, ZOBA_DI_PortReadFailed, 0},
        {"read failed", {Fail(Call::Read, EIO)}, ZOBA_DI_PortReadFailed, 0},
        {"hung up, then end of file",
         {again, {Call::Poll, 1, 0, 0, POLLHUP}, {Call::Read, 0}},
         ZOBA_DI_PortReadFailed,
         0},
        {"wait failed, then the read",
         {again, Fail(Call::Poll, EBADF), Fail(Call::Read, EBADF)},
         ZOBA_DI_PortReadFailed,
         0},
    };
    for (const Case& c : cases) {
        {
            OpenedPort port(device_.com);
            ASSERT_TRUE(port.Opened()) << c.what;
            Run(c.steps);
            uint8_t buffer[16] = {};
            uint32_t count = 99;
            EXPECT_EQ(sys::RealSerial().Read(port.Get(), buffer, sizeof buffer, 5, &count),
                      c.result)
                << c.what;
            if (c.result == ZOBA_DI_OK) {
                EXPECT_EQ(count, c.bytes) << c.what;
                EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count),
                          std::vector<uint8_t>(c.bytes, kReadByte))
                    << c.what;
            }
            EXPECT_FALSE(sys::RealSerial().ReadInProgress(port.Get())) << c.what;
        }
        ExpectSpentAndClosed(c.what);
    }
}

TEST_F(SerialCalls, WritesMapEachAnswerToItsCodeAndGoOnWhereTheyStopped) {
    const Step again = Fail(Call::Write, EAGAIN);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        ResultCode result;
        std::vector<long> offsets; // where each write call started
    };
    const Case cases[] = {
        {"all at once", {}, ZOBA_DI_OK, {0}},
        {"in two parts", {{Call::Write, 5}}, ZOBA_DI_OK, {0, 5}},
        {"interrupted, then all", {Fail(Call::Write, EINTR)}, ZOBA_DI_OK, {0, 0}},
        {"buffer full, room within the wait", {again, {Call::Poll, 1}}, ZOBA_DI_OK, {0, 0}},
        {"part, then full, then room",
         {{Call::Write, 6}, again, {Call::Poll, 1}},
         ZOBA_DI_OK,
         {0, 6, 6}},
        {"refused", {Fail(Call::Write, EIO)}, ZOBA_DI_PortWriteFailed, {0}},
        {"part, then failed",
         {{Call::Write, 5}, Fail(Call::Write, EIO)},
         ZOBA_DI_PortWriteResultFailed,
         {0, 5}},
        {"nothing taken", {{Call::Write, 0}}, ZOBA_DI_PortWriteIncomplete, {0}},
        {"no room within the wait", {again, {Call::Poll, 0}}, ZOBA_DI_PortWriteTimeout, {0}},
        {"line failed while waiting",
         {again, {Call::Poll, 1, 0, 0, POLLERR}},
         ZOBA_DI_PortWriteResultFailed,
         {0}},
        {"wait failed", {again, Fail(Call::Poll, EBADF)}, ZOBA_DI_PortWriteResultFailed, {0}},
    };
    // Bytes no frame starts with: the device discards them.
    const std::vector<uint8_t> bytes(16, 0x00);
    for (const Case& c : cases) {
        {
            OpenedPort port(device_.com);
            ASSERT_TRUE(port.Opened()) << c.what;
            Run(c.steps);
            script.writeOffsets.clear();
            script.writeStart = bytes.data();
            EXPECT_EQ(sys::RealSerial().Write(port.Get(), bytes.data(),
                                              static_cast<uint32_t>(bytes.size()), 10),
                      c.result)
                << c.what;
            EXPECT_EQ(script.writeOffsets, c.offsets) << c.what;
            EXPECT_FALSE(sys::RealSerial().WriteInProgress(port.Get())) << c.what;
        }
        ExpectSpentAndClosed(c.what);
    }
}

} // namespace
} // namespace zvtest

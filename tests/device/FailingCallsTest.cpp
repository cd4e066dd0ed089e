// The port's failure codes that no real line produces, from system calls that a test
// makes fail one at a time. Every other call goes to the system on a simulated port.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/KXClient.h"
#include "device/PortInput.h"
#include "device/SimFixture.h"
#include "transport/SerialPort.h"

namespace zvtest {
namespace {

enum class Call {
    None,
    CreateFileDenied,
    CreateFileMissing,
    GetTimeouts,
    SetTimeouts,
    GetState,
    SetState,
    ClearError,
    InputAfterPurge,
    OutputBusy,
    ReadEvent,
    WriteEvent,
    ReadFile,
    ReadResult,
    WriteFileRefused,
    WriteWait,
    WriteResult,
    WriteIncomplete,
    WriteShort,
};

// Which call fails, and for how many calls (negative: until disarmed).
struct Armed {
    Call call = Call::None;
    int remaining = 0;
    int eventsCreated = 0;
} armed;

bool Fires(Call call) {
    if (armed.call != call || armed.remaining == 0) {
        return false;
    }
    if (armed.remaining > 0) {
        --armed.remaining;
    }
    return true;
}

const sys::SerialApi& Real() {
    return sys::RealSerial();
}

// A read that the fake leaves in progress, as a driver does with a read that outlives
// its wait, until the test completes it with bytes of its choosing. It also fails a
// number of status queries. Guarded by a lock, as a client's worker makes these calls.
struct HeldRead {
    std::mutex lock;
    std::condition_variable changed;
    bool holdNext = false;            // the next ReadFile is left in progress
    sys::AsyncBlock* block = nullptr; // the read left in progress, null when none
    uint8_t* buffer = nullptr;
    bool completed = false;       // its result is `completion`
    bool completeOnWrite = false; // completed (with no bytes) by the next WriteFile
    std::vector<uint8_t> completion;
    int readFiles = 0;          // ReadFile calls that reached the system or the fake
    int statusFailuresLeft = 0; // ClearError calls still to fail
    int statusFailures = 0;
    int pollsSinceFailure = 0; // GetResult calls on the held read since the last one
} held;

template <typename Predicate> bool AwaitHeld(Predicate done) {
    std::unique_lock<std::mutex> hold(held.lock);
    return held.changed.wait_for(hold, std::chrono::seconds(20), [&] { return done(held); });
}

sys::Port* FakeCreateFile(const char* path, uint32_t* lastError) {
    if (Fires(Call::CreateFileDenied) || Fires(Call::CreateFileMissing)) {
        *lastError = armed.call == Call::CreateFileDenied ? 5 : 2;
        return nullptr;
    }
    return Real().CreateFile(path, lastError);
}
bool FakeGetTimeouts(sys::Port* h, sys::PortTimeouts* t) {
    return !Fires(Call::GetTimeouts) && Real().GetTimeouts(h, t);
}
bool FakeSetTimeouts(sys::Port* h, const sys::PortTimeouts* t) {
    return !Fires(Call::SetTimeouts) && Real().SetTimeouts(h, t);
}
bool FakeGetState(sys::Port* h, sys::LineSettings* s) {
    return !Fires(Call::GetState) && Real().GetState(h, s);
}
bool FakeSetState(sys::Port* h, const sys::LineSettings* s) {
    return !Fires(Call::SetState) && Real().SetState(h, s);
}
bool FakeClearError(sys::Port* h, uint32_t* in, uint32_t* out) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (held.statusFailuresLeft > 0) {
            --held.statusFailuresLeft;
            ++held.statusFailures;
            held.pollsSinceFailure = 0;
            held.changed.notify_all();
            return false;
        }
    }
    if (Fires(Call::ClearError) || !Real().ClearError(h, in, out)) {
        return false;
    }
    if (Fires(Call::InputAfterPurge)) {
        *in = 7;
    }
    if (Fires(Call::OutputBusy)) {
        *out = 3;
    }
    return true;
}
sys::IoEvent* FakeCreateIoEvent() {
    sys::IoEvent* event = Real().CreateIoEvent();
    const bool readEvent = armed.eventsCreated++ % 2 == 0;
    if ((readEvent && Fires(Call::ReadEvent)) || (!readEvent && Fires(Call::WriteEvent))) {
        Real().CloseIoEvent(event);
        return nullptr;
    }
    return event;
}
bool FakeReadFile(sys::Port* h, uint8_t* b, uint32_t n, sys::AsyncBlock* block, uint32_t* e) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        ++held.readFiles;
        if (held.holdNext) {
            held.holdNext = false;
            held.block = block;
            held.buffer = b;
            held.completed = false;
            held.changed.notify_all();
            *e = sys::ERROR_CODE_IO_PENDING;
            return false;
        }
    }
    if (Fires(Call::ReadFile)) {
        *e = 87;
        return false;
    }
    return Real().ReadFile(h, b, n, block, e);
}
bool FakeWriteFile(sys::Port* h, const uint8_t* b, uint32_t n, sys::AsyncBlock* block,
                   uint32_t* e) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (held.completeOnWrite && held.block != nullptr) {
            held.completeOnWrite = false;
            held.completion.clear();
            held.completed = true;
        }
    }
    if (Fires(Call::WriteFileRefused)) {
        *e = 87;
        return false;
    }
    // One byte short of what was asked for.
    return Real().WriteFile(h, b, Fires(Call::WriteShort) ? n - 1 : n, block, e);
}
bool FakeWaitIo(sys::AsyncBlock* block, uint32_t ms) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (block == held.block) {
            return false; // a held read never signals: it is collected by GetResult
        }
    }
    if (Fires(Call::WriteWait)) {
        Real().WaitIo(block, ms);
        return false;
    }
    return Real().WaitIo(block, ms);
}
bool FakeGetResult(sys::Port* h, sys::AsyncBlock* block, uint32_t* bytes, uint32_t* e) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (block == held.block) {
            ++held.pollsSinceFailure;
            held.changed.notify_all();
            if (!held.completed) {
                *e = sys::ERROR_CODE_IO_INCOMPLETE;
                return false;
            }
            std::copy(held.completion.begin(), held.completion.end(), held.buffer);
            *bytes = static_cast<uint32_t>(held.completion.size());
            held.block = nullptr;
            return true;
        }
    }
    const bool ok = Real().GetResult(h, block, bytes, e);
    if (ok && (Fires(Call::ReadResult) || Fires(Call::WriteResult))) {
        *e = 31;
        return false;
    }
    if (ok && Fires(Call::WriteIncomplete)) {
        *e = sys::ERROR_CODE_IO_INCOMPLETE;
        return false;
    }
    return ok;
}
// What the driver answers to the low-latency request, and how often the mode was
// asked for and turned off again.
struct LowLatency {
    bool granted = false;
    int calls = 0;
    int clears = 0;
} lowLatency;
bool FakeSetLowLatency(sys::Port*) {
    ++lowLatency.calls;
    return lowLatency.granted;
}
void FakeClearLowLatency(sys::Port*) {
    ++lowLatency.clears;
}

// The system never saw a held read, so there is nothing to cancel.
void FakeCancelAndWait(sys::Port* h, sys::AsyncBlock* block) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (block == held.block) {
            held.block = nullptr;
            return;
        }
    }
    Real().CancelAndWait(h, block);
}

class FailingCalls : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        armed = Armed{};
        {
            std::lock_guard<std::mutex> hold(held.lock);
            held.holdNext = false;
            held.block = nullptr;
            held.completeOnWrite = false;
            held.readFiles = 0;
            held.statusFailuresLeft = 0;
            held.statusFailures = 0;
        }
        sys::SerialApi& api = sys::Serial();
        api.CreateFile = FakeCreateFile;
        api.GetTimeouts = FakeGetTimeouts;
        api.SetTimeouts = FakeSetTimeouts;
        api.GetState = FakeGetState;
        api.SetState = FakeSetState;
        api.ClearError = FakeClearError;
        api.CreateIoEvent = FakeCreateIoEvent;
        api.ReadFile = FakeReadFile;
        api.WriteFile = FakeWriteFile;
        api.WaitIo = FakeWaitIo;
        api.GetResult = FakeGetResult;
        api.CancelAndWait = FakeCancelAndWait;
        api.SetLowLatency = FakeSetLowLatency;
        api.ClearLowLatency = FakeClearLowLatency;
    }

    void TearDown() override {
        sys::Serial() = sys::RealSerial();
        SimDeviceTest::TearDown();
    }

    void Arm(Call call, int times = 1) {
        armed.call = call;
        armed.remaining = times;
    }

    // The fake itself must be able to fail nothing: an unarmed open works.
    void ExpectPortWorks() {
        SerialPort port(device_.com);
        EXPECT_EQ(port.Open(), ZOBA_DI_OK);
    }
};

struct OpenFailure {
    Call call;
    ResultCode code;
    const char* what;
};

TEST_F(FailingCalls, EveryOpenStepHasItsCodeAndLeavesNothingOpen) {
    const OpenFailure cases[] = {
        {Call::CreateFileDenied, ZOBA_DI_PortAccessDenied, "access denied"},
        {Call::CreateFileMissing, ZOBA_DI_PortOpenFailed, "other open error"},
        {Call::GetTimeouts, ZOBA_DI_PortGetTimeoutsFailed, "GetCommTimeouts"},
        {Call::SetTimeouts, ZOBA_DI_PortSetTimeoutsFailed, "SetCommTimeouts"},
        {Call::GetState, ZOBA_DI_PortGetStateFailed, "GetCommState"},
        {Call::SetState, ZOBA_DI_PortSetStateFailed, "SetCommState"},
        {Call::ClearError, ZOBA_DI_PortStatusFailed, "ClearCommError after the purge"},
        {Call::InputAfterPurge, ZOBA_DI_PortInputNotEmpty, "input left after the purge"},
        {Call::ReadEvent, ZOBA_DI_PortReadEventFailed, "read event"},
        {Call::WriteEvent, ZOBA_DI_PortWriteEventFailed, "write event"},
    };
    ExpectPortWorks();
    for (const OpenFailure& c : cases) {
        armed.eventsCreated = 0;
        Arm(c.call);
        SerialPort port(device_.com);
        EXPECT_EQ(port.Open(), c.code) << c.what;
        EXPECT_FALSE(port.IsOpen()) << c.what;
        // Whatever the failed open had taken is released: the port opens again.
        ExpectPortWorks();
    }
}

// A USB adapter's driver may grant the low-latency mode; a pty refuses it. Either way
// the port opens and carries an exchange, and the close turns the mode off only where
// the open turned it on (the driver keeps it after the close), once.
TEST_F(FailingCalls, LowLatencyGrantedOrRefusedOpensAlikeAndIsUndoneAtClose) {
    Sim().Set(device_.dev, "data", "0x0777 0102030405");
    for (const bool granted : {true, false}) {
        lowLatency = LowLatency{granted, 0, 0};
        {
            SerialPort port(device_.com);
            ASSERT_EQ(port.Open(), ZOBA_DI_OK) << "granted " << granted;
            EXPECT_EQ(lowLatency.calls, 1);
            ASSERT_EQ(port.Write({0x5A, 0x00, 0x03, 0xBB, 0x07, 0x77, 0x6A}), ZOBA_DI_OK);
            EXPECT_EQ(WaitForInput(port, 13), 13u) << "granted " << granted;
            EXPECT_EQ(lowLatency.clears, 0) << "granted " << granted;
            port.Close();
            port.Close();
        }
        EXPECT_EQ(lowLatency.clears, granted ? 1 : 0) << "granted " << granted;
    }
}

// An open that fails after the mode was turned on leaves the port as it found it too.
TEST_F(FailingCalls, LowLatencyUndoneWhenTheOpenFailsAfterIt) {
    lowLatency = LowLatency{true, 0, 0};
    Arm(Call::ReadEvent);
    SerialPort port(device_.com);
    EXPECT_EQ(port.Open(), ZOBA_DI_PortReadEventFailed);
    EXPECT_EQ(lowLatency.calls, 1);
    EXPECT_EQ(lowLatency.clears, 1);
}

TEST_F(FailingCalls, WriteFailuresHaveTheirCodes) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    const std::vector<uint8_t> frame = {0x5A, 0x00, 0x03, 0xBB, 0x01, 0x01, 0xE6};
    const OpenFailure cases[] = {
        {Call::WriteFileRefused, ZOBA_DI_PortWriteFailed, "WriteFile refused"},
        {Call::WriteWait, ZOBA_DI_PortWriteTimeout, "no completion within 10 ms"},
        {Call::WriteResult, ZOBA_DI_PortWriteResultFailed, "GetOverlappedResult failed"},
        {Call::WriteShort, ZOBA_DI_PortWriteIncomplete, "fewer bytes written"},
        {Call::OutputBusy, ZOBA_DI_PortStatusFailed, "output queue not empty"},
    };
    for (const OpenFailure& c : cases) {
        Arm(c.call);
        EXPECT_EQ(port.Write(frame), c.code) << c.what;
        EXPECT_EQ(port.GetErrorCount(), 0u) << c.what;
        EXPECT_EQ(port.Write(frame), ZOBA_DI_OK) << "after " << c.what;
    }
    // Only a result that is still incomplete leaves the write in progress: the next
    // write refuses until it has finished.
    Arm(Call::WriteIncomplete, 2);
    EXPECT_EQ(port.Write(frame), ZOBA_DI_PortWriteResultFailed);
    EXPECT_EQ(port.Write(frame), ZOBA_DI_PortStatusFailed);
    EXPECT_EQ(port.Write(frame), ZOBA_DI_OK);
}

TEST_F(FailingCalls, ReadFailuresHaveTheirCodes) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    uint8_t buffer[PORT_TRANSFER_LIMIT];
    uint32_t count = 0;
    Arm(Call::ReadFile);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadTimeout);
    Arm(Call::ReadResult);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadFailed);
    Arm(Call::ClearError);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortStatusFailed);
    EXPECT_EQ(port.GetErrorCount(), 1u);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_OK);
    EXPECT_EQ(port.GetErrorCount(), 0u);
}

TEST_F(FailingCalls, ErrorCountRisesStopsAt65535AndResets) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    uint32_t waiting = 0;
    Arm(Call::ClearError, -1);
    for (uint32_t i = 1; i <= 11; ++i) {
        EXPECT_EQ(port.QueryQueues(&waiting, nullptr), ZOBA_DI_PortStatusFailed);
        EXPECT_EQ(port.GetErrorCount(), i);
    }
    // Failed status queries of writes count the same way.
    const std::vector<uint8_t> frame = {0x5A, 0x00, 0x01, 0xBB, 0xEA};
    EXPECT_EQ(port.Write(frame), ZOBA_DI_PortStatusFailed);
    EXPECT_EQ(port.GetErrorCount(), 12u);
    for (int i = 0; i < 70000; ++i) {
        port.QueryQueues(nullptr, nullptr);
    }
    EXPECT_EQ(port.GetErrorCount(), 65535u);
    Arm(Call::None);
    EXPECT_EQ(port.QueryQueues(&waiting, nullptr), ZOBA_DI_OK);
    EXPECT_EQ(port.GetErrorCount(), 0u);
    // Too long a write is refused before the status query and leaves the count alone.
    Arm(Call::ClearError, 3);
    port.QueryQueues(nullptr, nullptr);
    EXPECT_EQ(port.Write(std::vector<uint8_t>(2049, 0)), ZOBA_DI_PortWriteTooLong);
    EXPECT_EQ(port.GetErrorCount(), 1u);
}

// A read still in progress after its wait is collected by the following reads: no new
// read starts on its block meanwhile, and its bytes come once, before those that
// arrived behind them.
TEST_F(FailingCalls, APendingReadIsCollectedLaterAndLosesNoByte) {
    Sim().Set(device_.dev, "data", "0x0777 0102030405");
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    uint8_t buffer[PORT_TRANSFER_LIMIT];
    uint32_t count = 99;
    {
        std::lock_guard<std::mutex> hold(held.lock);
        held.holdNext = true;
    }
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadTimeout);

    // The device's answer reaches the line while that read is in progress.
    ASSERT_EQ(port.Write({0x5A, 0x00, 0x03, 0xBB, 0x07, 0x77, 0x6A}), ZOBA_DI_OK);
    const std::vector<uint8_t> answer = {0x5A, 0x00, 0x09, 0xBB, 0x07, 0x77, 0x00,
                                         0x01, 0x02, 0x03, 0x04, 0x05, 0x55};
    ASSERT_GE(WaitForInput(port, static_cast<uint32_t>(answer.size())), answer.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadTimeout) << "still in progress";
    }
    const std::vector<uint8_t> first = {0x5A, 0x00, 0x03, 0xBB};
    {
        std::lock_guard<std::mutex> hold(held.lock);
        EXPECT_EQ(held.readFiles, 1) << "no read started while one was in progress";
        held.completion = first;
        held.completed = true;
    }
    ASSERT_EQ(port.Read(buffer, &count), ZOBA_DI_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count), first);

    std::vector<uint8_t> rest;
    const auto start = Clock::now();
    while (rest.size() < answer.size() && MillisecondsSince(start) < 10000) {
        if (port.Read(buffer, &count) == ZOBA_DI_OK) {
            rest.insert(rest.end(), buffer, buffer + count);
        }
    }
    EXPECT_EQ(rest, answer);
}

// More than ten failed status queries in a row make an exchange refuse at once; ten
// do not. The worker's read is held in progress meanwhile, as it then asks for no
// status, so the count stays where the failed writes left it.
TEST_F(FailingCalls, TenFailedStatusQueriesStillExchangeAndElevenRefuse) {
    Sim().Set(device_.dev, "data", "0x0777 0102030405");
    KXClient client;
    ASSERT_EQ(client.Open(device_.com), ZOBA_DI_OK);
    uint8_t response[16];
    uint32_t length = 0;

    const auto failWrites = [&](int failures) {
        {
            std::lock_guard<std::mutex> hold(held.lock);
            held.holdNext = true;
        }
        ASSERT_TRUE(AwaitHeld([](HeldRead& h) { return h.block != nullptr; }));
        {
            std::lock_guard<std::mutex> hold(held.lock);
            held.statusFailures = 0;
            held.statusFailuresLeft = failures;
        }
        // Each request is taken by one write, whose status query fails.
        for (int i = 0; i < failures; ++i) {
            client.Transact(0x0777, nullptr, 0, response, sizeof response, &length, 0);
        }
        // Counted once the worker has gone on to its next read.
        ASSERT_TRUE(AwaitHeld([failures](HeldRead& h) {
            return h.statusFailures == failures && h.pollsSinceFailure > 0;
        }));
    };

    failWrites(10);
    {
        // The write of the next request lets the held read end, so its answer is read.
        std::lock_guard<std::mutex> hold(held.lock);
        held.completeOnWrite = true;
    }
    EXPECT_EQ(client.Transact(0x0777, nullptr, 0, response, sizeof response, &length, 5000),
              ZOBA_DI_OK);
    EXPECT_EQ(std::vector<uint8_t>(response, response + length),
              (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05}));

    failWrites(11);
    EXPECT_EQ(client.Transact(0x0777, nullptr, 0, response, sizeof response, &length, 5000),
              ZOBA_DI_PortErrorLimit);
    client.Close();
}

} // namespace
} // namespace zvtest

// The port's failure codes that no real line produces, from serial operations that a
// test makes fail one at a time. Every other operation goes to the system on a
// simulated port.

#include <condition_variable>
#include <cstring>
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

// Which operation fails, with which code, and for how many calls (negative: until
// disarmed).
enum class Call {
    None,
    Open,
    Configure,
    StatusQuery,
    InputAfterPurge,
    OutputBusy,
    PrepareTransfers,
    Read,
    Write,
    WriteInProgress,
};

struct Armed {
    Call call = Call::None;
    ResultCode code = ZOBA_DI_OK;
    int remaining = 0;
    int closes = 0;                   // Close calls that found the port open
    const uint8_t* written = nullptr; // the bytes the last write was handed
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
    bool holdNext = false;        // the next Read is left in progress
    bool inProgress = false;      // a read is held
    bool completed = false;       // its result is `completion`
    bool completeOnWrite = false; // completed (with no bytes) by the next Write
    std::vector<uint8_t> completion;
    int reads = 0;              // Read calls that started a read
    int statusFailuresLeft = 0; // status queries still to fail
    int statusFailures = 0;
    int pollsSinceFailure = 0; // Read calls on the held read since the last failure
} held;

template <typename Predicate> bool AwaitHeld(Predicate done) {
    std::unique_lock<std::mutex> hold(held.lock);
    return held.changed.wait_for(hold, std::chrono::seconds(20), [&] { return done(held); });
}

ResultCode FakeOpen(sys::Port* port, const char* path) {
    return Fires(Call::Open) ? armed.code : Real().Open(port, path);
}
ResultCode FakeConfigure(sys::Port* port) {
    const ResultCode code = Real().Configure(port);
    return Fires(Call::Configure) ? armed.code : code;
}
bool FakeQueryQueues(sys::Port* port, uint32_t* in, uint32_t* out) {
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
    if (Fires(Call::StatusQuery) || !Real().QueryQueues(port, in, out)) {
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
// The events are made, as they would be, and then refused.
ResultCode FakePrepareTransfers(sys::Port* port) {
    const ResultCode code = Real().PrepareTransfers(port);
    return Fires(Call::PrepareTransfers) ? armed.code : code;
}
ResultCode FakeRead(sys::Port* port, uint8_t* buffer, uint32_t count, uint32_t waitMs,
                    uint32_t* bytes) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (held.inProgress) {
            ++held.pollsSinceFailure;
            held.changed.notify_all();
            if (!held.completed) {
                return ZOBA_DI_PortReadTimeout;
            }
            std::copy(held.completion.begin(), held.completion.end(), buffer);
            *bytes = static_cast<uint32_t>(held.completion.size());
            held.inProgress = false;
            return ZOBA_DI_OK;
        }
        ++held.reads;
        if (held.holdNext) {
            held.holdNext = false;
            held.inProgress = true;
            held.completed = false;
            held.changed.notify_all();
            return ZOBA_DI_PortReadTimeout;
        }
    }
    if (Fires(Call::Read)) {
        return armed.code;
    }
    return Real().Read(port, buffer, count, waitMs, bytes);
}
bool FakeReadInProgress(sys::Port* port) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (held.inProgress) {
            return true;
        }
    }
    return Real().ReadInProgress(port);
}
ResultCode FakeWrite(sys::Port* port, const uint8_t* bytes, uint32_t count, uint32_t waitMs) {
    {
        std::lock_guard<std::mutex> hold(held.lock);
        if (held.completeOnWrite && held.inProgress) {
            held.completeOnWrite = false;
            held.completion.clear();
            held.completed = true;
        }
    }
    armed.written = bytes;
    if (Fires(Call::Write)) {
        return armed.code;
    }
    return Real().Write(port, bytes, count, waitMs);
}
bool FakeWriteInProgress(sys::Port* port) {
    return Fires(Call::WriteInProgress) || Real().WriteInProgress(port);
}
void FakeClose(sys::Port* port) {
    ++armed.closes;
    Real().Close(port);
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

class FailingCalls : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        armed = Armed{};
        {
            std::lock_guard<std::mutex> hold(held.lock);
            held.holdNext = false;
            held.inProgress = false;
            held.completeOnWrite = false;
            held.reads = 0;
            held.statusFailuresLeft = 0;
            held.statusFailures = 0;
        }
        sys::SerialApi& api = sys::Serial();
        api.Open = FakeOpen;
        api.Configure = FakeConfigure;
        api.QueryQueues = FakeQueryQueues;
        api.PrepareTransfers = FakePrepareTransfers;
        api.Read = FakeRead;
        api.ReadInProgress = FakeReadInProgress;
        api.Write = FakeWrite;
        api.WriteInProgress = FakeWriteInProgress;
        api.Close = FakeClose;
        api.SetLowLatency = FakeSetLowLatency;
        api.ClearLowLatency = FakeClearLowLatency;
    }

    void TearDown() override {
        sys::Serial() = sys::RealSerial();
        SimDeviceTest::TearDown();
    }

    void Arm(Call call, ResultCode code = ZOBA_DI_OK, int times = 1) {
        armed.call = call;
        armed.code = code;
        armed.remaining = times;
    }

    // The fake itself must be able to fail nothing: an unarmed open works.
    void ExpectPortWorks() {
        SerialPort port(device_.com);
        EXPECT_EQ(port.Open(), ZOBA_DI_OK);
    }
};

struct Failure {
    Call call;
    ResultCode code;   // what the operation answers
    ResultCode result; // what the port's call returns
    const char* what;
};

TEST_F(FailingCalls, EveryOpenStepHasItsCodeAndLeavesNothingOpen) {
    const Failure cases[] = {
        {Call::Open, ZOBA_DI_PortAccessDenied, ZOBA_DI_PortAccessDenied, "held elsewhere"},
        {Call::Open, ZOBA_DI_PortOpenFailed, ZOBA_DI_PortOpenFailed, "no such port"},
        {Call::Configure, ZOBA_DI_PortGetTimeoutsFailed, ZOBA_DI_PortGetTimeoutsFailed,
         "reading the time-outs"},
        {Call::Configure, ZOBA_DI_PortSetTimeoutsFailed, ZOBA_DI_PortSetTimeoutsFailed,
         "setting the time-outs"},
        {Call::Configure, ZOBA_DI_PortGetStateFailed, ZOBA_DI_PortGetStateFailed,
         "reading the line settings"},
        {Call::Configure, ZOBA_DI_PortSetStateFailed, ZOBA_DI_PortSetStateFailed,
         "setting the line settings"},
        {Call::StatusQuery, ZOBA_DI_OK, ZOBA_DI_PortStatusFailed, "status query after the purge"},
        {Call::InputAfterPurge, ZOBA_DI_OK, ZOBA_DI_PortInputNotEmpty,
         "input left after the purge"},
        {Call::PrepareTransfers, ZOBA_DI_PortReadEventFailed, ZOBA_DI_PortReadEventFailed,
         "read event"},
        {Call::PrepareTransfers, ZOBA_DI_PortWriteEventFailed, ZOBA_DI_PortWriteEventFailed,
         "write event"},
    };
    ExpectPortWorks();
    for (const Failure& c : cases) {
        Arm(c.call, c.code);
        SerialPort port(device_.com);
        const int closes = armed.closes;
        EXPECT_EQ(port.Open(), c.result) << c.what;
        EXPECT_FALSE(port.IsOpen()) << c.what;
        EXPECT_EQ(armed.closes, closes + 1) << c.what << ": released at once";
        EXPECT_EQ(port.GetErrorCount(), 0u) << c.what;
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
    Arm(Call::PrepareTransfers, ZOBA_DI_PortReadEventFailed);
    SerialPort port(device_.com);
    EXPECT_EQ(port.Open(), ZOBA_DI_PortReadEventFailed);
    EXPECT_EQ(lowLatency.calls, 1);
    EXPECT_EQ(lowLatency.clears, 1);
}

TEST_F(FailingCalls, WriteFailuresHaveTheirCodes) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    const std::vector<uint8_t> frame = {0x5A, 0x00, 0x03, 0xBB, 0x01, 0x01, 0xE6};
    const Failure cases[] = {
        {Call::Write, ZOBA_DI_PortWriteFailed, ZOBA_DI_PortWriteFailed, "write refused"},
        {Call::Write, ZOBA_DI_PortWriteTimeout, ZOBA_DI_PortWriteTimeout, "not done within 10 ms"},
        {Call::Write, ZOBA_DI_PortWriteResultFailed, ZOBA_DI_PortWriteResultFailed,
         "the write failed"},
        {Call::Write, ZOBA_DI_PortWriteIncomplete, ZOBA_DI_PortWriteIncomplete,
         "fewer bytes written"},
        {Call::OutputBusy, ZOBA_DI_OK, ZOBA_DI_PortStatusFailed, "output queue not empty"},
        {Call::WriteInProgress, ZOBA_DI_OK, ZOBA_DI_PortStatusFailed, "earlier write going out"},
    };
    for (const Failure& c : cases) {
        Arm(c.call, c.code);
        EXPECT_EQ(port.Write(frame), c.result) << c.what;
        EXPECT_EQ(port.GetErrorCount(), 0u) << c.what;
        EXPECT_EQ(port.Write(frame), ZOBA_DI_OK) << "after " << c.what;
    }
}

// A write refused because the one before it is still going out touches nothing of
// that one: the system may still be reading its bytes.
TEST_F(FailingCalls, AWriteStillGoingOutKeepsItsBytes) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    const std::vector<uint8_t> first = {0x5A, 0x00, 0x03, 0xBB, 0x01, 0x01, 0xE6};
    Arm(Call::Write, ZOBA_DI_PortWriteTimeout);
    ASSERT_EQ(port.Write(first), ZOBA_DI_PortWriteTimeout);
    const uint8_t* handedOver = armed.written;
    ASSERT_NE(handedOver, first.data()) << "the system gets the port's copy";
    for (const Call busy : {Call::WriteInProgress, Call::OutputBusy}) {
        Arm(busy);
        EXPECT_EQ(port.Write(std::vector<uint8_t>(7, 0xEE)), ZOBA_DI_PortStatusFailed);
        EXPECT_EQ(std::vector<uint8_t>(handedOver, handedOver + first.size()), first);
    }
}

TEST_F(FailingCalls, ReadFailuresHaveTheirCodes) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    uint8_t buffer[PORT_TRANSFER_LIMIT];
    uint32_t count = 0;
    Arm(Call::Read, ZOBA_DI_PortReadTimeout);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadTimeout);
    Arm(Call::Read, ZOBA_DI_PortReadFailed);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadFailed);
    EXPECT_EQ(port.GetErrorCount(), 0u);
    Arm(Call::StatusQuery);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortStatusFailed);
    EXPECT_EQ(port.GetErrorCount(), 1u);
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_OK);
    EXPECT_EQ(port.GetErrorCount(), 0u);
}

TEST_F(FailingCalls, ErrorCountRisesStopsAt65535AndResets) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    uint32_t waiting = 0;
    Arm(Call::StatusQuery, ZOBA_DI_OK, -1);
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
    Arm(Call::StatusQuery, ZOBA_DI_OK, 3);
    port.QueryQueues(nullptr, nullptr);
    EXPECT_EQ(port.Write(std::vector<uint8_t>(2049, 0)), ZOBA_DI_PortWriteTooLong);
    EXPECT_EQ(port.GetErrorCount(), 1u);
}

// A read still in progress after its wait is collected by the following reads, with no
// status query and no new read meanwhile.
TEST_F(FailingCalls, APendingReadIsCollectedWithoutAStatusQuery) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    uint8_t buffer[PORT_TRANSFER_LIMIT];
    uint32_t count = 99;
    {
        std::lock_guard<std::mutex> hold(held.lock);
        held.holdNext = true;
    }
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadTimeout);
    Arm(Call::StatusQuery, ZOBA_DI_OK, -1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortReadTimeout) << "still in progress";
    }
    EXPECT_EQ(port.GetErrorCount(), 0u) << "no status asked while a read is in progress";
    const std::vector<uint8_t> first = {0x5A, 0x00, 0x03, 0xBB};
    {
        std::lock_guard<std::mutex> hold(held.lock);
        EXPECT_EQ(held.reads, 1) << "no read started while one was in progress";
        held.completion = first;
        held.completed = true;
    }
    ASSERT_EQ(port.Read(buffer, &count), ZOBA_DI_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count), first);
    // The next read asks for the status again.
    EXPECT_EQ(port.Read(buffer, &count), ZOBA_DI_PortStatusFailed);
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
        ASSERT_TRUE(AwaitHeld([](HeldRead& h) { return h.inProgress; }));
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

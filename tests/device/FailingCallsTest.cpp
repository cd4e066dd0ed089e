// The port's failure codes that no real line produces, from system calls that a test
// makes fail one at a time. Every other call goes to the system on a simulated port.

#include <functional>
#include <string>

#include "device/SimFixture.h"
#include "transport/SerialPort.h"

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

const sys::SerialApi& Real() { return sys::RealSerial(); }

void* FakeCreateFile(const char* path, uint32_t* lastError) {
    if (Fires(Call::CreateFileDenied) || Fires(Call::CreateFileMissing)) {
        *lastError = armed.call == Call::CreateFileDenied ? 5 : 2;
        return sys::INVALID_PORT_HANDLE;
    }
    return Real().CreateFile(path, lastError);
}
bool FakeGetTimeouts(void* h, sys::PortTimeouts* t) {
    return !Fires(Call::GetTimeouts) && Real().GetTimeouts(h, t);
}
bool FakeSetTimeouts(void* h, const sys::PortTimeouts* t) {
    return !Fires(Call::SetTimeouts) && Real().SetTimeouts(h, t);
}
bool FakeGetState(void* h, sys::LineSettings* s) {
    return !Fires(Call::GetState) && Real().GetState(h, s);
}
bool FakeSetState(void* h, const sys::LineSettings* s) {
    return !Fires(Call::SetState) && Real().SetState(h, s);
}
bool FakeClearError(void* h, uint32_t* in, uint32_t* out) {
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
void* FakeCreateIoEvent() {
    void* event = Real().CreateIoEvent();
    const bool readEvent = armed.eventsCreated++ % 2 == 0;
    if ((readEvent && Fires(Call::ReadEvent)) || (!readEvent && Fires(Call::WriteEvent))) {
        Real().CloseIoEvent(event);
        return nullptr;
    }
    return event;
}
bool FakeReadFile(void* h, uint8_t* b, uint32_t n, sys::AsyncBlock* block, uint32_t* e) {
    if (Fires(Call::ReadFile)) {
        *e = 87;
        return false;
    }
    return Real().ReadFile(h, b, n, block, e);
}
bool FakeWriteFile(void* h, const uint8_t* b, uint32_t n, sys::AsyncBlock* block, uint32_t* e) {
    if (Fires(Call::WriteFileRefused)) {
        *e = 87;
        return false;
    }
    // One byte short of what was asked for.
    return Real().WriteFile(h, b, Fires(Call::WriteShort) ? n - 1 : n, block, e);
}
bool FakeWaitIo(sys::AsyncBlock* block, uint32_t ms) {
    if (Fires(Call::WriteWait)) {
        Real().WaitIo(block, ms);
        return false;
    }
    return Real().WaitIo(block, ms);
}
bool FakeGetResult(void* h, sys::AsyncBlock* block, uint32_t* bytes, uint32_t* e) {
    const bool ok = Real().GetResult(h, block, bytes, e);
    if (ok && (Fires(Call::ReadResult) || Fires(Call::WriteResult))) {
        *e = 31;
        return false;
    }
    return ok;
}

class FailingCalls : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        armed = Armed{};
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
        SerialPort port(device.com);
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
        SerialPort port(device.com);
        EXPECT_EQ(port.Open(), c.code) << c.what;
        EXPECT_FALSE(port.IsOpen()) << c.what;
        // Whatever the failed open had taken is released: the port opens again.
        ExpectPortWorks();
    }
}

TEST_F(FailingCalls, WriteFailuresHaveTheirCodes) {
    SerialPort port(device.com);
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
}

TEST_F(FailingCalls, ReadFailuresHaveTheirCodes) {
    SerialPort port(device.com);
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
    SerialPort port(device.com);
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

} // namespace

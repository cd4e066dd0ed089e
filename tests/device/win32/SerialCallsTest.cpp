// Each system call of the Win32 serial operations failing in turn, or answering in part,
// on a simulated COM port: the code the operation gives it, and every handle made
// closed again with no transfer left to the port's blocks. Calls a case does not script
// go to the system.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/CallScript.h"
#include "device/OpenedPort.h"
#include "device/SimFixture.h"
#include "platform/SerialSys.h"
#include "platform/win32/SerialCalls.h"
#include "transport/SerialPort.h"

namespace zvtest {
namespace {

enum class Call {
    CreateFile,
    GetTimeouts,
    SetTimeouts,
    GetState,
    SetState,
    Purge,
    ClearError,
    CreateEvent,
    Wait,
    ReadFile,
    WriteFile,
    GetResult,
};

// What one scripted call answers: `ok`, and when false `error` as the last error. A
// ClearCommError that succeeds reports `value` bytes in the input queue, a
// GetOverlappedResult `value` bytes moved (a read's filled with kReadByte); a
// wait that succeeds is signalled, one that fails timed out. A scripted ReadFile or
// WriteFile starts no transfer of the system's: it stays the fake's until a scripted
// result ends it or CancelIoEx cancels it.
struct Step {
    Call call;
    BOOL ok;
    DWORD error = 0;
    DWORD value = 0;
};

Step Fail(Call call, DWORD error) {
    return {call, FALSE, error};
}
Step Pending(Call call) {
    return {call, FALSE, ERROR_IO_PENDING};
}
Step Done(Call call, DWORD bytes) {
    return {call, TRUE, 0, bytes};
}
const Step kSignalled = {Call::Wait, TRUE};
const Step kTimedOut = {Call::Wait, FALSE};

constexpr uint8_t kReadByte = 0xA7;

struct Script {
    CallScript<Call, Step> steps;
    std::set<HANDLE> handles; // made and not yet closed
    int made = 0;
    std::map<OVERLAPPED*, bool> transfers; // the fake's, and whether cancelled
    std::vector<std::string> closing;      // cancels and waits for a result, in order
    OVERLAPPED* readBlock = nullptr;
    OVERLAPPED* writeBlock = nullptr;
    uint8_t* readBuffer = nullptr;
    COMMTIMEOUTS timeoutsGot{};
    COMMTIMEOUTS timeoutsSet{};
    DCB stateGot{};
    DCB stateSet{};
    int readFiles = 0;

    std::string Name(OVERLAPPED* block) const {
        return block == readBlock ? "read" : block == writeBlock ? "write" : "other";
    }
} script;

const sys::SerialCalls& Real() {
    return sys::RealCalls();
}

BOOL Failed(const Step& step) {
    SetLastError(step.error);
    return FALSE;
}

// A scripted answer of a call with nothing to hand back; the system's otherwise.
template <typename RealCall> BOOL Answer(Call call, RealCall real) {
    Step step{};
    if (!script.steps.Take(call, &step)) {
        return real();
    }
    return step.ok ? TRUE : Failed(step);
}

HANDLE Made(HANDLE handle, HANDLE none) {
    if (handle != none) {
        script.handles.insert(handle);
        ++script.made;
    }
    return handle;
}

HANDLE WINAPI FakeCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model) {
    Step step{};
    if (script.steps.Take(Call::CreateFile, &step) && !step.ok) {
        Failed(step);
        return INVALID_HANDLE_VALUE;
    }
    return Made(Real().CreateFileA(path, access, share, security, disposition, flags, model),
                INVALID_HANDLE_VALUE);
}
HANDLE WINAPI FakeCreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial,
                              LPCWSTR name) {
    Step step{};
    if (script.steps.Take(Call::CreateEvent, &step) && !step.ok) {
        Failed(step);
        return nullptr;
    }
    return Made(Real().CreateEventW(security, manual, initial, name), nullptr);
}
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
    script.handles.erase(handle);
    return Real().CloseHandle(handle);
}

BOOL WINAPI FakeGetTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    const BOOL ok =
        Answer(Call::GetTimeouts, [&] { return Real().GetCommTimeouts(port, timeouts); });
    script.timeoutsGot = *timeouts;
    return ok;
}
BOOL WINAPI FakeSetTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    script.timeoutsSet = *timeouts;
    return Answer(Call::SetTimeouts, [&] { return Real().SetCommTimeouts(port, timeouts); });
}
BOOL WINAPI FakeGetState(HANDLE port, LPDCB state) {
    const BOOL ok = Answer(Call::GetState, [&] { return Real().GetCommState(port, state); });
    script.stateGot = *state;
    return ok;
}
BOOL WINAPI FakeSetState(HANDLE port, LPDCB state) {
    script.stateSet = *state;
    return Answer(Call::SetState, [&] { return Real().SetCommState(port, state); });
}
BOOL WINAPI FakePurge(HANDLE port, DWORD flags) {
    return Answer(Call::Purge, [&] { return Real().PurgeComm(port, flags); });
}
BOOL WINAPI FakeClearError(HANDLE port, LPDWORD errors, LPCOMSTAT status) {
    Step step{};
    if (!script.steps.Take(Call::ClearError, &step)) {
        return Real().ClearCommError(port, errors, status);
    }
    if (!step.ok) {
        return Failed(step);
    }
    *errors = 0;
    *status = COMSTAT{};
    status->cbInQue = step.value;
    return TRUE;
}

DWORD WINAPI FakeWait(HANDLE event, DWORD timeoutMs) {
    Step step{};
    if (!script.steps.Take(Call::Wait, &step)) {
        return Real().WaitForSingleObject(event, timeoutMs);
    }
    return step.ok ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// A scripted transfer: done at once or pending, both the fake's until their result.
BOOL Start(const Step& step, OVERLAPPED* block) {
    if (step.ok || step.error == ERROR_IO_PENDING) {
        script.transfers[block] = false;
    }
    return step.ok ? TRUE : Failed(step);
}

BOOL WINAPI FakeReadFile(HANDLE port, LPVOID buffer, DWORD count, LPDWORD bytes,
                         LPOVERLAPPED block) {
    script.readBlock = block;
    script.readBuffer = static_cast<uint8_t*>(buffer);
    ++script.readFiles;
    Step step{};
    return script.steps.Take(Call::ReadFile, &step)
               ? Start(step, block)
               : Real().ReadFile(port, buffer, count, bytes, block);
}
BOOL WINAPI FakeWriteFile(HANDLE port, LPCVOID bytes, DWORD count, LPDWORD written,
                          LPOVERLAPPED block) {
    script.writeBlock = block;
    Step step{};
    return script.steps.Take(Call::WriteFile, &step)
               ? Start(step, block)
               : Real().WriteFile(port, bytes, count, written, block);
}

BOOL WINAPI FakeCancel(HANDLE port, LPOVERLAPPED block) {
    script.closing.push_back("cancel " + script.Name(block));
    const auto transfer = script.transfers.find(block);
    if (transfer == script.transfers.end()) {
        return Real().CancelIoEx(port, block);
    }
    transfer->second = true;
    return TRUE;
}

// A fake transfer unscripted: in progress until cancelled, then aborted.
BOOL Unscripted(OVERLAPPED* block, bool cancelled, BOOL wait) {
    if (!cancelled && !wait) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (!cancelled) {
        ADD_FAILURE() << "waits for a " << script.Name(block) << " that nothing ends";
    }
    script.transfers.erase(block);
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
}

BOOL WINAPI FakeGetResult(HANDLE port, LPOVERLAPPED block, LPDWORD bytes, BOOL wait) {
    if (wait) {
        script.closing.push_back("wait for " + script.Name(block));
    }
    const auto transfer = script.transfers.find(block);
    Step step{};
    if (!script.steps.Take(Call::GetResult, &step)) {
        return transfer == script.transfers.end()
                   ? Real().GetOverlappedResult(port, block, bytes, wait)
                   : Unscripted(block, transfer->second, wait);
    }
    if (step.ok || step.error != ERROR_IO_INCOMPLETE) {
        script.transfers.erase(block);
    }
    if (!step.ok) {
        return Failed(step);
    }
    if (block == script.readBlock) {
        std::fill_n(script.readBuffer, step.value, kReadByte);
    }
    *bytes = step.value;
    return TRUE;
}

class SerialCalls : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        script = Script{};
        sys::Calls() = {FakeCreateFile, FakeGetTimeouts, FakeSetTimeouts, FakeGetState,
                        FakeSetState,   FakePurge,       FakeClearError,  FakeCreateEvent,
                        FakeWait,       FakeReadFile,    FakeWriteFile,   FakeGetResult,
                        FakeCancel,     FakeCloseHandle};
    }

    void TearDown() override {
        sys::Calls() = sys::RealCalls();
        SimDeviceTest::TearDown();
    }

    void Run(const std::vector<Step>& steps) {
        script.closing.clear();
        script.steps.Load(steps);
    }

    // Every scripted call was made; no handle is left open and no transfer to a block.
    void ExpectSpentAndClosed(const std::string& what) {
        EXPECT_EQ(script.steps.Unused(), 0u) << what << ": a scripted call was never made";
        EXPECT_TRUE(script.handles.empty()) << what << ": a handle left open";
        EXPECT_TRUE(script.transfers.empty()) << what << ": a transfer left to its block";
    }
};

TEST_F(SerialCalls, EachOpenStepFailingHasItsCodeAndClosesWhatItMade) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        ResultCode result;
    };
    const Case cases[] = {
        {"held elsewhere", {Fail(Call::CreateFile, ERROR_ACCESS_DENIED)}, ZOBA_DI_PortAccessDenied},
        {"no such port", {Fail(Call::CreateFile, ERROR_FILE_NOT_FOUND)}, ZOBA_DI_PortOpenFailed},
        {"time-outs unread",
         {Fail(Call::GetTimeouts, ERROR_GEN_FAILURE)},
         ZOBA_DI_PortGetTimeoutsFailed},
        {"time-outs refused",
         {Fail(Call::SetTimeouts, ERROR_INVALID_PARAMETER)},
         ZOBA_DI_PortSetTimeoutsFailed},
        {"line settings unread",
         {Fail(Call::GetState, ERROR_GEN_FAILURE)},
         ZOBA_DI_PortGetStateFailed},
        {"line settings refused",
         {Fail(Call::SetState, ERROR_INVALID_PARAMETER)},
         ZOBA_DI_PortSetStateFailed},
        {"status unknown after the purge",
         {Fail(Call::ClearError, ERROR_GEN_FAILURE)},
         ZOBA_DI_PortStatusFailed},
        {"input left after the purge", {Done(Call::ClearError, 7)}, ZOBA_DI_PortInputNotEmpty},
        {"no read event",
         {Fail(Call::CreateEvent, ERROR_NOT_ENOUGH_MEMORY)},
         ZOBA_DI_PortReadEventFailed},
        {"no write event",
         {{Call::CreateEvent, TRUE}, Fail(Call::CreateEvent, ERROR_NOT_ENOUGH_MEMORY)},
         ZOBA_DI_PortWriteEventFailed},
        // The purge's own answer is not looked at: the status query after it decides.
        {"purge refused", {Fail(Call::Purge, ERROR_GEN_FAILURE)}, ZOBA_DI_OK},
    };
    for (const Case& c : cases) {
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
    EXPECT_GE(script.made, 9) << "the system's calls were reached";
}

// The write time-out and the line's six settings are the port's; the read time-outs and
// the DCB's other fields stay as the driver has them.
TEST_F(SerialCalls, TheOpenSetsTheWriteTimeoutAndTheLineAndKeepsTheRest) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    COMMTIMEOUTS timeouts = script.timeoutsGot;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 2000;
    EXPECT_EQ(std::memcmp(&timeouts, &script.timeoutsSet, sizeof timeouts), 0);
    DCB line = script.stateGot;
    line.BaudRate = CBR_115200;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    EXPECT_EQ(std::memcmp(&line, &script.stateSet, sizeof line), 0);
    EXPECT_EQ(script.stateSet.DCBlength, sizeof(DCB));
}

TEST_F(SerialCalls, ReadsMapEachAnswerToItsCode) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        ResultCode result;
        uint32_t bytes;  // the count delivered
        bool inProgress; // left to a later Read
    };
    const DWORD aborted = ERROR_OPERATION_ABORTED;
    const Case cases[] = {
        {"done at once", {Done(Call::ReadFile, 3), Done(Call::GetResult, 3)}, ZOBA_DI_OK, 3, false},
        {"pending, done within the wait",
         {Pending(Call::ReadFile), kSignalled, Done(Call::GetResult, 4)},
         ZOBA_DI_OK,
         4,
         false},
        {"pending, failed within the wait",
         {Pending(Call::ReadFile), kSignalled, Fail(Call::GetResult, aborted)},
         ZOBA_DI_PortReadFailed,
         0,
         false},
        {"done at once, its result failed",
         {Done(Call::ReadFile, 3), Fail(Call::GetResult, ERROR_GEN_FAILURE)},
         ZOBA_DI_PortReadFailed,
         0,
         false},
        {"pending past the wait",
         {Pending(Call::ReadFile), kTimedOut},
         ZOBA_DI_PortReadTimeout,
         0,
         true},
        // A refused read takes the wait too; nothing is left in progress.
        {"refused",
         {Fail(Call::ReadFile, ERROR_INVALID_PARAMETER), kTimedOut},
         ZOBA_DI_PortReadTimeout,
         0,
         false},
        {"refused, and the event set",
         {Fail(Call::ReadFile, ERROR_INVALID_PARAMETER), kSignalled,
          Fail(Call::GetResult, ERROR_INVALID_PARAMETER)},
         ZOBA_DI_PortReadFailed,
         0,
         false},
        {"signalled, yet still in progress",
         {Pending(Call::ReadFile), kSignalled, Fail(Call::GetResult, ERROR_IO_INCOMPLETE)},
         ZOBA_DI_PortReadFailed,
         0,
         true},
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
            EXPECT_EQ(sys::RealSerial().ReadInProgress(port.Get()), c.inProgress) << c.what;
        }
        // A read left in progress is cancelled and waited for before the handles go.
        const std::vector<std::string> closing = {"cancel read", "wait for read"};
        EXPECT_EQ(script.closing, c.inProgress ? closing : std::vector<std::string>{}) << c.what;
        ExpectSpentAndClosed(c.what);
    }
}

// A read that outlives its wait is collected by the later Reads, whatever they ask for,
// and no other read starts meanwhile; one that failed meanwhile delivers nothing.
TEST_F(SerialCalls, AReadPastItsWaitIsCollectedByALaterRead) {
    for (const bool fails : {false, true}) {
        const std::string what = fails ? "failed meanwhile" : "done meanwhile";
        OpenedPort port(device_.com);
        ASSERT_TRUE(port.Opened());
        const sys::SerialApi& api = sys::RealSerial();
        uint8_t buffer[16] = {};
        uint32_t count = 99;
        Run({Pending(Call::ReadFile), kTimedOut});
        ASSERT_EQ(api.Read(port.Get(), buffer, 8, 5, &count), ZOBA_DI_PortReadTimeout);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(api.Read(port.Get(), buffer, 0, 5, &count), ZOBA_DI_PortReadTimeout) << what;
            EXPECT_TRUE(api.ReadInProgress(port.Get())) << what;
        }
        Run({fails ? Fail(Call::GetResult, ERROR_OPERATION_ABORTED) : Done(Call::GetResult, 6)});
        ASSERT_EQ(api.Read(port.Get(), buffer, 0, 5, &count), ZOBA_DI_OK) << what;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count),
                  std::vector<uint8_t>(fails ? 0 : 6, kReadByte))
            << what;
        EXPECT_FALSE(api.ReadInProgress(port.Get())) << what;
        EXPECT_EQ(script.readFiles, 1) << what << ": no read started meanwhile";
        EXPECT_EQ(script.steps.Unused(), 0u) << what;
        script.readFiles = 0;
    }
    ExpectSpentAndClosed("collected");
}

TEST_F(SerialCalls, WritesMapEachAnswerToItsCode) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        ResultCode result;
        bool inProgress; // still going out after the Write
    };
    const Case cases[] = {
        {"the system's write", {}, ZOBA_DI_OK, false},
        {"pending, done within the wait",
         {Pending(Call::WriteFile), kSignalled, Done(Call::GetResult, 16)},
         ZOBA_DI_OK,
         false},
        {"refused", {Fail(Call::WriteFile, ERROR_INVALID_HANDLE)}, ZOBA_DI_PortWriteFailed, false},
        {"pending, its result failed",
         {Pending(Call::WriteFile), kSignalled, Fail(Call::GetResult, ERROR_OPERATION_ABORTED)},
         ZOBA_DI_PortWriteResultFailed,
         false},
        {"done at once, its result failed",
         {Done(Call::WriteFile, 16), kSignalled, Fail(Call::GetResult, ERROR_GEN_FAILURE)},
         ZOBA_DI_PortWriteResultFailed,
         false},
        {"fewer bytes written",
         {Pending(Call::WriteFile), kSignalled, Done(Call::GetResult, 10)},
         ZOBA_DI_PortWriteIncomplete,
         false},
        {"pending past the wait",
         {Pending(Call::WriteFile), kTimedOut},
         ZOBA_DI_PortWriteTimeout,
         true},
    };
    // Bytes no frame starts with: the device discards them.
    const std::vector<uint8_t> bytes(16, 0x00);
    for (const Case& c : cases) {
        {
            OpenedPort port(device_.com);
            ASSERT_TRUE(port.Opened()) << c.what;
            Run(c.steps);
            EXPECT_EQ(sys::RealSerial().Write(port.Get(), bytes.data(),
                                              static_cast<uint32_t>(bytes.size()), 10),
                      c.result)
                << c.what;
            // Asked once more: still in progress while the system says so.
            EXPECT_EQ(sys::RealSerial().WriteInProgress(port.Get()), c.inProgress) << c.what;
        }
        const std::vector<std::string> closing = {"cancel write", "wait for write"};
        EXPECT_EQ(script.closing, c.inProgress ? closing : std::vector<std::string>{}) << c.what;
        ExpectSpentAndClosed(c.what);
    }
}

// A write past its wait is in progress until its result is in; then the next write may
// go out.
TEST_F(SerialCalls, AWritePastItsWaitEndsWhenItsResultIsIn) {
    OpenedPort port(device_.com);
    ASSERT_TRUE(port.Opened());
    const sys::SerialApi& api = sys::RealSerial();
    const std::vector<uint8_t> bytes(16, 0x00);
    Run({Pending(Call::WriteFile), kTimedOut, Fail(Call::GetResult, ERROR_IO_INCOMPLETE),
         Done(Call::GetResult, 16)});
    ASSERT_EQ(api.Write(port.Get(), bytes.data(), 16, 10), ZOBA_DI_PortWriteTimeout);
    EXPECT_TRUE(api.WriteInProgress(port.Get()));
    EXPECT_FALSE(api.WriteInProgress(port.Get()));
    EXPECT_EQ(script.steps.Unused(), 0u);
    EXPECT_EQ(api.Write(port.Get(), bytes.data(), 16, 10), ZOBA_DI_OK) << "the system's write";
    EXPECT_FALSE(api.WriteInProgress(port.Get()));
}

} // namespace
} // namespace zvtest

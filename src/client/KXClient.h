#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Thread.h"
#include "base/ResultCode.h"
#include "transport/FrameEncoder.h"
#include "transport/FrameParser.h"
#include "transport/LineCapture.h"
#include "transport/MessageQueue.h"
#include "transport/OS_Event.h"
#include "transport/ReceiveQueue.h"
#include "transport/SerialPort.h"
#include "transport/WaitTimer.h"
#include "client/UpdateStatus.h"

constexpr uint32_t RESPONSE_BUFFER_SIZE = 2048;
constexpr uint32_t WORD_BUFFER_WORDS = ZAVURUDIV_MAX_READ_WORDS;
constexpr uint32_t PORT_ERROR_LIMIT = 10;
constexpr uint32_t WORKER_STOP_WAIT_MS = 500;
// How long after a request with data went unanswered its answer is still expected:
// its own time-out again, up to this.
constexpr uint16_t LATE_ANSWER_WINDOW_LIMIT_MS = 200;
// Windows kept at once, one per command code; more codes than this rarely time out
// within one window of each other.
constexpr size_t LATE_ANSWER_WINDOWS = 4;

struct DeviceState {
    uint8_t minAppVersionHigh;
    uint8_t minAppVersionLow;
    char textA[130];
    char textB[601];
    uint32_t stateFlags;
};

// One open device: its port, the two queues, the I/O worker thread that alone
// touches the port, the response buffers and the status a field upgrade publishes.
class KXClient {
public:
    KXClient();
    ~KXClient();
    KXClient(const KXClient&) = delete;
    KXClient& operator=(const KXClient&) = delete;

    ResultCode Open(int32_t portNumber);
    void Close();
    void StartWorker();
    void StopWorker();
    // Stops the worker at library unload, where the loader may unmap the code as
    // soon as the teardown returns.
    void StopWorkerForUnload();

    ResultCode Transact(uint16_t command, const uint8_t* payload, uint16_t payloadLength,
                        uint8_t* response, uint32_t capacity, uint32_t* dataLength,
                        uint16_t timeoutMs);

    // Device operations, one command each.
    ResultCode GetDeviceInfo(uint8_t* buffer, uint32_t capacity, uint32_t* count);
    ResultCode GetStatus(int32_t* words, uint32_t capacity, uint32_t* count);
    ResultCode GetControl(int32_t* words, uint32_t capacity, uint32_t* count);
    ResultCode GetCurrLimConfig(int32_t* words, uint32_t capacity, uint32_t* count);
    ResultCode SetControl(const int32_t* words, uint32_t count);
    ResultCode SetCurrLimConfig(const int32_t* words, uint32_t count);
    ResultCode SetDutyCycle(int32_t value);
    ResultCode ReadCalibrationSector(uint8_t* buffer);
    ResultCode WriteCalibrationSector(const uint8_t* buffer);
    ResultCode TestRoutine(uint16_t command, uint64_t* value, uint32_t* count, uint16_t timeoutMs);

    // Clears the clearMask bits of stateFlags, sends the command and records what
    // the answer says.
    ResultCode SendStateCommand(uint16_t command, const uint8_t* payload, uint16_t payloadLength,
                                uint16_t timeoutMs, uint32_t clearMask);
    ResultCode SendStateCommand(uint16_t command, uint16_t timeoutMs, uint32_t clearMask);
    const DeviceState& GetDeviceState() const { return deviceState; }
    void ClearStateFlags(uint32_t mask) { deviceState.stateFlags &= ~mask; }

    // Published by the field upgrade that runs on this client, read by any thread.
    UpdateStatus& Status() { return updateStatus; }

    bool IsOpen() const { return port != nullptr; }

private:
    // Lets a test or fuzz harness stand in for the worker thread and the device:
    // it takes the request frames as the worker does and feeds the answers.
    friend class KXClientTestAccess;

    static unsigned WorkerMain(void* argument);
    void RunWorker();
    void FeedReceived(const uint8_t* bytes, uint32_t count);
    bool TakeRequest(zv::Message& frame);
    bool DropUnreadInput(uint8_t* buffer, const zv::Message& request);
    void NoteLineState(bool read, ResultCode readResult);
    void ReleasePort();
    ResultCode GetWords(uint16_t command, int32_t* words, uint32_t capacity, uint32_t* count);
    ResultCode SetWords(uint16_t command, const int32_t* words, uint32_t count);
    void RecordStateReply(uint16_t command);
    bool ReceiveAnswer(const EncodedFrame* request, uint16_t timeoutMs, zv::Message& answer);
    void WaitOutLateAnswer(uint16_t command);
    void OpenLateAnswerWindow(uint16_t command, uint16_t timeoutMs);

    std::unique_ptr<SerialPort> port;
    zv::CapturePort capture;
    // Used on the calling thread only.
    FrameEncoder encoder;
    ReceiveQueue rxQueue;
    // Fed and reset by the worker only.
    FrameParser rxParser;
    // The worker's reads fail: the capture has its "port lost".
    bool lineLost = false;
    MessageQueue txQueue;
    // Requests pushed onto txQueue (by the calling thread) and taken from it (by the
    // worker). txQueue drops nothing and is never cleared, so the n-th frame taken is
    // the n-th request pushed.
    uint32_t requestsQueued;
    uint32_t requestsTaken;
    sys::Thread* workerThread;
    OS_Event stopEvent;
    OS_Event exitedEvent;
    // Set by the worker once it runs, and the release of a worker parked at its exit.
    OS_Event startedEvent;
    OS_Event releaseEvent;
    // Times the worker's two waits of every cycle; only the worker waits on it.
    WaitTimer workerTimer;
    uint8_t responseBuffer[RESPONSE_BUFFER_SIZE];
    uint32_t responseLength;
    int32_t wordBuffer[WORD_BUFFER_WORDS];
    DeviceState deviceState;
    UpdateStatus updateStatus;

    // The protocol carries no request number, so the late answer to a timed-out set or
    // write would pass every check of a later request with the same code. Such a
    // request waits until the earlier one's answer can no longer come.
    struct LateAnswerWindow {
        uint16_t command;
        std::chrono::steady_clock::time_point end;
    };
    std::array<LateAnswerWindow, LATE_ANSWER_WINDOWS> lateAnswers;
};

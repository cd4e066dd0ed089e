#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interface/ResultText.h"
#include "transport/CriticalSection.h"
#include "transport/FrameChannel.h"
#include "transport/MessageQueue.h"
#include "transport/OS_Event.h"
#include "transport/SerialPort.h"

constexpr uint32_t RESPONSE_BUFFER_SIZE = 2048;
constexpr uint32_t WORD_BUFFER_WORDS = 128;
constexpr uint32_t PORT_ERROR_LIMIT = 10;
constexpr uint32_t WORKER_STOP_WAIT_MS = 500;

struct DeviceState {
    uint8_t minAppVersionHigh;
    uint8_t minAppVersionLow;
    char textA[130];
    char textB[601];
    uint32_t stateFlags;
};

// One open device: its port, the two queues, the I/O worker thread that alone
// touches the port, the response buffers and what a field upgrade publishes.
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

    bool IsOpen() const { return port != nullptr; }
    bool WorkerRunning() const { return workerThread != nullptr; }

private:
    static unsigned WorkerMain(void* argument);
    void RunWorker();
    void ReleasePort();

    int32_t portNumber;
    std::unique_ptr<SerialPort> port;
    FrameChannel rxChannel;
    MessageQueue txQueue;
    void* workerThread;
    OS_Event stopEvent;
    OS_Event exitedEvent;
    // Set by the worker once it runs, and the release of a worker parked at its exit.
    OS_Event startedEvent;
    OS_Event releaseEvent;
    uint8_t responseBuffer[RESPONSE_BUFFER_SIZE];
    uint32_t responseLength;
    int32_t wordBuffer[WORD_BUFFER_WORDS];
    DeviceState deviceState;
    CriticalSection clientLock;
    int32_t progress;
    std::string statusText;
};

#include "KXClient.h"

#include <cstring>
#include <new>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t WORKER_CYCLE_STOP_WAIT_MS = 5;
constexpr uint16_t WORKER_CYCLE_TRANSMIT_WAIT_MS = 1;
// How long an open waits for its new worker to report that it runs. A thread that
// has not reached its start routine when the library is unloaded would later run
// on a freed client.
constexpr uint32_t WORKER_START_WAIT_MS = 2000;

} // namespace

KXClient::KXClient() : KXClient(sys::SleepMs) {}

KXClient::KXClient(UpgradePause pause)
    : portNumber(0), port(nullptr), workerThread(nullptr), responseBuffer(), responseLength(0),
      wordBuffer(), deviceState(), progress(0), upgradePause(pause) {
    {
        LockHold hold(clientLock);
        statusText.clear();
    }
    {
        LockHold hold(clientLock);
        progress = 0;
    }
    std::memset(&deviceState, 0, sizeof deviceState);
}

KXClient::~KXClient() {
    std::string().swap(statusText);
    clientLock.Delete();
    StopWorker();
    ReleasePort();
    exitedEvent.Close();
    stopEvent.Close();
}

void KXClient::ReleasePort() { port.reset(); }

ResultCode KXClient::Open(int32_t newPortNumber) {
    if (port != nullptr) {
        StopWorker();
        ReleasePort();
    }
    portNumber = newPortNumber;
    port.reset(new SerialPort(portNumber));
    const ResultCode code = port->Open();
    if (code != ZOBA_DI_OK) {
        StopWorker();
        ReleasePort();
        return code;
    }
    StartWorker();
    if (workerThread == nullptr) {
        // A port that no worker serves would answer nothing: report it as not opened.
        ReleasePort();
        return ZOBA_DI_PortOpenFailed;
    }
    return ZOBA_DI_OK;
}

void KXClient::Close() {
    StopWorker();
    ReleasePort();
}

void KXClient::StartWorker() {
    stopEvent.Reset();
    exitedEvent.Reset();
    startedEvent.Reset();
    releaseEvent.Reset();
    workerThread = sys::StartThread(WorkerMain, this);
    if (workerThread != nullptr) {
        startedEvent.Wait(WORKER_START_WAIT_MS);
    }
}

void KXClient::StopWorker() {
    // Without a started worker there is nothing to wait for.
    if (workerThread == nullptr) {
        return;
    }
    stopEvent.Set();
    if (!exitedEvent.Wait(WORKER_STOP_WAIT_MS)) {
        // The port and the queues stay until the worker has left them; its cycle is
        // bounded by a few short waits, so this ends.
        while (!sys::WaitEventOrThread(exitedEvent.NativeHandle(), workerThread,
                                       WORKER_STOP_WAIT_MS)) {
        }
    }
    sys::ReleaseAndJoin(workerThread, releaseEvent.NativeHandle());
    workerThread = nullptr;
}

void KXClient::StopWorkerForUnload() {
    if (workerThread == nullptr) {
        return;
    }
    stopEvent.Set();
    // At process exit the system has ended the workers already, and the thread
    // handle tells so at once where the exit event never would.
    const bool parked =
        sys::WaitEventOrThread(exitedEvent.NativeHandle(), workerThread, WORKER_STOP_WAIT_MS);
    if (sys::DiscardParkedThread(workerThread, exitedEvent.NativeHandle(),
                                 releaseEvent.NativeHandle(), parked)) {
        exitedEvent.Disown();
        releaseEvent.Disown();
    }
    workerThread = nullptr;
}

unsigned KXClient::WorkerMain(void* argument) {
    static_cast<KXClient*>(argument)->RunWorker();
    return 0;
}

void KXClient::RunWorker() {
    startedEvent.Set();
    uint8_t readBuffer[PORT_TRANSFER_LIMIT];
    Message frame;
    for (;;) {
        if (stopEvent.Wait(WORKER_CYCLE_STOP_WAIT_MS, &workerTimer)) {
            break;
        }
        if (port == nullptr) {
            continue;
        }
        uint32_t count = 0;
        if (port->Read(readBuffer, &count) == ZOBA_DI_OK && count != 0) {
            FeedReceived(readBuffer, count);
        }
        if (port == nullptr) {
            continue;
        }
        txQueue.WaitForMessage(WORKER_CYCLE_TRANSMIT_WAIT_MS, &workerTimer);
        if (!txQueue.HasMessages()) {
            continue;
        }
        txQueue.Pop(frame);
        port->Write(frame);
        frame.clear();
    }
    sys::ParkExitedThread(exitedEvent.NativeHandle(), releaseEvent.NativeHandle());
}

void KXClient::FeedReceived(const uint8_t* bytes, uint32_t count) {
    try {
        rxChannel.Feed(bytes, count);
    } catch (const std::bad_alloc&) {
        // No memory for a response message: that answer is lost, the worker goes on.
    }
}

ResultCode KXClient::Transact(uint16_t command, const uint8_t* payload, uint16_t payloadLength,
                              uint8_t* response, uint32_t capacity, uint32_t* dataLength,
                              uint16_t timeoutMs) {
    *dataLength = 0;
    if (port != nullptr && port->GetErrorCount() > PORT_ERROR_LIMIT) {
        return ZOBA_DI_PortErrorLimit;
    }
    rxChannel.Clear();
    EncodedFrame frame{nullptr, 0};
    if (rxChannel.EncodeCommand(command, payload, payloadLength, frame) == 0) {
        txQueue.Push(frame.bytes, frame.length);
    }
    rxChannel.WaitForMessage(timeoutMs);
    if (!rxChannel.HasMessages()) {
        return ZOBA_DI_NoResponse;
    }
    Message answer;
    rxChannel.Pop(answer);
    if (answer.size() < 3) {
        return ZOBA_DI_ResponseTooShort;
    }
    if (static_cast<uint16_t>(answer[0] << 8 | answer[1]) != command) {
        return ZOBA_DI_ResponseWrongCommand;
    }
    if (answer[2] != 0) {
        return ZOBA_DI_ResponseStatusError;
    }
    const uint32_t available = static_cast<uint32_t>(answer.size() - 3);
    const uint32_t n = available < capacity ? available : capacity;
    *dataLength = n;
    if (n != 0) {
        std::memcpy(response, answer.data() + 3, n);
    }
    return ZOBA_DI_OK;
}

#include "KXClient.h"

#include <chrono>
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
// Full reads of unread input before a request: 8 KiB, some 0.7 s of a line at 115200
// baud, far more than a device sends while the worker's cycle is one of a few ms.
constexpr uint32_t UNREAD_INPUT_READ_LIMIT = 4;

} // namespace

KXClient::KXClient()
    : port(nullptr), rxParser(rxQueue), requestsQueued(0), requestsTaken(0),
      workerThread(nullptr), responseBuffer(), responseLength(0), wordBuffer(), deviceState(),
      lateAnswers() {}

// The worker uses the port, the queues and the events: it stops before any of them goes.
KXClient::~KXClient() {
    StopWorker();
    ReleasePort();
    capture.Close();
}

void KXClient::ReleasePort() { port.reset(); }

ResultCode KXClient::Open(int32_t portNumber) {
    if (port != nullptr) {
        StopWorker();
        ReleasePort();
    }
    port.reset(new SerialPort(portNumber));
    const ResultCode code = port->Open();
    if (code != ZOBA_DI_OK) {
        StopWorker();
        ReleasePort();
        return code;
    }
    // Before the worker starts, which reads it from then on.
    capture.Open(portNumber);
    StartWorker();
    if (workerThread == nullptr) {
        // A port that no worker serves would answer nothing: report it as not opened.
        ReleasePort();
        capture.Close();
        return ZOBA_DI_PortOpenFailed;
    }
    return ZOBA_DI_OK;
}

void KXClient::Close() {
    StopWorker();
    ReleasePort();
    capture.Close();
}

void KXClient::StartWorker() {
    stopEvent.Reset();
    exitedEvent.Reset();
    startedEvent.Reset();
    releaseEvent.Reset();
    lineLost = false;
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
    zv::Message frame;
    // A read still pending when the last request went out holds bytes from before it.
    bool pendingReadIsStale = false;
    for (;;) {
        if (stopEvent.Wait(WORKER_CYCLE_STOP_WAIT_MS, &workerTimer)) {
            break;
        }
        if (port == nullptr) {
            continue;
        }
        uint32_t count = 0;
        const ResultCode readResult = port->Read(readBuffer, &count);
        const bool read = readResult == ZOBA_DI_OK;
        NoteLineState(read, readResult);
        if (read && count != 0) {
            capture.Received(readBuffer, count);
        }
        if (pendingReadIsStale && !port->ReadPending()) {
            pendingReadIsStale = false;
            if (read && count != 0) {
                capture.Note("stale input of %u bytes dropped", static_cast<unsigned>(count));
            }
        } else if (read && count != 0) {
            FeedReceived(readBuffer, count);
        }
        if (port == nullptr) {
            continue;
        }
        txQueue.WaitForMessage(WORKER_CYCLE_TRANSMIT_WAIT_MS, &workerTimer);
        if (!TakeRequest(frame)) {
            continue;
        }
        pendingReadIsStale = DropUnreadInput(readBuffer, frame);
        const ResultCode written = port->Write(frame);
        if (written == ZOBA_DI_OK) {
            capture.Sent(frame.data(), static_cast<uint32_t>(frame.size()));
        } else {
            capture.Note("write of %u bytes failed: %d", static_cast<unsigned>(frame.size()),
                         static_cast<int>(written));
        }
        frame.clear();
    }
    sys::ParkExitedThread(exitedEvent.NativeHandle(), releaseEvent.NativeHandle());
}

// A port whose reads start failing has lost its line (the device file gone, the adapter
// pulled, the far end hung up): noted once, and again after reads worked once more.
void KXClient::NoteLineState(bool read, ResultCode readResult) {
    if (read == lineLost) {
        lineLost = !read;
        if (lineLost) {
            capture.Note("port lost: reads fail with %d", static_cast<int>(readResult));
        } else {
            capture.Note("port back: reads work again");
        }
    }
}

// The next request frame, with the receive side reset for it: whatever was parsed
// until now, and the frame in progress, came before the request and cannot answer it.
bool KXClient::TakeRequest(zv::Message& frame) {
    if (!txQueue.Pop(frame)) {
        return false;
    }
    rxParser.Reset();
    rxQueue.BeginRequest(++requestsTaken);
    return true;
}

// What the port holds just before a request is written arrived before it: read and
// dropped unparsed. A device that never stops sending is read for a bounded time. True
// when a read is left pending; what it brings is just as old.
bool KXClient::DropUnreadInput(uint8_t* buffer, const zv::Message& request) {
    uint32_t dropped = 0;
    for (uint32_t reads = 0; reads < UNREAD_INPUT_READ_LIMIT; ++reads) {
        uint32_t count = 0;
        const bool read = port->Read(buffer, &count) == ZOBA_DI_OK;
        if (read && count != 0) {
            capture.Received(buffer, count);
            dropped += count;
        }
        if (!read || count < PORT_TRANSFER_LIMIT) {
            break;
        }
    }
    if (dropped != 0 && request.size() > 5) {
        capture.Note("stale input dropped before request 0x%04X",
                     static_cast<unsigned>(request[4] << 8 | request[5]));
    }
    return port->ReadPending();
}

void KXClient::FeedReceived(const uint8_t* bytes, uint32_t count) {
    try {
        rxParser.Feed(bytes, count);
    } catch (const std::bad_alloc&) {
        // No memory for a response message: that answer is lost, the worker goes on.
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until `end`, rounded up so that a wait never ends early.
uint16_t MillisecondsUntil(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<uint16_t>(left < 0 ? 0 : left > 0xFFFF ? 0xFFFF : left);
}

// A line that echoes (a loopback plug, a half-duplex adapter) hands the request frame
// back; its payload is the request itself.
bool IsEchoOf(const zv::Message& received, const EncodedFrame& request) {
    const uint32_t requestLength = request.length - 5u;
    return received.size() == requestLength &&
           std::memcmp(received.data(), request.bytes + 4, requestLength) == 0;
}

} // namespace

ResultCode KXClient::Transact(uint16_t command, const uint8_t* payload, uint16_t payloadLength,
                              uint8_t* response, uint32_t capacity, uint32_t* dataLength,
                              uint16_t timeoutMs) {
    *dataLength = 0;
    if (port != nullptr && port->GetErrorCount() > PORT_ERROR_LIMIT) {
        return ZOBA_DI_PortErrorLimit;
    }
    // Requests without data are reads and queries: an echo of one is too short to pass
    // as an answer, and a late answer to one answers the very same request.
    const bool hasData = payloadLength != 0;
    // The capture is written here, on the caller's thread, once the exchange is over.
    const zv::CaptureDrain drain(capture);
    EncodedFrame frame{nullptr, 0};
    if (encoder.EncodeCommand(command, payload, payloadLength, frame) != 0) {
        // Too long to send: nothing goes out, so nothing on the line can answer it.
        capture.Note("request 0x%04X too long to send: %d", command,
                     static_cast<int>(ZOBA_DI_NoResponse));
        return ZOBA_DI_NoResponse;
    }
    if (hasData) {
        WaitOutLateAnswer(command);
    }
    rxQueue.Await(++requestsQueued);
    txQueue.Push(frame.bytes, frame.length);
    capture.Note("request 0x%04X sent, time-out %u ms", command, timeoutMs);
    zv::Message answer;
    if (!ReceiveAnswer(hasData ? &frame : nullptr, timeoutMs, answer)) {
        if (hasData) {
            OpenLateAnswerWindow(command, timeoutMs);
        }
        capture.Note("no answer to 0x%04X within %u ms: %d", command, timeoutMs,
                     static_cast<int>(ZOBA_DI_NoResponse));
        return ZOBA_DI_NoResponse;
    }
    capture.Note("frame of %u bytes taken as the answer to 0x%04X",
                 static_cast<unsigned>(answer.size()), command);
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

// The oldest message that arrives within the time-out and is not the echo of
// `request` (null: take any).
bool KXClient::ReceiveAnswer(const EncodedFrame* request, uint16_t timeoutMs,
                             zv::Message& answer) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint16_t waitMs = timeoutMs;
    for (;;) {
        rxQueue.WaitForMessage(waitMs);
        if (!rxQueue.Pop(answer)) {
            return false;
        }
        if (request == nullptr || !IsEchoOf(answer, *request)) {
            return true;
        }
        capture.Note("echo of the request dropped");
        waitMs = MillisecondsUntil(end);
    }
}

void KXClient::WaitOutLateAnswer(uint16_t command) {
    for (LateAnswerWindow& window : lateAnswers) {
        if (window.command != command) {
            continue;
        }
        // What arrives meanwhile is dropped before the request goes out.
        capture.Note("waiting out the late-answer window of 0x%04X", command);
        while (Clock::now() < window.end) {
            sys::SleepMs(MillisecondsUntil(window.end));
        }
        window = LateAnswerWindow{};
    }
}

void KXClient::OpenLateAnswerWindow(uint16_t command, uint16_t timeoutMs) {
    const uint16_t lengthMs = timeoutMs < LATE_ANSWER_WINDOW_LIMIT_MS ? timeoutMs
                                                                      : LATE_ANSWER_WINDOW_LIMIT_MS;
    const Clock::time_point now = Clock::now();
    // The code's own window if it has one, else one that has ended, else the one that
    // ends first.
    LateAnswerWindow* slot = &lateAnswers[0];
    for (LateAnswerWindow& window : lateAnswers) {
        if (window.command == command) {
            slot = &window;
            break;
        }
        if (window.end <= now || window.end < slot->end) {
            slot = &window;
        }
    }
    *slot = LateAnswerWindow{command, now + std::chrono::milliseconds(lengthMs)};
    capture.Note("late-answer window of 0x%04X open for %u ms", command, lengthMs);
}

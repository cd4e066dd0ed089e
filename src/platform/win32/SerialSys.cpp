#include "platform/SerialSys.h"
#include "platform/win32/SerialCalls.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace sys {

// The port's handle and its two OVERLAPPED blocks, each with its auto-reset completion
// event in hEvent. A transfer may outlive the call that started it; its block, and the
// buffer it reads into or writes from, stay untouched until it has ended.
struct Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED readOverlapped{};
    OVERLAPPED writeOverlapped{};
    // A read lands here, not in the caller's buffer, so that one still in progress
    // after Read has returned never writes into memory the port does not own.
    uint8_t readBuffer[PORT_TRANSFER_LIMIT]{};
    bool readPending = false;
    bool writePending = false;
};

namespace {

constexpr SerialCalls realCalls = {
    ::CreateFileA, ::GetCommTimeouts,     ::SetCommTimeouts, ::GetCommState,        ::SetCommState,
    ::PurgeComm,   ::ClearCommError,      ::CreateEventW,    ::WaitForSingleObject, ::ReadFile,
    ::WriteFile,   ::GetOverlappedResult, ::CancelIoEx,      ::CloseHandle,
};

SerialCalls calls = realCalls;

ResultCode OpenPort(Port* port, const char* path) {
    port->handle = calls.CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
    if (port->handle != INVALID_HANDLE_VALUE) {
        return ZOBA_DI_OK;
    }
    return GetLastError() == ERROR_ACCESS_DENIED ? ZOBA_DI_PortAccessDenied
                                                 : ZOBA_DI_PortOpenFailed;
}

// The read time-outs and every DCB field but the six below stay as the driver has them.
ResultCode ConfigurePort(Port* port) {
    COMMTIMEOUTS timeouts{};
    if (!calls.GetCommTimeouts(port->handle, &timeouts)) {
        return ZOBA_DI_PortGetTimeoutsFailed;
    }
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 2000;
    if (!calls.SetCommTimeouts(port->handle, &timeouts)) {
        return ZOBA_DI_PortSetTimeoutsFailed;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!calls.GetCommState(port->handle, &dcb)) {
        return ZOBA_DI_PortGetStateFailed;
    }
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    return calls.SetCommState(port->handle, &dcb) ? ZOBA_DI_OK : ZOBA_DI_PortSetStateFailed;
}

// The latency timer of a USB adapter is a setting of its Windows driver.
bool SetPortLowLatency(Port*) {
    return false;
}

void ClearPortLowLatency(Port*) {}

void PurgePort(Port* port) {
    calls.PurgeComm(port->handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

// ClearCommError also clears the port's error state; the flags it reports are not
// looked at.
bool QueryPortQueues(Port* port, uint32_t* inQueue, uint32_t* outQueue) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!calls.ClearCommError(port->handle, &errors, &status)) {
        return false;
    }
    *inQueue = status.cbInQue;
    *outQueue = status.cbOutQue;
    return true;
}

// Both events are made before either is looked at.
ResultCode PrepareTransfers(Port* port) {
    port->readOverlapped.hEvent = calls.CreateEventW(nullptr, FALSE, FALSE, nullptr);
    port->writeOverlapped.hEvent = calls.CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (port->readOverlapped.hEvent == nullptr) {
        return ZOBA_DI_PortReadEventFailed;
    }
    return port->writeOverlapped.hEvent == nullptr ? ZOBA_DI_PortWriteEventFailed : ZOBA_DI_OK;
}

bool Signalled(const OVERLAPPED& block, DWORD timeoutMs) {
    return calls.WaitForSingleObject(block.hEvent, timeoutMs) == WAIT_OBJECT_0;
}

// The result of a transfer without waiting for it; false with ERROR_IO_INCOMPLETE in
// *lastError while it is still in progress.
bool Result(Port* port, OVERLAPPED* block, DWORD* bytes, DWORD* lastError) {
    if (calls.GetOverlappedResult(port->handle, block, bytes, FALSE)) {
        return true;
    }
    *lastError = GetLastError();
    return false;
}

// A completed transfer has set its auto-reset event; left set, it would end the next
// transfer's wait before that one is done.
void Consume(const OVERLAPPED& block) {
    Signalled(block, 0);
}

void Deliver(Port* port, uint8_t* buffer, DWORD bytes, uint32_t* bytesRead) {
    std::memcpy(buffer, port->readBuffer, bytes);
    *bytesRead = bytes;
}

// A read that outlived its wait: its bytes once it has ended (none if it failed).
ResultCode CollectRead(Port* port, uint8_t* buffer, uint32_t* bytesRead) {
    DWORD bytes = 0;
    DWORD lastError = 0;
    if (!Result(port, &port->readOverlapped, &bytes, &lastError)) {
        if (lastError == ERROR_IO_INCOMPLETE) {
            return ZOBA_DI_PortReadTimeout;
        }
        bytes = 0;
    }
    port->readPending = false;
    Consume(port->readOverlapped);
    Deliver(port, buffer, bytes, bytesRead);
    return ZOBA_DI_OK;
}

ResultCode ReadPort(Port* port, uint8_t* buffer, uint32_t count, uint32_t waitMs,
                    uint32_t* bytesRead) {
    if (port->readPending) {
        return CollectRead(port, buffer, bytesRead);
    }
    const DWORD n = count < PORT_TRANSFER_LIMIT ? count : PORT_TRANSFER_LIMIT;
    if (!calls.ReadFile(port->handle, port->readBuffer, n, nullptr, &port->readOverlapped)) {
        // A pending read and a refused one both take this wait.
        const bool pending = GetLastError() == ERROR_IO_PENDING;
        if (!Signalled(port->readOverlapped, waitMs)) {
            port->readPending = pending;
            return ZOBA_DI_PortReadTimeout;
        }
    }
    DWORD bytes = 0;
    DWORD lastError = 0;
    if (!Result(port, &port->readOverlapped, &bytes, &lastError)) {
        port->readPending = lastError == ERROR_IO_INCOMPLETE;
        return ZOBA_DI_PortReadFailed;
    }
    Consume(port->readOverlapped);
    Deliver(port, buffer, bytes, bytesRead);
    return ZOBA_DI_OK;
}

bool ReadInProgress(Port* port) {
    return port->readPending;
}

ResultCode WritePort(Port* port, const uint8_t* bytes, uint32_t count, uint32_t waitMs) {
    if (!calls.WriteFile(port->handle, bytes, count, nullptr, &port->writeOverlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        return ZOBA_DI_PortWriteFailed;
    }
    // The driver's write time-out (2000 ms) bounds a write that outlives this wait.
    if (!Signalled(port->writeOverlapped, waitMs)) {
        port->writePending = true;
        return ZOBA_DI_PortWriteTimeout;
    }
    DWORD written = 0;
    DWORD lastError = 0;
    if (!Result(port, &port->writeOverlapped, &written, &lastError)) {
        port->writePending = lastError == ERROR_IO_INCOMPLETE;
        return ZOBA_DI_PortWriteResultFailed;
    }
    return written < count ? ZOBA_DI_PortWriteIncomplete : ZOBA_DI_OK;
}

bool WriteInProgress(Port* port) {
    if (!port->writePending) {
        return false;
    }
    DWORD written = 0;
    DWORD lastError = 0;
    if (!Result(port, &port->writeOverlapped, &written, &lastError) &&
        lastError == ERROR_IO_INCOMPLETE) {
        return true;
    }
    port->writePending = false;
    Consume(port->writeOverlapped);
    return false;
}

// No block may be left to a transfer after the handle and events are gone.
void CancelAndWait(Port* port, OVERLAPPED* block) {
    DWORD transferred = 0;
    calls.CancelIoEx(port->handle, block);
    calls.GetOverlappedResult(port->handle, block, &transferred, TRUE);
}

void ClosePort(Port* port) {
    if (port->handle != INVALID_HANDLE_VALUE) {
        if (port->readPending) {
            CancelAndWait(port, &port->readOverlapped);
        }
        if (port->writePending) {
            CancelAndWait(port, &port->writeOverlapped);
        }
        calls.CloseHandle(port->handle);
    }
    port->handle = INVALID_HANDLE_VALUE;
    port->readPending = false;
    port->writePending = false;
    for (OVERLAPPED* block : {&port->readOverlapped, &port->writeOverlapped}) {
        if (block->hEvent != nullptr) {
            calls.CloseHandle(block->hEvent);
            block->hEvent = nullptr;
        }
    }
}

constexpr SerialApi realSerial = {
    OpenPort,       ConfigurePort,   SetPortLowLatency, ClearPortLowLatency,
    PurgePort,      QueryPortQueues, PrepareTransfers,  ReadPort,
    ReadInProgress, WritePort,       WriteInProgress,   ClosePort,
};

// A changeable copy: entries replaced through Serial() leave realSerial as it was.
SerialApi serial = realSerial;

} // namespace

Port* CreatePort() {
    return new Port();
}

void DestroyPort(Port* port) {
    delete port;
}

SerialApi& Serial() {
    return serial;
}

const SerialApi& RealSerial() {
    return realSerial;
}

SerialCalls& Calls() {
    return calls;
}

const SerialCalls& RealCalls() {
    return realCalls;
}

void BuildPortPath(int32_t portNumber, char* path, size_t capacity) {
    // The device prefix is needed from COM10 upwards; port 12 gives \\.\COM12.
    std::snprintf(path, capacity, "\\\\.\\COM%d", static_cast<int>(portNumber));
}

} // namespace sys

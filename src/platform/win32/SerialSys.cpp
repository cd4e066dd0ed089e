#include "platform/SerialSys.h"

#include <windows.h>

#include "platform/win32/Handles.h"

#include <cstdio>

namespace sys {

// The block's completion event is the OVERLAPPED block's own hEvent.
struct AsyncBlock {
    OVERLAPPED overlapped;
};

struct LineSettings {
    DCB dcb;
};

struct PortTimeouts {
    COMMTIMEOUTS commTimeouts;
};

struct PortRecords {
    AsyncBlock read;
    AsyncBlock write;
    LineSettings settings;
    PortTimeouts timeouts;
};

namespace {

Port* CreatePortFile(const char* path, uint32_t* lastError) {
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *lastError = GetLastError();
        return nullptr;
    }
    *lastError = 0;
    return AsPort(handle);
}

bool GetPortTimeouts(Port* port, PortTimeouts* timeouts) {
    return GetCommTimeouts(Native(port), &timeouts->commTimeouts) != FALSE;
}

bool SetPortTimeouts(Port* port, const PortTimeouts* timeouts) {
    COMMTIMEOUTS commTimeouts = timeouts->commTimeouts;
    return SetCommTimeouts(Native(port), &commTimeouts) != FALSE;
}

bool GetPortState(Port* port, LineSettings* settings) {
    settings->dcb.DCBlength = sizeof(DCB);
    return GetCommState(Native(port), &settings->dcb) != FALSE;
}

bool SetPortState(Port* port, const LineSettings* settings) {
    DCB dcb = settings->dcb;
    return SetCommState(Native(port), &dcb) != FALSE;
}

bool PurgePort(Port* port) {
    return PurgeComm(Native(port), PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE;
}

bool ClearPortError(Port* port, uint32_t* inQueue, uint32_t* outQueue) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Native(port), &errors, &status)) {
        return false;
    }
    *inQueue = status.cbInQue;
    *outQueue = status.cbOutQue;
    return true;
}

// The latency timer of a USB adapter is a setting of its Windows driver.
bool SetPortLowLatency(Port*) {
    return false;
}

void ClearPortLowLatency(Port*) {}

IoEvent* CreateAutoResetEvent() {
    return AsIoEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

void CloseAutoResetEvent(IoEvent* event) {
    CloseHandle(Native(event));
}

bool StartRead(Port* port, uint8_t* buffer, uint32_t count, AsyncBlock* block,
               uint32_t* lastError) {
    if (ReadFile(Native(port), buffer, count, nullptr, &block->overlapped)) {
        return true;
    }
    *lastError = GetLastError();
    return false;
}

bool StartWrite(Port* port, const uint8_t* buffer, uint32_t count, AsyncBlock* block,
                uint32_t* lastError) {
    if (WriteFile(Native(port), buffer, count, nullptr, &block->overlapped)) {
        return true;
    }
    *lastError = GetLastError();
    return false;
}

bool WaitForIo(AsyncBlock* block, uint32_t timeoutMs) {
    return WaitForSingleObject(block->overlapped.hEvent, timeoutMs) == WAIT_OBJECT_0;
}

bool GetIoResult(Port* port, AsyncBlock* block, uint32_t* bytes, uint32_t* lastError) {
    DWORD transferred = 0;
    if (GetOverlappedResult(Native(port), &block->overlapped, &transferred, FALSE)) {
        *bytes = transferred;
        return true;
    }
    *lastError = GetLastError();
    return false;
}

void CancelAndWaitIo(Port* port, AsyncBlock* block) {
    DWORD transferred = 0;
    CancelIoEx(Native(port), &block->overlapped);
    GetOverlappedResult(Native(port), &block->overlapped, &transferred, TRUE);
}

void ClosePortFile(Port* port) {
    CloseHandle(Native(port));
}

constexpr SerialApi realSerial = {
    CreatePortFile,      GetPortTimeouts,     SetPortTimeouts, GetPortState,   SetPortState,
    SetPortLowLatency,   ClearPortLowLatency, PurgePort,       ClearPortError, CreateAutoResetEvent,
    CloseAutoResetEvent, StartRead,           StartWrite,      WaitForIo,      GetIoResult,
    CancelAndWaitIo,     ClosePortFile,
};

SerialApi serial = realSerial;

} // namespace

PortRecords* CreatePortRecords() {
    return new PortRecords();
}

void DestroyPortRecords(PortRecords* records) {
    delete records;
}

AsyncBlock* ReadBlock(PortRecords* records) {
    return &records->read;
}

AsyncBlock* WriteBlock(PortRecords* records) {
    return &records->write;
}

LineSettings* Settings(PortRecords* records) {
    return &records->settings;
}

PortTimeouts* Timeouts(PortRecords* records) {
    return &records->timeouts;
}

IoEvent* BlockEvent(const AsyncBlock* block) {
    return AsIoEvent(block->overlapped.hEvent);
}

void SetBlockEvent(AsyncBlock* block, IoEvent* event) {
    block->overlapped.hEvent = Native(event);
}

SerialApi& Serial() {
    return serial;
}

const SerialApi& RealSerial() {
    return realSerial;
}

void BuildPortPath(int32_t portNumber, char* path, size_t capacity) {
    std::snprintf(path, capacity, "\\\\.\\COM%d", static_cast<int>(portNumber));
}

void ApplyWriteTimeouts(PortTimeouts* timeouts) {
    timeouts->commTimeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts->commTimeouts.WriteTotalTimeoutConstant = 2000;
}

void ApplyLineSettings(LineSettings* settings) {
    DCB* dcb = &settings->dcb;
    dcb->BaudRate = CBR_115200;
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
}

} // namespace sys

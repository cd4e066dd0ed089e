#include "platform/SerialSys.h"

#include <windows.h>

#include <cstdio>

namespace sys {
namespace {

static_assert(sizeof(OVERLAPPED) <= sizeof(AsyncBlock::raw), "OVERLAPPED fits");
static_assert(sizeof(DCB) <= sizeof(LineSettings::raw), "DCB fits");
static_assert(sizeof(COMMTIMEOUTS) <= sizeof(PortTimeouts::raw), "COMMTIMEOUTS fits");

// The OVERLAPPED block lives in the raw storage; its event member mirrors `event`.
OVERLAPPED* Overlapped(AsyncBlock* block) {
    auto* overlapped = reinterpret_cast<OVERLAPPED*>(block->raw);
    overlapped->hEvent = block->event;
    return overlapped;
}

void* CreatePortFile(const char* path, uint32_t* lastError) {
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    *lastError = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return handle;
}

bool GetPortTimeouts(void* handle, PortTimeouts* timeouts) {
    return GetCommTimeouts(handle, reinterpret_cast<COMMTIMEOUTS*>(timeouts->raw)) != FALSE;
}

bool SetPortTimeouts(void* handle, const PortTimeouts* timeouts) {
    auto* commTimeouts = reinterpret_cast<COMMTIMEOUTS*>(const_cast<unsigned char*>(timeouts->raw));
    return SetCommTimeouts(handle, commTimeouts) != FALSE;
}

bool GetPortState(void* handle, LineSettings* settings) {
    auto* dcb = reinterpret_cast<DCB*>(settings->raw);
    dcb->DCBlength = sizeof(DCB);
    return GetCommState(handle, dcb) != FALSE;
}

bool SetPortState(void* handle, const LineSettings* settings) {
    auto* dcb = reinterpret_cast<DCB*>(const_cast<unsigned char*>(settings->raw));
    return SetCommState(handle, dcb) != FALSE;
}

bool PurgePort(void* handle) {
    return PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE;
}

bool ClearPortError(void* handle, uint32_t* inQueue, uint32_t* outQueue) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) {
        return false;
    }
    *inQueue = status.cbInQue;
    *outQueue = status.cbOutQue;
    return true;
}

// The latency timer of a USB adapter is a setting of its Windows driver.
bool SetPortLowLatency(void*) {
    return false;
}

void* CreateAutoResetEvent() {
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void CloseAutoResetEvent(void* event) {
    CloseHandle(event);
}

bool StartRead(void* handle, uint8_t* buffer, uint32_t count, AsyncBlock* block,
               uint32_t* lastError) {
    if (ReadFile(handle, buffer, count, nullptr, Overlapped(block))) {
        return true;
    }
    *lastError = GetLastError();
    return false;
}

bool StartWrite(void* handle, const uint8_t* buffer, uint32_t count, AsyncBlock* block,
                uint32_t* lastError) {
    if (WriteFile(handle, buffer, count, nullptr, Overlapped(block))) {
        return true;
    }
    *lastError = GetLastError();
    return false;
}

bool WaitForIo(AsyncBlock* block, uint32_t timeoutMs) {
    return WaitForSingleObject(block->event, timeoutMs) == WAIT_OBJECT_0;
}

bool GetIoResult(void* handle, AsyncBlock* block, uint32_t* bytes, uint32_t* lastError) {
    DWORD transferred = 0;
    if (GetOverlappedResult(handle, Overlapped(block), &transferred, FALSE)) {
        *bytes = transferred;
        return true;
    }
    *lastError = GetLastError();
    return false;
}

void CancelAndWaitIo(void* handle, AsyncBlock* block) {
    DWORD transferred = 0;
    CancelIoEx(handle, Overlapped(block));
    GetOverlappedResult(handle, Overlapped(block), &transferred, TRUE);
}

void ClosePortFile(void* handle) {
    CloseHandle(handle);
}

constexpr SerialApi realSerial = {
    CreatePortFile,    GetPortTimeouts, SetPortTimeouts, GetPortState,         SetPortState,
    SetPortLowLatency, PurgePort,       ClearPortError,  CreateAutoResetEvent, CloseAutoResetEvent,
    StartRead,         StartWrite,      WaitForIo,       GetIoResult,          CancelAndWaitIo,
    ClosePortFile,
};

SerialApi serial = realSerial;

} // namespace

void* const INVALID_PORT_HANDLE = INVALID_HANDLE_VALUE;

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
    auto* commTimeouts = reinterpret_cast<COMMTIMEOUTS*>(timeouts->raw);
    commTimeouts->WriteTotalTimeoutMultiplier = 0;
    commTimeouts->WriteTotalTimeoutConstant = 2000;
}

void ApplyLineSettings(LineSettings* settings) {
    auto* dcb = reinterpret_cast<DCB*>(settings->raw);
    dcb->BaudRate = CBR_115200;
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
}

} // namespace sys

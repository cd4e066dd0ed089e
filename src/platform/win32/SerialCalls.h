#pragma once

#include <windows.h>

// The system calls behind this platform's serial operations, one entry each, so that a
// test can make any one of them fail (with SetLastError, as the system would) and see
// the code the operation gives it. Only SerialSys.cpp and its tests include this.
namespace sys {

struct SerialCalls {
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::GetCommTimeouts) GetCommTimeouts;
    decltype(&::SetCommTimeouts) SetCommTimeouts;
    decltype(&::GetCommState) GetCommState;
    decltype(&::SetCommState) SetCommState;
    decltype(&::PurgeComm) PurgeComm;
    decltype(&::ClearCommError) ClearCommError;
    decltype(&::CreateEventW) CreateEventW;
    decltype(&::WaitForSingleObject) WaitForSingleObject;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::GetOverlappedResult) GetOverlappedResult;
    decltype(&::CancelIoEx) CancelIoEx;
    decltype(&::CloseHandle) CloseHandle;
};

// The calls in use; tests may replace entries and must restore them.
SerialCalls& Calls();
const SerialCalls& RealCalls();

} // namespace sys

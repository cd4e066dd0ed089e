#include "platform/Sync.h"

#include <windows.h>

namespace sys {

void* CreateManualEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

WaitResult WaitEvent(void* event, uint32_t timeoutMs) {
    switch (WaitForSingleObject(event, timeoutMs)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_TIMEOUT:
        return WaitResult::Timeout;
    case WAIT_ABANDONED:
        return WaitResult::Abandoned;
    default:
        return WaitResult::Failed;
    }
}

void SetEvent(void* event) { ::SetEvent(event); }

void ResetEvent(void* event) { ::ResetEvent(event); }

void CloseEvent(void* event) { CloseHandle(event); }

void* CreateLock() {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
}

void EnterLock(void* lock) { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock)); }

void LeaveLock(void* lock) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock)); }

void DeleteLock(void* lock) {
    auto* section = static_cast<CRITICAL_SECTION*>(lock);
    DeleteCriticalSection(section);
    delete section;
}

} // namespace sys

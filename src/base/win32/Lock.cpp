/*
 * Implements the lock with a heap-allocated CRITICAL_SECTION, initialised before its pointer is
 * handed out and deleted before its memory is freed.
 */
#include "base/Lock.h"

#include <windows.h>

namespace sys {

struct Lock {
    CRITICAL_SECTION section;
};

Lock* CreateLock() {
    auto* lock = new Lock;
    InitializeCriticalSection(&lock->section);
    return lock;
}

void EnterLock(Lock* lock) {
    EnterCriticalSection(&lock->section);
}

void LeaveLock(Lock* lock) {
    LeaveCriticalSection(&lock->section);
}

void DeleteLock(Lock* lock) {
    DeleteCriticalSection(&lock->section);
    delete lock;
}

} // namespace sys

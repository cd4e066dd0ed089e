#pragma once

// The system's mutual exclusion lock behind CriticalSection (a critical section on
// Windows). Each platform directory of base implements it; the handle is opaque.
namespace sys {

void* CreateLock();
void EnterLock(void* lock);
void LeaveLock(void* lock);
void DeleteLock(void* lock);

} // namespace sys

#pragma once

// The system's mutual exclusion lock behind CriticalSection (a critical section on
// Windows). Each platform directory of base implements it and defines the type.
namespace sys {

struct Lock;

Lock* CreateLock();
void EnterLock(Lock* lock);
void LeaveLock(Lock* lock);
void DeleteLock(Lock* lock);

} // namespace sys

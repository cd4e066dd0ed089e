#pragma once

#include <windows.h>

#include "platform/Sync.h"
#include "platform/Thread.h"

// On Windows an event and a thread are the system's own objects: their typed handles
// are the HANDLE values themselves, never dereferenced.
namespace sys {

inline HANDLE Native(Event* event) {
    return reinterpret_cast<HANDLE>(event);
}
inline HANDLE Native(Thread* thread) {
    return reinterpret_cast<HANDLE>(thread);
}
inline Event* AsEvent(HANDLE handle) {
    return reinterpret_cast<Event*>(handle);
}
inline Thread* AsThread(HANDLE handle) {
    return reinterpret_cast<Thread*>(handle);
}

} // namespace sys

#pragma once

#include <windows.h>

#include "platform/Sync.h"
#include "platform/Thread.h"

// On Windows an event, a thread, a port and a transfer's completion event are the
// system's own objects: their typed handles are the HANDLE values themselves, never
// dereferenced.
namespace sys {

// As in platform/SerialSys.h, which is not included here: after <windows.h> its
// SerialApi::CreateFile would be renamed by the system's CreateFile macro.
struct Port;
struct IoEvent;

inline HANDLE Native(Event* event) {
    return reinterpret_cast<HANDLE>(event);
}
inline HANDLE Native(Thread* thread) {
    return reinterpret_cast<HANDLE>(thread);
}
inline HANDLE Native(Port* port) {
    return reinterpret_cast<HANDLE>(port);
}
inline HANDLE Native(IoEvent* event) {
    return reinterpret_cast<HANDLE>(event);
}
inline Event* AsEvent(HANDLE handle) {
    return reinterpret_cast<Event*>(handle);
}
inline Thread* AsThread(HANDLE handle) {
    return reinterpret_cast<Thread*>(handle);
}
inline Port* AsPort(HANDLE handle) {
    return reinterpret_cast<Port*>(handle);
}
inline IoEvent* AsIoEvent(HANDLE handle) {
    return reinterpret_cast<IoEvent*>(handle);
}

} // namespace sys

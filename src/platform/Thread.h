#pragma once

#include <cstdint>

#include "platform/Sync.h"

namespace sys {

struct Thread;

using ThreadEntry = unsigned (*)(void* argument);

// Starts a thread with default security and stack size; null on failure.
Thread* StartThread(ThreadEntry entry, void* argument);

// The worker's last act: set `exited` and wait for `release` in one step, so that a
// thread seen as exited is parked in the system and runs none of the library's code
// until it is released.
void ParkExitedThread(Event* exitedEvent, Event* releaseEvent);

// Releases a parked thread and waits until it has ended, then closes its handle.
void ReleaseAndJoin(Thread* thread, Event* releaseEvent);

// Ends a thread that must never run the library's code again because the library is
// being unloaded (on Windows under the loader lock, where a released thread could
// return into unmapped code and where waiting for a thread's end never succeeds).
// `parked` tells whether the thread was seen parked (or ended) in time. True when the
// thread now owns its two events and closes them itself: the caller must not.
bool DiscardParkedThread(Thread* thread, Event* exitedEvent, Event* releaseEvent, bool parked);

// Waits until either the event is set or the thread has ended (at process exit the
// system has already ended every thread). True when one of them happened in time.
bool WaitEventOrThread(Event* event, Thread* thread, uint32_t timeoutMs);

// Runs the three routines around every fork of the process, as pthread_atfork does:
// before it in the parent, then after it in the parent and in the child. Nothing to do
// where the system has no fork.
void RegisterForkRoutines(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace sys

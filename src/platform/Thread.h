#pragma once

#include <cstdint>

namespace sys {

using ThreadEntry = unsigned (*)(void* argument);

// Starts a thread with default security and stack size; null on failure.
void* StartThread(ThreadEntry entry, void* argument);

// The worker's last act: set `exited` and wait for `release` in one step, so that a
// thread seen as exited is parked in the system and runs none of the library's code
// until it is released.
void ParkExitedThread(void* exitedEvent, void* releaseEvent);

// Releases a parked thread and waits until it has ended, then closes its handle.
void ReleaseAndJoin(void* thread, void* releaseEvent);

// Ends a parked thread that must never run again because the library is being
// unloaded (on Windows under the loader lock, where a released thread could return
// into unmapped code and where waiting for a thread's end never succeeds).
void DiscardParkedThread(void* thread, void* releaseEvent);

// Waits until either the event is set or the thread has ended (at process exit the
// system has already ended every thread). True when one of them happened in time.
bool WaitEventOrThread(void* event, void* thread, uint32_t timeoutMs);

} // namespace sys

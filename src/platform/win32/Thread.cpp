#include "platform/Thread.h"

#include <windows.h>

namespace sys {
namespace {

struct StartBlock {
    ThreadEntry entry;
    void* argument;
};

DWORD WINAPI ThreadStart(LPVOID parameter) {
    StartBlock block = *static_cast<StartBlock*>(parameter);
    delete static_cast<StartBlock*>(parameter);
    return block.entry(block.argument);
}

} // namespace

void* StartThread(ThreadEntry entry, void* argument) {
    auto* block = new StartBlock{entry, argument};
    HANDLE thread = CreateThread(nullptr, 0, ThreadStart, block, 0, nullptr);
    if (thread == nullptr) {
        delete block;
    }
    return thread;
}

void ParkExitedThread(void* exitedEvent, void* releaseEvent) {
    SignalObjectAndWait(exitedEvent, releaseEvent, INFINITE, FALSE);
}

void ReleaseAndJoin(void* thread, void* releaseEvent) {
    SetEvent(releaseEvent);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void DiscardParkedThread(void* thread, void* /*releaseEvent*/) {
    // The thread is inside SignalObjectAndWait (or already gone at process exit): it
    // holds no lock of ours or of the runtime, so ending it here is safe.
    TerminateThread(thread, 0);
    CloseHandle(thread);
}

bool WaitEventOrThread(void* event, void* thread, uint32_t timeoutMs) {
    HANDLE handles[2] = {event, thread};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1;
}

} // namespace sys

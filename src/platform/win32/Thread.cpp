#include "platform/Thread.h"

#include <windows.h>

#include "platform/win32/Handles.h"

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

// A one-argument stdcall system function as an APC routine; the APC dispatcher ignores
// its result.
template <typename Function> PAPCFUNC SystemApc(Function* function) {
    return reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(function));
}

} // namespace

Thread* StartThread(ThreadEntry entry, void* argument) {
    auto* block = new StartBlock{entry, argument};
    HANDLE thread = CreateThread(nullptr, 0, ThreadStart, block, 0, nullptr);
    if (thread == nullptr) {
        delete block;
    }
    return AsThread(thread);
}

void ParkExitedThread(Event* exitedEvent, Event* releaseEvent) {
    // Alertable, so that DiscardParkedThread can end the thread inside this wait.
    SignalObjectAndWait(Native(exitedEvent), Native(releaseEvent), INFINITE, TRUE);
}

void ReleaseAndJoin(Thread* thread, Event* releaseEvent) {
    ::SetEvent(Native(releaseEvent));
    WaitForSingleObject(Native(thread), INFINITE);
    CloseHandle(Native(thread));
}

bool DiscardParkedThread(Thread* threadHandle, Event* exitedEvent, Event* releaseEvent,
                         bool parked) {
    const HANDLE thread = Native(threadHandle);
    // The thread must leave from inside its wait, never running the library's code
    // again, since the library is unmapped once the teardown returns. So the APCs are
    // system functions: the thread closes its two events and then calls ExitThread,
    // whose end completes after the loader lock is released. The events cannot be
    // closed here: Wine takes an APC with a second request that names the handles of
    // the wait again, and with them closed the wait fails and returns into the library
    // (1 unload in about 200). The thread is suspended while the APCs are queued: it
    // takes each next APC only if it is queued by the time the last one returns, and
    // otherwise returns from its wait. TerminateThread is no way out either: Wine never
    // frees a terminated thread, and after some 640 unloads with a device open no
    // thread could be created any more. At process exit the thread is gone and the APCs
    // are refused.
    bool handedOver = false;
    if (parked && SuspendThread(thread) != static_cast<DWORD>(-1)) {
        // Once the first APC is queued, the thread is the one to close the events.
        handedOver = QueueUserAPC(SystemApc(&CloseHandle), thread,
                                  reinterpret_cast<ULONG_PTR>(Native(exitedEvent))) != 0;
        if (handedOver) {
            QueueUserAPC(SystemApc(&CloseHandle), thread,
                         reinterpret_cast<ULONG_PTR>(Native(releaseEvent)));
            QueueUserAPC(SystemApc(&ExitThread), thread, 0);
        }
        ResumeThread(thread);
    } else if (!parked) {
        // Still running after the wait: left alone it would run on in unmapped code.
        TerminateThread(thread, 0);
    }
    CloseHandle(thread);
    return handedOver;
}

bool WaitEventOrThread(Event* event, Thread* thread, uint32_t timeoutMs) {
    HANDLE handles[2] = {Native(event), Native(thread)};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1;
}

void RegisterForkRoutines(void (*)(), void (*)(), void (*)()) {}

} // namespace sys

#include "platform/Thread.h"

#include <pthread.h>

#include <new>

#include "platform/Sync.h"

namespace sys {

struct Thread {
    pthread_t id;
    ThreadEntry entry;
    void* argument;
};

namespace {

void* ThreadStart(void* parameter) {
    auto* thread = static_cast<Thread*>(parameter);
    thread->entry(thread->argument);
    return nullptr;
}

constexpr uint32_t WAIT_FOREVER_MS = 0xFFFFFFFFu;

} // namespace

Thread* StartThread(ThreadEntry entry, void* argument) {
    auto* thread = new (std::nothrow) Thread{pthread_t(), entry, argument};
    if (thread == nullptr) {
        return nullptr;
    }
    if (pthread_create(&thread->id, nullptr, ThreadStart, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void ParkExitedThread(Event* exitedEvent, Event* releaseEvent) {
    SetEvent(exitedEvent);
    while (WaitEvent(releaseEvent, WAIT_FOREVER_MS) == WaitResult::Timeout) {
    }
}

void ReleaseAndJoin(Thread* thread, Event* releaseEvent) {
    SetEvent(releaseEvent);
    pthread_join(thread->id, nullptr);
    delete thread;
}

// dlclose runs the teardown without blocking thread exit, so the thread can be
// released and joined as on any close; one still running parks within its cycle.
bool DiscardParkedThread(Thread* thread, Event*, Event* releaseEvent, bool) {
    ReleaseAndJoin(thread, releaseEvent);
    return false;
}

bool WaitEventOrThread(Event* event, Thread*, uint32_t timeoutMs) {
    return WaitEvent(event, timeoutMs) == WaitResult::Signalled;
}

// Tied to this shared object, so dlclose removes them with it.
void RegisterForkRoutines(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

} // namespace sys

#include "platform/Thread.h"

#include <pthread.h>

#include <new>

#include "platform/Sync.h"

namespace sys {
namespace {

struct Thread {
    pthread_t id;
    ThreadEntry entry;
    void* argument;
};

void* ThreadStart(void* parameter) {
    auto* thread = static_cast<Thread*>(parameter);
    thread->entry(thread->argument);
    return nullptr;
}

constexpr uint32_t WAIT_FOREVER_MS = 0xFFFFFFFFu;

} // namespace

void* StartThread(ThreadEntry entry, void* argument) {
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

void ParkExitedThread(void* exitedEvent, void* releaseEvent) {
    SetEvent(exitedEvent);
    while (WaitEvent(releaseEvent, WAIT_FOREVER_MS) == WaitResult::Timeout) {
    }
}

void ReleaseAndJoin(void* handle, void* releaseEvent) {
    auto* thread = static_cast<Thread*>(handle);
    SetEvent(releaseEvent);
    pthread_join(thread->id, nullptr);
    delete thread;
}

// dlclose runs the teardown without blocking thread exit, so the thread can be
// released and joined as on any close; one still running parks within its cycle.
bool DiscardParkedThread(void* thread, void*, void* releaseEvent, bool) {
    ReleaseAndJoin(thread, releaseEvent);
    return false;
}

bool WaitEventOrThread(void* event, void*, uint32_t timeoutMs) {
    return WaitEvent(event, timeoutMs) == WaitResult::Signalled;
}

} // namespace sys

/*
 * Keeps an answer only while the request last written is the one awaited; both numbers change
 * under the queue's own lock.
 */
#include "ReceiveQueue.h"

#include <utility>

void ReceiveQueue::Await(uint32_t request) {
    LockHold hold(QueueLock());
    awaited = request;
    ClearHeld();
}

void ReceiveQueue::BeginRequest(uint32_t request) {
    LockHold hold(QueueLock());
    written = request;
    ClearHeld();
}

void ReceiveQueue::PushAnswer(zv::Message&& message) {
    LockHold hold(QueueLock());
    if (written != awaited) {
        return;
    }
    PushHeld(std::move(message));
}

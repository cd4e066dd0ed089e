/*
 * Holds messages in a growing ring and wraps it in a locked queue with an event. Push and Pop
 * change the ring, the count and the event under one lock, so a waiting consumer sees them agree.
 * The Held functions take no lock themselves.
 */
#include "MessageQueue.h"

#include <utility>

namespace zv {

void MessageRing::push_back(Message&& message) {
    if (size == slots.size()) {
        // Full: move the messages, oldest first, into a ring twice the size.
        std::vector<Message> grown(slots.empty() ? 4 : slots.size() * 2);
        // With 4 full slots and head 3, slots 3, 0, 1, 2 move to 0 to 3.
        for (size_t i = 0; i < size; ++i) {
            grown[i] = std::move(slots[(head + i) % slots.size()]);
        }
        slots.swap(grown);
        head = 0;
    }
    slots[(head + size) % slots.size()] = std::move(message);
    ++size;
}

void MessageRing::pop_front() {
    // Swapping with an empty message frees the slot's storage now, not when the slot is next used.
    Message().swap(slots[head]);
    head = (head + 1) % slots.size();
    --size;
}

void MessageRing::clear() {
    while (size != 0) {
        pop_front();
    }
}

} // namespace zv

MessageQueue::MessageQueue(uint32_t messageLimit) : count(0), limit(messageLimit) {}

void MessageQueue::Push(const uint8_t* bytes, uint32_t length) {
    // The copy is made before the lock is taken, so the hold stays short.
    zv::Message message(bytes, bytes + length);
    LockHold hold(lock);
    PushHeld(std::move(message));
}

void MessageQueue::PushHeld(zv::Message&& message) {
    if (limit != 0 && count == limit) {
        messages.pop_front();
        --count;
    }
    messages.push_back(std::move(message));
    ++count;
    event.Set();
}

bool MessageQueue::Pop(zv::Message& into) {
    LockHold hold(lock);
    if (count == 0) {
        return false;
    }
    into = std::move(messages.front());
    messages.pop_front();
    --count;
    // Reset only on the last message, or the consumer would sleep with messages still queued.
    if (count == 0) {
        event.Reset();
    }
    return true;
}

bool MessageQueue::HasMessages() {
    LockHold hold(lock);
    return count != 0;
}

bool MessageQueue::WaitForMessage(uint16_t timeoutMs, const WaitTimer* timer) {
    // Waits without the lock; holding it would keep Push from ever setting the event.
    return event.Wait(timeoutMs, timer);
}

void MessageQueue::Clear() {
    LockHold hold(lock);
    ClearHeld();
}

void MessageQueue::ClearHeld() {
    messages.clear();
    count = 0;
    event.Reset();
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OS_Event.h"
#include "base/CriticalSection.h"

namespace zv {

using Message = std::vector<uint8_t>;

// First-in-first-out storage that keeps its slots from message to message, so that
// queuing allocates nothing beyond the messages themselves once it has grown.
class MessageRing {
public:
    bool empty() const { return size == 0; }
    void push_back(Message&& message);
    Message& front() { return slots[head]; }
    void pop_front();
    void clear();

private:
    std::vector<Message> slots;
    size_t head = 0;
    size_t size = 0;
};

} // namespace zv

// A thread-safe FIFO of byte messages with one consuming thread. Whenever `lock` is
// free, `event` is signalled exactly while `count` is above 0, so the consumer can
// sleep on it.
class MessageQueue {
public:
    // Without a limit the queue holds whatever is pushed. With one, a push onto a full
    // queue drops the oldest message first, so a producer that nobody drains cannot
    // grow it without bound.
    explicit MessageQueue(uint32_t limit = 0);
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void Push(const uint8_t* bytes, uint32_t length);
    // Replaces `into` by the oldest message; false (and `into` untouched) when empty.
    bool Pop(zv::Message& into);
    bool HasMessages();
    // Waits for the event without taking a message; true when one is waiting.
    bool WaitForMessage(uint16_t timeoutMs, const WaitTimer* timer = nullptr);
    void Clear();

protected:
    // For a queue that keeps state of its own under the same lock: the two Held
    // operations expect `lock` to be held.
    CriticalSection& QueueLock() { return lock; }
    void PushHeld(zv::Message&& message);
    void ClearHeld();

private:
    zv::MessageRing messages;
    uint32_t count;
    const uint32_t limit;
    CriticalSection lock;
    OS_Event event;
};

#pragma once

#include <cstdint>

#include "MessageQueue.h"

// Received messages kept while nobody takes them: every request empties the queue
// anyway, so a device that sends unasked costs no more than this.
constexpr uint32_t RECEIVE_QUEUE_LIMIT = 16;

// The answers to one client's requests. Requests are numbered in the order they are
// queued for sending. The host names the request whose answer it awaits; the worker
// tells which request it is about to write. What is parsed in between came from before
// that request went out and is dropped, so it can never pass for the answer.
class ReceiveQueue : private MessageQueue {
public:
    ReceiveQueue() : MessageQueue(RECEIVE_QUEUE_LIMIT) {}

    // Host thread: drops what is queued; from now on only what the worker parses after
    // writing `request` is queued.
    void Await(uint32_t request);
    // Worker thread, just before it writes `request`: drops what is queued.
    void BeginRequest(uint32_t request);
    // Worker thread: the payload of a good frame.
    void PushAnswer(zv::Message&& message);

    using MessageQueue::HasMessages;
    using MessageQueue::Pop;
    using MessageQueue::WaitForMessage;

private:
    uint32_t awaited = 0;
    uint32_t written = 0;
};

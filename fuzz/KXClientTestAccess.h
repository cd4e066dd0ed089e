#pragma once

// The friend that KXClient names: lets a harness take the place of the I/O worker
// and the device. Only a client that was never opened may be driven this way, as it
// has no worker of its own that would take the frames first.

#include <cstdint>

#include "client/KXClient.h"

class KXClientTestAccess {
public:
    // Every request frame that Transact sends lands here.
    static MessageQueue& TxQueue(KXClient& client) { return client.txQueue; }
    // Takes the next request frame as the worker does before it writes one.
    static bool TakeRequest(KXClient& client, zv::Message& frame) {
        return client.TakeRequest(frame);
    }
    // Received bytes, fed as the worker feeds them.
    static void Feed(KXClient& client, const uint8_t* bytes, uint32_t count) {
        client.FeedReceived(bytes, count);
    }
    static ReceiveQueue& RxQueue(KXClient& client) { return client.rxQueue; }
};

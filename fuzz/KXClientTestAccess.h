#pragma once

// The friend that KXClient names: lets a harness take the place of the I/O worker
// and the device. Only a client that was never opened may be driven this way, as it
// has no worker of its own that would take the frames first.

#include "client/KXClient.h"

class KXClientTestAccess {
public:
    // Every request frame that Transact sends lands here.
    static MessageQueue& TxQueue(KXClient& client) { return client.txQueue; }
    // Received bytes go in here, as the worker would feed them.
    static FrameChannel& RxChannel(KXClient& client) { return client.rxChannel; }
};

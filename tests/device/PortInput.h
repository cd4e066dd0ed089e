#pragma once

#include <thread>

#include "device/SimFixture.h"
#include "transport/SerialPort.h"

namespace zvtest {

// Waits (bounded) until the driver holds at least `bytes` received bytes.
inline uint32_t WaitForInput(SerialPort& port, uint32_t bytes) {
    uint32_t waiting = 0;
    const auto start = Clock::now();
    while (MillisecondsSince(start) < kEventuallyMs) {
        EXPECT_EQ(port.QueryQueues(&waiting, nullptr), ZOBA_DI_OK);
        if (waiting >= bytes) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return waiting;
}

} // namespace zvtest

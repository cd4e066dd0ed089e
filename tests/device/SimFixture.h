#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/SimPorts.h"
#include "support/SimControl.h"

namespace zvtest {

// A fresh simulated device per test, on the simulator that tests/with-zvsim.sh runs
// for the whole test program.
class SimDeviceTest : public testing::Test {
protected:
    static SimControl& Sim() {
        static std::unique_ptr<SimControl> sim = SimControl::FromEnvironment();
        return *sim;
    }

    void SetUp() override {
        ASSERT_TRUE(SimControl::Available()) << "run through tests/with-zvsim.sh";
        device_ = AddDevice();
    }

    // A simulated device whose port the library opens by its COM number.
    static SimDevice AddDevice() {
        const SimDevice device = Sim().AddDevice();
        NameSimulatedPort(device.com);
        return device;
    }

    void TearDown() override { Sim().RemoveDevice(device_.dev); }

    int Fault(const std::string& fault) { return Sim().Fault(device_.dev, fault); }

    // The simulator's request log from entry `since` on, once it holds at least
    // `entries` requests (bounded).
    std::vector<SimLogEntry> WaitForLog(size_t entries, uint64_t since = 0) {
        std::vector<SimLogEntry> log = Sim().Log(device_.dev, since);
        const auto start = std::chrono::steady_clock::now();
        while (log.size() < entries &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log = Sim().Log(device_.dev, since);
        }
        return log;
    }

    SimDevice device_;
};

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time-out for an exchange the device answers: it returns as soon as the answer
// is in, so only a lost answer waits it out, and a busy machine is never taken for one.
constexpr uint16_t kAnsweredTimeoutMs = 20000;
// How long a test waits for something it knows will happen.
constexpr double kEventuallyMs = 20000;

} // namespace zvtest

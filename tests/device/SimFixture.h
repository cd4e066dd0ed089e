#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/SimPorts.h"
#include "support/SimControl.h"

// A fresh simulated device per test, on the simulator that tests/with-zvsim.sh runs
// for the whole test program.
class SimDeviceTest : public testing::Test {
protected:
    static zvsim_test::SimControl& Sim() {
        static std::unique_ptr<zvsim_test::SimControl> sim =
            zvsim_test::SimControl::FromEnvironment();
        return *sim;
    }

    void SetUp() override {
        ASSERT_TRUE(zvsim_test::SimControl::Available()) << "run through tests/with-zvsim.sh";
        PointLibraryAtSimulator();
        device = Sim().AddDevice();
        NameSimulatedPort(device.com);
    }

    void TearDown() override { Sim().RemoveDevice(device.dev); }

    int Fault(const std::string& fault) { return Sim().Fault(device.dev, fault); }

    // The simulator's request log from entry `since` on, once it holds at least
    // `entries` requests (bounded).
    std::vector<zvsim_test::SimLogEntry> WaitForLog(size_t entries, uint64_t since = 0) {
        std::vector<zvsim_test::SimLogEntry> log = Sim().Log(device.dev, since);
        const auto start = std::chrono::steady_clock::now();
        while (log.size() < entries &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log = Sim().Log(device.dev, since);
        }
        return log;
    }

    zvsim_test::SimDevice device;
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

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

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

    zvsim_test::SimDevice device;
};

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

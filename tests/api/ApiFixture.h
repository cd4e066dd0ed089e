#pragma once

#include <string>
#include <vector>

#include "device/SimFixture.h"
#include "zavurudiv.h"

namespace zvtest {

using ResultCode = int32_t;

// A simulated device opened through the library's exports.
class OpenDeviceTest : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        ASSERT_EQ(ZAVURUDIV_OpenDevice(&handle_, device_.com), ZOBA_DI_OK);
    }

    void TearDown() override {
        ZAVURUDIV_CloseDevice(handle_);
        SimDeviceTest::TearDown();
    }

    // The data the device answers `code` with, status 0, in place of what it would do.
    void Answer(int code, const std::string& hex) {
        Sim().Set(device_.dev, "answer", std::to_string(code) + " " + (hex.empty() ? "-" : hex));
    }

    std::vector<SimLogEntry> Requests() { return Sim().Log(device_.dev); }

    int32_t handle_ = 0;
};

// n bytes of text as hex pairs, byte i = (seed + i) & 0xFF.
inline std::string HexRun(size_t n, unsigned seed = 0) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        const unsigned b = (seed + i) & 0xFF;
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

} // namespace zvtest

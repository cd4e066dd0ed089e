// The device is unplugged in the middle of an upgrade, at each step in turn. The
// upgrade must end with that step's code, the handle must still close, and after the
// device is plugged back in a new open and a repeated upgrade must leave exactly the
// image in its flash.
//
// CI interrupts the sector writes at a few record indices; ZV_INTERRUPT_ALL=1 takes
// every one of the 32.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/SimFixture.h"
#include "reliability/Reliability.h"
#include "zavurudiv.h"

namespace zvtest {
namespace {

using dwx::Bytes;
using dwx::Image;

constexpr size_t kRecords = 32;

struct Interruption {
    std::string where;
    std::string fault;
    int32_t result;
};

class InterruptedUpgrade : public SimDeviceTest {
protected:
    void TearDown() override {
        if (handle_ != 0) {
            ZAVURUDIV_CloseDevice(handle_);
        }
        SimDeviceTest::TearDown();
    }

    int32_t Upgrade(const Bytes& image) {
        char message[128];
        return ZAVURUDIV_UpdateFirmware(handle_, image.data(), static_cast<uint32_t>(image.size()),
                                        message, sizeof message);
    }

    void Check(const Interruption& c) {
        SCOPED_TRACE(c.where);
        ASSERT_EQ(ZAVURUDIV_OpenDevice(&handle_, device_.com), ZOBA_DI_OK);
        Fault(c.fault);
        const auto start = Clock::now();
        EXPECT_EQ(Upgrade(Image(kRecords, 1)), c.result);
        const double upgradeMs = MillisecondsSince(start);
        const auto closing = Clock::now();
        ZAVURUDIV_CloseDevice(handle_);
        handle_ = 0;
        const double closeMs = MillisecondsSince(closing);

        Sim().Clear(device_.dev);
        device_ = Sim().Reconnect(device_.dev);
        ASSERT_EQ(ZAVURUDIV_OpenDevice(&handle_, device_.com), ZOBA_DI_OK) << "after reconnect";
        const Bytes image = Image(kRecords, 2);
        EXPECT_EQ(Upgrade(image), ZOBA_DI_OK) << "repeated upgrade";
        EXPECT_EQ(Sim().List("flash-list dev=" + std::to_string(device_.dev)),
                  dwx::ExpectedListing(image));
        EXPECT_EQ(Sim().Get(device_.dev, "mode"), "app");
        ZAVURUDIV_CloseDevice(handle_);
        handle_ = 0;
        std::printf("  %-28s result %5d after %7.0f ms, close %5.0f ms\n", c.where.c_str(),
                    c.result, upgradeMs, closeMs);
    }

    int32_t handle_ = 0;
};

TEST_F(InterruptedUpgrade, AtEveryStepOutsideTheSectorWrites) {
    const Interruption cases[] = {
        {"presence query", "hangup cmd=187 nth=1", ZOBA_DI_EcuIsNotPresent},
        {"entering the bootloader", "hangup cmd=185 nth=1", ZOBA_DI_CouldNotEnterBl},
        {"confirming the bootloader", "hangup cmd=187 nth=2", ZOBA_DI_CouldNotConfirmBl},
        {"bootloader information", "hangup cmd=181 nth=1", ZOBA_DI_CouldNotValidate},
        {"erase", "hangup cmd=183 nth=1", ZOBA_DI_CouldNotErase},
        {"validation", "hangup cmd=181 nth=2", ZOBA_DI_CouldNotValidate},
        {"starting the application", "hangup cmd=184 nth=1", ZOBA_DI_CouldNotRunApp},
    };
    for (const Interruption& c : cases) {
        Check(c);
    }
}

TEST_F(InterruptedUpgrade, AtSectorWrites) {
    std::vector<size_t> records = {1, 2, 16, 31, 32};
    if (SizeFromEnvironment("ZV_INTERRUPT_ALL", 0) > 0) {
        records.clear();
        for (size_t k = 1; k <= kRecords; ++k) {
            records.push_back(k);
        }
    }
    for (size_t k : records) {
        Check({"sector write " + std::to_string(k), "hangup cmd=177 nth=" + std::to_string(k),
               ZOBA_DI_CouldNotSendFlash});
    }
}

} // namespace
} // namespace zvtest

// What SetupAPI tells of a port's device, read from devices that the test registers
// with SetupAPI itself: Wine has no serial devices of its own. The COM numbers are
// used by no other test, and the devices are removed again.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PortDetails.h"
#include "win32/DeviceDetails.h"

namespace zvtool {
namespace {

class RegisteredDevices : public ::testing::Test {
protected:
    void TearDown() override {
        for (SP_DEVINFO_DATA& device : devices_) {
            SetupDiRemoveDevice(set_, &device);
        }
        SetupDiDestroyDeviceInfoList(set_);
    }

    // A device of the Ports class; `hardwareIds` is a list of NUL-ended texts.
    void Register(const char* instanceId, const char* portName, const char* friendlyName,
                  const std::string& hardwareIds) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // A run that crashed may have left it behind.
        if (!SetupDiCreateDeviceInfoA(set_, instanceId, &kPortsClass, nullptr, nullptr, 0,
                                      &device)) {
            ASSERT_TRUE(SetupDiOpenDeviceInfoA(set_, instanceId, nullptr, 0, &device))
                << instanceId << ": error " << GetLastError();
        } else {
            ASSERT_TRUE(SetupDiRegisterDeviceInfo(set_, &device, 0, nullptr, nullptr, nullptr))
                << instanceId << ": error " << GetLastError();
        }
        devices_.push_back(device);
        if (friendlyName != nullptr) {
            ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(
                set_, &device, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(friendlyName),
                static_cast<DWORD>(std::strlen(friendlyName) + 1)));
        }
        if (!hardwareIds.empty()) {
            const std::string list = hardwareIds + '\0';
            ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(
                set_, &device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(list.data()),
                static_cast<DWORD>(list.size())));
        }
        HKEY key = SetupDiCreateDevRegKeyA(set_, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr,
                                           nullptr);
        ASSERT_NE(key, INVALID_HANDLE_VALUE);
        const LONG written =
            RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName),
                           static_cast<DWORD>(std::strlen(portName) + 1));
        RegCloseKey(key);
        ASSERT_EQ(written, ERROR_SUCCESS);
    }

    HDEVINFO set_ = SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
    std::vector<SP_DEVINFO_DATA> devices_;
};

TEST_F(RegisteredDevices, EachListedPortGetsWhatItsDeviceTells) {
    ASSERT_NE(set_, INVALID_HANDLE_VALUE);
    Register("USB\\VID_0403&PID_6001\\ZVT4321", "COM4321", "USB Serial Port (COM4321)", "");
    Register("FTDIBUS\\VID_0403+PID_6015+ZVT4322A\\0000", "COM4322", nullptr, "");
    // Only the hardware ids tell the USB ids of a device that an installer enumerated.
    Register("ROOT\\PORTS\\4323", "COM4323", nullptr,
             std::string("USB\\VID_1A86&PID_7523&REV_0264\0USB\\VID_1A86&PID_7523", 52));
    Register("ACPI\\PNP0501\\4324", "COM4324", "Communications Port (COM4324)", "");
    Register("USB\\VID_0403&PID_6001\\ZVT4325", "LPT3", "Printer Port (LPT3)", "");

    std::vector<PortEntry> ports;
    for (int32_t number = 4321; number <= 4326; ++number) {
        ports.push_back({number, "x", {}});
    }
    AddDeviceDetails(ports);
    std::vector<std::string> lines;
    for (const PortEntry& port : ports) {
        lines.push_back(PortEntryLine(port));
    }
    const std::vector<std::string> expected = {
        "COM4321 x  usb 0403:6001  serial ZVT4321  name \"USB Serial Port (COM4321)\"",
        "COM4322 x  usb 0403:6015  serial ZVT4322",
        "COM4323 x  usb 1a86:7523",
        "COM4324 x  name \"Communications Port (COM4324)\"",
        "COM4325 x",
        "COM4326 x",
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace zvtool

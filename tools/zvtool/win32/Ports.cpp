#include "Ports.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "DeviceDetails.h"
#include "Failure.h"
#include "Numbers.h"
#include "PortDetails.h"

namespace zvtool {
namespace {

// The number of a "COMn" device name, or 0 for any other name.
int32_t ComNumber(const char* name) {
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
        return 0;
    }
    return static_cast<int32_t>(ParseDigits(name + 3, 10, INT32_MAX).value_or(0));
}

// All names of the DOS device namespace: NUL-separated, ending with an empty name.
std::vector<char> DosDeviceNames() {
    std::vector<char> names(64 * 1024);
    for (;;) {
        const DWORD length =
            QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (length != 0) {
            names.resize(length);
            names.push_back('\0');
            return names;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() > (64u << 20)) {
            throw Failure(ExitCode::LibraryFailure,
                          "the system's device list cannot be read (error " +
                              std::to_string(GetLastError()) + ")");
        }
        names.resize(names.size() * 2);
    }
}

// Whether \\.\COMn can be opened for no access at all, which reads and writes
// nothing; a port that another program holds answers with a refusal, not with "no
// such file".
bool PortAnswers(int32_t number) {
    const std::string path = "\\\\.\\COM" + std::to_string(number);
    HANDLE port = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

constexpr int32_t kHighestProbedPort = 256;

// The interface that serial drivers outside the ports class (modems among them)
// register.
constexpr GUID kComportInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

class DeviceSet {
public:
    explicit DeviceSet(HDEVINFO handle) : handle_(handle) {}
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    ~DeviceSet() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(handle_);
        }
    }
    HDEVINFO get() const { return handle_; }

private:
    HDEVINFO handle_;
};

class RegistryKey {
public:
    explicit RegistryKey(HKEY handle) : handle_(handle) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            RegCloseKey(handle_);
        }
    }
    HKEY get() const { return handle_; }

private:
    HKEY handle_;
};

// The number of the COMn that the device's PortName names, or 0.
int32_t DevicePortNumber(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const RegistryKey key(
        SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (key.get() == INVALID_HANDLE_VALUE) {
        return 0;
    }
    char name[32] = {};
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return 0;
    }
    return ComNumber(name);
}

// A text property (of a list, the first); empty when the device has none.
std::string RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    std::vector<char> buffer(512);
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD required = 0;
        // Two NULs kept free end the text even if the system did not.
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr,
                                              reinterpret_cast<BYTE*>(buffer.data()),
                                              static_cast<DWORD>(buffer.size() - 2), &required)) {
            return buffer.data();
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required > 65536) {
            break;
        }
        buffer.assign(required + 2, '\0');
    }
    return "";
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    return SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr) ? id : "";
}

// Wine has no devices in either set (unless a test makes one).
void AddDetailsOf(std::vector<PortEntry>& ports, const GUID& guid, DWORD flags) {
    const DeviceSet set(SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | flags));
    if (set.get() == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
        const int32_t number = DevicePortNumber(set.get(), device);
        const auto port = std::find_if(ports.begin(), ports.end(), [number](const PortEntry& p) {
            return number != 0 && p.number == number;
        });
        if (port == ports.end()) {
            continue;
        }
        PortDetails details = ParseWindowsDeviceId(InstanceId(set.get(), device));
        if (!details.usbVendorId) {
            const PortDetails hardware =
                ParseWindowsDeviceId(RegistryProperty(set.get(), device, SPDRP_HARDWAREID));
            details.usbVendorId = hardware.usbVendorId;
            details.usbProductId = hardware.usbProductId;
        }
        details.friendlyName =
            PrintableText(RegistryProperty(set.get(), device, SPDRP_FRIENDLYNAME));
        port->details = details;
    }
}

} // namespace

void AddDeviceDetails(std::vector<PortEntry>& ports) {
    AddDetailsOf(ports, kPortsClass, 0);
    AddDetailsOf(ports, kComportInterface, DIGCF_DEVICEINTERFACE);
}

const char* const kPortOptionHelp =
    "COM port number of the device, or its adapter as zvtool ports lists it: serial:SERIAL or "
    "usb:VID:PID[:N] (N from 1: the N-th adapter with those ids)";

int32_t ResolvePortArgument(const std::string& argument, const PortSettings&) {
    return ParsePortNumber(argument);
}

std::optional<std::string> NamedPortPath(int32_t) {
    return std::nullopt;
}

std::string PortDevicePath(int32_t number) {
    return "\\\\.\\COM" + std::to_string(number);
}

std::string DescribePort(int32_t number) {
    return "COM" + std::to_string(number);
}

void AddPortOptions(CLI::App&, PortSettings&) {}

std::vector<PortEntry> ListPorts(const PortSettings&) {
    const std::vector<char> names = DosDeviceNames();
    std::vector<PortEntry> ports;
    for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
        const int32_t number = ComNumber(name);
        if (number == 0) {
            continue;
        }
        char target[1024] = {};
        if (QueryDosDeviceA(name, target, sizeof target) == 0) {
            target[0] = '\0';
        }
        ports.push_back({number, target, {}});
    }
    // Wine builds its device list when its services start and resolves a later
    // dosdevices/comN link only when the port is opened, so a simulator's ports show
    // up only to a probe.
    for (int32_t number = 1; number <= kHighestProbedPort; ++number) {
        const bool listed = std::any_of(ports.begin(), ports.end(), [number](const PortEntry& p) {
            return p.number == number;
        });
        if (!listed && PortAnswers(number)) {
            ports.push_back(
                {number, PortDevicePath(number), {}, "not in the device list; answers an open"});
        }
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    ports.erase(
        std::unique(ports.begin(), ports.end(),
                    [](const PortEntry& a, const PortEntry& b) { return a.number == b.number; }),
        ports.end());
    AddDeviceDetails(ports);
    return ports;
}

} // namespace zvtool

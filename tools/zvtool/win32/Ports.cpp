#include "Ports.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Failure.h"
#include "Numbers.h"

namespace zvtool {
namespace {

// The number of a "COMn" device name, or 0 for any other name.
int32_t ComNumber(const char* name) {
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M' || name[3] == '\0') {
        return 0;
    }
    int32_t number = 0;
    for (const char* p = name + 3; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)) || number > 100000) {
            return 0;
        }
        number = number * 10 + (*p - '0');
    }
    return number;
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
            throw Failure(EXIT_LIBRARY_FAILURE, "the system's device list cannot be read (error " +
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

constexpr int32_t HIGHEST_PROBED_PORT = 256;

} // namespace

const char* const PORT_OPTION_HELP = "COM port number of the device";

int32_t ResolvePortArgument(const std::string& argument) {
    return ParsePortNumber(argument);
}

std::string PortDevicePath(int32_t number) {
    return "\\\\.\\COM" + std::to_string(number);
}

std::string DescribePort(int32_t number) {
    return "COM" + std::to_string(number);
}

void AddPortOptions(CLI::App&, PortSettings&) {}

void ApplyPortSettings(const PortSettings&) {}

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
    for (int32_t number = 1; number <= HIGHEST_PROBED_PORT; ++number) {
        const bool listed = std::any_of(ports.begin(), ports.end(), [number](const PortEntry& p) {
            return p.number == number;
        });
        if (!listed && PortAnswers(number)) {
            ports.push_back({number, "(not in the device list; answers an open)", {}});
        }
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    ports.erase(
        std::unique(ports.begin(), ports.end(),
                    [](const PortEntry& a, const PortEntry& b) { return a.number == b.number; }),
        ports.end());
    return ports;
}

} // namespace zvtool

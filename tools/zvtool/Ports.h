#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zvtool {

// Where the library looks for COM ports. Only the Linux build has a choice: COM n is
// opened at prefix + (n + offset), by default /dev/ttyS<n-1>.
struct PortSettings {
    std::string prefix; // empty: the library's default
    int32_t offset = 0;
};

// Adds the platform's options about ports to the tool (none on Windows).
void AddPortOptions(CLI::App& app, PortSettings& settings);

// Hands the settings to the library before any port is opened.
void ApplyPortSettings(const PortSettings& settings);

// The COM port number that --port gives: a number from 1 to 65535, or on Linux a
// device file (/dev/ttyUSB0), which the library is told of through ZAVURUDIV_COM<n>.
int32_t ResolvePortArgument(const std::string& argument);

// The file the library opens for COM n.
std::string PortDevicePath(int32_t number);

// COMn for messages; on Linux with the device file it stands for.
std::string DescribePort(int32_t number);

// The help of --port, which says what the platform accepts.
extern const char* const PORT_OPTION_HELP;

struct PortEntry {
    int32_t number; // n of COMn
    std::string path;
};

// The COM ports present, by number.
std::vector<PortEntry> ListPorts(const PortSettings& settings);

} // namespace zvtool

#pragma once

#include <cstdint>
#include <optional>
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

// The COM port number that --port gives: a number from 1 to 65535, or on Linux a
// device file (/dev/ttyUSB0). The library learns of a device file, and of the file
// that `settings` give a number, through ZAVURUDIV_COM<n>, set here before any port
// is opened.
int32_t ResolvePortArgument(const std::string& argument, const PortSettings& settings);

// The device file of COM n where one names it: given to --port (or chosen by its
// adapter) or named by ZAVURUDIV_COM<n>. Nothing on Windows, which opens \\.\COMn.
std::optional<std::string> NamedPortPath(int32_t number);

// The file the library opens for COM n.
std::string PortDevicePath(int32_t number);

// COMn for messages; on Linux with the device file it stands for.
std::string DescribePort(int32_t number);

// The help of --port, which says what the platform accepts.
extern const char* const kPortOptionHelp;

// What the system tells of the adapter behind a port, each part only where it tells
// it (a USB adapter; not a built-in port or a pseudo-terminal). Texts hold printable
// ASCII only: other bytes are written as \xNN.
struct PortDetails {
    std::string stableName; // Linux: the /dev/serial/by-id (else by-path) link to it
    std::optional<uint16_t> usbVendorId;
    std::optional<uint16_t> usbProductId;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    std::string friendlyName; // Windows: the name the device manager shows
};

struct PortEntry {
    int32_t number; // n of COMn; 0 for a USB adapter that no COM number reaches (Linux)
    std::string path;
    PortDetails details;
    std::string note = {}; // what the listing adds of its own (Windows: a port only a probe found)
};

// The COM ports present, by number, then on Linux the USB serial adapters that no COM
// number reaches yet (--port takes their path).
//
// Test hooks: on Linux ZVTOOL_SYSFS_ROOT (default /sys) and ZVTOOL_DEV_ROOT (default
// /dev, for serial/by-id and serial/by-path) move the places the details are read
// from, for a test that builds a fake tree; nothing else should set them.
std::vector<PortEntry> ListPorts(const PortSettings& settings);

} // namespace zvtool

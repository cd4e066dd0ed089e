#include "Ports.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "Failure.h"
#include "Numbers.h"
#include "PortDetails.h"
#include "PortVariables.h"

extern char** environ;

namespace zvtool {
namespace {

constexpr const char* kDefaultPrefix = "/dev/ttyS";
constexpr int32_t kDefaultOffset = -1;

// The number after `base` when `name` is base followed by digits only, as the library
// prints it (no leading zeros); -1 otherwise.
long long NumberAfter(const std::string& name, const std::string& base) {
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) {
        return -1;
    }
    const std::string_view digits = std::string_view(name).substr(base.size());
    if (digits.size() > 1 && digits[0] == '0') {
        return -1;
    }
    const std::optional<uint32_t> number = ParseDigits(digits, 10, INT32_MAX);
    return number ? static_cast<long long>(*number) : -1;
}

constexpr const char* kPortVariable = "ZAVURUDIV_COM";
constexpr long long kMaxPortNumber = 65535;

std::string PortVariableName(int32_t number) {
    return kPortVariable + std::to_string(number);
}

// The device number of a character device (following links), or 0.
dev_t CharDevice(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) ? info.st_rdev : 0;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string Root(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

struct Roots {
    std::string sysfs = Root("ZVTOOL_SYSFS_ROOT", "/sys");
    std::string dev = Root("ZVTOOL_DEV_ROOT", "/dev");
};

// The names of a directory, sorted so that the first of several links to a device
// is always the same one.
std::vector<std::string> DirectoryNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The links that udev makes for serial devices, the ones users know by first.
std::vector<std::string> StableLinks(const Roots& roots) {
    std::vector<std::string> links;
    for (const char* kind : {"by-id", "by-path"}) {
        const std::string dir = roots.dev + "/serial/" + kind + "/";
        for (const std::string& name : DirectoryNames(dir)) {
            links.push_back(dir + name);
        }
    }
    return links;
}

// A sysfs attribute as printable text; empty when it is missing or unreadable.
std::string Attribute(const std::string& dir, const char* name) {
    std::ifstream file(dir + "/" + name, std::ios::binary);
    char buffer[256];
    file.read(buffer, sizeof buffer);
    return PrintableText(std::string(buffer, static_cast<size_t>(file.gcount())));
}

std::optional<uint16_t> HexAttribute(const std::string& dir, const char* name) {
    const std::optional<uint32_t> value = ParseDigits(Attribute(dir, name), 16, 0xFFFF);
    return value ? std::optional<uint16_t>(static_cast<uint16_t>(*value)) : std::nullopt;
}

// The tty's own sysfs directory, through /sys/dev/char/MAJOR:MINOR; empty for a device
// sysfs does not know (a pseudo-terminal).
std::string SysfsTtyDir(dev_t device, const Roots& roots) {
    return RealPath(roots.sysfs + "/dev/char/" + std::to_string(major(device)) + ":" +
                    std::to_string(minor(device)));
}

// A serial core port with no UART behind it (type 0, PORT_UNKNOWN: the /dev/ttyS2 and
// ttyS3 of most PCs). It opens, but every settings call fails with EIO, so it is no
// port to offer.
bool HasNoUart(dev_t device, const Roots& roots) {
    const std::string dir = device != 0 ? SysfsTtyDir(device, roots) : "";
    return !dir.empty() && Attribute(dir, "type") == "0";
}

// The USB device is the first directory above the tty's device that holds idVendor:
// the interface for ttyACM, the usb-serial port and then the interface for ttyUSB.
void ReadUsbDetails(dev_t device, const Roots& roots, PortDetails& details) {
    const std::string sysfs = RealPath(roots.sysfs);
    if (sysfs.empty()) {
        return;
    }
    std::string dir = RealPath(SysfsTtyDir(device, roots) + "/device");
    while (dir.size() > sysfs.size() && dir.compare(0, sysfs.size() + 1, sysfs + "/") == 0) {
        struct stat info;
        if (stat((dir + "/idVendor").c_str(), &info) == 0) {
            details.usbVendorId = HexAttribute(dir, "idVendor");
            details.usbProductId = HexAttribute(dir, "idProduct");
            details.serialNumber = Attribute(dir, "serial");
            details.manufacturer = Attribute(dir, "manufacturer");
            details.product = Attribute(dir, "product");
            return;
        }
        dir.erase(dir.rfind('/'));
    }
}

PortDetails ReadDetails(dev_t device, const std::vector<std::string>& links, const Roots& roots) {
    PortDetails details;
    if (device == 0) {
        return details;
    }
    for (const std::string& link : links) {
        if (CharDevice(link) == device) {
            details.stableName = link;
            break;
        }
    }
    ReadUsbDetails(device, roots, details);
    return details;
}

// The ports that ZAVURUDIV_COM<n> names, which the library opens before the
// numbered convention.
std::vector<PortEntry> NamedPorts() {
    std::vector<PortEntry> ports;
    for (const PortVariable& variable : PortVariables(environ)) {
        if (CharDevice(variable.path) != 0) {
            ports.push_back({variable.number, variable.path, {}});
        }
    }
    return ports;
}

// The file of COM n when ZAVURUDIV_COM<n> does not name one: under --port-prefix when
// it is given, else the library's own /dev/ttyS<n-1>.
std::string NumberedPath(int32_t number, const PortSettings& settings) {
    if (!settings.prefix.empty()) {
        return settings.prefix + std::to_string(int64_t{number} + settings.offset);
    }
    return kDefaultPrefix + std::to_string(int64_t{number} + kDefaultOffset);
}

// The tool names its ports before it opens any, and no thread of its own reads the
// environment meanwhile.
void NamePort(int32_t number, const std::string& path) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (setenv(PortVariableName(number).c_str(), path.c_str(), 1) != 0) {
        throw std::runtime_error("cannot set " + PortVariableName(number));
    }
}

} // namespace

std::vector<PortVariable> PortVariables(const char* const* environment) {
    std::vector<PortVariable> variables;
    for (const char* const* variable = environment; *variable != nullptr; ++variable) {
        const char* equals = std::strchr(*variable, '=');
        if (equals == nullptr) {
            continue;
        }
        const long long number = NumberAfter(
            std::string(*variable, static_cast<size_t>(equals - *variable)), kPortVariable);
        if (number >= 1 && number <= kMaxPortNumber) {
            variables.push_back({static_cast<int32_t>(number), equals + 1});
        }
    }
    return variables;
}

std::optional<int32_t> PortNumberForPath(const char* const* environment, const std::string& path) {
    std::vector<bool> taken(kMaxPortNumber + 1);
    std::optional<int32_t> naming;
    for (const PortVariable& variable : PortVariables(environment)) {
        taken[static_cast<size_t>(variable.number)] = true;
        if (variable.path == path && (!naming || variable.number < *naming)) {
            naming = variable.number;
        }
    }
    if (naming) {
        return naming;
    }
    const auto unused = std::find(taken.begin() + 1, taken.end(), false);
    if (unused == taken.end()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(unused - taken.begin());
}

const char* const kPortOptionHelp =
    "COM port number of the device, its device file (/dev/ttyUSB0, /dev/ttyACM0, "
    "/dev/serial/by-id/...), or its adapter as zvtool ports lists it: serial:SERIAL or "
    "usb:VID:PID[:N] (N from 1: the N-th adapter with those ids). COM N is the file that "
    "the environment variable ZAVURUDIV_COM<N> names (ZAVURUDIV_COM4=/dev/ttyUSB0), else "
    "/dev/ttyS<N-1>; a device file given here is handed to the library the same way";

// A path is named to the library by the variable of a port number: one that names it
// already, else the first that names nothing.
int32_t ResolvePortArgument(const std::string& argument, const PortSettings& settings) {
    if (argument.find('/') == std::string::npos) {
        const int32_t number = ParsePortNumber(argument);
        // The library knows no prefix: the port's path reaches it as the port's variable,
        // which a value of the user's own still overrides.
        if (!settings.prefix.empty() && std::getenv(PortVariableName(number).c_str()) == nullptr) {
            NamePort(number, NumberedPath(number, settings));
        }
        return number;
    }
    const std::optional<int32_t> number = PortNumberForPath(environ, argument);
    if (!number) {
        throw UsageError("no COM port number is left to name " + argument);
    }
    NamePort(*number, argument);
    return *number;
}

std::optional<std::string> NamedPortPath(int32_t number) {
    const char* named = std::getenv(PortVariableName(number).c_str());
    return named != nullptr ? std::optional<std::string>(named) : std::nullopt;
}

std::string PortDevicePath(int32_t number) {
    // Every port that --port-prefix moves has its variable set by now.
    const char* named = std::getenv(PortVariableName(number).c_str());
    return named != nullptr ? named : NumberedPath(number, PortSettings{});
}

std::string DescribePort(int32_t number) {
    return "COM" + std::to_string(number) + " (" + PortDevicePath(number) + ")";
}

void AddPortOptions(CLI::App& app, PortSettings& settings) {
    CLI::Option* prefix =
        app.add_option("--port-prefix", settings.prefix,
                       "Open COM port N at PREFIX followed by N + offset instead of "
                       "/dev/ttyS<N-1>, by setting ZAVURUDIV_COM<N> for the library unless "
                       "it is set already; point it at the links a simulator makes for its "
                       "devices (e.g. /tmp/sim/com makes --port 1 open /tmp/sim/com1)")
            ->type_name("PREFIX");
    app.add_option("--port-offset", settings.offset,
                   "Added to N to form the path under --port-prefix")
        ->type_name("K")
        ->capture_default_str()
        ->needs(prefix);
}

namespace {

std::vector<PortEntry> NumberedPorts(const PortSettings& settings) {
    const bool custom = !settings.prefix.empty();
    const std::string prefix = custom ? settings.prefix : kDefaultPrefix;
    const int32_t offset = custom ? settings.offset : kDefaultOffset;
    const size_t slash = prefix.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);

    std::vector<PortEntry> ports;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return ports;
    }
    while (const dirent* entry = readdir(listing)) {
        const long long n = NumberAfter(entry->d_name, base);
        const long long number = n - offset;
        if (n < 0 || number < 1 || number > INT32_MAX) {
            continue;
        }
        const std::string path = (slash == std::string::npos ? "" : dir) + entry->d_name;
        struct stat info;
        // A link whose simulator has gone is no port.
        if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
            continue;
        }
        ports.push_back({static_cast<int32_t>(number), path, {}});
    }
    closedir(listing);
    return ports;
}

} // namespace

std::vector<PortEntry> ListPorts(const PortSettings& settings) {
    const Roots roots;
    std::vector<PortEntry> ports = NamedPorts();
    for (const PortEntry& port : NumberedPorts(settings)) {
        if (std::getenv(PortVariableName(port.number).c_str()) == nullptr) {
            ports.push_back(port);
        }
    }
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&roots](const PortEntry& port) {
                                   return HasNoUart(CharDevice(port.path), roots);
                               }),
                ports.end());
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });

    const std::vector<std::string> links = StableLinks(roots);
    std::vector<dev_t> listed;
    for (PortEntry& port : ports) {
        const dev_t device = CharDevice(port.path);
        listed.push_back(device);
        port.details = ReadDetails(device, links, roots);
    }
    // An adapter that no COM number reaches yet is shown too: --port takes its path.
    // udev's links name it first; without udev the tty class of sysfs still holds it,
    // with its node under /dev.
    std::vector<std::string> nodes(links.size());
    std::transform(links.begin(), links.end(), nodes.begin(), RealPath);
    for (const std::string& name : DirectoryNames(roots.sysfs + "/class/tty")) {
        nodes.push_back(roots.dev + "/" + name);
    }
    for (const std::string& node : nodes) {
        const dev_t device = CharDevice(node);
        if (device == 0 || std::find(listed.begin(), listed.end(), device) != listed.end()) {
            continue;
        }
        PortEntry adapter{0, node, ReadDetails(device, links, roots)};
        if (adapter.details.usbVendorId) {
            listed.push_back(device);
            ports.push_back(adapter);
        }
    }
    return ports;
}

} // namespace zvtool

#include "Ports.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Failure.h"
#include "Numbers.h"

namespace zvtool {
namespace {

constexpr const char* DEFAULT_PREFIX = "/dev/ttyS";
constexpr int32_t DEFAULT_OFFSET = -1;

// The number after `base` when `name` is base followed by digits only, as the library
// prints it (no leading zeros); -1 otherwise.
long long NumberAfter(const std::string& name, const std::string& base) {
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) {
        return -1;
    }
    const std::string digits = name.substr(base.size());
    if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stoll(digits);
}

std::string PortVariable(int32_t number) {
    return "ZAVURUDIV_COM" + std::to_string(number);
}

// As handed to the library, for telling the user which file a port is.
PortSettings appliedSettings;

} // namespace

const char* const PORT_OPTION_HELP =
    "COM port number of the device, or its device file (/dev/ttyUSB0, /dev/ttyACM0, "
    "/dev/serial/by-id/...). COM N is the file that the environment variable "
    "ZAVURUDIV_COM<N> names (ZAVURUDIV_COM4=/dev/ttyUSB0), else /dev/ttyS<N-1>; a device "
    "file given here is handed to the library the same way";

// A path is named to the library by the variable of a port number: one that names it
// already, else the first that names nothing.
int32_t ResolvePortArgument(const std::string& argument) {
    if (argument.find('/') == std::string::npos) {
        return ParsePortNumber(argument);
    }
    int32_t unused = 0;
    for (int32_t number = 1; number <= 65535; ++number) {
        const char* named = std::getenv(PortVariable(number).c_str());
        if (named != nullptr && argument == named) {
            return number;
        }
        if (named == nullptr && unused == 0) {
            unused = number;
        }
    }
    if (unused == 0 || setenv(PortVariable(unused).c_str(), argument.c_str(), 1) != 0) {
        throw UsageError("no COM port number is left to name " + argument);
    }
    return unused;
}

std::string PortDevicePath(int32_t number) {
    const char* named = std::getenv(PortVariable(number).c_str());
    if (named != nullptr) {
        return named;
    }
    if (!appliedSettings.prefix.empty()) {
        return appliedSettings.prefix + std::to_string(int64_t{number} + appliedSettings.offset);
    }
    return DEFAULT_PREFIX + std::to_string(int64_t{number} + DEFAULT_OFFSET);
}

std::string DescribePort(int32_t number) {
    return "COM" + std::to_string(number) + " (" + PortDevicePath(number) + ")";
}

void AddPortOptions(CLI::App& app, PortSettings& settings) {
    CLI::Option* prefix =
        app.add_option("--port-prefix", settings.prefix,
                       "Open COM port N at PREFIX followed by N + offset instead of "
                       "/dev/ttyS<N-1>; point it at the links a simulator makes for its "
                       "devices (e.g. /tmp/sim/com makes --port 1 open /tmp/sim/com1)")
            ->type_name("PREFIX");
    app.add_option("--port-offset", settings.offset,
                   "Added to N to form the path under --port-prefix")
        ->type_name("K")
        ->capture_default_str()
        ->needs(prefix);
}

void ApplyPortSettings(const PortSettings& settings) {
    appliedSettings = settings;
    if (settings.prefix.empty()) {
        return;
    }
    // Looked up at run time so that the tool links only the public interface.
    void* symbol = dlsym(RTLD_DEFAULT, "zavurudiv_internal_SetPortPath");
    if (symbol == nullptr) {
        throw UsageError("--port-prefix needs a library that exports "
                         "zavurudiv_internal_SetPortPath; this one does not");
    }
    using SetPortPath = void (*)(const char*, int32_t);
    SetPortPath setPortPath;
    std::memcpy(&setPortPath, &symbol, sizeof setPortPath);
    setPortPath(settings.prefix.c_str(), settings.offset);
}

std::vector<PortEntry> ListPorts(const PortSettings& settings) {
    const bool custom = !settings.prefix.empty();
    const std::string prefix = custom ? settings.prefix : DEFAULT_PREFIX;
    const int32_t offset = custom ? settings.offset : DEFAULT_OFFSET;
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
        ports.push_back({static_cast<int32_t>(number), path});
    }
    closedir(listing);
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return ports;
}

} // namespace zvtool

/*
 * Names simulated ports on POSIX by building the link path of a COM number and storing it in an
 * environment variable of this process.
 */
#include "device/SimPorts.h"

#include <cstdlib>

namespace zvtest {

namespace {

std::string PortVariable(int32_t com) {
    return "ZAVURUDIV_COM" + std::to_string(com);
}

// Falls back to the current directory, so COM 7 becomes "./com7".
std::string LinkDir() {
    const char* linkDir = std::getenv("ZVSIM_LINK_DIR");
    return linkDir != nullptr ? linkDir : ".";
}

} // namespace

void NameSimulatedPort(int32_t com) {
    SetPortVariable(com, SimulatedPortPath(com).c_str());
}

std::string SimulatedPortPath(int32_t com) {
    return LinkDir() + "/com" + std::to_string(com);
}

void SetPortVariable(int32_t com, const char* value) {
    if (value != nullptr) {
        // The 1 overwrites an earlier value, so a port can be renamed.
        setenv(PortVariable(com).c_str(), value, 1);
    } else {
        unsetenv(PortVariable(com).c_str());
    }
}

bool PortVariablesNamePorts() {
    return true;
}

bool RunningUnderWine() {
    return false;
}

} // namespace zvtest

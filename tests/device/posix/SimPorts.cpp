#include "device/SimPorts.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

int32_t UnreadInput(int32_t com) {
    const int fd = open(SimulatedPortPath(com).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int waiting = 0;
    const int result = ioctl(fd, FIONREAD, &waiting);
    close(fd);
    return result == 0 ? waiting : -1;
}

bool RunningUnderWine() {
    return false;
}

} // namespace zvtest

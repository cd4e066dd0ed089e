#include "device/SimPorts.h"

#include <cstdlib>

#include "platform/posix/PortPath.h"

namespace zvtest {

namespace {

bool PortsByEnvironment() {
    return std::getenv("ZVTEST_PORTS_BY_ENVIRONMENT") != nullptr;
}

std::string PortVariable(int32_t com) {
    return "ZAVURUDIV_COM" + std::to_string(com);
}

std::string LinkDir() {
    const char* linkDir = std::getenv("ZVSIM_LINK_DIR");
    return linkDir != nullptr ? linkDir : ".";
}

} // namespace

void PointLibraryAtSimulator() {
    if (!PortsByEnvironment()) {
        zavurudiv_internal_SetPortPath((LinkDir() + "/com").c_str(), 0);
    }
}

void NameSimulatedPort(int32_t com) {
    if (PortsByEnvironment()) {
        SetPortVariable(com, SimulatedPortPath(com).c_str());
    }
}

std::string SimulatedPortPath(int32_t com) {
    return LinkDir() + "/com" + std::to_string(com);
}

void SetPortVariable(int32_t com, const char* value) {
    if (value != nullptr) {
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

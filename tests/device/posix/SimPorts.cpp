#include "device/SimPorts.h"

#include <cstdlib>

#include "platform/posix/PortPath.h"

void PointLibraryAtSimulator() {
    const char* linkDir = std::getenv("ZVSIM_LINK_DIR");
    const std::string prefix = std::string(linkDir != nullptr ? linkDir : ".") + "/com";
    zavurudiv_internal_SetPortPath(prefix.c_str(), 0);
}

bool RunningUnderWine() { return false; }

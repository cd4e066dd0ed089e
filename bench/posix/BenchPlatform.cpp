#include "BenchPlatform.h"

#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "platform/posix/PortPath.h"

const char* const kPlatformName = "linux";

void PointLibraryAtSimulator() {
    const char* linkDir = std::getenv("ZVSIM_LINK_DIR");
    const std::string prefix = std::string(linkDir != nullptr ? linkDir : ".") + "/com";
    zavurudiv_internal_SetPortPath(prefix.c_str(), 0);
}

ProcessUsage ReadProcessUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    ProcessUsage result;
    const long long micros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                             usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    result.cpuMs = static_cast<double>(micros) / 1000.0;
    result.switches = usage.ru_nvcsw;
    return result;
}

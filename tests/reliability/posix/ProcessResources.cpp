/*
 * Counts the process's open descriptors and reads its resident memory from the proc file system,
 * giving -1 where that cannot be opened.
 */
#include "reliability/ProcessResources.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

namespace zvtest {

long OpenHandleCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    long count = 0;
    while (const dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count - 1; // the directory stream itself
}

const char* OpenHandleKind() { return "open fds"; }

long ResidentKilobytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    long kilobytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            // Skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120; without
            // such a line the result stays -1.
            std::sscanf(line + 6, "%ld", &kilobytes);
        }
    }
    std::fclose(status);
    return kilobytes;
}

} // namespace zvtest

#include "reliability/ProcessResources.h"

#include <windows.h>
// The kernel32 entry (K32GetProcessMemoryInfo), so that nothing links psapi.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <cstdint>

namespace zvtest {

namespace {

// Wine's GetProcessHandleCount reports 0, so where it does the handle table is
// probed instead: handle values are multiples of 4 from 4 up.
long ProbedHandleCount() {
    constexpr uintptr_t kLastProbed = 0x4000;
    long count = 0;
    for (uintptr_t value = 4; value <= kLastProbed; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return count;
}

} // namespace

long OpenHandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return static_cast<long>(count);
    }
    return ProbedHandleCount();
}

const char* OpenHandleKind() { return "process handles"; }

long ResidentKilobytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return -1;
    }
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

} // namespace zvtest

#include "BenchPlatform.h"

#include <windows.h>

const char* const kPlatformName = "wine";

// The simulator's links are the prefix's COM ports already.
void PointLibraryAtSimulator() {}

ProcessUsage ReadProcessUsage() {
    FILETIME created, exited, kernel, user;
    ProcessUsage result;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME& time) {
            return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        result.cpuMs = static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0; // 100 ns units
    }
    return result;
}

bool AllocationCounting() { return false; }
void StartCountingAllocations() {}
void StopCountingAllocations(AllocationCounts&) {}

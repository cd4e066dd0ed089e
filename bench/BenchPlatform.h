#pragma once

#include <cstdint>

namespace zvbench {

// What differs between the native benchmark and the one that runs the DLL under Wine.

extern const char* const kPlatformName; // "linux" or "wine"

// Makes the library open the simulator's link for COM n: natively ZAVURUDIV_COM<n>
// names its link in ZVSIM_LINK_DIR; under Wine the links are COM ports of the prefix.
void NameSimulatedPort(int com);

struct ProcessUsage {
    double cpuMs = 0;        // user + system time of the whole process
    long long switches = -1; // voluntary context switches (-1: not known)
};
ProcessUsage ReadProcessUsage();

// Threads that do nothing but the worker cycle's two timed waits, 5 ms on one event and
// then 1 ms on another, which are never set: the floor under a device's idle cost.
// With `timerWaits` each wait is timed by a high-resolution waitable timer, as the
// library's worker times its waits on Windows; false (and nothing started) where the
// platform has no such timer.
bool StartCycleThreads(int count, bool timerWaits);
void StopCycleThreads();

// Heap allocations of every thread between Start and Stop (native build only).
struct AllocationCounts {
    uint64_t mallocs = 0; // malloc, calloc, realloc and aligned allocations, new included
    uint64_t news = 0;    // of them, through operator new
    uint64_t bytes = 0;
};
bool AllocationCounting();
void StartCountingAllocations();
void StopCountingAllocations(AllocationCounts& counts);

} // namespace zvbench

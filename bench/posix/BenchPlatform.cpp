/*
 * Supplies the Linux side of the benchmark: it tells the library which simulator link stands for a
 * COM number, reads the CPU time of the whole process, and runs bare threads that repeat the
 * worker cycle's two waits. The threads share one CycleThreads object, held in a file-wide pointer
 * from a start until the matching stop. Each start needs its stop before the next one, because
 * replacing the object while its threads are joinable ends the process.
 */
#include "BenchPlatform.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvbench {

const char* const kPlatformName = "linux";

void NameSimulatedPort(int com) {
    const char* linkDir = std::getenv("ZVSIM_LINK_DIR");
    const std::string link =
        std::string(linkDir != nullptr ? linkDir : ".") + "/com" + std::to_string(com);
    // Overwrites an earlier value. With ZVSIM_LINK_DIR=/tmp/sim, COM 5 becomes
    // ZAVURUDIV_COM5=/tmp/sim/com5.
    setenv(("ZAVURUDIV_COM" + std::to_string(com)).c_str(), link.c_str(), 1);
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

namespace {

// The library's event wait: a condition variable waited on for the time-out.
struct CycleEvent {
    std::mutex mutex;
    std::condition_variable signalled;
    bool isSet = false;

    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> hold(mutex);
        // The predicate sends a spurious wake-up back to waiting for the time left, so an unset
        // event lasts the whole time-out.
        return signalled.wait_for(hold, timeout, [this] { return isSet; });
    }
};

struct CycleThreads {
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<CycleEvent>> events;
    std::vector<std::thread> threads;
};

std::unique_ptr<CycleThreads> cycleThreads;

} // namespace

// Monotonic waits already last what they ask for: there is no timer variant.
bool StartCycleThreads(int count, bool timerWaits) {
    if (timerWaits) {
        return false;
    }
    cycleThreads = std::make_unique<CycleThreads>();
    CycleThreads& all = *cycleThreads;
    for (int i = 0; i < 2 * count; ++i) {
        // Held by pointer because a mutex cannot move when the vector grows, and the threads keep
        // these addresses.
        all.events.push_back(std::make_unique<CycleEvent>());
    }
    for (int i = 0; i < count; ++i) {
        CycleEvent* stopEvent = all.events[2 * i].get();
        CycleEvent* txEvent = all.events[2 * i + 1].get();
        all.threads.emplace_back([&all, stopEvent, txEvent] {
            while (!all.stop) {
                stopEvent->Wait(std::chrono::milliseconds(5));
                txEvent->Wait(std::chrono::milliseconds(1));
            }
        });
    }
    return true;
}

void StopCycleThreads() {
    if (!cycleThreads) {
        return;
    }
    // No event is set, so a thread sees the flag only after its current waits, about 6 ms at most.
    cycleThreads->stop = true;
    for (std::thread& thread : cycleThreads->threads) {
        thread.join();
    }
    cycleThreads.reset();
}

} // namespace zvbench

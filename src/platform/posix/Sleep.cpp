/*
 * Blocks the calling thread for at least the given milliseconds.
 */
#include <chrono>
#include <thread>

#include "platform/Sync.h"

namespace sys {

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace sys

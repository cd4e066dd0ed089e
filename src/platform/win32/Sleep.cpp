/*
 * Puts the calling thread to sleep for the given milliseconds.
 */
#include <windows.h>

#include "platform/Sync.h"

namespace sys {

void SleepMs(uint32_t ms) { Sleep(ms); }

} // namespace sys

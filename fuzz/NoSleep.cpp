// Stands in for the platform sleep in the fuzz build: the pauses of the field upgrade
// return at once, so a whole upgrade runs in well under a millisecond. Waits with a
// time-out (events, queues) are untouched.

#include "platform/Sync.h"

namespace sys {

void SleepMs(uint32_t) {}

} // namespace sys

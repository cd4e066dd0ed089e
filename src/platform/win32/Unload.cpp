#include "platform/Unload.h"

#include <cstdlib>

namespace sys {

// The runtime of a DLL keeps its own atexit list and runs it at DLL_PROCESS_DETACH.
void RegisterUnloadRoutine(void (*routine)()) { std::atexit(routine); }

} // namespace sys

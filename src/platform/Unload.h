#pragma once

namespace sys {

// Registers a routine that runs when this library is unloaded (or, if it stays
// loaded, at process exit).
void RegisterUnloadRoutine(void (*routine)());

} // namespace sys

#include "platform/Unload.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
}

namespace sys {
namespace {

void (*unloadRoutine)() = nullptr;

void RunUnloadRoutine(void*) { unloadRoutine(); }

} // namespace

// Tied to this shared object's handle, so dlclose runs it. A plain atexit may bind to
// a sanitizer's interceptor, which would keep it for process exit, after the code
// is gone.
void RegisterUnloadRoutine(void (*routine)()) {
    unloadRoutine = routine;
    __cxa_atexit(RunUnloadRoutine, nullptr, &__dso_handle);
}

} // namespace sys

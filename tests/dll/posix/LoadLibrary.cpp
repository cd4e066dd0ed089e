#include "dll/LoadLibrary.h"

#include <dlfcn.h>

#include <cstring>

namespace zvtest {
namespace shlib {
Library Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

Function Find(Library library, const char* name) {
    void* symbol = dlsym(library, name);
    Function function = nullptr;
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    static_assert(sizeof symbol == sizeof function, "function and data pointers differ");
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

bool Unload(Library library) { return dlclose(library) == 0; }

std::string LastError() {
    const char* error = dlerror();
    return error != nullptr ? error : "";
}

std::vector<std::string> DecoratedNames(const std::string&, int) { return {}; }

} // namespace shlib
} // namespace zvtest
